// mask-show FOLDER [--kind radial|linear|person|brush] [--turns N] [--mirror]
//                  [--straighten DEG] [--crop X,Y,W,H] [--distortion D] [--zoom]
//                  [--out FILE.png] [--stay]
//
// The mask edit overlay on a real photo, for looking at it and dragging its handles by
// hand (xdotool under Xvfb): opens FOLDER in a real editor state with the develop
// engine, applies the given orientation, straighten, crop and lens distortion, adds one
// mask of the kind (brightened, with the mask tint shown, so the drawn mask and its
// handles can be compared) and shows the canvas in a 1400 × 900 window at the top left
// of the screen. It prints each handle's screen position, and the mask's geometry after
// every commit; nothing is written next to the photos. --out writes a screenshot once
// the photo is shown; without --stay the program then ends.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <fmt/core.h>

#include "Editor/Composition/EditorComposition.h"
#include "App/Canvas/MaskEditOverlay.h"
#include "App/Canvas/PreviewCanvas.h"
#include "App/EditorView/EditorCanvasHost.h"
#include "Editor/State/EditorState.h"
#include "Platform/Dispatch/MainQueue.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

struct Options {
    fs::path folder;
    std::string kind = "radial";
    int turns = 0;
    bool mirror = false;
    double straighten = 0;
    NormRect crop = NormRect::full();
    double distortion = 0;
    bool zoom = false;
    fs::path out;
    bool stay = false;
};

const char* handleName(MaskEditOverlay::Handle h) {
    switch (h) {
    case MaskEditOverlay::Handle::radialCenter: return "centre";
    case MaskEditOverlay::Handle::radialResize: return "resize";
    case MaskEditOverlay::Handle::radialRotation: return "rotation";
    case MaskEditOverlay::Handle::linearMove: return "move";
    case MaskEditOverlay::Handle::linearStart: return "start";
    case MaskEditOverlay::Handle::linearEnd: return "end";
    case MaskEditOverlay::Handle::focusPin: return "pin";
    }
    return "?";
}

std::string describe(const std::optional<MaskSpec>& spec) {
    if (!spec) return "none";
    if (const auto* m = spec->get<RadialMask>())
        return fmt::format("radial centre {:.4f} {:.4f} radii {:.4f} {:.4f} rotation {:.2f}", m->center.x, m->center.y,
                           m->radiusX, m->radiusY, m->rotationDegrees);
    if (const auto* m = spec->get<LinearMask>())
        return fmt::format("linear start {:.4f} {:.4f} end {:.4f} {:.4f}", m->start.x, m->start.y, m->end.x, m->end.y);
    if (const auto* m = spec->get<PersonMask>())
        return m->focus ? fmt::format("person focus {:.4f} {:.4f}", m->focus->x, m->focus->y) : "person";
    if (const auto* m = spec->get<BrushMask>()) {
        std::size_t points = 0;
        for (const BrushStroke& s : m->strokes) points += s.points.size();
        return fmt::format("brush strokes {} points {}", m->strokes.size(), points);
    }
    return "other";
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--kind")
            o.kind = next();
        else if (a == "--turns")
            o.turns = std::atoi(next().c_str());
        else if (a == "--mirror")
            o.mirror = true;
        else if (a == "--straighten")
            o.straighten = std::atof(next().c_str());
        else if (a == "--distortion")
            o.distortion = std::atof(next().c_str());
        else if (a == "--crop") {
            double x, y, w, h;
            if (std::sscanf(next().c_str(), "%lf,%lf,%lf,%lf", &x, &y, &w, &h) != 4) return std::nullopt;
            o.crop = NormRect(x, y, w, h);
        } else if (a == "--zoom")
            o.zoom = true;
        else if (a == "--out")
            o.out = next();
        else if (a == "--stay")
            o.stay = true;
        else if (!a.empty() && a[0] != '-')
            o.folder = a;
        else
            return std::nullopt;
    }
    if (o.folder.empty()) return std::nullopt;
    return o;
}

