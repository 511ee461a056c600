// Building each cube stage's 32-point cube (each should stay under 5 ms), the curve
// table, looking colours up, and parsing 33- and 65-point `.cube` files (a 65-point
// file should parse in under 50 ms). Smoke run: --benchmark_min_time=0.01

#include <benchmark/benchmark.h>

#include <string>

#include "Engine/Color/ColorGradingProcessor.h"
#include "Engine/Color/CubeLUT.h"
#include "Engine/Color/HSLProcessor.h"
#include "Engine/Color/ToneCurveProcessor.h"
#include "Engine/Lens/Defringe.h"

using namespace vesk;

namespace {

HSLAdjustments someHSL() {
    HSLAdjustments hsl;
    hsl[HSLAdjustments::Band::orange] = HSLBand(0.2, -0.3, 0.1);
    hsl[HSLAdjustments::Band::blue] = HSLBand(-0.4, 0.5, -0.2);
    return hsl;
}

ColorGradingAdjustments someGrading() {
    ColorGradingAdjustments g;
    g.shadows = ColorGradeZone(210, 0.3, -0.1);
    g.highlights = ColorGradeZone(40, 0.25, 0.05);
    return g;
}

ToneCurveAdjustments someCurves() {
    ToneCurveAdjustments c;
    c.master = ToneCurveChannel({CurvePoint(0, 0.02), CurvePoint(0.25, 0.2), CurvePoint(0.75, 0.82), CurvePoint(1, 1)});
    c.red = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.55), CurvePoint(1, 1)});
    return c;
}

void BM_HSLCube(benchmark::State& state) {
    const HSLAdjustments hsl = someHSL();
    // DoNotOptimize keeps each freshly built cube alive so the build cannot be optimised away; the
    // size is the processor's own cube size.
    for (auto _ : state) benchmark::DoNotOptimize(HSLProcessor::cubeData(hsl, HSLProcessor::cubeSize));
}
BENCHMARK(BM_HSLCube)->Unit(benchmark::kMillisecond);

void BM_ColorGradingCube(benchmark::State& state) {
    const ColorGradingAdjustments g = someGrading();
    for (auto _ : state) benchmark::DoNotOptimize(ColorGradingProcessor::cubeData(g, ColorGradingProcessor::cubeSize));
}
BENCHMARK(BM_ColorGradingCube)->Unit(benchmark::kMillisecond);

void BM_ToneCurveCube(benchmark::State& state) {
    const ToneCurveAdjustments c = someCurves();
    for (auto _ : state) benchmark::DoNotOptimize(ToneCurveProcessor::cubeData(c, ToneCurveProcessor::cubeSize));
}
BENCHMARK(BM_ToneCurveCube)->Unit(benchmark::kMillisecond);

void BM_ToneCurveTable(benchmark::State& state) {
    const ToneCurveAdjustments c = someCurves();
    for (auto _ : state) benchmark::DoNotOptimize(ToneCurveProcessor::curvesData(c, ToneCurveProcessor::sampleCount));
}
// No unit is set, so this fast table build is reported in the library's default nanoseconds.
BENCHMARK(BM_ToneCurveTable);

void BM_DefringeCube(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(defringeCubeData(0.6, 0.3, kDefringeCubeSize));
}
BENCHMARK(BM_DefringeCube)->Unit(benchmark::kMillisecond);

void BM_CubeLookup(benchmark::State& state) {
    // The 32-point cube is built once, outside the timed loop, so only applyCube is measured.
    const CubeData cube = HSLProcessor::cubeData(someHSL(), 32);
    float v = 0;
    for (auto _ : state) {
        // v climbs by 0.0001 and wraps to 0 after passing 1 (about 10001 iterations), so lookups
        // land in different cells and cannot be folded to a constant; the inputs (v, 1 - v, v / 2)
        // always stay within 0 to 1.
        v += 0.0001f;
        if (v > 1) v = 0;
        benchmark::DoNotOptimize(applyCube(cube, v, 1 - v, v * 0.5f));
    }
}
BENCHMARK(BM_CubeLookup);

std::string lutText(int n) {
    std::string text = "TITLE \"bench\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    // n must be at least 2; for n = 33 the step is 0.03125, so index 32 gives exactly 1.0.
    const double step = 1.0 / (n - 1);
    // Blue is the outer loop and red the inner one, so red changes fastest, the order `.cube`
    // entries use; the result is an identity LUT.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                text +=
                    std::to_string(r * step) + " " + std::to_string(g * step) + " " + std::to_string(b * step) + "\n";
    // A 65-point file has 65³ = 274625 entry lines.
    return text;
}

// Parsing a creative LUT of n points per axis (the common 33 and the large 65).
void BM_ParseLUT(benchmark::State& state) {
    // The text is generated once, before timing, so only fromText is measured.
    const std::string text = lutText(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(CubeLUT::fromText(text));
    // Reporting bytes makes the output show parse throughput alongside time.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ParseLUT)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
