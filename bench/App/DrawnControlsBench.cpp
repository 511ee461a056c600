// The inspector's drawn controls: how long the tone-curve canvas takes to paint and how
// long one knob drag step of a colour wheel takes, and pictures of both.
//
//   BM_CurvePaint          the whole canvas (backdrop histogram, grid, diagonal, the
//                          engine-sampled curve, five handles) at the inspector's size
//                          on a 2× screen (goal: under 2 ms)
//   BM_CurveDragRepaint    a repaint during a point drag: the cached backdrop, then the
//                          curve and handles (the canvas keeps the backdrop picture)
//   BM_WheelKnobDragStep   one pointer move on a wheel: hue and saturation written, the
//                          knob repainted over the cached disc (goal: under 2 ms)
//
//   bench_drawn_controls --shots DIR [--photo JPEG]   writes curve.png and curve-red.png
//                          (the tone-curve card over the photo's backdrop) and
//                          wheels.png (the grading card)
//
// The photo is the one given, else the first JPEG under /usr/share/backgrounds, else a
// generated one.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>

#include "Editor/Composition/EditorComposition.h"
#include "App/Design/Theme.h"
#include "App/Inspector/AdjustmentsPanel.h"
#include "Editor/Models/EditorModels.h"
#include "App/Inspector/ColorGradingSection.h"
#include "App/Inspector/ColorWheel.h"
#include "App/Inspector/ToneCurveEditor.h"
#include "App/Inspector/ToneCurveSection.h"
#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/State/EditorState.h"
#include "Engine/Color/ToneCurveProcessor.h"
#include "TestSupport/StandardStages.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// Builds a 256-bin histogram from two bumps, one of height 1000 at 0.35 and one of height 600 at
// 0.75, and copies the luma counts to red, green and blue. For example, bin 89 (x ≈ 0.349) gets
// about 1000, and bin 191 (x ≈ 0.749) gets about 600 + 1.7, which truncates to 601.
image::HistogramData sampleHistogram() {
    image::HistogramData h = image::HistogramData::empty();
    for (std::size_t i = 0; i < 256; ++i) {
        const double x = double(i) / 255;
        h.luma[i] = std::int64_t(
            1000 * (std::exp(-40 * (x - 0.35) * (x - 0.35)) + 0.6 * std::exp(-60 * (x - 0.75) * (x - 0.75))));
        h.red[i] = h.green[i] = h.blue[i] = h.luma[i];
    }
    return h;
}

// Five points make an S: the black point lifted to 0.02, the quarter point pulled down to 0.18 and
// the three-quarter point pushed up to 0.85. Both the benchmarks and the master curve of the shots
// use this curve.
ToneCurveChannel sCurve() {
    return ToneCurveChannel(
        {CurvePoint(0, 0.02), CurvePoint(0.25, 0.18), CurvePoint(0.5, 0.52), CurvePoint(0.75, 0.85), CurvePoint(1, 1)});
}

