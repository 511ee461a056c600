// How long one strength step takes (the blend runs synchronously on every slider step
// of a drag) and how long the user-preset listing takes for a full folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "Engine/Presets/PresetStore.h"
#include "Engine/Presets/PresetStrength.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {
namespace {

// A jagged curve of 129 points; `phase` shifts the teeth, `lift` moves the levels, so
// blends of two such curves need every knot of the fit.
ToneCurveChannel jagged(int phase, double lift) {
    std::vector<CurvePoint> points;
    for (int i = 0; i <= 128; ++i) {
        const double tooth = ((i + phase) % 3) * 0.12;
        points.emplace_back(i / 128.0, std::min(1.0, lift + tooth + 0.5 * i / 128.0));
    }
    return ToneCurveChannel(std::move(points));
}

void BM_BlendLookFourCurves(benchmark::State& state) {
    EditRecipe a, b;
    int channel = 0;
    for (auto c : ToneCurveAdjustments::allChannels) {
        a.global.toneCurve[c] = jagged(channel, 0.05);
        b.global.toneCurve[c] = jagged(channel + 1, 0.2 + 0.02 * channel);
        ++channel;
    }
    a.global.contrast = 0.1;
    b.global.contrast = 0.6;
    b.global.colorGrading.shadows = ColorGradeZone(30, 0.4, 0.1);
    const LookSnapshot baseline(a), target(b);
    const EditRecipe current = a;
    std::size_t knots = 0;
    for (auto _ : state) {
        EditRecipe out = blendLook(baseline, target, 0.37, {}, current, BlendWriteOptions::strengthDrag());
        knots = out.global.toneCurve.master.points.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["knots"] = double(knots);
}
BENCHMARK(BM_BlendLookFourCurves)->Unit(benchmark::kMicrosecond);

void BM_ListUserPresets200(benchmark::State& state) {
    char pattern[] = "/tmp/vesk-preset-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder(made);
    EditRecipe recipe;
    recipe.global.exposureEV = 0.3;
    recipe.global.hsl.bands[3] = HSLBand(0.1, 0.2, 0.3);
    for (int i = 0; i < 200; ++i) {
        Preset p(makeUuidString(), "Preset " + std::to_string(i), recipe);
        if (!PresetStore::save(p, folder)) {
            state.SkipWithError("cannot write presets");
            std::filesystem::remove_all(folder);
            return;
        }
    }
    for (auto _ : state) {
        auto list = PresetStore::userPresets(folder);
        if (list.size() != 200) state.SkipWithError("listing lost presets");
        benchmark::DoNotOptimize(list);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListUserPresets200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vesk

BENCHMARK_MAIN();
