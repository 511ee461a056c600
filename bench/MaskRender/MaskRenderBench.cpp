// The cost of locals, spots and lens corrections on a 1800 × 1200 preview, measured
// against the global chain alone in the same run; a zoom region against the whole; and
// the rasterisation of a 100-stroke brush mask at preview size.
//
// Quick smoke run: vesk_maskrender_bench --benchmark_min_time=0.01

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Develop/EditEngine.h"
#include "Engine/MaskRender/Masks.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Image/RenderContext.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;

namespace {

constexpr int kWidth = 1800, kHeight = 1200;

// A deterministic photo-like picture: smooth light, a coloured ramp and hard-edged
// blocks, so that range masks, edges and fringes all have something to act on. With
// `grain`, every channel of every pixel also carries 1 % of noise, as a photograph's
// preview does: neighbouring pixels then rarely share a table entry or a cube cell.
image::Image makePicture(bool grain) {
    auto buf = std::make_shared<image::PixelBuffer>(kWidth, kHeight);
    std::uint32_t state = 0x9e3779b9u;
    auto noise = [&] { // xorshift, in -1 ... 1
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        return float(state) / 2147483648.0f - 1.0f;
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            const double light = 0.15 + 0.6 * (1 - v) * (0.6 + 0.4 * std::sin(6 * u));
            const bool block = ((x / 90) + (y / 70)) % 5 == 0;
            float* p = buf->at(x, y);
            p[0] = float(block ? 0.55 : light * (0.8 + 0.3 * u));
            p[1] = float(block ? 0.12 : light * 0.9);
            p[2] = float(block ? 0.75 : light * (1.1 - 0.4 * u));
            if (grain)
                for (int c = 0; c < 3; ++c) p[c] *= 1.0f + 0.01f * noise();
            p[3] = 1.0f;
        }
    return image::Image::fromBuffer(buf);
}

image::Image preview(bool grain = false) {
    static const image::Image smooth = makePicture(false), grainy = makePicture(true);
    return grain ? grainy : smooth;
}

const EditRecipe& recipe() {
    static const EditRecipe r = [] {
        const char* path = VESK_MASKS_RECIPES_DIR "/five-locals-ten-spots.json";
        auto bytes = files::readRegularFileCapped(path, EditRecipe::maxSidecarBytes);
        auto decoded = bytes ? EditRecipe::decode(*bytes) : Expected<EditRecipe, Error>(unexpected(bytes.error()));
        if (!decoded || decoded->locals.size() != 5 || decoded->spots.size() != 10) {
            std::fprintf(stderr, "cannot use the recipe %s\n", path);
            std::exit(1);
        }
        return *decoded;
    }();
    return r;
}

using Clock = std::chrono::steady_clock;

// Argument 0: the shared context on every core; 1: one thread, whose times are the work
// itself and hardly depend on what else the machine runs.
image::RenderContext& contextFor(std::int64_t arg) {
    static image::RenderContext single(image::RenderSettings{256, 1});
    return arg == 1 ? single : image::RenderContext::shared();
}

double renderMs(const image::Image& img, const image::IRect& region, image::RenderContext& context) {
    const auto t0 = Clock::now();
    auto pixels = context.renderRgba8(img, region);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!pixels) std::fprintf(stderr, "render failed: %s\n", image::renderErrorName(pixels.error()));
    benchmark::DoNotOptimize(pixels);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Graph building included: heal spots measure their patches while the graph is built.
image::Image developed(const EditRecipe& r, bool grain = false) {
    return EditEngine::render(r, preview(grain), SubjectMasks::none(), nullptr, nullptr, {test::standardStages()});
}

// The whole recipe against the global chain alone, alternating within each iteration so
// that both see the same machine load. Iteration time: the whole recipe. Second
// argument 0: the five locals and ten heal spots alone, without the file's lens
// corrections; 1: the file as it stands, lens corrections included. Third argument 1:
// the picture with grain.
void recipePreviewVsGlobalChain(benchmark::State& state) {
    image::RenderContext& context = contextFor(state.range(0));
    const image::IRect whole = image::IRect::fromSize(0, 0, kWidth, kHeight);
    EditRecipe r = recipe();
    if (state.range(1) == 0) r.lens = LensCorrections();
    const bool grain = state.range(2) == 1;
    state.SetLabel(std::string(state.range(1) == 0 ? "locals and spots" : "locals, spots and lens") +
                   (grain ? ", grain" : ""));
    std::vector<double> global, full, builds;
    for (auto _ : state) {
        global.push_back(renderMs(EditEngine::localInput(r, preview(grain)), whole, context));
        const auto t0 = Clock::now();
        const image::Image img = developed(r, grain);
        builds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        full.push_back(builds.back() + renderMs(img, whole, context));
        state.SetIterationTime(full.back() / 1000);
    }
    state.counters["buildMs"] = median(builds);
    state.counters["globalMs"] = median(global);
    state.counters["recipeMs"] = median(full);
    state.counters["ratio"] = median(full) / median(global);
}
BENCHMARK(recipePreviewVsGlobalChain)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A 300 × 200 zoom region (1/36 of the area) against the whole, same graph.
void zoomRegionVsWhole(benchmark::State& state) {
    image::RenderContext& context = contextFor(state.range(0));
    const image::Image img = developed(recipe());
    const image::IRect whole = image::IRect::fromSize(0, 0, kWidth, kHeight);
    const image::IRect zoom = image::IRect::fromSize(700, 500, 300, 200);
    std::vector<double> wholeMs, zoomMs;
    for (auto _ : state) {
        wholeMs.push_back(renderMs(img, whole, context));
        zoomMs.push_back(renderMs(img, zoom, context));
        state.SetIterationTime(zoomMs.back() / 1000);
    }
    state.counters["wholeMs"] = median(wholeMs);
    state.counters["zoomMs"] = median(zoomMs);
    state.counters["fraction"] = median(zoomMs) / median(wholeMs);
}
BENCHMARK(zoomRegionVsWhole)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Building and rendering `r` whole on one thread, as each iteration's time.
void timeOneThread(benchmark::State& state, const EditRecipe& r) {
    const image::IRect whole = image::IRect::fromSize(0, 0, kWidth, kHeight);
    preview(); // the pictures are made once, outside the timed builds
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const image::Image img = developed(r);
        const double build = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime((build + renderMs(img, whole, contextFor(1))) / 1000);
    }
}

