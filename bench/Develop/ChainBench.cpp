// develop-chain [--quick] [--runs N] [--size WxH] [--tile N] [--breakdown]
//
// Times the whole global chain (every slider away from its default, HSL mixer, tone
// curve, colour grading and a 33-point creative LUT) on a generated image, default
// 1800x1200, against plain read-and-write passes over the same buffer, all in one run
// so that the ratio holds on a busy machine:
//   - "pass": the unchanged source rendered through the same render context (the same
//     tiles and threads as the chain);
//   - "copy": one loop on this thread reading every value and writing it elsewhere.
// Prints the median of each, the first chain render (cubes built, LUT read) and the
// ratios. --quick: two timed runs, for smoke tests. --breakdown: also the median of each
// stage alone, to see where the time goes. --tile N: a render context of its own with
// N-pixel tiles instead of the shared one.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>

#include "BenchRecipe.h"
#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/RAWPipeline.h"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Smooth colour gradients with a fine deterministic texture, so that noise reduction,
// sharpening and the colour stages all have something to work on.
image::Image sourceImage(int w, int h) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / float(w), v = float(y) / float(h);
            const float grain = 0.02f * float(((x * 7919 + y * 104729) % 97) - 48) / 48.0f;
            float* p = buffer->at(x, y);
            p[0] = std::clamp(0.8f * u * u + grain, 0.0f, 1.0f);
            p[1] = std::clamp(0.6f * v + 0.1f * u + grain, 0.0f, 1.0f);
            p[2] = std::clamp(0.7f * (1 - u) * v + grain, 0.0f, 1.0f);
            p[3] = 1;
        }
    return image::Image::fromBuffer(buffer);
}

