// The edit path must stay far below a frame per tick on a heavy recipe (200 layers and
// a brush of 4,096 strokes of 100 points): a tick copies pointers, never the layers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Editor/Recipe/RecipeEditorTesting.h"
#include "Editor/Recipe/RecipeEditor.h"
#include "Editor/Recipe/RecipePersistence.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The first local is a brush of 4,096 strokes × 100 points = 409,600 points; the loop adds 199
// radials after it, for 200 locals.
EditRecipe heavyRecipe() {
    EditRecipe r;
    BrushMask brush;
    brush.strokes.assign(4096, BrushStroke(std::vector<NormPoint>(100, NormPoint(0.4, 0.6)), 0.02, 0.5));
    LocalAdjustment painted = LocalAdjustment::newBrush();
    painted.mask = MaskSpec(std::move(brush));
    r.locals.push_back(painted);
    for (int i = 1; i < 200; ++i) r.locals.push_back(LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.3));
    return r;
}

// Members are initialised in declaration order. persistence takes saveQueue and main, and editor
// takes persistence, so this order must stay.
struct Editing {
    ManualMainQueue main;
    ManualSerialQueue saveQueue;
    RecipePersistence persistence{
        saveQueue, main, [](const EditRecipe&, const fs::path&) -> Expected<void, RecipeSaveError> { return {}; }};
    RecipeEditor editor{persistence, main};
    // Does one tick's work in the editor's order: keep the prior recipe, commit, record it as the
    // undo baseline, schedule a save, then refresh the undo flags. A rejected commit stops the
    // tick before any of the later steps.
    void edit(const RecipeEditor::RecipeMutation& mutation) {
        const EditRecipe before = editor.recipe();
        if (!editor.commit(RecipeEditorTesting::key(), mutation)) return;
        editor.recordUndoBaseline(before);
        // The save goes to a manual queue that this benchmark never runs, so disk work stays out
        // of the timing.
        persistence.schedule(editor.recipe(), "/photos/a.raf");
        editor.refreshUndoFlags();
    }
};

// 1,000 edits per iteration: global slider ticks, a layer's slider, painting points.
void runEdits(benchmark::State& state, int kind) {
    Editing e;
    e.editor.load(RecipeEditorTesting::key(), heavyRecipe());
    // The baseline is opened once before timing, so the first timed tick joins a burst that
    // already exists.
    e.editor.recordUndoBaseline(e.editor.recipe()); // the burst's baseline is already open
    int tick = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i, ++tick) {
            // tick carries across iterations, so v cycles 0, 0.01, ..., 1.99 and then back to 0.
            // Consecutive ticks always differ, so every commit changes a value.
            const double v = (tick % 200) * 0.01;
            switch (kind) {
            case 0:
                e.edit([v](EditRecipe& r) { r.global.exposureEV = v; });
                break;
            case 1:
                // Index 100 is one of the radials, which heavyRecipe puts at indices 1 to 199.
                e.edit([v](EditRecipe& r) { r.locals[100].adjustment.exposureEV = v; });
                break;
            default:
                e.edit([v](EditRecipe& r) {
                    // locals[0] is the painted brush from heavyRecipe, so std::get finds a
                    // BrushMask.
                    auto& strokes = std::get<BrushMask>(r.locals[0].mask.value).strokes;
                    auto& points = strokes.back().points;
                    // The last stroke starts at 100 points and grows by one per tick. It reaches
                    // 10,001 after 9,901 ticks, is emptied, and then grows again, which keeps its
                    // size bounded however long the benchmark runs.
                    if (points.size() > 10000) points.clear();
                    points.push_back(NormPoint(v / 2, 0.5));
                });
            }
        }
    }
    // Items are counted as edits: 1,000 per iteration.
    state.SetItemsProcessed(state.iterations() * 1000);
}
void BM_GlobalSliderTicks(benchmark::State& state) { runEdits(state, 0); }
void BM_LayerSliderTicks(benchmark::State& state) { runEdits(state, 1); }
void BM_BrushPaintingTicks(benchmark::State& state) { runEdits(state, 2); }
BENCHMARK(BM_GlobalSliderTicks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerSliderTicks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushPaintingTicks)->Unit(benchmark::kMillisecond);

// flush() with 200 photos whose writes failed before: every one is retried and written.
void BM_FlushTwoHundredDirtyPhotos(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "vesk-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place, which is why pattern is a mutable string
    // passed through data().
    const fs::path folder = ::mkdtemp(pattern.data());
    // The flag is shared, so the writer's copy in the lambda sees the loop's changes.
    auto failing = std::make_shared<bool>(true);
    ManualMainQueue main;
    // A real serial queue runs the writes on another thread.
    SerialQueue queue("app.zavon.vesk.recipe-save", QualityOfService::utility);
    RecipePersistence persistence(
        queue, main, [failing](const EditRecipe& recipe, const fs::path& photo) -> Expected<void, RecipeSaveError> {
            if (*failing)
                return unexpected(RecipeSaveError{std::nullopt, makeError(ErrorCode::fileWriteFailed, "busy")});
            return recipe.save(photo);
        });
    EditRecipe recipe;
    recipe.locals.push_back(LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.3));
    // The untimed setup schedules 200 saves against a failing writer and runs them. queue.sync
    // with an empty block returns only after everything queued before it has run. Then the writer
    // is switched to succeed, so the timed flush meets 200 photos whose last write failed.
    for (auto _ : state) {
        state.PauseTiming();
        *failing = true;
        for (int i = 0; i < 200; ++i) persistence.schedule(recipe, folder / ("p" + std::to_string(i) + ".raf"));
        persistence.flushAsync();
        queue.sync([] {});
        *failing = false;
        state.ResumeTiming();
        persistence.flush();
    }
    // Removes the sidecars that the successful writes put in the temporary folder.
    fs::remove_all(folder);
}
BENCHMARK(BM_FlushTwoHundredDirtyPhotos)->Unit(benchmark::kMillisecond);

// Switching through 100 photos, each with a history of 20 steps, in a loop.
void BM_ParkingChurn(benchmark::State& state) {
    ParkedImageUndoHistory parked;
    EditRecipe bound;
    bound.locals.push_back(LocalAdjustment::newRadial(NormPoint(0.5, 0.5), 0.2, 0.3));
    std::vector<RecipeUndoEntry> steps;
    // There are 20 steps whose exposure is 0 to 19, each a full copy of the bound recipe.
    for (int i = 0; i < 20; ++i) {
        EditRecipe r = bound;
        r.global.exposureEV = i;
        steps.emplace_back(r, std::nullopt);
    }
    std::vector<RecipeUndoEntry> undo, redo;
    int photo = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i, ++photo) {
            // undo is refilled before every transfer, so each one starts with the full 20 steps
            // whatever the previous transfer left in it.
            undo = steps;
            // The paths go round a ring of 100: photo n moves to n + 1 mod 100, so 100 transfers
            // visit every path once.
            parked.transfer("/p/" + std::to_string(photo % 100), "/p/" + std::to_string((photo + 1) % 100), bound,
                            bound, undo, redo);
        }
    }
    // Reading residentBytes after the loop keeps the parked history observable.
    benchmark::DoNotOptimize(parked.residentBytes());
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ParkingChurn)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace vesk

BENCHMARK_MAIN();