// One section of the recipe at a time on top of the global chain, on one thread, to see
// where the work goes.
void recipePart(benchmark::State& state) {
    EditRecipe r = recipe();
    const int part = int(state.range(0));
    if (part != 1) r.locals.clear();
    if (part != 2) r.spots.clear();
    if (part != 3) r.lens = LensCorrections();
    timeOneThread(state, r);
    static const char* names[] = {"global chain", "+ locals", "+ spots", "+ lens"};
    state.SetLabel(names[std::clamp(part, 0, 3)]);
}
BENCHMARK(recipePart)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each local alone on top of the global chain, on one thread.
void oneLocal(benchmark::State& state) {
    EditRecipe r = recipe();
    const LocalAdjustment local = r.locals[std::size_t(state.range(0))];
    r.locals = {local};
    r.spots.clear();
    r.lens = LensCorrections();
    timeOneThread(state, r);
    state.SetLabel(local.name);
}
BENCHMARK(oneLocal)->DenseRange(0, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 100-stroke brush mask at 1800 px: dab preparation and the 8-bit raster the mask
// cache keeps, as one mask node.
void brushMask100Strokes(benchmark::State& state) {
    BrushMask brush;
    for (int s = 0; s < 100; ++s) {
        std::vector<NormPoint> points;
        for (int i = 0; i < 40; ++i)
            points.emplace_back(0.1 + 0.02 * i, 0.1 + 0.008 * s + 0.01 * std::sin(0.5 * i + s));
        brush.strokes.emplace_back(std::move(points), 0.02, 0.5);
    }
    const image::Rect extent(0, 0, kWidth, kHeight);
    const image::IRect whole = image::IRect::fromSize(0, 0, kWidth, kHeight);
    for (auto _ : state) {
        const MaskBuild build = Masks::maskImage(MaskSpec(brush), extent, std::nullopt, std::nullopt);
        auto grey = image::RenderContext::shared().renderGrey8(build.mask, whole);
        benchmark::DoNotOptimize(grey);
    }
}
BENCHMARK(brushMask100Strokes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
