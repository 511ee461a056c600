// zoom-tile [--quick] [--runs N]
//
// One zoom tile of a large RAW photo, the way the loupe asks for it: the visible
// region (0.25, 0.25, 0.5, 0.5) of a synthetic 6000 x 4000 DNG (24 megapixels) with
// a tile edge of 2400 pixels, so a 3000 x 2000 region drawn at 2400 x 1600. The recipe
// has a global change, a radial and a brush local. Two phases, in the same run:
//   cold: nothing cached (fresh decode, empty mask-raster cache, empty image cache);
//   warm: the decoded base and the mask rasters of a cold tile passed back in, as the
//         coordinator does for the next tile of the same photo.
// Each prints the median and the spread of `runs` renders (5) and the peak resident
// memory the phase reached above what the process held before it (VmHWM, reset
// between phases through /proc/self/clear_refs; ru_maxrss growth where that is not
// possible). --quick uses a 3000 x 2000 DNG and 2 runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "BenchSupport.h"
#include "DngWriter.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Tiles/FullResTileRenderer.h"
#include "Editor/Tiles/PreviewEngineTileEngine.h"
#include "Engine/Develop/RAWPipeline.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;
using bench::PeakMemory;
using bench::PrivateFolder;

namespace {

using Clock = std::chrono::steady_clock;

EditRecipe tileRecipe() {
    EditRecipe r;
    r.global.exposureEV = 0.4;
    r.global.contrast = 15;
    r.global.saturation = 10;
    LocalAdjustment radial = LocalAdjustment::newRadial(NormPoint(0.45, 0.55), 0.2, 0.15);
    radial.id = "RADIAL";
    radial.adjustment.exposureEV = -0.7;
    r.locals.push_back(radial);
    LocalAdjustment brush = LocalAdjustment::newBrush();
    brush.id = "BRUSH";
    std::get<BrushMask>(brush.mask.value)
        .strokes.push_back(BrushStroke({NormPoint(0.2, 0.3), NormPoint(0.5, 0.5), NormPoint(0.7, 0.4)}, 0.05, 0.6));
    brush.adjustment.saturation = -40;
    r.locals.push_back(brush);
    return r;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage() {
    fmt::print(stderr, "usage: zoom-tile [--quick] [--runs N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int width = 6000, height = 4000, runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            width = 3000, height = 2000, runs = 2;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1 || runs > 100) return usage();
        } else {
            return usage();
        }
    }

    const PrivateFolder folder("vesk-zoom-tile");
    if (folder.path().empty()) {
        fmt::print(stderr, "cannot create a private temporary folder\n");
        return 1;
    }
    const FileURL url = folder.path() / "scene.dng";
    test::DngOptions dng;
    dng.width = width;
    dng.height = height;
    dng.asShotNeutral = {0.55f, 1, 0.7f};
    const double fw = width, fh = height;
    dng.scene = [fw, fh](int x, int y, int c) {
        const double u = x / fw, v = y / fh;
        const double grain = 0.01 * (((x * 7919 + y * 104729) % 97) - 48) / 48.0;
        const double base = c == 0 ? 0.7 * u * u : c == 1 ? 0.5 * v + 0.1 * u : 0.6 * (1 - u) * v;
        return std::clamp(base + grain, 0.0, 1.0);
    };
    try {
        test::writeDng(url, dng);
    } catch (const std::exception& e) {
        fmt::print(stderr, "cannot write the DNG: {}\n", e.what());
        return 1;
    }

    auto previewEngine = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    PreviewEngineTileEngine engine(previewEngine);
    const EditRecipe recipe = tileRecipe();
    auto request = [&](std::shared_ptr<MaskRasterStore> cache) {
        FullResTileRenderer::Request r;
        r.url = url;
        r.rawParams = recipe.rawParams;
        r.recipe = recipe;
        r.tileMaxEdge = 2400;
        r.maskCache = std::move(cache);
        r.visibleRegion = NormRect(0.25, 0.25, 0.5, 0.5);
        return r;
    };
    fmt::print("source {} x {} ({:.1f} MP DNG), region (0.25, 0.25, 0.5, 0.5), tile edge 2400, {} runs\n", width,
               height, double(width) * height / 1e6, runs);

    // Cold: everything from the file, nothing kept from an earlier tile.
    std::vector<double> cold;
    std::optional<FullResTileRenderer::Result> kept;
    std::shared_ptr<MaskRasterStore> keptCache;
    double coldPeak = 0, coldStart = 0;
    const char* how = "";
    for (int i = 0; i < runs; ++i) {
        RAWPipeline::context().clearCache();
        auto cache = previewEngine->makeMaskRasterStore(6);
        const PeakMemory memory;
        const auto start = Clock::now();
        auto result = FullResTileRenderer::render(request(cache), engine);
        cold.push_back(msSince(start));
        if (const auto peak = memory.peakAboveStartMB(); peak.first >= coldPeak) {
            std::tie(coldPeak, how) = peak;
            coldStart = memory.startMB();
        }
        if (!result || !result->bitmap) {
            fmt::print(stderr, "the cold tile did not render\n");
            return 1;
        }
        if (i == 0) fmt::print("tile {} x {}\n", result->bitmap->width, result->bitmap->height);
        kept = std::move(result);
        keptCache = cache;
    }

    // Warm: the base and mask rasters of the last cold tile come back in.
    std::vector<double> warm;
    double warmPeak = 0, warmStart = 0;
    for (int i = 0; i < runs; ++i) {
        FullResTileRenderer::Request r = request(keptCache);
        r.cachedBase = kept->fullBase;
        r.cachedSubjectMasks = kept->subjectMasks;
        const PeakMemory memory;
        const auto start = Clock::now();
        auto result = FullResTileRenderer::render(r, engine);
        warm.push_back(msSince(start));
        if (const auto peak = memory.peakAboveStartMB(); peak.first >= warmPeak) {
            std::tie(warmPeak, how) = peak;
            warmStart = memory.startMB();
        }
        if (!result || !result->bitmap) {
            fmt::print(stderr, "the warm tile did not render\n");
            return 1;
        }
    }

    auto spread = [](const std::vector<double>& v) {
        return fmt::format("min {:.0f}, max {:.0f}", *std::min_element(v.begin(), v.end()),
                           *std::max_element(v.begin(), v.end()));
    };
    // Peaks are the largest of the phase's runs, above the resident size at that run's
    // start (which holds the kept base and rasters, and the image context's idle buffers).
    fmt::print("cold tile median   {:.0f} ms ({}), peak +{:.0f} MB over {:.0f} MB resident ({})\n", median(cold),
               spread(cold), coldPeak, coldStart, how);
    fmt::print("warm tile median   {:.0f} ms ({}), peak +{:.0f} MB over {:.0f} MB resident ({})\n", median(warm),
               spread(warm), warmPeak, warmStart, how);
    return 0;
}
