// Speed of the image pipeline: a fused per-pixel chain and a wide Gaussian on a region
// of a 24 MP image, and a whole 1800-pixel develop-like render (the preview's size).
// The Ratio_ benchmarks time two renders in the same iteration and report the ratio of
// their medians as the counter "ratio" (with both medians in milliseconds), so machine
// load shifts both sides alike:
// - six fused per-pixel stages against one plain parallel read-and-write pass;
// - a Gaussian of radius 250 against one of radius 2;
// - a 1024 × 1024 region of a graph with a blur against the whole 6000 × 4000 render;
// - one point stage over 1800 × 1200 rendered whole against a memory copy;
// - the blur of a grey picture on its plane against the same on four channels.
// Quick smoke run: bench_image --benchmark_min_time=0.01

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <tbb/parallel_for.h>

#include "Platform/Image/ColorCube.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Curves.h"
#include "Platform/Image/Gradients.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Image/Resample.h"

using namespace vesk::image;

namespace {

SharedPixelBuffer makeBuffer(int w, int h) {
    auto buf = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y) {
        float* p = buf->row(y);
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = float(x % 1024) / 1024.0f;
            p[1] = float(y % 768) / 768.0f;
            p[2] = 0.5f + 0.4f * std::sin(float(x + y) * 0.01f);
            p[3] = 1.0f;
        }
    }
    return buf;
}

const Image& source24mp() {
    static const Image img = Image::fromBuffer(makeBuffer(6000, 4000));
    return img;
}
const Image& source1800() {
    static const Image img = Image::fromBuffer(makeBuffer(1800, 1200));
    return img;
}

ColorCube testCube() {
    const int n = 32;
    std::vector<float> data;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float R = float(r) / (n - 1), G = float(g) / (n - 1), B = float(b) / (n - 1);
                data.insert(data.end(), {0.9f * R + 0.1f * G, G, 0.8f * B + 0.2f * R, 1.0f});
            }
    return *ColorCube::make(n, std::move(data));
}

CurveTable testCurve() {
    CurveTable t;
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255.0f, y = x * x * (3 - 2 * x);
        t.rgb.insert(t.rgb.end(), {y, y, 0.9f * y + 0.05f});
    }
    return t;
}

// The per-pixel part of a develop chain: every stage fuses into one pass.
Image pointChain(const Image& in) {
    static const ColorCube cube = testCube();
    static const CurveTable curve = testCurve();
    Image img = exposure(in, 0.4);
    img = colorMatrix(img, ColorMatrix::rgb({1.1f, -0.05f, -0.05f, -0.02f, 1.04f, -0.02f, -0.03f, -0.03f, 1.06f}));
    img = colorCube(img, cube);                      // HSL
    img = curves(img, curve);                        // tone curve
    img = colorCube(img, cube);                      // grading
    return dissolve(img, colorCube(img, cube), 0.6); // LUT at 60 %
}

