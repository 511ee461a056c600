// The develop inspector on a headless editor with a real photo: the cost of one slider
// tick to the panel, and pictures of the panel in both modes.
//
//   BM_SliderTick              one value from the Contrast row through the editor's edit
//                              road to the refreshed panel; "panel_ms" is the panel's own
//                              update per tick (goal: under 1 ms), "global_redraws" and
//                              "hsl_redraws" how often each section updated per tick
//   BM_RefreshUnchanged        an observed change that moves nothing the panel shows
//
//   inspector_panel --shots DIR   writes global.png and mask.png of the whole column
//
// The photo is the first JPEG found under /usr/share/backgrounds, else a generated one.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>

#include "Editor/Composition/EditorComposition.h"
#include "App/Controls/DevelopSlider.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/Inspector/AdjustmentsPanel.h"
#include "Editor/Models/EditorModels.h"
#include "App/Inspector/GlobalSlidersSection.h"
#include "App/Inspector/SectionBuilders.h"
#include "Platform/Foundation/PerfLog.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/State/EditorState.h"
#include "TestSupport/StandardStages.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// The same search as the curve benchmark's, except that the generated fallback also draws a dark
// disc over the gradient.
fs::path findPhoto(const fs::path& scratch) {
    std::error_code ec;
    const fs::path backgrounds = "/usr/share/backgrounds";
    if (fs::is_directory(backgrounds, ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(backgrounds, ec)) {
            const auto ext = entry.path().extension().string();
            if ((ext == ".jpg" || ext == ".jpeg") && entry.is_regular_file(ec)) return entry.path();
        }
    }
    // A generated photo: a warm gradient with a dark disc.
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1200, 800);
    g.setColorAt(0, QColor(40, 70, 120));
    g.setColorAt(1, QColor(230, 170, 90));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(20, 20, 25));
    p.drawEllipse(QPoint(700, 420), 180, 180);
    p.end();
    const fs::path out = scratch / "generated.jpg";
    image.save(QString::fromStdString(out.string()), "JPG", 90);
    return out;
}