int usage() {
    fmt::print(stderr, "usage: develop-chain [--quick] [--runs N] [--size WxH] [--tile N] [--breakdown]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7, w = 1800, h = 1200;
    bool breakdown = false;
    int tile = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            runs = 2;
        } else if (arg == "--breakdown") {
            breakdown = true;
        } else if (arg == "--tile" && i + 1 < argc) {
            tile = std::atoi(argv[++i]);
            if (tile < 16 || tile > 8192) return usage();
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1 || runs > 1000) return usage();
        } else if (arg == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 20000 || h > 20000)
                return usage();
        } else {
            return usage();
        }
    }

    const auto folder = std::filesystem::temp_directory_path() / fmt::format("vesk-develop-chain-{}", ::getpid());
    std::filesystem::create_directories(folder);
    const std::string lutPath = bench::writeLookCube(folder);
    if (lutPath.empty()) {
        fmt::print(stderr, "cannot write the LUT into {}\n", folder.string());
        return 1;
    }
    const EditRecipe recipe = bench::everyGlobalStageRecipe(lutPath);
    const image::Image source = sourceImage(w, h);
    const image::IRect region = image::RenderContext::wholeRegion(source);
    std::unique_ptr<image::RenderContext> own;
    if (tile > 0) own = std::make_unique<image::RenderContext>(image::RenderSettings{tile, 0});
    auto& context = own ? *own : RAWPipeline::context();
    // The source's own pixels, for the copy loop.
    auto sourcePixels = context.renderFloat(source, region);
    if (!sourcePixels) return 1;
    std::vector<float> copyTarget(sourcePixels->pixels.size());

    bool failed = false;
    auto timeRecipe = [&](const EditRecipe& r) {
        const auto t0 = Clock::now();
        DevelopDiagnostics diagnostics;
        const image::Image developed = EditEngine::localInput(r, source, &diagnostics);
        auto pixels = context.renderFloat(developed, region);
        const double ms = msSince(t0);
        if (!pixels || !diagnostics.empty() || developed.isSameAs(source)) failed = true;
        return ms;
    };
    auto timeChain = [&] { return timeRecipe(recipe); };
    auto timePass = [&] {
        const auto t0 = Clock::now();
        auto pixels = context.renderFloat(source, region);
        const double ms = msSince(t0);
        if (!pixels) failed = true;
        return ms;
    };
    auto timeCopy = [&] {
        const auto t0 = Clock::now();
        const float* in = sourcePixels->pixels.data();
        float* out = copyTarget.data();
        for (std::size_t i = 0, n = copyTarget.size(); i < n; ++i) out[i] = in[i];
        asm volatile("" : : "r"(out) : "memory"); // keep the copy
        return msSince(t0);
    };

    const double first = timeChain();
    std::vector<double> chain, pass, copy;
    // Interleaved so a busy spell on a shared machine hits all three alike.
    for (int run = 0; run < runs; ++run) {
        pass.push_back(timePass());
        copy.push_back(timeCopy());
        chain.push_back(timeChain());
    }
    if (breakdown) {
        // Each stage alone on the same source.
        using Set = void (*)(EditRecipe&, const EditRecipe&);
        const std::vector<std::pair<const char*, Set>> stages = {
            {"noise reduction",
             [](EditRecipe& r, const EditRecipe& all) {
                 r.global.denoiseLuminance = all.global.denoiseLuminance;
                 r.global.denoiseColor = all.global.denoiseColor;
                 r.global.denoiseDetail = all.global.denoiseDetail;
             }},
            {"exposure", [](EditRecipe& r, const EditRecipe& all) { r.global.exposureEV = all.global.exposureEV; }},
            {"contrast+saturation",
             [](EditRecipe& r, const EditRecipe& all) {
                 r.global.contrast = all.global.contrast;
                 r.global.saturation = all.global.saturation;
             }},
            {"vibrance", [](EditRecipe& r, const EditRecipe& all) { r.global.vibrance = all.global.vibrance; }},
            {"tone",
             [](EditRecipe& r, const EditRecipe& all) {
                 r.global.highlights = all.global.highlights;
                 r.global.shadows = all.global.shadows;
                 r.global.whites = all.global.whites;
                 r.global.blacks = all.global.blacks;
             }},
            {"dehaze", [](EditRecipe& r, const EditRecipe& all) { r.global.dehaze = all.global.dehaze; }},
            {"white balance",
             [](EditRecipe& r, const EditRecipe& all) {
                 r.global.temperature = all.global.temperature;
                 r.global.tint = all.global.tint;
             }},
            {"clarity", [](EditRecipe& r, const EditRecipe& all) { r.global.clarity = all.global.clarity; }},
            {"texture", [](EditRecipe& r, const EditRecipe& all) { r.global.texture = all.global.texture; }},
            {"sharpening", [](EditRecipe& r, const EditRecipe& all) { r.global.sharpness = all.global.sharpness; }},
            {"vignette", [](EditRecipe& r, const EditRecipe& all) { r.global.vignette = all.global.vignette; }},
            {"hsl", [](EditRecipe& r, const EditRecipe& all) { r.global.hsl = all.global.hsl; }},
            {"tone curve", [](EditRecipe& r, const EditRecipe& all) { r.global.toneCurve = all.global.toneCurve; }},
            {"grading", [](EditRecipe& r, const EditRecipe& all) { r.global.colorGrading = all.global.colorGrading; }},
            {"lut", [](EditRecipe& r, const EditRecipe& all) { r.lut = all.lut; }},
        };
        for (const auto& [name, set] : stages) {
            EditRecipe one;
            set(one, recipe);
            std::vector<double> t;
            for (int run = 0; run <= runs; ++run) t.push_back(timeRecipe(one));
            t.erase(t.begin()); // the first builds the stage's tables
            fmt::print("  {:<20} {:8.1f} ms\n", name, median(t));
        }
    }
    std::filesystem::remove_all(folder);
    if (failed) {
        fmt::print(stderr, "the chain did not render every stage\n");
        return 1;
    }
    const double c = median(chain), p = median(pass), k = median(copy);
    fmt::print("{}x{}, median ms over {} runs: chain {:.1f} (first {:.1f}), pass {:.2f}, copy {:.2f}\n", w, h, runs, c,
               first, p, k);
    fmt::print("chain / pass {:.2f}x, chain / copy {:.2f}x\n", c / p, c / k);
    return 0;
}
