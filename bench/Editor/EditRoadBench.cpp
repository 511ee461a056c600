// The edit road on the main thread: one slider value after another through
// the edit session's updateRecipe on a mounted photo, with a develop engine that does no
// pixel work and render and decode queues of their own, as in the application. One
// benchmark iteration is a drag of 1,000 values; "per_edit" is the main thread's time
// per value (the goal is well under 1 ms). Between drags, outside the timing, virtual
// time passes so the undo step closes and the sidecar is written.
//
//   BM_SliderDrag        a global slider (render only)
//   BM_RawSliderDrag     a RAW-stage slider (render, and a re-decode scheduled)

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Editor/State/EditorState.h"
#include "Platform/Image/PixelBuffer.h"

#include "HeadlessEditorServices.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

struct Harness {
    Harness() {
        char pattern[] = "/tmp/vesk-edit-road-XXXXXX"; // a private folder of our own
        root = ::mkdtemp(pattern);
        const fs::path folder = root / "shoot";
        fs::create_directories(folder);
        std::ofstream(folder / "IMG_1.dng") << "stub";

        EditorStateServices s =
            bench::headlessEditorServices(main, library, render, decode, root / "recent-folders.json");
        editor = composeEditor(main, std::move(s));
        editor->open(folder);
        for (int i = 0; i < 1000 && !editor->selectedImageIsEditable(); ++i) pump(0.01);
    }
    ~Harness() {
        editor.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void pump(double seconds) {
        library->runAll();
        decode->sync([] {});
        render->sync([] {});
        main.advanceSeconds(seconds);
        main.runReady();
    }

    fs::path root;
    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> library = std::make_shared<ManualSerialQueue>("bench.library");
    std::shared_ptr<SerialQueue> render =
        std::make_shared<SerialQueue>("bench.render", QualityOfService::userInteractive);
    std::shared_ptr<SerialQueue> decode =
        std::make_shared<SerialQueue>("bench.decode", QualityOfService::userInitiated);
    std::unique_ptr<EditorState> editor;
};

void drag(benchmark::State& state, void (*edit)(EditRecipe&, double)) {
    Harness h;
    if (!h.editor->selectedImageIsEditable()) {
        state.SkipWithError("the photo did not mount");
        return;
    }
    double value = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            value = value >= 1 ? 0 : value + 0.001;
            h.editor->session().updateRecipe([value, edit](EditRecipe& r) { edit(r, value); });
            h.main.runReady(); // render adoptions and the next job's graph, as the event loop would
        }
        state.PauseTiming();
        h.pump(1); // the undo step closes, the sidecar is written, a re-decode starts
        state.ResumeTiming();
    }
    state.counters["per_edit"] =
        benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SliderDrag(benchmark::State& state) {
    drag(state, [](EditRecipe& r, double v) { r.global.contrast = v; });
}
BENCHMARK(BM_SliderDrag)->Unit(benchmark::kMillisecond);

void BM_RawSliderDrag(benchmark::State& state) {
    drag(state, [](EditRecipe& r, double v) { r.rawParams.luminanceNR = v; });
}
BENCHMARK(BM_RawSliderDrag)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
