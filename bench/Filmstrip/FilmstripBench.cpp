// Filmstrip scrolling over 2,000 photos. Each iteration scrolls one page and paints the
// strip on the main thread; the thumbnails of the rows in view are made between frames
// (a generated 220-pixel picture stands in for the decode, which runs off the main
// thread in the application). Counters: the slowest frame in milliseconds (goal: under
// 8; the first frame, which warms Qt's caches, is reported apart), the thumbnails cached (bounded by the loader's
// capacity) and those decoded.

#include <algorithm>
#include <chrono>
#include <fstream>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include "Editor/Composition/EditorComposition.h"
#include "App/Library/FilmstripView.h"
#include "Editor/Models/EditorModels.h"
#include "Editor/State/EditorState.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;

void BM_FilmstripScroll(benchmark::State& state) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    const fs::path folder = dir / "shoot";
    fs::create_directories(folder);
    for (int i = 0; i < 2000; ++i) std::ofstream(folder / ("IMG_" + std::to_string(10000 + i) + ".jpg")) << "x";

    ManualMainQueue main;
    auto library = std::make_shared<ManualSerialQueue>("bench.library");
    EditorStateServices services;
    services.libraryQueue = library;
    services.recentFolders = std::make_shared<RecentFoldersStore>(main, dir / "recent.json");
    services.standardPreferences = Preferences::inMemory();
    const auto built = composeEditor(main, std::move(services));
    EditorState& editor = *built;
    editor.open(folder);
    for (int i = 0; i < 100 && editor.sessionLibrary().isOpeningFolder(); ++i) {
        library->runAll();
        main.runReady();
    }

    auto thumbs = std::make_shared<ManualSerialQueue>("bench.thumbs");
    QImage picture(220, 147, QImage::Format_RGBA8888);
    picture.fill(QColor(90, 120, 160));
    // The strip reads the window's library model, built over the editor as the application does.
    EditorModels models(editor);
    FilmstripView strip(
        models.library(), std::make_unique<ThumbnailLoader>(main, thumbs, [&](const fs::path&) { return picture.copy(); }), {});
    strip.resize(168, 1100);
    QImage target(strip.size(), QImage::Format_ARGB32_Premultiplied);
    double slowest = 0;
    double first = 0;
    int frame = 0;
    for (auto _ : state) {
        auto* bar = strip.verticalScrollBar();
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + bar->pageStep() / 2);
        const auto start = std::chrono::steady_clock::now();
        strip.render(&target);
        main.runReady();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The first frame also builds Qt's font and glyph caches, once per process.
        if (frame == 0)
            first = ms;
        else
            slowest = std::max(slowest, ms);
        // Off the main thread in the application: the decodes of the rows asked for.
        thumbs->runAll();
        ++frame;
    }
    state.counters["slowest_frame_ms"] = slowest;
    state.counters["first_frame_ms"] = first;
    state.counters["cached"] = double(strip.loader().cachedCount());
    state.counters["decoded"] = double(strip.loader().decodesStarted());
    state.counters["rows"] = double(strip.rows().size());
}
BENCHMARK(BM_FilmstripScroll)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