// Paints the whole canvas on every iteration: 272 logical points a side on a 2× image, so 544 ×
// 544 pixels, with the histogram and the S curve built once before the loop.
void BM_CurvePaint(benchmark::State& state) {
    const double side = 272;
    QImage image(int(side * 2), int(side * 2), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    const auto histogram = sampleHistogram();
    const ToneCurveChannel curve = sCurve();
    for (auto _ : state) {
        // Each iteration clears the image, so every paint starts from transparent pixels as a
        // fresh repaint would.
        image.fill(Qt::transparent);
        QPainter p(&image);
        paintCurveCanvas(p, side, side, curve, CurveChannel::master, &histogram, false);
        // The handles are painted after the canvas so that they sit on top of the curve.
        paintCurveHandles(p, side, side, curve.points, CurveChannel::master);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_CurvePaint)->Unit(benchmark::kMicrosecond);

// The backdrop is painted once into a pixmap before the loop. Each iteration only draws that
// pixmap, then the line and the handles, which is the work one drag step leaves to do.
void BM_CurveDragRepaint(benchmark::State& state) {
    const double side = 272;
    QImage image(int(side * 2), int(side * 2), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // The pixmap has the same pixel size and ratio as the target, so drawing it at (0, 0) covers
    // the image one to one.
    QPixmap backdrop(image.size());
    backdrop.setDevicePixelRatio(2);
    backdrop.fill(Qt::transparent);
    const auto histogram = sampleHistogram();
    {
        QPainter b(&backdrop);
        paintCurveBackdrop(b, side, side, CurveChannel::master, &histogram, false);
    }
    ToneCurveChannel curve = sCurve();
    int step = 0;
    for (auto _ : state) {
        // The middle point's height runs from 0.4 to 0.598 in steps of 0.002 and wraps every 100
        // steps, so each repaint draws a different curve. For example, step 250 gives 0.4 + 0.002
        // × 50 = 0.5.
        curve.points[2].y = 0.4 + 0.002 * (step++ % 100);
        QPainter p(&image);
        // The image is not cleared here. The backdrop is drawn over the previous iteration's
        // pixels.
        p.drawPixmap(QPointF(0, 0), backdrop);
        paintCurveLine(p, side, side, curve, CurveChannel::master);
        paintCurveHandles(p, side, side, curve.points, CurveChannel::master);
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_CurveDragRepaint)->Unit(benchmark::kMicrosecond);

// Each binding reads and writes one of these local doubles, so the wheel runs with no editor model
// behind it.
void BM_WheelKnobDragStep(benchmark::State& state) {
    double hue = 0, saturation = 0, luminance = 0;
    ColorWheel wheel(QStringLiteral("Midtones"), WheelBinding{[&] { return hue; }, [&](double v) { hue = v; }},
                     WheelBinding{[&] { return saturation; }, [&](double v) { saturation = v; }},
                     WheelBinding{[&] { return luminance; }, [&](double v) { luminance = v; }});
    wheel.resize(84, 120);
    // Showing the wheel and processing events lets the layout run, so the disc has its final size
    // before the image is sized from it.
    wheel.show();
    QApplication::processEvents();
    ColorWheelDisc* disc = wheel.disc();
    QImage image(disc->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    disc->render(&image); // the disc picture is drawn once, here
    // The centre of the disc, in logical coordinates, as the mouse event expects.
    const QPointF c(disc->width() / 2.0, disc->height() / 2.0);
    int step = 0;
    for (auto _ : state) {
        // The angle moves one degree per iteration and wraps at 360. The pointer circles the
        // centre at radius 25, and y is negated because widget y grows downward. For example, step
        // 90 gives c + (0, −25), straight above the centre.
        const double a = (step++ % 360) * 3.14159265358979 / 180;
        const QPointF pos = c + QPointF(25 * std::cos(a), -25 * std::sin(a));
        // A move with the left button held and no button changing, which is a drag step. No press
        // event is sent first.
        QMouseEvent move(QEvent::MouseMove, pos, disc->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(disc, &move);
        disc->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    // Reports how many times the disc counted a render of its picture over the whole run.
    state.counters["disc_renders"] = disc->discRenders();
}
BENCHMARK(BM_WheelKnobDragStep)->Unit(benchmark::kMicrosecond);

// --- Pictures on a real editor ------------------------------------------------------------

fs::path findPhoto(const fs::path& scratch) {
    std::error_code ec;
    const fs::path backgrounds = "/usr/share/backgrounds";
    // The error_code overloads keep a missing or unreadable folder from throwing. The first .jpg
    // or .jpeg found is used; the match is case sensitive, so ".JPG" files are passed over.
    if (fs::is_directory(backgrounds, ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(backgrounds, ec)) {
            const auto ext = entry.path().extension().string();
            if ((ext == ".jpg" || ext == ".jpeg") && entry.is_regular_file(ec)) return entry.path();
        }
    }
    // With no photo found, a 1200 × 800 gradient is saved as a JPEG in the scratch folder and used
    // instead.
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 1200, 800);
    g.setColorAt(0, QColor(40, 70, 120));
    g.setColorAt(1, QColor(230, 170, 90));
    p.fillRect(image.rect(), g);
    p.end();
    const fs::path out = scratch / "generated.jpg";
    image.save(QString::fromStdString(out.string()), "JPG", 90);
    return out;
}

// Renders a widget and its children at 2× over the panel background, so transparent parts show the
// inspector's colour.
QImage picture(QWidget& w) {
    QImage image(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Theme::panelBG());
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

int writeShots(const fs::path& out, const std::optional<fs::path>& given) {
    char pattern[] = "/tmp/vesk-drawn-XXXXXX"; // a private folder of our own
    const fs::path root = ::mkdtemp(pattern);
    const fs::path folder = root / "shoot";
    fs::create_directories(folder);
    const fs::path photo = given ? fs::absolute(*given) : findPhoto(root);
    // The photo is linked into the folder the editor opens, under the name "photo" plus its
    // extension, so the editor sees exactly one image and nothing is copied.
    fs::create_symlink(photo, folder / ("photo" + photo.extension().string()));

    // The main and library queues are manual: their jobs run only when pump drives them. Render
    // and decode are real serial queues that run on their own, and pump waits for them to drain.
    ManualMainQueue main;
    auto library = std::make_shared<ManualSerialQueue>("shots.library");
    auto render = std::make_shared<SerialQueue>("shots.render", QualityOfService::userInteractive);
    auto decode = std::make_shared<SerialQueue>("shots.decode", QualityOfService::userInitiated);
    EditorStateServices s;
    s.libraryQueue = library;
    s.saveQueue = std::make_shared<ManualSerialQueue>("shots.save");
    s.fileQueue = std::make_shared<ManualSerialQueue>("shots.files");
    s.visionQueue = std::make_shared<ManualSerialQueue>("shots.vision");
    s.previewEngine = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    s.previewQueues = {render, decode};
    // The recent-folders list is written under the scratch root, and its jobs run inline as they
    // are handed over.
    s.recentFolders = std::make_shared<RecentFoldersStore>(
        main, root / "recent-folders.json", RecentFoldersStore::defaultMaximumCount, RecentFoldersServices::live(),
        [](std::function<void()> job) { job(); });
    s.standardPreferences = Preferences::inMemory();
    int status = 0;
    {
        const auto built = composeEditor(main, std::move(s));
        EditorState& editor = *built;
        // The order matters. Library jobs run first. Then syncing an empty job waits for decode
        // and render to drain. Only then does the manual main clock advance and run what is ready,
        // so results posted back by the background queues arrive within the same pump.
        const auto pump = [&](double seconds) {
            library->runAll();
            decode->sync([] {});
            render->sync([] {});
            main.advanceSeconds(seconds);
            main.runReady();
        };
        editor.open(folder);
        // Waits up to 2000 pumps of 0.01 s, which is 20 s of manual-clock time, for the photo to
        // become editable. If it never does, the loop simply ends and the shots are still taken.
        for (int i = 0; i < 2000 && !editor.selectedImageIsEditable(); ++i) pump(0.01);
        EditorModels models(editor);
        AdjustmentsPanel panel(models.inspector(), models.develop());
        panel.resize(int(Theme::Rail::inspector), 1000);
        panel.show();
        // Sets the master S curve, a red curve with its midpoint raised to 0.58, and three
        // colour-grading zones, so that both cards show non-default content.
        editor.session().updateRecipe([](EditRecipe& r) {
            r.global.toneCurve.master = sCurve();
            r.global.toneCurve.red = ToneCurveChannel({CurvePoint(0, 0), CurvePoint(0.5, 0.58), CurvePoint(1, 1)});
            r.global.colorGrading.shadows = ColorGradeZone(215, 0.45, -0.1);
            r.global.colorGrading.midtones = ColorGradeZone(40, 0.2, 0.05);
            r.global.colorGrading.highlights = ColorGradeZone(60, 0.7, 0.2);
        });
        // The backdrop: renders while the canvas is visible compute it.
        panel.scrollArea()->ensureWidgetVisible(panel.toneCurveSection()->curveEditor());
        QApplication::processEvents();
        // Up to 100 pumps of 0.02 s wait for the preview's curve backdrop to carry a histogram.
        for (int i = 0; i < 100 && !editor.preview().curveBackdrop().histogram(); ++i) pump(0.02);
        for (int i = 0; i < 30; ++i) pump(0.02); // the fallback's debounce too
        QApplication::processEvents();
        fs::create_directories(out);
        const auto save = [&](QWidget* w, const char* name) {
            if (!picture(*w).save(QString::fromStdString((out / name).string()))) status = 1;
        };
        // The section's parent widget is the card around it, so the picture includes the card.
        save(panel.toneCurveSection()->parentWidget(), "curve.png");
        // Switching to the red channel makes the second picture show the red curve over the same
        // backdrop.
        panel.toneCurveSection()->selection().setChannel(CurveChannel::red);
        QApplication::processEvents();
        save(panel.toneCurveSection()->parentWidget(), "curve-red.png");
        save(panel.colorGradingSection(), "wheels.png");
        // Reports which backdrop was used: the preview's histogram if one arrived, otherwise the
        // fallback.
        std::cout << "backdrop " << (editor.preview().curveBackdrop().histogram() ? "from the coordinator" : "fallback")
                  << "; wrote " << out << "\n";
    }
    std::error_code ec;
    // remove_all removes the photo link itself, not the file it points to, so a given photo is
    // left in place.
    fs::remove_all(root, ec);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps any platform the caller already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::optional<fs::path> shots, photo;
    // A flag counts only when a value follows it; a flag in the last position is ignored. With
    // --shots the benchmarks never run. An --photo given without --shots stays in the argument
    // list and fails the unrecognized-argument check.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--shots") == 0) shots = argv[i + 1];
        if (std::strcmp(argv[i], "--photo") == 0) photo = argv[i + 1];
    }
    if (shots) return writeShots(*shots, photo);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
