// enhance-run: the model stage on the CPU, as an export renders it. Each scenario runs
// in a child process of its own, so its peak memory is its own:
//   2× and 4× of a 6000 × 4000 picture with a synthetic convolution enlarger (two 3×3
//   convolutions and a ×4 pixel shuffle, written by the tests' model script), rendered
//   in strips as the encoder does: tiles per second and peak resident memory;
//   Deblur-Lite over a 3-megapixel preview.
// enhance-run [--quick]   (--quick: 1200 × 800 and a 0.5-megapixel preview)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Engine/Develop/PreviewDeblur.h"
#include "Engine/Enhance/EnhanceEngines.h"
#include "Engine/Models/TiledModelRunner.h"
#include "Platform/Image/Gradients.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ML/ModelCompilation.h"
#include "Platform/ML/OnnxModel.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// RUSAGE_SELF gives the peak of the calling process only, which is why main runs each scenario in
// its own child. ru_maxrss is taken as kibibytes, so dividing by 1024 gives MiB.
double peakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// A radial gradient centred at 40% of the width and 60% of the height, cropped to w × h. For 6000
// × 4000 the centre is (2400, 2400) and the outer radius is 4200.
image::Image photo(int w, int h) {
    return image::radialGradient(w * 0.4, h * 0.6, 10, w * 0.7, {0.9f, 0.3f, 0.1f, 1}, {0.05f, 0.2f, 0.6f, 1})
        .cropped({0, 0, double(w), double(h)});
}

// The timing starts after the model loads. It covers building the photo, the tiled ×4 pass, the
// optional resample and the strip render.
void enlarge(const fs::path& model, int w, int h, double factor) {
    std::shared_ptr<ml::OnnxModel> net = ml::OnnxModel::load(model.string());
    if (!net) {
        std::printf("the model did not load\n");
        return;
    }
    // Every guarded tile run takes one shared mutex, so the model is entered by one tile at a
    // time; the guard always reports true.
    auto lock = std::make_shared<std::mutex>();
    auto state = std::make_shared<models::TiledRunState>();
    models::TiledRunOptions options;
    options.state = state;
    options.guard = [lock](const std::function<void()>& run) {
        std::lock_guard g(*lock);
        run();
        return true;
    };
    const auto start = std::chrono::steady_clock::now();
    auto result = models::OnnxUpscaler::tiledUpscale4x(
        photo(w, h),
        [net](std::span<const float> in, std::vector<float>& out) { return net->run(in, 256, 1024, out); }, options);
    if (!result) {
        std::printf("the first tile failed\n");
        return;
    }
    // For factor 2 the ×4 result is resampled by 2/4 = 0.5. For example, 6000 × 4000 goes to 24000
    // × 16000 and then to 12000 × 8000.
    image::Image picture = factor == 4 ? *result : UpscaleEngine::lanczos(*result, factor / 4);
    const int width = int(picture.extent().width);
    // Wider pictures get proportionally fewer rows per strip, with a floor of 8. A width of 12000
    // gives 64·6144/12000 = 32 rows and a width of 24000 gives 16; at 6144 or less it stays at 64.
    const int strip = width > 6144 ? std::max(8, 64 * 6144 / width) : 64;
    const auto rendered = image::RenderContext::shared().renderStrips(
        picture, image::RenderContext::wholeRegion(picture), strip, [](int, const image::PixelBuffer&) { return true; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Tiles per second divides the tile count by the whole elapsed time, resample and render
    // included.
    std::printf("%gx %dx%d -> %dx%d: %ld tiles in %.1f s, %.2f tiles/s, peak %.0f MiB%s\n", factor, w, h, width,
                int(picture.extent().height), state->tilesRun.load(), seconds, double(state->tilesRun.load()) / seconds,
                peakMiB(), rendered ? "" : " (render failed)");
}

void deblurLite(int w, int h) {
    const image::Image img = photo(w, h);
    const auto start = std::chrono::steady_clock::now();
    const int runs = 5;
    // Five whole-image renders; the printed figure is their mean. A failed render is reported but
    // still counted in the mean.
    for (int i = 0; i < runs; ++i) {
        auto out = image::RenderContext::shared().renderFloat(
            DeblurEngine::previewDeblur(img, DeblurSpec{0.6, DeblurMethod::deblurLite}),
            image::RenderContext::wholeRegion(img));
        if (!out) std::printf("render failed\n");
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("Deblur-Lite %dx%d (%.1f MP): %.1f ms a render, peak %.0f MiB\n", w, h, w * h / 1e6, ms / runs,
                peakMiB());
}

void inChild(const std::function<void()>& scenario) {
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        scenario();
        // _exit does not flush stdio, so the child's output is flushed by hand first.
        std::fflush(stdout);
        ::_exit(0);
    }
    // Blocks until the child ends, so scenarios never overlap; the exit status is not examined.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    // mkdtemp rewrites the XXXXXX in place, so `pattern` then holds the created folder's path.
    char pattern[] = "/tmp/enhance-run-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;
    const auto made = ml::runConfined("/usr/bin/python3", {VESK_TEST_MODEL_SCRIPT, folder.string()}, {});
    // The model script must exit normally with code 0, or nothing is run.
    if (made.end != ml::ProcessEnd::exited || made.exitCode != 0) {
        std::printf("the models could not be written (python3-onnx?)\n");
        return 1;
    }
    const int w = quick ? 1200 : 6000, h = quick ? 800 : 4000;
    inChild([&] { enlarge(folder / "conv4.onnx", w, h, 2); });
    inChild([&] { enlarge(folder / "conv4.onnx", w, h, 4); });
    // 2000 × 1500 is 3.0 MP; the quick size of 800 × 600 is 0.48 MP.
    inChild([&] { deblurLite(quick ? 800 : 2000, quick ? 600 : 1500); });
    // Runs only after every child has been waited for, so no scenario still reads the models.
    fs::remove_all(folder);
    return 0;
}