// Builds a headless editor over a scratch folder holding one photo, waits for the photo to open,
// then shows the adjustments panel at the inspector's width.
struct Harness {
    Harness() {
        char pattern[] = "/tmp/vesk-inspector-XXXXXX"; // a private folder of our own
        root = ::mkdtemp(pattern);
        const fs::path folder = root / "shoot";
        fs::create_directories(folder);
        const fs::path photo = findPhoto(root);
        fs::create_symlink(photo, folder / ("photo" + photo.extension().string()));

        EditorStateServices s;
        s.libraryQueue = library;
        s.saveQueue = std::make_shared<ManualSerialQueue>("bench.save");
        s.fileQueue = std::make_shared<ManualSerialQueue>("bench.files");
        s.visionQueue = std::make_shared<ManualSerialQueue>("bench.vision");
        s.previewEngine = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
        s.previewQueues = {render, decode};
        s.recentFolders = std::make_shared<RecentFoldersStore>(
            main, root / "recent-folders.json", RecentFoldersStore::defaultMaximumCount, RecentFoldersServices::live(),
            [](std::function<void()> job) { job(); });
        s.standardPreferences = Preferences::inMemory();
        editor = composeEditor(main, std::move(s));
        editor->open(folder);
        // Allows at most 20 s of manual-clock time. If the photo still is not editable, the panel
        // is built anyway, and BM_SliderTick and writeShots check for this afterwards.
        for (int i = 0; i < 2000 && !editor->selectedImageIsEditable(); ++i) pump(0.01);
        models = std::make_unique<EditorModels>(*editor);
        panel = std::make_unique<AdjustmentsPanel>(models->inspector(), models->develop());
        panel->resize(int(Theme::Rail::inspector), 1000);
        panel->show();
    }
    // The panel, models and editor are reset explicitly because the body runs before the members
    // are destroyed. The editor must be gone before its folder is removed.
    ~Harness() {
        panel.reset();
        models.reset();
        editor.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Runs library jobs, waits for decode and render to drain, then advances the main clock and
    // runs what became ready, so background results reach the main queue in the same call.
    void pump(double seconds) {
        library->runAll();
        decode->sync([] {});
        render->sync([] {});
        main.advanceSeconds(seconds);
        main.runReady();
    }

    // The queues below are built by their initializers before the constructor body runs, which
    // uses them.
    fs::path root;
    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> library = std::make_shared<ManualSerialQueue>("bench.library");
    std::shared_ptr<SerialQueue> render =
        std::make_shared<SerialQueue>("bench.render", QualityOfService::userInteractive);
    std::shared_ptr<SerialQueue> decode =
        std::make_shared<SerialQueue>("bench.decode", QualityOfService::userInitiated);
    std::unique_ptr<EditorState> editor;
    std::unique_ptr<EditorModels> models;
    std::unique_ptr<AdjustmentsPanel> panel;
};

// The mean time per call of the named timing. For example, 50 ms over 100 calls gives 0.5. It
// returns 0 when the name was never timed.
double timingMean(const char* name) {
    for (const auto& [n, t] : PerfLog::snapshot().timings)
        if (n == name && t.n > 0) return t.totalMs / double(t.n);
    return 0;
}

// How many times the named count was recorded, or 0 when it never was.
std::int64_t countOf(const char* name) {
    for (const auto& [n, c] : PerfLog::snapshot().counts)
        if (n == name) return c;
    return 0;
}

void BM_SliderTick(benchmark::State& state) {
    Harness h;
    if (!h.editor->selectedImageIsEditable()) {
        state.SkipWithError("the photo did not open");
        return;
    }
    // The log is switched on and reset only after the harness is built, so its timings and counts
    // cover the ticks alone.
    PerfLog::setEnabledForTesting(true);
    PerfLog::reset();
    DevelopSlider* slider = h.panel->globalSliders()->row("contrast")->slider();
    double value = 0;
    std::int64_t ticks = 0;
    for (auto _ : state) {
        // The value climbs from 0 by 0.001 per tick and jumps to −1 once it reaches 1, which takes
        // about 1000 ticks, so it keeps changing across the whole run.
        value = value >= 1 ? -1 : value + 0.001;
        // Emits the slider's write signal directly, as a drag would, with no mouse events
        // involved.
        emit slider->valueWritten(value);
        h.main.runReady(); // what the event loop would run between ticks
        ++ticks;
        // Every 500 ticks, one untimed pump of a full second lets the deferred work run outside
        // the measurement.
        if (ticks % 500 == 0) {
            state.PauseTiming();
            h.pump(1); // the undo step closes, the sidecar is written
            state.ResumeTiming();
        }
    }
    state.counters["panel_ms"] = timingMean("AdjustmentsPanel.refresh");
    // Section updates per tick; the max with 1 keeps a run of zero iterations from dividing by
    // zero.
    state.counters["global_redraws"] =
        double(countOf("GlobalSlidersSection.body")) / double(std::max<std::int64_t>(ticks, 1));
    state.counters["hsl_redraws"] = double(countOf("HSLSection.body")) / double(std::max<std::int64_t>(ticks, 1));
    PerfLog::setEnabledForTesting(false);
}
BENCHMARK(BM_SliderTick)->Unit(benchmark::kMicrosecond);

// Calls refresh again and again with no edit in between, so every call finds nothing the panel
// shows has changed.
void BM_RefreshUnchanged(benchmark::State& state) {
    Harness h;
    for (auto _ : state) h.panel->refresh();
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

// The whole column, banner included, on the inspector's backdrop.
QImage picture(AdjustmentsPanel& panel) {
    QApplication::processEvents(); // layouts follow what was shown or hidden
    QWidget* column = panel.scrollArea()->widget();
    // The panel is made tall enough for the banner, one more pixel and the column's preferred
    // height, so the whole column fits without scrolling.
    const int height = panel.banner()->sizeHint().height() + 1 + column->sizeHint().height();
    panel.resize(int(Theme::Rail::inspector), height);
    // With the scroll bar off, no bar is drawn into the picture.
    panel.scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QApplication::processEvents();
    QImage image(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Theme::panelBG());
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int writeShots(const fs::path& out) {
    Harness h;
    if (!h.editor->selectedImageIsEditable()) {
        std::cerr << "the photo did not open\n";
        return 1;
    }
    fs::create_directories(out);
    // Sets several global sliders, one HSL band, a radial local and an object local with its own
    // exposure, so that both pictures show edited rows.
    h.editor->session().updateRecipe([](EditRecipe& r) {
        r.global.exposureEV = 0.35;
        r.global.contrast = -0.2;
        r.global.highlights = -0.45;
        r.global.shadows = 0.3;
        r.global.temperature = 0.12;
        r.global.vibrance = 0.25;
        r.global.clarity = 0.15;
        r.global.sharpness = 0.4;
        r.global.vignette = -0.3;
        r.global.hsl[HSLAdjustments::Band::red].saturation = -0.2;
        r.locals.push_back(LocalAdjustment::newRadial(NormPoint(0.3, 0.4), 0.2, 0.2));
        LocalAdjustment subject = LocalAdjustment::sharpenObject(std::nullopt);
        subject.adjustment.exposureEV = 0.2;
        r.locals.push_back(subject);
    });
    if (!picture(*h.panel).save(QString::fromStdString((out / "global.png").string()))) return 1;
    // Index 1 is the object adjustment, pushed after the radial, so the second picture shows the
    // panel for that mask.
    h.editor->toolState().setSelectedMaskID(h.editor->session().recipe().locals[1].id);
    if (!picture(*h.panel).save(QString::fromStdString((out / "mask.png").string()))) return 1;
    std::cout << "wrote " << (out / "global.png") << " and " << (out / "mask.png") << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // Only a --shots followed by a path is taken; otherwise every argument goes to the benchmark
    // library.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--shots") == 0) return writeShots(argv[i + 1]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
