// The export's costly steps at 24 megapixels: the Lanczos fit to a 2048-pixel long edge
// (counters: milliseconds per source and per output megapixel), one HEIC encode at the
// x265 preset the encoder uses, one JPEG encode of the 8-bit picture (the unit of
// a size-limited search), the float to 8-bit sRGB conversion of the picture on one thread
// (argument: the widest vectors, 0 for the scalar lookup), and the watermark of a hostile copyright notice (four
// megabytes of letters, each followed by three thousand zero-width spaces): fitting and
// drawing its line over a 6000 × 4000 export.

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "Engine/Export/ExportResize.h"
#include "Engine/Export/Watermark.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/ImageIO/HeifEncoder.h"
#include "Platform/Image/Simd.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "Platform/ImageIO/SrgbEncoding.h"

using namespace vesk;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Smooth shading with fine texture, like a photo's mix of sky and detail.
std::shared_ptr<image::PixelBuffer> photoLike() {
    static std::shared_ptr<image::PixelBuffer> buffer = [] {
        auto b = std::make_shared<image::PixelBuffer>(kWidth, kHeight);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float* p = b->at(x, y);
                const float t = 0.5f + 0.4f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
                p[0] = std::clamp(t * 0.8f + noise(rng), 0.0f, 1.0f);
                p[1] = std::clamp(t * 0.6f + noise(rng), 0.0f, 1.0f);
                p[2] = std::clamp(0.3f + 0.2f * std::sin((x + y) * 0.002f) + noise(rng), 0.0f, 1.0f);
                p[3] = 1;
            }
        return b;
    }();
    return buffer;
}

const imageio::Rgb8Bitmap& photoLikeRgb8() {
    static const imageio::Rgb8Bitmap picture = [] {
        imageio::Rgb8Bitmap out;
        auto rgba = image::RenderContext::shared().renderRgba8(image::Image::fromBuffer(photoLike()),
                                                               image::IRect::fromSize(0, 0, kWidth, kHeight));
        out.width = kWidth;
        out.height = kHeight;
        out.pixels.resize(std::size_t(kWidth) * kHeight * 3);
        for (std::size_t i = 0, n = std::size_t(kWidth) * kHeight; i < n; ++i)
            for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = rgba->pixels[i * 4 + c];
        return out;
    }();
    return picture;
}

void BM_LanczosTo2048(benchmark::State& state) {
    const image::Image source = image::Image::fromBuffer(photoLike());
    const image::Image fitted = ExportResize::apply(ExportLongEdge::px2048, source);
    const auto region = image::RenderContext::wholeRegion(fitted);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto px = image::RenderContext::shared().renderFloat(fitted, region);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(px);
    }
    const double perRun = seconds / double(state.iterations()) * 1000;
    state.counters["ms_per_source_MP"] = perRun / (double(kWidth) * kHeight / 1e6);
    state.counters["ms_per_output_MP"] = perRun / (double(region.area()) / 1e6);
}
BENCHMARK(BM_LanczosTo2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HeicEncode24MP(benchmark::State& state) {
    const auto& picture = photoLikeRgb8();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto heic = imageio::encodeHeic(picture, 0.92);
        bytes = heic ? heic->size() : 0;
    }
    state.counters["bytes"] = double(bytes);
    state.SetLabel(imageio::kHeifEncoderPreset);
}
BENCHMARK(BM_HeicEncode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode24MP(benchmark::State& state) {
    const auto& picture = photoLikeRgb8();
    std::size_t bytes = 0;
    for (auto _ : state) {
        imageio::JpegStreamEncoder encoder(picture.width, picture.height, 0.92);
        (void)encoder.addKeptRgbRows(picture.pixels.data(), picture.height);
        auto jpeg = encoder.finish();
        bytes = jpeg ? jpeg->size() : 0;
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_JpegEncode24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rgb8Conversion24MP(benchmark::State& state) {
    const auto source = photoLike();
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * 3);
    const image::detail::ScopedVectorBits width(int(state.range(0)));
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) imageio::linearToRgb8(source->row(y), rgb.data(), kWidth);
        benchmark::DoNotOptimize(rgb.data());
    }
}
BENCHMARK(BM_Rgb8Conversion24MP)->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatermarkHostileNotice(benchmark::State& state) {
    std::string zeroWidth;
    for (int i = 0; i < 3000; ++i) zeroWidth += "\u200B";
    std::string notice;
    while (notice.size() < (4u << 20)) notice += "a" + zeroWidth;
    const WatermarkSpec spec = WatermarkSpec::make(true, "", 0.5, WatermarkPosition::bottomRight, true);
    const image::Image picture =
        image::Image::constant({0.2f, 0.2f, 0.2f, 1}).cropped(image::Rect(0, 0, kWidth, kHeight));
    for (auto _ : state) benchmark::DoNotOptimize(WatermarkOverlay::apply(spec, picture, notice));
}
BENCHMARK(BM_WatermarkHostileNotice)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The watermark's text is laid out by the toolkit, which needs a GUI application.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
