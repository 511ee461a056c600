// Building each cube stage's 32-point cube, the curve table, and looking colours up.

#include <benchmark/benchmark.h>

#include <string>

#include "Engine/Color/ColorGradingProcessor.h"
#include "Engine/Color/CubeLUT.h"
#include "Engine/Color/DefringeCube.h"
#include "Engine/Color/HSLProcessor.h"
#include "Engine/Color/ToneCurveProcessor.h"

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
    for (auto _ : state) benchmark::DoNotOptimize(HSLProcessor::cubeData(hsl, HSLProcessor::cubeSize));
}
BENCHMARK(BM_HSLCube);

void BM_ColorGradingCube(benchmark::State& state) {
    const ColorGradingAdjustments g = someGrading();
    for (auto _ : state) benchmark::DoNotOptimize(ColorGradingProcessor::cubeData(g, ColorGradingProcessor::cubeSize));
}
BENCHMARK(BM_ColorGradingCube);

void BM_ToneCurveCube(benchmark::State& state) {
    const ToneCurveAdjustments c = someCurves();
    for (auto _ : state) benchmark::DoNotOptimize(ToneCurveProcessor::cubeData(c, ToneCurveProcessor::cubeSize));
}
BENCHMARK(BM_ToneCurveCube);

void BM_ToneCurveTable(benchmark::State& state) {
    const ToneCurveAdjustments c = someCurves();
    for (auto _ : state) benchmark::DoNotOptimize(ToneCurveProcessor::curvesData(c, ToneCurveProcessor::sampleCount));
}
BENCHMARK(BM_ToneCurveTable);

void BM_DefringeCube(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DefringeCube::cubeData(0.6, 0.3, DefringeCube::cubeSize));
}
BENCHMARK(BM_DefringeCube);

void BM_CubeLookup(benchmark::State& state) {
    const CubeData cube = HSLProcessor::cubeData(someHSL(), 32);
    float v = 0;
    for (auto _ : state) {
        v += 0.0001f;
        if (v > 1) v = 0;
        benchmark::DoNotOptimize(applyCube(cube, v, 1 - v, v * 0.5f));
    }
}
BENCHMARK(BM_CubeLookup);

void BM_ParseLUT33(benchmark::State& state) {
    std::string text = "TITLE \"bench\"\nLUT_3D_SIZE 33\n";
    for (int b = 0; b < 33; ++b)
        for (int g = 0; g < 33; ++g)
            for (int r = 0; r < 33; ++r)
                text += std::to_string(r / 32.0) + " " + std::to_string(g / 32.0) + " " + std::to_string(b / 32.0) + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(CubeLUT::fromText(text));
}
BENCHMARK(BM_ParseLUT33);

} // namespace
BENCHMARK_MAIN();
