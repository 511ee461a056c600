// Per-region cost of the mask and lens kernels on a 512 × 512 tile of a 6000 × 4000 frame,
// and of a 100-stroke brush mask over a whole 1800 × 1200 preview on one thread.
//
// Quick smoke run: vesk_kernels_bench --benchmark_min_time=0.01

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Engine/Kernels/BrushCoverage.h"
#include "Engine/Kernels/RadialCoverage.h"
#include "Engine/Lens/LensDistortion.h"

using namespace vesk;

namespace {

// The whole frame that every plan in this file is built against; the tile below is a region inside
// it, and the tile's coordinates are pixel positions in this frame.
const PixelRect kFrame{0, 0, 6000, 4000};
// Read as two corners, these values span 2560 − 2048 = 512 in x and 2048 − 1536 = 512 in y, which
// is the 512 × 512 tile named in the header.
const image::IRect kTile{2048, 1536, 2560, 2048};

void radialTile(benchmark::State& state) {
    RadialMask m;
    m.radiusX = 0.3;
    m.radiusY = 0.3;
    // The plan is built once, before the timed loop, so only the tile render is measured here;
    // brushPreview100Strokes builds its plan inside the loop.
    auto plan = EllipseCoverage::fromRadial(m, kFrame);
    // One float per tile pixel. The row stride passed to render equals the tile width, so rows are
    // packed back to back.
    std::vector<float> out(std::size_t(kTile.area()));
    for (auto _ : state) {
        plan.render(kTile, out.data(), kTile.width());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(radialTile);

void brushTile(benchmark::State& state) {
    BrushMask m;
    // state.range(0) is the stroke count set by Arg(10) or Arg(100). Each stroke has 50 points
    // running in x from 0.2 to 0.2 + 0.012 × 49 = 0.788. Each stroke sits 0.008 lower in y than
    // the last, so 100 strokes reach y = 0.3 + 0.008 × 99 = 1.092.
    for (int s = 0; s < state.range(0); ++s) {
        std::vector<NormPoint> pts;
        for (int i = 0; i < 50; ++i) pts.push_back({0.2 + 0.012 * i, 0.3 + 0.008 * s});
        m.strokes.emplace_back(pts, 0.03, 0.5);
    }
    auto plan = BrushCoverage::fromBrush(m, kFrame);
    std::vector<float> out(std::size_t(kTile.area()));
    for (auto _ : state) {
        plan.render(kTile, out.data(), kTile.width());
        benchmark::DoNotOptimize(out.data());
    }
    // Reports how many dabs the plan made from the strokes.
    state.counters["dabs"] = double(plan.dabs().size());
}
BENCHMARK(brushTile)->Arg(10)->Arg(100);

// Dab preparation and the whole region, 100 wavy strokes of 40 points across the frame.
void brushPreview100Strokes(benchmark::State& state) {
    const PixelRect frame{0, 0, 1800, 1200};
    const image::IRect whole{0, 0, 1800, 1200};
    BrushMask m;
    for (int s = 0; s < 100; ++s) {
        std::vector<NormPoint> pts;
        // Each stroke's y wobbles by ±0.01 along a sine whose phase is shifted by the stroke
        // index, so no two strokes are identical.
        for (int i = 0; i < 40; ++i) pts.emplace_back(0.1 + 0.02 * i, 0.1 + 0.008 * s + 0.01 * std::sin(0.5 * i + s));
        m.strokes.emplace_back(std::move(pts), 0.02, 0.5);
    }
    std::vector<float> out(std::size_t(whole.area()));
    std::size_t dabs = 0;
    for (auto _ : state) {
        // Unlike brushTile, preparing the plan from the strokes is part of each timed iteration.
        auto plan = BrushCoverage::fromBrush(m, frame);
        plan.render(whole, out.data(), whole.width());
        dabs = plan.dabs().size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["dabs"] = double(dabs);
}
BENCHMARK(brushPreview100Strokes)->Unit(benchmark::kMillisecond);

void distortionTile(benchmark::State& state) {
    auto d = LensDistortion::make(0.5, kFrame);
    // The source covers the region of interest the distortion reports for the tile, not just the
    // tile itself. It holds four floats per pixel, all set to 0.5, and its row stride is in
    // floats.
    image::IRect roi = d->regionOfInterest(kTile);
    std::vector<float> src(std::size_t(roi.area()) * 4, 0.5f);
    image::TileView view{src.data(), roi, std::size_t(roi.width()) * 4};
    std::vector<float> out(std::size_t(kTile.area()) * 4);
    for (auto _ : state) {
        // The output row stride is also counted in floats: four per pixel.
        d->render(view, kTile, out.data(), std::ptrdiff_t(kTile.width()) * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(distortionTile);

} // namespace

// Defines main, which runs every benchmark registered above.
BENCHMARK_MAIN();