MaskSpec maskOf(const std::string& kind) {
    if (kind == "linear") {
        LinearMask m;
        m.start = NormPoint(0.35, 0.2);
        m.end = NormPoint(0.55, 0.55);
        return m;
    }
    if (kind == "person") {
        PersonMask m;
        m.focus = NormPoint(0.4, 0.6);
        return m;
    }
    if (kind == "brush") return BrushMask{};
    RadialMask m;
    m.center = NormPoint(0.4, 0.45);
    m.radiusX = 0.2;
    m.radiusY = 0.15;
    m.rotationDegrees = 25;
    return m;
}

} // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        fmt::print(stderr, "usage: mask-show FOLDER [--kind radial|linear|person|brush] [--turns N] [--mirror] "
                           "[--straighten DEG] [--crop X,Y,W,H] [--distortion D] [--zoom] [--out FILE.png] [--stay]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::PrivateFolder scratch("vesk-mask-show");
    QtMainQueue main;
    EditorStateServices services;
    // Nothing of the user's: recent folders in the scratch folder, preferences in memory.
    services.recentFolders = std::make_shared<RecentFoldersStore>(
        main, scratch.path() / "recent-folders.json", RecentFoldersStore::defaultMaximumCount,
        RecentFoldersServices::live(), [](std::function<void()> job) { job(); });
    services.standardPreferences = Preferences::inMemory();
    services.editorSurfacePreferences = nullptr;
    // A harness for looking: nothing is written next to the photos.
    services.sidecarWriter = [](const EditRecipe&, const fs::path&) -> Expected<void, RecipeSaveError> { return {}; };
    auto editor = composeEditor(main, std::move(services));
    CanvasModel model(*editor);
    EditorCanvasHost host(model);

    QWidget window;
    window.setWindowTitle("mask-show");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* canvas =
        new PreviewCanvas(host, editor->preview().renderOutput(), std::make_unique<PreviewHistogramModel>(main));
    canvas->setOverlayInsets({});
    layout->addWidget(canvas);
    window.resize(1400, 900);
    window.move(0, 0);
    window.show();

    auto printHandles = [&] {
        auto* overlay = static_cast<MaskEditOverlay*>(host.maskEditOverlay());
        if (!overlay) return;
        overlay->setImageRect(canvas->frame().imageRect);
        for (const auto& h : overlay->handles()) {
            const QPoint g = canvas->mapToGlobal(QPointF(h.at.x, h.at.y)).toPoint();
            fmt::print("handle {} {} {}\n", handleName(h.handle), g.x(), g.y());
        }
        std::fflush(stdout);
    };

    bool prepared = false;
    auto prepare = [&] {
        if (prepared || !editor->preview().renderOutput().preview() || editor->preview().isDecoding()) return;
        prepared = true;
        const Options& o = *options;
        editor->session().updateRecipe([&](EditRecipe& r) {
            r.crop.orientation = ImageOrientation(o.turns, o.mirror);
            r.crop.straightenDegrees = o.straighten;
            r.crop.rect = o.crop;
            r.lens.distortion = o.distortion;
        });
        LocalAdjustment local = editor->maskLifecycleService().newLocal(StoredMaskKind::radial);
        local.mask = maskOf(o.kind);
        local.adjustment.exposureEV = 1.2;
        if (!editor->maskLifecycleService().addMask(local)) fmt::print(stderr, "mask-show: the mask was not added\n");
        editor->toolState().setShowMaskOverlay(true);
        fmt::print("mask {}\n", describe(editor->maskLifecycleService().selectedMask()));
        QObject::connect(editor.get(), &EditorState::recipeChanged, [&] {
            fmt::print("mask {}\n", describe(editor->maskLifecycleService().selectedMask()));
            std::fflush(stdout);
        });
        QTimer::singleShot(1500, [&] {
            if (options->zoom) editor->cycleLoupe(PointF{0.45, 0.45});
            QTimer::singleShot(1500, [&] {
                printHandles();
                if (!options->out.empty()) {
                    window.grab().save(QString::fromStdString(options->out.string()));
                    fmt::print("wrote {}\n", options->out.string());
                }
                if (!options->stay) app.quit();
            });
        });
    };
    // Polled rather than run from the preview's own signal, so the edits start outside
    // the render coordinator's publishing.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, prepare);
    poll.start(100);
    editor->open(options->folder);
    return app.exec();
}
