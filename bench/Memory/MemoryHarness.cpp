// memory-bench [--quick] [--megapixels N]
//
// Also the export of a 24-megapixel RAW file (a DNG of smooth gradients with grain;
// --quick: 3 MP) with the default RAW settings, decoded in bands as the strips of the
// render ask for them, into the JPEG encoder; and its export with every global stage of
// the develop chain in use.
//
// Peak resident memory of jobs each run in a child process of its own (this program
// again, with the job's name) so that one job's memory never counts for the next:
// developing a large image at full size (decode, the default develop chain, rendered
// in strips into a JPEG as an export does), previewing it (decode for a 1024-pixel
// edge, downscale, a float render), for a grey PNG, a deflated grey TIFF of 15000 x
// 15000 and a grey JPEG of 65000 x 3800, and loading a 16 MB sidecar of millions of
// tiny values. The PNG has 250 megapixels (a file of about 250 KB) unless --megapixels
// says otherwise; --quick makes every image about 4 MP. Prints one line per job: its
// peak in MB and, for the images, the peak as a multiple of the float image.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <jpeglib.h>

#include "BenchRecipe.h"
#include "Engine/Develop/EditEngine.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Platform/Foundation/Files.h"
#include "DngWriter.h"
#include "TestSupport/LargePng.h"
#include "TestSupport/LargeTiff.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

int developJob(const fs::path& png, int maxEdge) {
    auto decoded = RAWPipeline::decode(png, RAWParams(), RAWPipeline::DecodeOptions{maxEdge});
    if (!decoded) {
        fmt::print(stderr, "cannot decode: {}\n", decoded.error().message);
        return 1;
    }
    const image::Image base = maxEdge > 0 ? RAWPipeline::downscale(*decoded, maxEdge) : *decoded;
    EditRecipe recipe;
    recipe.global.contrast = 0.2;
    const image::Image developed =
        EditEngine::render(recipe, base, SubjectMasks::none(), nullptr, nullptr, {test::standardStages()});
    if (maxEdge == 0) {
        // At full size the picture goes where an export sends it: rendered in strips into
        // the JPEG encoder, never held whole.
        if (!RAWPipeline::jpegData(developed, 0.9)) {
            fmt::print(stderr, "cannot render or encode\n");
            return 1;
        }
        return 0;
    }
    auto pixels = RAWPipeline::context().renderFloat(developed, image::RenderContext::wholeRegion(developed));
    if (!pixels) {
        fmt::print(stderr, "cannot render: {}\n", image::renderErrorName(pixels.error()));
        return 1;
    }
    return 0;
}

// `everyStage`: the recipe with every global stage in use (its look beside the DNG), whose
// wide blurs and noise reduction hold whole intermediates.
int exportJob(const fs::path& dng, bool everyStage = false) {
    const EditRecipe recipe =
        everyStage ? bench::everyGlobalStageRecipe((dng.parent_path() / "warm-look-33.cube").string()) : EditRecipe();
    auto developed = EditEngine::renderFromRAW(recipe, dng, test::standardStages());
    if (!developed) {
        fmt::print(stderr, "cannot decode: {}\n", developed.error().message);
        return 1;
    }
    if (!RAWPipeline::jpegData(developed->image, 0.9)) {
        fmt::print(stderr, "cannot render or encode\n");
        return 1;
    }
    return 0;
}

int sidecarJob(const fs::path& image) {
    auto r = EditRecipe::load(image);
    // Refused (beyond a limit) or loaded: either way the peak is what counts.
    if (!r && r.error().code != ErrorCode::fileReadCorruptFile) {
        fmt::print(stderr, "cannot load: {}\n", r.error().message);
        return 1;
    }
    return 0;
}

// A grey JPEG of one value, compressed row by row so its pixels are never held.
bool writeLargeGreyJpeg(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(width, 128);
    JSAMPROW rows[] = {row.data()};
    while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(file) == 0;
}

struct Peak {
    bool ok = false;
    double megabytes = 0, seconds = 0;
};

