// The hover highlight of a local with eight operands on the 1800 × 1200 preview base.
// Goals: the whole build under 50 ms, the main thread's share under 1 ms.
//
//   BM_HoverHighlightPixels      the pixel work of one build (runs off the main thread)
//   BM_HoverHighlightMainThread  what the main thread does for one build: the debounced
//                                build's checks and snapshot, handing the work off

#include <benchmark/benchmark.h>

#include <memory>

#include "Editor/Composition/EditorComposition.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/State/EditorState.h"
#include "Editor/Vision/HoverHighlightBuild.h"
#include "Editor/State/SyntheticPerfPhoto.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Image/PixelBuffer.h"
#include "TestSupport/StandardStages.h"

using namespace vesk;

namespace {

// A radial primary mask combined with eight operands of the geometric and range kinds.
LocalAdjustment eightOperandLocal() {
    // The primary mask is a default radial, and the loop below appends each operand to it in list
    // order, giving every operand a fresh id from makeUuidString.
    LocalAdjustment local(makeUuidString(), "Bench", RadialMask{});
    local.adjustment.exposureEV = 0.4;
    BrushMask brush;
    std::vector<NormPoint> points;
    // The 200 points step right by 0.003 each, so x runs from 0.2 to 0.797, while y cycles through
    // 20 rows 0.01 apart (0.3 to 0.49), so the stroke saws up and down across the frame.
    for (int i = 0; i < 200; ++i) points.emplace_back(0.2 + i * 0.003, 0.3 + (i % 20) * 0.01);
    brush.strokes = SharedVector<BrushStroke>({BrushStroke(points, 0.05, 0.7)});
    // The same small radial is used twice below, once subtracted and once united, so two operands
    // share one shape.
    RadialMask small;
    small.radiusX = 0.1;
    small.center = NormPoint(0.3, 0.6);
    RangeMaskSpec colour;
    // Only the colour range is switched on here, and only the luminance low bound is set on the
    // other spec, so each range operand drives a single kind of range.
    colour.colorEnabled = true;
    colour.colorTarget = NormColor(0.6, 0.5, 0.4);
    RangeMaskSpec lum;
    lum.luminanceLow = 0.4;
    // The list mixes union, subtract and intersect with linear, brush, radial and both range
    // kinds, which is the full set of geometric and range operands the build has to combine.
    const std::vector<std::pair<MaskSpec, MaskOp>> operands = {
        {LinearMask{}, MaskOp::union_},
        {brush, MaskOp::union_},
        {small, MaskOp::subtract},
        {MaskSpec::luminance(lum), MaskOp::intersect},
        {MaskSpec::color(colour), MaskOp::union_},
        {LinearMask{NormPoint(0, 0.5), NormPoint(0.4, 0.5)}, MaskOp::union_},
        {RadialMask{}, MaskOp::intersect},
        {small, MaskOp::union_},
    };
    for (const auto& [spec, op] : operands) local.addMaskOperand(MaskOperand(makeUuidString(), spec, op));
    return local;
}

image::Image benchBase() {
    constexpr int w = 1800;
    constexpr int h = 1200;
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y) {
        // Each row holds four floats per pixel (RGBA), so x * 4 + c addresses channel c of pixel
        // x.
        float* row = buffer->row(y);
        for (int x = 0; x < w; ++x) {
            row[x * 4 + 0] = 0.2f + 0.6f * static_cast<float>(x) / w;
            row[x * 4 + 1] = 0.3f + 0.4f * static_cast<float>(y) / h;
            row[x * 4 + 2] = 0.4f;
            row[x * 4 + 3] = 1.0f;
        }
    }
    return image::Image::fromBuffer(buffer, image::AlphaMode::Straight, "hover-bench");
}

void BM_HoverHighlightPixels(benchmark::State& state) {
    DevelopPreviewEngine engine{test::sharedStandardStages()};
    EditRecipe recipe;
    recipe.locals.push_back(eightOperandLocal());
    recipe.crop.straightenDegrees = 2;
    // The recipe and snapshot are built once before the loop, so the timed part is only
    // buildHoverHighlightBitmap.
    const HoverHighlightSnapshot snapshot{recipe, benchBase(), std::ptrdiff_t(0), std::nullopt, {}};
    for (auto _ : state) {
        const HoverHighlightResult result = buildHoverHighlightBitmap(snapshot, engine);
        if (!result.bitmap) {
            // After SkipWithError the loop must not go on, hence the return.
            state.SkipWithError("the highlight was not rendered");
            return;
        }
        benchmark::DoNotOptimize(result.bitmap);
    }
}
BENCHMARK(BM_HoverHighlightPixels)->Unit(benchmark::kMillisecond);

void BM_HoverHighlightMainThread(benchmark::State& state) {
    ManualMainQueue main;
    // The overlay queue is kept in its own handle so the loop can count the jobs it receives, and
    // every queue is manual, so nothing runs unless it is pumped.
    auto overlay = std::make_shared<ManualSerialQueue>("bench.overlay");
    EditorStateServices s;
    s.libraryQueue = std::make_shared<ManualSerialQueue>("bench.library");
    s.saveQueue = std::make_shared<ManualSerialQueue>("bench.save");
    s.fileQueue = std::make_shared<ManualSerialQueue>("bench.files");
    s.visionQueue = std::make_shared<ManualSerialQueue>("bench.vision");
    s.overlayQueue = overlay;
    s.previewEngine = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    s.previewQueues = {std::make_shared<ManualSerialQueue>("bench.render"),
                       std::make_shared<ManualSerialQueue>("bench.decode")};
    s.recentFolders = std::make_shared<RecentFoldersStore>(
        main, "/nonexistent/vesk-bench/recent-folders.json", RecentFoldersStore::defaultMaximumCount,
        RecentFoldersServices::live(), [](std::function<void()> job) { job(); });
    s.standardPreferences = Preferences::inMemory();
    const auto built = composeEditor(main, std::move(s));
    EditorState& editor = *built;
    if (!injectSyntheticPerfPhoto(editor)) {
        state.SkipWithError("no private folder for the synthetic photo");
        return;
    }
    const LocalAdjustment local = eightOperandLocal();
    editor.maskLifecycleService().appendMask(local);
    // Any jobs already pending on the overlay queue become the starting count, so later checks
    // only see jobs added by the loop.
    std::size_t handedOff = overlay->pendingCount();
    for (auto _ : state) {
        editor.toolState().setHoverHighlight(HoverTarget::mask(local.id));
        // The 0.13 s step is virtual time on the manual main queue, so the timing includes no real
        // wait.
        main.advanceSeconds(0.13); // the debounced build runs here, on this thread
        state.PauseTiming();
        // Each iteration must add exactly one job. The jobs are never run, so the pending count
        // keeps growing by one per iteration.
        if (overlay->pendingCount() != ++handedOff) {
            state.SkipWithError("the build was not handed off");
            return;
        }
        // The pixel work is left queued: it is measured above, not here.
        editor.toolState().setHoverHighlight(std::nullopt);
        state.ResumeTiming();
    }
}
// A fixed 200 iterations also caps how many unrun builds pile up on the overlay queue.
BENCHMARK(BM_HoverHighlightMainThread)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