void BM_FusedChain24mpRegion(benchmark::State& state) {
    const Image img = pointChain(source24mp());
    const IRect region = IRect::fromSize(1000, 1000, 2048, 2048);
    for (auto _ : state) benchmark::DoNotOptimize(RenderContext::shared().renderFloat(img, region));
    state.SetItemsProcessed(state.iterations() * region.area());
}
BENCHMARK(BM_FusedChain24mpRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WideGaussian24mpRegion(benchmark::State& state) {
    const Image& src = source24mp();
    const double radius = 80.0 * 6000.0 / 1800.0; // the dehaze radius at full resolution
    const Image img = gaussianBlur(src.clampedToExtent(), radius).cropped(src.extent());
    const IRect region = IRect::fromSize(1000, 1000, 2048, 2048);
    for (auto _ : state) benchmark::DoNotOptimize(RenderContext::shared().renderFloat(img, region));
    state.SetItemsProcessed(state.iterations() * region.area());
}
BENCHMARK(BM_WideGaussian24mpRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gaussian24mpWhole(benchmark::State& state) {
    const Image& src = source24mp();
    const Image img = gaussianBlur(src.clampedToExtent(), 80.0 * 6000.0 / 1800.0).cropped(src.extent());
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderContext::shared().renderRgba8(img, RenderContext::wholeRegion(img)));
    state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}
BENCHMARK(BM_Gaussian24mpWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

// One thread, so the cost per pixel shows without the machine's other load.
void BM_WideGaussianOneThread(benchmark::State& state) {
    static RenderContext ctx(RenderSettings{256, 1});
    const Image src = Image::fromBuffer(makeBuffer(2000, 1500));
    const Image img = gaussianBlur(src.clampedToExtent(), double(state.range(0))).cropped(src.extent());
    for (auto _ : state) benchmark::DoNotOptimize(ctx.renderFloat(img, RenderContext::wholeRegion(img)));
    state.SetItemsProcessed(state.iterations() * 2000 * 1500);
}
BENCHMARK(BM_WideGaussianOneThread)->Arg(2)->Arg(6)->Arg(20)->Arg(266)->Unit(benchmark::kMillisecond)->UseRealTime();

// Texture as the develop renders it in a live drag: the unsharp mask of a preview-sized
// picture over its clamped Gaussian of sigma 5.6 (three box passes per axis), all of it
// computed tile by tile in the one stage of the render's root. One thread; the argument
// is the side of the tiles (256 in the editor).
void BM_TextureOneThread(benchmark::State& state) {
    RenderContext ctx(RenderSettings{int(state.range(0)), 1});
    const Image src = exposure(Image::fromBuffer(makeBuffer(1680, 1050)), 0.3);
    const Image img = unsharpMask(src, clampedGaussianBlur(src, 5.6).cropped(src.extent()), 0.18);
    const IRect whole = RenderContext::wholeRegion(img);
    for (auto _ : state) benchmark::DoNotOptimize(ctx.renderFloat(img, whole, AlphaMode::Premultiplied));
    state.SetItemsProcessed(state.iterations() * 1680 * 1050);
}
BENCHMARK(BM_TextureOneThread)->Arg(256)->Arg(128)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// A develop-like preview render: the point chain, clarity (unsharp, radius 50) and
// texture (radius 6) on an 1800-pixel image, to display bytes.
void BM_Preview1800Render(benchmark::State& state) {
    const Image& src = source1800();
    Image img = pointChain(src);
    img = unsharpMask(img, 50, 0.4);
    img = unsharpMask(img, 6, 0.3);
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderContext::shared().renderRgba8(img, RenderContext::wholeRegion(img)));
    state.SetItemsProcessed(state.iterations() * 1800 * 1200);
}
BENCHMARK(BM_Preview1800Render)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PointChain1800Render(benchmark::State& state) {
    const Image img = pointChain(source1800());
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderContext::shared().renderRgba8(img, RenderContext::wholeRegion(img)));
    state.SetItemsProcessed(state.iterations() * 1800 * 1200);
}
BENCHMARK(BM_PointChain1800Render)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanczosDownscale24mpTo1800(benchmark::State& state) {
    const Image img = lanczosScale(source24mp(), 1800.0 / 6000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(RenderContext::shared().renderFloat(img, RenderContext::wholeRegion(img)));
    state.SetItemsProcessed(state.iterations() * 1800 * 1200);
}
BENCHMARK(BM_LanczosDownscale24mpTo1800)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double millisecondsOf(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The ratio benchmarks compare with plain oneTBB loops, which use every core; the
// shared context leaves cores to the interface, so they render on one that does not.
RenderContext& allCores() {
    static RenderContext context(RenderSettings{});
    return context;
}

// Times `measured` and `baseline` once per iteration (alternating which goes first) and
// reports the ratio of the medians. The iteration time is the measured side's.
void runRatio(benchmark::State& state, const std::function<void()>& measured, const std::function<void()>& baseline) {
    measured(), baseline(); // warm caches, pools and page mappings
    std::vector<double> a, b;
    for (auto _ : state) {
        if (a.size() % 2) {
            b.push_back(millisecondsOf(baseline));
            a.push_back(millisecondsOf(measured));
        } else {
            a.push_back(millisecondsOf(measured));
            b.push_back(millisecondsOf(baseline));
        }
        state.SetIterationTime(a.back() / 1000.0);
    }
    state.counters["measured_ms"] = median(a);
    state.counters["baseline_ms"] = median(b);
    state.counters["ratio"] = median(a) / median(b);
}

// Six non-neutral per-pixel stages, fused into one pass, rendered whole to float
// RGBA, against the plainest parallel pass that reads the same source and writes a
// buffer of the same size (the memory traffic any render of this size must pay).
void BM_Ratio_SixStageChainVsCopy6000x4000(benchmark::State& state) {
    static const ColorCube cube = testCube();
    static const CurveTable curve = testCurve();
    const Image& src = source24mp();
    Image img = exposure(src, 0.4);
    img = colorMatrix(img, ColorMatrix::rgb({1.1f, -0.05f, -0.05f, -0.02f, 1.04f, -0.02f, -0.03f, -0.03f, 1.06f}));
    img = curves(img, curve);
    img = colorCube(img, cube);
    img = colorClamp(img, {0, 0, 0, 0}, {4, 4, 4, 1});
    img = exposure(img, -0.2);
    const IRect whole = RenderContext::wholeRegion(img);
    static const SharedPixelBuffer input = makeBuffer(6000, 4000);
    runRatio(
        state, [&] { benchmark::DoNotOptimize(allCores().renderFloat(img, whole)); },
        [&] {
            PixelBuffer out(6000, 4000);
            tbb::parallel_for(0, 4000, [&](int y) {
                const float* s = input->row(y);
                float* d = out.row(y);
                for (int i = 0; i < 6000 * 4; ++i) d[i] = s[i] * 1.5f;
            });
            benchmark::DoNotOptimize(out.pixels.data());
        });
}
BENCHMARK(BM_Ratio_SixStageChainVsCopy6000x4000)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same six stages on one thread, so their cost per pixel shows without the
// machine's other load (and without the memory bandwidth the ratio shares).
void BM_SixStageChainOneThread(benchmark::State& state) {
    static RenderContext ctx(RenderSettings{256, 1});
    static const ColorCube cube = testCube();
    static const CurveTable curve = testCurve();
    Image img = exposure(Image::fromBuffer(makeBuffer(2000, 1500)), 0.4);
    img = colorMatrix(img, ColorMatrix::rgb({1.1f, -0.05f, -0.05f, -0.02f, 1.04f, -0.02f, -0.03f, -0.03f, 1.06f}));
    img = curves(img, curve);
    img = colorCube(img, cube);
    img = colorClamp(img, {0, 0, 0, 0}, {4, 4, 4, 1});
    img = exposure(img, -0.2);
    for (auto _ : state) benchmark::DoNotOptimize(ctx.renderFloat(img, RenderContext::wholeRegion(img)));
    state.SetItemsProcessed(state.iterations() * 2000 * 1500);
}
BENCHMARK(BM_SixStageChainOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

Image blurred(double radius) {
    const Image& src = source24mp();
    return gaussianBlur(src.clampedToExtent(), radius).cropped(src.extent());
}

void BM_Ratio_GaussianRadius250VsRadius2(benchmark::State& state) {
    const Image wide = blurred(250), narrow = blurred(2);
    const IRect whole = RenderContext::wholeRegion(wide);
    runRatio(
        state, [&] { benchmark::DoNotOptimize(allCores().renderFloat(wide, whole)); },
        [&] { benchmark::DoNotOptimize(allCores().renderFloat(narrow, whole)); });
}
BENCHMARK(BM_Ratio_GaussianRadius250VsRadius2)->Unit(benchmark::kMillisecond)->UseManualTime();

// The blur of a grey picture (the luma the wide luminance sharpening blurs) on its red
// plane alone against the same blur on four interleaved channels, one thread, opaque
// 2000 x 1500; the argument is the radius in tenths (5.7: the default sharpening radius
// at 24 MP). Both give the same bits.
void BM_Ratio_GreyPlaneBlurVsInterleavedOneThread(benchmark::State& state) {
    static RenderContext ctx(RenderSettings{256, 1});
    const double radius = double(state.range(0)) / 10;
    const float third = 1.0f / 3;
    const ColorMatrix grey = ColorMatrix::fromVectors({third, third, third, 0}, {third, third, third, 0},
                                                      {third, third, third, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
    const Image src = colorMatrix(Image::fromBuffer(makeBuffer(2000, 1500)), grey);
    const Image planes = clampedGaussianBlurOfGrey(src, radius), interleaved = clampedGaussianBlur(src, radius);
    const IRect whole = RenderContext::wholeRegion(src);
    runRatio(
        state, [&] { benchmark::DoNotOptimize(ctx.renderFloat(planes, whole, AlphaMode::Premultiplied)); },
        [&] { benchmark::DoNotOptimize(ctx.renderFloat(interleaved, whole, AlphaMode::Premultiplied)); });
}
BENCHMARK(BM_Ratio_GreyPlaneBlurVsInterleavedOneThread)
    ->Arg(34)
    ->Arg(57)
    ->Arg(120)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// A develop-like graph with a clarity-sized blur: the region pays for its tile plus
// the blur's margins, not for the whole picture.
void BM_Ratio_Region1024VsWhole(benchmark::State& state) {
    const Image img = unsharpMask(pointChain(source24mp()), 50, 0.4);
    const IRect whole = RenderContext::wholeRegion(img);
    const IRect region = IRect::fromSize(2500, 1500, 1024, 1024);
    runRatio(
        state, [&] { benchmark::DoNotOptimize(allCores().renderFloat(img, region)); },
        [&] { benchmark::DoNotOptimize(allCores().renderFloat(img, whole)); });
}
BENCHMARK(BM_Ratio_Region1024VsWhole)->Unit(benchmark::kMillisecond)->UseManualTime();

// One point stage over a preview-sized picture, rendered whole to float, against a plain
// copy of the same bytes into a buffer already mapped: what is left above the copy is
// the render's own memory traffic (fresh output and tile memory, page faults).
void BM_Ratio_PlainPass1800x1200VsCopy(benchmark::State& state) {
    static const SharedPixelBuffer input = makeBuffer(1800, 1200);
    const Image img = exposure(Image::fromBuffer(input), 0.25);
    const IRect whole = RenderContext::wholeRegion(img);
    std::vector<float> copy(input->pixels.size());
    runRatio(
        state, [&] { benchmark::DoNotOptimize(allCores().renderFloat(img, whole)); },
        [&] {
            std::memcpy(copy.data(), input->pixels.data(), copy.size() * sizeof(float));
            benchmark::DoNotOptimize(copy.data());
        });
}
BENCHMARK(BM_Ratio_PlainPass1800x1200VsCopy)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- Final-stage kernels of a live drag, one thread each (least noisy) ----
// The colour cube alone (linear values: no sRGB coding around it) at the lattice sizes
// the develop chain uses (17: a creative look; 32: the HSL mixer and colour grading), on
// a textured picture so neighbouring pixels fall in different cells; and the vignette
// (a radial gradient screened over the picture).

SharedPixelBuffer texturedBuffer(int w, int h) {
    auto buf = std::make_shared<PixelBuffer>(*makeBuffer(w, h));
    std::uint32_t state = 12345;
    for (float& v : buf->pixels) {
        state = state * 1664525u + 1013904223u;
        if (v != 1.0f) v = std::clamp(v + 0.1f * (float(state >> 8) / float(1 << 24) - 0.5f), 0.0f, 1.0f);
    }
    return buf;
}

ColorCube latticeCube(int n) {
    std::vector<float> data;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float R = float(r) / float(n - 1), G = float(g) / float(n - 1), B = float(b) / float(n - 1);
                data.insert(data.end(), {0.9f * R + 0.1f * G * G, std::sqrt(G), 0.8f * B + 0.2f * R, 1.0f});
            }
    return *ColorCube::make(n, std::move(data));
}

RenderContext& oneThread() {
    static RenderContext ctx(RenderSettings{256, 1});
    return ctx;
}

void BM_ColorCubeOneThread(benchmark::State& state) {
    static const Image picture = Image::fromBuffer(texturedBuffer(1680, 1050));
    const Image img = colorCube(picture, latticeCube(int(state.range(0))), Encoding::linear);
    for (auto _ : state) benchmark::DoNotOptimize(oneThread().renderFloat(img, RenderContext::wholeRegion(img)));
}
// The floor under both: one cheap point stage over the same picture.
void BM_ExposureOneThread(benchmark::State& state) {
    static const Image picture = Image::fromBuffer(texturedBuffer(1680, 1050));
    const Image img = exposure(picture, 0.3);
    for (auto _ : state) benchmark::DoNotOptimize(oneThread().renderFloat(img, RenderContext::wholeRegion(img)));
}
BENCHMARK(BM_ExposureOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ColorCubeOneThread)->Arg(17)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VignetteOneThread(benchmark::State& state) {
    static const Image picture = Image::fromBuffer(texturedBuffer(1680, 1050));
    const Rect e = picture.extent();
    const Image gradient =
        radialGradient(e.midX(), e.midY(), 0, 0.5 * std::hypot(e.width, e.height), {0, 0, 0, 1}, {0.2f, 0.2f, 0.2f, 1});
    const Image img = blend(BlendMode::screen, gradient, picture).cropped(e);
    for (auto _ : state) benchmark::DoNotOptimize(oneThread().renderFloat(img, RenderContext::wholeRegion(img)));
}
BENCHMARK(BM_VignetteOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