Peak runChild(const char* self, const std::string& job, const std::string& arg) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(self, self, "--job", job.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return {};
    Peak p;
    p.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    p.megabytes = double(usage.ru_maxrss) / 1024.0; // kilobytes
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return p;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--job") {
        const std::string_view job = argv[2];
        if (job == "develop") return developJob(argv[3], 0);
        if (job == "preview") return developJob(argv[3], 1024);
        if (job == "sidecar") return sidecarJob(argv[3]);
        if (job == "export") return exportJob(argv[3]);
        if (job == "export-every-stage") return exportJob(argv[3], true);
        return 2;
    }
    double megapixels = 250;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick")
            megapixels = 4, quick = true;
        else if (arg == "--megapixels" && i + 1 < argc)
            megapixels = std::atof(argv[++i]);
        else {
            fmt::print(stderr, "usage: memory-bench [--quick] [--megapixels N]\n");
            return 2;
        }
    }
    if (!(megapixels > 0) || megapixels > 250) megapixels = 250;
    char folderTemplate[] = "/tmp/memory-bench-XXXXXX";
    if (!::mkdtemp(folderTemplate)) return 1;
    const fs::path folder = folderTemplate;
    const auto side = std::uint32_t(std::sqrt(megapixels * 1e6));
    struct Source {
        fs::path path;
        const char* format;
        std::uint32_t width, height;
    };
    const std::vector<Source> sources = {{folder / "large.png", "PNG", side, side},
                                         {folder / "large.tif", "TIFF", quick ? 2000u : 15000u, quick ? 2000u : 15000u},
                                         {folder / "wide.jpg", "JPEG", quick ? 6500u : 65000u, quick ? 380u : 3800u}};
    if (!files::writeFileAtomically(sources[0].path, test::largeGreyPng(side, side)) ||
        !test::writeLargeGreyTiff(sources[1].path, sources[1].width, sources[1].height) ||
        !writeLargeGreyJpeg(sources[2].path, sources[2].width, sources[2].height))
        return 1;
    const fs::path image = folder / "photo.jpg";
    std::string sidecar = "{\"locals\":[";
    while (sidecar.size() + 5 < EditRecipe::maxSidecarBytes) sidecar += "{},";
    sidecar.back() = ']';
    sidecar += "}";
    if (!files::writeFileAtomically(EditRecipe::sidecarURL(image), sidecar)) return 1;

    int failed = 0;
    for (const Source& source : sources) {
        const double floatMB = double(source.width) * source.height * 16 / (1 << 20);
        for (const char* job : {"develop", "preview"}) {
            const Peak p = runChild(argv[0], job, source.path.string());
            failed += !p.ok;
            fmt::print("{} {}x{} {}: peak {:.0f} MB ({:.2f} x the float image), {:.1f} s{}\n", job, source.width,
                       source.height, source.format, p.megabytes, p.megabytes / floatMB, p.seconds,
                       p.ok ? "" : " FAILED");
        }
    }
    test::DngOptions dng;
    dng.width = quick ? 2000 : 6000;
    dng.height = quick ? 1500 : 4000;
    dng.asShotNeutral = {0.55f, 1, 0.7f};
    dng.scene = [w = double(dng.width), h = double(dng.height)](int x, int y, int c) {
        const double u = x / w, v = y / h, grain = 0.01 * (((x * 7919 + y * 104729) % 97) - 48) / 48.0;
        return std::clamp((c == 0 ? 0.7 * u * u : c == 1 ? 0.5 * v + 0.1 * u : 0.6 * (1 - u) * v) + grain, 0.0, 1.0);
    };
    const fs::path raw = folder / "scene.dng";
    try {
        test::writeDng(raw, dng);
    } catch (const std::exception& error) {
        fmt::print(stderr, "cannot write {}: {}\n", raw.string(), error.what());
        return 1;
    }
    const Peak e = runChild(argv[0], "export", raw.string());
    failed += !e.ok;
    fmt::print("export {}x{} DNG: peak {:.0f} MB ({:.2f} x the float image), {:.1f} s{}\n", dng.width, dng.height,
               e.megabytes, e.megabytes / (double(dng.width) * dng.height * 16 / (1 << 20)), e.seconds,
               e.ok ? "" : " FAILED");
    if (bench::writeLookCube(folder).empty()) return 1;
    const Peak every = runChild(argv[0], "export-every-stage", raw.string());
    failed += !every.ok;
    fmt::print("export {}x{} DNG, every global stage: peak {:.0f} MB ({:.2f} x the float image), {:.1f} s{}\n",
               dng.width, dng.height, every.megabytes,
               every.megabytes / (double(dng.width) * dng.height * 16 / (1 << 20)), every.seconds,
               every.ok ? "" : " FAILED");
    const Peak s = runChild(argv[0], "sidecar", image.string());
    failed += !s.ok;
    fmt::print("sidecar of 16 MB: peak {:.0f} MB, {:.2f} s{}\n", s.megabytes, s.seconds, s.ok ? "" : " FAILED");
    fs::remove_all(folder);
    return failed ? 1 : 0;
}
