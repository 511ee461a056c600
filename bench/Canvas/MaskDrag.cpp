// The mask overlay's drags on a real editor state, canvas and canvas host, with a
// develop engine that does no pixel work, so only the editor's own work shows:
//
//   moves 1000 commits C renders R
//       1,000 moves of a radial mask's centre delivered within one main-loop turn, then
//       that turn and the release: the recipe commits (C) and the renders (R) they cost.
//   brush points 2000 append-us A sidecar-bytes B
//       one brush stroke of 2,000 points, each move followed by its main-loop turn: the
//       mean main-thread time per point in microseconds (A) and the sidecar's size (B).
//
// `mask-drag --quick` runs the same (it is quick already). Runs offscreen.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QApplication>
#include <QMouseEvent>

#include <fmt/core.h>

#include "Editor/Composition/EditorComposition.h"
#include "App/Canvas/MaskEditOverlay.h"
#include "App/Canvas/PreviewCanvas.h"
#include "App/EditorView/EditorCanvasHost.h"
#include "Editor/State/EditorState.h"

#include "BenchSupport.h"
#include "NoPixelEngine.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

struct Harness {
    explicit Harness(const fs::path& root) : folder(root / "shoot") {
        fs::create_directories(folder);
        std::ofstream(folder / "IMG_1.dng") << "stub";
        EditorStateServices s;
        s.libraryQueue = library;
        s.saveQueue = save;
        s.fileQueue = std::make_shared<ManualSerialQueue>("bench.files");
        s.visionQueue = std::make_shared<ManualSerialQueue>("bench.vision");
        s.overlayQueue = std::make_shared<ManualSerialQueue>("bench.overlay");
        s.previewEngine = engine;
        s.previewQueues = {render, decode};
        s.recentFolders = std::make_shared<RecentFoldersStore>(
            main, root / "recent-folders.json", RecentFoldersStore::defaultMaximumCount, RecentFoldersServices::live(),
            [](std::function<void()> job) { job(); });
        s.standardPreferences = Preferences::inMemory();
        editor = composeEditor(main, std::move(s));
        editor->open(folder);
        for (int i = 0; i < 1000 && !editor->preview().renderOutput().preview(); ++i) pump();
        model = std::make_unique<CanvasModel>(*editor);
        host = std::make_unique<EditorCanvasHost>(*model);
        canvas = std::make_unique<PreviewCanvas>(*host, editor->preview().renderOutput(),
                                                 std::make_unique<PreviewHistogramModel>(main));
        canvas->setOverlayInsets({});
        canvas->resize(1200, 800);
        canvas->show();
        QObject::connect(editor.get(), &EditorState::recipeChanged, [this] { ++commits; });
    }
    ~Harness() {
        canvas.reset();
        host.reset();
        model.reset();
        editor.reset();
    }
    // One turn of the main loop, after the background queues finished what they hold.
    void pump(double seconds = 0) {
        library->runAll();
        decode->sync([] {});
        render->sync([] {});
        save->runAll();
        main.advanceSeconds(seconds);
        main.runReady();
    }
    void settle() {
        for (int i = 0; i < 50; ++i) pump(0.05);
    }
    void send(QEvent::Type type, QPointF at) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &e);
    }
    MaskEditOverlay& overlay() {
        auto* o = static_cast<MaskEditOverlay*>(host->maskEditOverlay());
        o->setImageRect(canvas->frame().imageRect);
        return *o;
    }
    bool select(MaskSpec spec) {
        LocalAdjustment local = editor->maskLifecycleService().newLocal(StoredMaskKind::radial);
        local.mask = std::move(spec);
        if (!editor->maskLifecycleService().addMask(local)) return false;
        settle();
        return host->maskEditOverlay() != nullptr;
    }

    fs::path folder;
    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> library = std::make_shared<ManualSerialQueue>("bench.library");
    std::shared_ptr<ManualSerialQueue> save = std::make_shared<ManualSerialQueue>("bench.save");
    std::shared_ptr<SerialQueue> render =
        std::make_shared<SerialQueue>("bench.render", QualityOfService::userInteractive);
    std::shared_ptr<SerialQueue> decode =
        std::make_shared<SerialQueue>("bench.decode", QualityOfService::userInitiated);
    std::shared_ptr<bench::NoPixelEngine> engine = std::make_shared<bench::NoPixelEngine>();
    std::unique_ptr<EditorState> editor;
    std::unique_ptr<CanvasModel> model;
    std::unique_ptr<EditorCanvasHost> host;
    std::unique_ptr<PreviewCanvas> canvas;
    int commits = 0;
};

int radialDrag(Harness& h) {
    RadialMask radial;
    radial.center = NormPoint(0.3, 0.3);
    if (!h.select(radial)) {
        fmt::print(stderr, "mask-drag: the radial mask was not selected\n");
        return 1;
    }
    PointF c = h.overlay().toPane(NormPoint(0.3, 0.3));
    const QPointF from(c.x, c.y);
    const int commits = h.commits, renders = h.engine->renders.load();
    h.send(QEvent::MouseButtonPress, from);
    QPointF at = from;
    for (int i = 1; i <= 1000; ++i) {
        at = from + QPointF(i * 0.2, i * 0.1);
        h.send(QEvent::MouseMove, at);
    }
    h.pump(); // the turn ends: its one flush
    h.send(QEvent::MouseButtonRelease, at);
    h.settle();
    fmt::print("moves 1000 commits {} renders {}\n", h.commits - commits, h.engine->renders.load() - renders);
    return 0;
}

int brushStroke(Harness& h) {
    if (!h.select(BrushMask{})) {
        fmt::print(stderr, "mask-drag: the brush mask was not selected\n");
        return 1;
    }
    const RectF r = h.canvas->frame().imageRect;
    const QPointF from(r.x + r.width * 0.1, r.y + r.height * 0.5);
    h.send(QEvent::MouseButtonPress, from);
    using Clock = std::chrono::steady_clock;
    Clock::duration spent{};
    const int points = 2000;
    for (int i = 0; i < points; ++i) {
        // A wave across the photo, the first step already past the painting threshold.
        const double t = double(i) / points;
        const QPointF at(r.x + r.width * (0.1 + 0.8 * t) + 8, r.y + r.height * (0.5 + 0.3 * std::sin(t * 20)));
        const auto start = Clock::now();
        h.send(QEvent::MouseMove, at);
        h.main.runReady();
        spent += Clock::now() - start;
        h.pump();
    }
    h.send(QEvent::MouseButtonRelease, from);
    h.settle();
    h.editor->session().persistence().flush();
    h.save->runAll();
    std::size_t appended = 0;
    if (auto spec = h.editor->maskLifecycleService().selectedMask())
        if (const auto* brush = spec->get<BrushMask>())
            for (const BrushStroke& s : brush->strokes) appended += s.points.size();
    std::error_code ec;
    const auto bytes = fs::file_size(EditRecipe::sidecarURL(h.folder / "IMG_1.dng"), ec);
    const double us = std::chrono::duration<double, std::micro>(spent).count() / points;
    fmt::print("brush points {} append-us {:.1f} sidecar-bytes {}\n", appended, us, ec ? 0 : bytes);
    return appended == std::size_t(points) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PrivateFolder root("vesk-mask-drag");
    Harness h(root.path());
    if (!h.editor->preview().renderOutput().preview()) {
        fmt::print(stderr, "mask-drag: the photo did not render\n");
        return 1;
    }
    if (int rc = radialDrag(h)) return rc;
    return brushStroke(h);
}
