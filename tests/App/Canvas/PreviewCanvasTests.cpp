#include "App/Canvas/PreviewCanvas.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <vector>

#include <QAccessible>
#include <QDir>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "App/Canvas/EditorBackdrop.h"
#include "App/Canvas/FakeCanvasHost.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {
namespace {

using test::FakeCanvasHost;

constexpr QRgb kPreview = qRgb(220, 30, 30);
constexpr QRgb kZoomTile = qRgb(30, 200, 40);
constexpr QRgb kCropTile = qRgb(40, 60, 230);
constexpr QRgb kBefore = qRgb(230, 220, 40);
constexpr QRgb kGround = qRgb(128, 128, 128);

bool near(QRgb a, QRgb b, int tol = 3) {
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
}

::testing::AssertionResult pixelIs(const QImage& img, QPointF at, QRgb expected, int tol = 3) {
    QRgb got = img.pixel(at.toPoint());
    if (near(got, expected, tol)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel at (" << at.x() << ", " << at.y() << ") is (" << qRed(got) << ", "
                                         << qGreen(got) << ", " << qBlue(got) << "), expected (" << qRed(expected)
                                         << ", " << qGreen(expected) << ", " << qBlue(expected) << ")";
}

// Counts pixels in a rectangle that differ from the ground colour.
int marked(const QImage& img, QRect r, QRgb ground, int tol = 10) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!near(img.pixel(x, y), ground, tol)) ++n;
    return n;
}

class PreviewCanvasTest : public testing::Test {
protected:
    void SetUp() override {
        test::app();
        host = std::make_unique<FakeCanvasHost>();
        output = std::make_unique<RenderOutputModel>();
        PreviewHistogramModel::Analysis analysis{[](const image::Rgba8Bitmap&) {
                                                     auto d = image::HistogramData::empty();
                                                     for (int i = 0; i < 256; ++i) d.luma[i] = 100 + i;
                                                     for (int i = 0; i < 256; ++i) d.red[i] = 256 - i;
                                                     d.green[128] = 500;
                                                     d.blue[40] = 300;
                                                     d.highlightClipFraction = 0.012;
                                                     return d;
                                                 },
                                                 [](const image::Rgba8Bitmap&) { return PreviewBitmap(); }};
        // A window of known colour around the canvas, so transparent layers show.
        window = std::make_unique<QWidget>();
        QPalette pal = window->palette();
        pal.setColor(QPalette::Window, QColor(kGround));
        window->setPalette(pal);
        window->setAutoFillBackground(true);
        window->resize(432, 332);
        canvas = new PreviewCanvas(*host, *output, std::make_unique<PreviewHistogramModel>(main, analysis, queue),
                                   window.get());
        canvas->setOverlayInsets(Theme::Rail::overlayInsets(false, false));
        canvas->setGeometry(0, 0, 432, 332);
        window->show();
    }

    // 300 x 200 preview: fitted at (16, 32.67) 400 x 266.67 in the 432 x 332 canvas.
    void publishPreview(QRgb colour = kPreview) {
        auto b = test::solidBitmap(300, 200, colour);
        output->setPreview(b);
        output->setPreviewImage(b);
    }
    RectF fitted() const { return canvas->frame().fitted; }
    QPointF at(double fx, double fy) const {
        RectF r = canvas->frame().imageRect;
        return {r.x + fx * r.width, r.y + fy * r.height};
    }
    QImage shot(const std::string& name) {
        QImage img = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::filesystem::create_directories("/tmp/i17-shots");
        img.save(QString::fromStdString("/tmp/i17-shots/" + name + ".png"));
        return img;
    }
    void settleHistogram() {
        main.advanceSeconds(0.2);
        queue->runAll();
        main.runReady();
    }

    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>("vesk.histogram");
    std::unique_ptr<FakeCanvasHost> host;
    std::unique_ptr<RenderOutputModel> output;
    std::unique_ptr<QWidget> window;
    PreviewCanvas* canvas = nullptr;
};

// ---- The image layer, asserted by pixel -------------------------------------------------

TEST_F(PreviewCanvasTest, NoPreviewShowsTheDimBackdropAndNoImage) {
    QImage img = shot("no-preview");
    // Black at 0.28 over the ground.
    QRgb dim = qRgb(92, 92, 92);
    EXPECT_TRUE(pixelIs(img, {10, 10}, dim, 2));
    // "No image" in the middle.
    EXPECT_GT(marked(img, QRect(166, 156, 100, 20), dim), 10);
}

TEST_F(PreviewCanvasTest, FittedPreview) {
    publishPreview();
    RectF f = fitted();
    EXPECT_NEAR(f.x, 16, 1e-9);
    EXPECT_NEAR(f.width, 400, 1e-9);
    QImage img = shot("fitted");
    EXPECT_TRUE(pixelIs(img, at(0.5, 0.5), kPreview));
    EXPECT_TRUE(pixelIs(img, at(0.01, 0.02), kPreview));
    EXPECT_TRUE(pixelIs(img, {8, 8}, kGround));
    // A repaint of the same frame scales nothing again.
    int misses = canvas->scaledImageMisses();
    shot("fitted-again");
    EXPECT_EQ(canvas->scaledImageMisses(), misses);
}

// A drag's frames are scaled on the worker: the frame before stays on screen until the
// new one is ready, and the drag's last frame is the one left. A new size is scaled at
// once.
TEST_F(PreviewCanvasTest, NewFramesAreScaledOnTheWorkerAndTheNewestStays) {
    auto frames = std::make_shared<ManualSerialQueue>("canvas-frames");
    canvas->scaleFramesOn(main, frames);
    publishPreview(kPreview);
    EXPECT_TRUE(pixelIs(shot("frames-first"), at(0.5, 0.5), kPreview)); // the first: at once
    EXPECT_FALSE(canvas->scalingFrame());
    const int misses = canvas->scaledImageMisses();

    publishPreview(kBefore);
    EXPECT_TRUE(canvas->scalingFrame()); // sent to the worker by the change, before any paint
    EXPECT_TRUE(pixelIs(shot("frames-waiting"), at(0.5, 0.5), kPreview));
    EXPECT_EQ(canvas->scaledImageMisses(), misses); // nothing scaled in the paint
    publishPreview(kZoomTile);
    EXPECT_TRUE(pixelIs(shot("frames-waiting-2"), at(0.5, 0.5), kPreview));

    frames->runAll();
    main.runReady();
    EXPECT_FALSE(canvas->scalingFrame());
    EXPECT_TRUE(pixelIs(shot("frames-last"), at(0.5, 0.5), kZoomTile));
    EXPECT_EQ(canvas->scaledImageMisses(), misses + 1); // the replaced frame was skipped

    publishPreview(kCropTile);
    window->resize(520, 380);
    canvas->setGeometry(0, 0, 520, 380);
    EXPECT_TRUE(pixelIs(shot("frames-resized"), at(0.5, 0.5), kCropTile));
    EXPECT_FALSE(canvas->scalingFrame());
}

// The frames a drag leaves behind (the render's bitmap and its scaled picture) are freed
// on the worker, not in the interface thread's paint.
TEST_F(PreviewCanvasTest, TheFramesADragLeavesAreFreedOnTheWorker) {
    auto frames = std::make_shared<ManualSerialQueue>("canvas-frees");
    canvas->scaleFramesOn(main, frames);
    std::vector<bool> frees; // each: on the worker
    output->setPreview(
        test::solidBitmapReportingFree(300, 200, kPreview, [&] { frees.push_back(frames->isCurrent()); }));
    shot("frees-first");
    output->setPreview(test::solidBitmap(300, 200, kBefore));
    frames->runAll();
    main.runReady();
    EXPECT_TRUE(pixelIs(shot("frees-second"), at(0.5, 0.5), kBefore)); // the paint that lets the first go
    EXPECT_TRUE(frees.empty());
    frames->runAll();
    EXPECT_EQ(frees, std::vector<bool>{true});
}

// With a mask overlay shown, the render without its tint is a bitmap no picture holds:
// the one a new frame replaces is freed on the worker too.
TEST_F(PreviewCanvasTest, TheUntintedRenderANewFrameReplacesIsFreedOnTheWorker) {
    auto frames = std::make_shared<ManualSerialQueue>("canvas-untinted-frees");
    canvas->scaleFramesOn(main, frames);
    std::vector<bool> frees; // each: on the worker
    output->setPreview(test::solidBitmap(300, 200, kPreview));
    output->setPreviewImage(
        test::solidBitmapReportingFree(300, 200, kBefore, [&] { frees.push_back(frames->isCurrent()); }));
    shot("untinted-first");
    output->setPreview(test::solidBitmap(300, 200, kZoomTile));
    output->setPreviewImage(test::solidBitmap(300, 200, kCropTile));
    EXPECT_TRUE(frees.empty());
    frames->runAll();
    EXPECT_EQ(frees, std::vector<bool>{true});
}

// A render the output drops unshown (made for the photo before a switch) is freed on the
// worker as well; once the canvas is gone the output frees such renders itself.
TEST_F(PreviewCanvasTest, ARenderTheOutputDropsUnshownIsFreedOnTheWorker) {
    auto frames = std::make_shared<ManualSerialQueue>("canvas-dropped-frees");
    canvas->scaleFramesOn(main, frames);
    std::vector<bool> frees; // each: on the worker
    output->letGo(test::solidBitmapReportingFree(300, 200, kPreview, [&] { frees.push_back(frames->isCurrent()); }));
    EXPECT_TRUE(frees.empty());
    frames->runAll();
    EXPECT_EQ(frees, std::vector<bool>{true});

    delete canvas;
    canvas = nullptr;
    output->letGo(test::solidBitmapReportingFree(300, 200, kPreview, [&] { frees.push_back(frames->isCurrent()); }));
    EXPECT_EQ(frees, (std::vector<bool>{true, false}));
}

// The photo sits on a black backing: a translucent frame shows it through, an opaque one
// covers it whole.
TEST_F(PreviewCanvasTest, ATranslucentFrameShowsTheBlackBackingAndAnOpaqueOneCoversIt) {
    auto half = test::solidBitmap(300, 200, qRgb(0, 0, 0));
    auto* pixels = std::const_pointer_cast<image::Rgba8Bitmap>(half)->pixels.data();
    for (std::size_t i = 0; i < half->pixels.size(); i += 4) {
        pixels[i] = 100; // premultiplied: (200, 40, 40) at half opacity
        pixels[i + 1] = 20;
        pixels[i + 2] = 20;
        pixels[i + 3] = 128;
    }
    output->setPreview(half);
    output->setPreviewImage(half);
    QImage img = shot("translucent-frame");
    EXPECT_TRUE(pixelIs(img, at(0.5, 0.5), qRgb(100, 20, 20)));
    EXPECT_TRUE(pixelIs(img, at(0.01, 0.02), qRgb(100, 20, 20)));
    EXPECT_TRUE(pixelIs(img, at(0.99, 0.98), qRgb(100, 20, 20)));
    publishPreview(kPreview);
    img = shot("opaque-frame");
    EXPECT_TRUE(pixelIs(img, at(0.5, 0.5), kPreview));
    EXPECT_TRUE(pixelIs(img, at(0.01, 0.02), kPreview));
    EXPECT_TRUE(pixelIs(img, at(0.99, 0.98), kPreview));
}

// Counts the paints a widget receives.
class CanvasPaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A drag's frame repaints the canvas once, when its picture arrives from the worker, and
// not before (that paint would only show the frame before again), whether the histogram
// is hidden or shown; a shown histogram's new data repaints it.
TEST_F(PreviewCanvasTest, ANewFrameRepaintsOnceWhenItsPictureArrives) {
    struct Case {
        bool histogram;
        int paintsForHistogramData;
    };
    for (const Case& c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.histogram ? "histogram shown" : "histogram hidden");
        host->showHistogram_ = c.histogram;
        auto frames = std::make_shared<ManualSerialQueue>("canvas-frames-once");
        canvas->scaleFramesOn(main, frames);
        publishPreview(kPreview);
        shot("once-first");
        settleHistogram();
        QCoreApplication::processEvents();
        CanvasPaintCounter counter;
        canvas->installEventFilter(&counter);

        publishPreview(kBefore);
        QCoreApplication::processEvents();
        EXPECT_TRUE(canvas->scalingFrame());
        EXPECT_EQ(counter.paints, 0);
        frames->runAll();
        main.runReady();
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 1);
        settleHistogram();
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 1 + c.paintsForHistogramData);
        canvas->removeEventFilter(&counter);
    }
}

// The canvas over the backdrop, as in the editor: a frame's two pictures, made on two
// workers, are shown by one repaint whichever arrives first; a new frame before the
// second one arrives shows the first at once.
TEST_F(PreviewCanvasTest, AFramesPicturesForCanvasAndBackdropShowWithOneRepaint) {
    auto* backdrop = new EditorBackdrop(*output, window.get());
    backdrop->setGeometry(0, 0, 432, 332);
    backdrop->lower();
    backdrop->show();
    auto repaint = std::make_shared<FrameRepaint>();
    auto scaling = std::make_shared<ManualSerialQueue>("canvas-frames-shared");
    auto blurring = std::make_shared<ManualSerialQueue>("backdrop-frames-shared");
    canvas->scaleFramesOn(main, scaling, repaint);
    backdrop->blurFramesOn(main, blurring, repaint);
    publishPreview(kPreview);
    shot("shared-first");
    QCoreApplication::processEvents();
    CanvasPaintCounter counter;
    canvas->installEventFilter(&counter);

    for (bool canvasFirst : {true, false}) {
        SCOPED_TRACE(canvasFirst ? "canvas first" : "backdrop first");
        const QRgb colour = canvasFirst ? kBefore : kZoomTile;
        counter.paints = 0;
        publishPreview(colour);
        ASSERT_TRUE(canvas->scalingFrame());
        ASSERT_TRUE(backdrop->blurringFrame());
        (canvasFirst ? scaling : blurring)->runAll();
        main.runReady();
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 0); // waits for the other picture
        (canvasFirst ? blurring : scaling)->runAll();
        main.runReady();
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 1);
        EXPECT_TRUE(pixelIs(shot("shared-frame"), at(0.5, 0.5), colour));
    }

    // A new frame comes while one picture waits for the other: the one that arrived is
    // shown at once, the canvas's included, while the new frame is being made.
    for (bool canvasFirst : {true, false}) {
        SCOPED_TRACE(canvasFirst ? "canvas first, then a new frame" : "backdrop first, then a new frame");
        publishPreview(kCropTile);
        QCoreApplication::processEvents(); // the last shot's repaints
        counter.paints = 0;
        (canvasFirst ? scaling : blurring)->runAll();
        main.runReady();
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 0);
        EXPECT_EQ(repaint->held(), 1u);
        publishPreview(kPreview);
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 1);
        EXPECT_EQ(repaint->held(), 0u);
        // The canvas shows what arrived, or without it the frame before.
        EXPECT_TRUE(pixelIs(shot("shared-held"), at(0.5, 0.5), canvasFirst ? kCropTile : kPreview));
        scaling->runAll();
        blurring->runAll();
        main.runReady();
        EXPECT_TRUE(pixelIs(shot("shared-last"), at(0.5, 0.5), kPreview)); // the newest stays
    }
    canvas->removeEventFilter(&counter);
}

// ---- The backdrop under the canvas ---------------------------------------------------------

// The backdrop as the editor lays it out: under the canvas, leaving the photo to it.
EditorBackdrop* coveredBackdrop(QWidget* window, PreviewCanvas* canvas, RenderOutputModel& output) {
    auto* backdrop = new EditorBackdrop(output, window);
    backdrop->setGeometry(canvas->geometry());
    backdrop->lower();
    backdrop->setCoveredBy(canvas, [canvas] { return canvas->opaqueArea(); });
    backdrop->show();
    return backdrop;
}

// A translucent frame: (200, 40, 40) at half opacity, premultiplied.
PreviewBitmap halfOpaqueBitmap(int w, int h) {
    auto b = test::solidBitmap(w, h, qRgb(0, 0, 0));
    auto* pixels = std::const_pointer_cast<image::Rgba8Bitmap>(b)->pixels.data();
    for (std::size_t i = 0; i < b->pixels.size(); i += 4) {
        pixels[i] = 100;
        pixels[i + 1] = 20;
        pixels[i + 2] = 20;
        pixels[i + 3] = 128;
    }
    return b;
}

// The backdrop paints only around the photo, which the canvas covers with opaque pixels
// in the same repaint, to the pixel; with nothing opaque over it (no photo, an error, the
// canvas hidden), all of it.
TEST_F(PreviewCanvasTest, TheBackdropPaintsOnlyAroundThePhoto) {
    constexpr QRgb kUnpainted = qRgb(1, 254, 3);
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool covered;
        EditorBackdropPolicy policy = EditorBackdropPolicy::imageDerived;
    };
    const std::vector<Case> cases = {
        {"a fitted photo", [&] { publishPreview(); }, true},
        {"a translucent frame",
         [&] {
             output->setPreview(halfOpaqueBitmap(300, 200));
         },
         true},
        {"a photo fitted for cropping",
         [&] {
             publishPreview();
             canvas->setCropInsets({40, 30, 50, 20});
             host->setTools({.cropping = true});
         },
         true},
        {"the split compare",
         [&] {
             publishPreview();
             output->setBeforeImage(test::solidBitmap(300, 200, kBefore));
             host->split_ = true;
             host->touch();
         },
         true},
        {"zoomed in",
         [&] {
             publishPreview();
             host->zoomBy(1.5, {216, 166}, {432, 332});
             host->touch();
         },
         true},
        {"the flat backdrop", [&] { publishPreview(); }, true, EditorBackdropPolicy::opaque},
        {"no photo", [] {}, false},
        {"an error",
         [&] {
             host->failure_ = "Couldn't decode broken.nef";
             host->touch();
         },
         false},
        {"the canvas hidden",
         [&] {
             publishPreview();
             canvas->hide();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset(); // a fresh window, canvas and host for each case
        SetUp();
        EditorBackdrop* backdrop = coveredBackdrop(window.get(), canvas, *output);
        backdrop->setPolicy(c.policy);
        c.setUp();
        QImage img(backdrop->size(), QImage::Format_RGB32);
        img.fill(kUnpainted);
        backdrop->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
        if (!c.covered) {
            EXPECT_EQ(marked(img, img.rect(), kUnpainted, 0), img.width() * img.height());
            EXPECT_TRUE(backdrop->coveredRect().isEmpty());
            continue;
        }
        const QRectF area = canvas->opaqueArea();
        ASSERT_FALSE(area.isEmpty());
        // The photo's first and last rows and columns are left; the pixels around it are
        // painted.
        const int left = int(std::ceil(area.left())), right = int(std::floor(area.right())) - 1;
        const int top = int(std::ceil(area.top())), bottom = int(std::floor(area.bottom())) - 1;
        const int midX = (left + right) / 2, midY = (top + bottom) / 2;
        EXPECT_EQ(backdrop->coveredRect(), QRect(QPoint(left, top), QPoint(right, bottom)).intersected(img.rect()));
        for (QPoint inside : {QPoint(midX, midY), QPoint(left, midY), QPoint(right, midY), QPoint(midX, top),
                              QPoint(midX, bottom)}) {
            if (img.rect().contains(inside)) {
                EXPECT_TRUE(pixelIs(img, inside, kUnpainted, 0));
            }
        }
        for (QPoint outside : {QPoint(left - 1, midY), QPoint(right + 1, midY), QPoint(midX, top - 1),
                               QPoint(midX, bottom + 1)}) {
            if (img.rect().contains(outside)) {
                EXPECT_FALSE(pixelIs(img, outside, kUnpainted, 0));
            }
        }
    }
}

// What the window holds on screen after each change is what a fresh paint of the whole
// window shows: where the photo's rectangle moves, shrinks or goes, the backdrop paints
// what it left, and nothing of a photo before stays.
TEST_F(PreviewCanvasTest, NoStalePixelsStayWhereThePhotoWas) {
    coveredBackdrop(window.get(), canvas, *output);
    const auto resize = [&](int w, int h) {
        window->resize(w, h);
        for (QObject* child : window->children())
            if (auto* view = qobject_cast<QWidget*>(child)) view->setGeometry(0, 0, w, h);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Step> steps = {
        {"a photo", [&] { publishPreview(kPreview); }},
        {"zoomed in",
         [&] {
             host->zoomBy(3, {216, 166}, {432, 332});
             host->touch();
         }},
        {"zoomed out",
         [&] {
             host->resetZoom();
             host->touch();
         }},
        {"a smaller window", [&] { resize(360, 300); }},
        {"a larger window", [&] { resize(520, 380); }},
        {"cropping",
         [&] {
             canvas->setCropInsets({60, 50, 70, 40});
             host->setTools({.cropping = true});
         }},
        {"the crop's square frame",
         [&] {
             host->setTools({});
             output->setPreview(test::solidBitmap(200, 200, kCropTile));
         }},
        {"a portrait photo", [&] { output->setPreview(test::solidBitmap(150, 300, kBefore)); }},
        {"a translucent frame", [&] { output->setPreview(halfOpaqueBitmap(300, 200)); }},
        {"the split compare",
         [&] {
             publishPreview(kPreview);
             output->setBeforeImage(test::solidBitmap(300, 200, kBefore));
             host->split_ = true;
             host->touch();
         }},
        {"no photo",
         [&] {
             host->split_ = false;
             output->setPreview(nullptr);
         }},
        {"a photo again", [&] { output->setPreview(test::solidBitmap(300, 100, kZoomTile)); }},
        {"an error",
         [&] {
             output->setPreview(nullptr);
             host->failure_ = "Couldn't decode broken.nef";
             host->touch();
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QImage screen =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(screen.size(), fresh.size());
        int differing = 0;
        QPoint first;
        for (int y = 0; y < fresh.height(); ++y)
            for (int x = 0; x < fresh.width(); ++x)
                if (!near(screen.pixel(x, y), fresh.pixel(x, y), 4) && differing++ == 0) first = {x, y};
        EXPECT_EQ(differing, 0) << "first at (" << first.x() << ", " << first.y() << ")";
    }
}

TEST_F(PreviewCanvasTest, ZoomedWithAMatchingTileAndWithAStaleOne) {
    publishPreview();
    host->zoomBy(3, {216, 166}, {432, 332});
    ASSERT_TRUE(canvas->frame().zoomed);
    auto frame = canvas->frame();
    NormRect visible = host->loupe().zoomVisibleRegion();
    const RectF& v = frame.layout.visibleImageRect;
    auto tile = test::solidBitmap(int(std::lround(v.width * 2)), int(std::lround(v.height * 2)), kZoomTile);
    output->setZoomTile(tile, visible);
    EXPECT_EQ(canvas->frame().imageLayer, CanvasGeometry::ImageLayer::zoomTile);
    QImage img = shot("zoomed-tile");
    EXPECT_TRUE(pixelIs(img, {216, 166}, kZoomTile));

    // 0.002 off: stale, the enlarged preview stands in.
    NormRect stale = visible;
    stale.x += 0.002;
    output->setZoomTile(tile, stale);
    EXPECT_EQ(canvas->frame().imageLayer, CanvasGeometry::ImageLayer::preview);
    img = shot("zoomed-stale-tile");
    EXPECT_TRUE(pixelIs(img, {216, 166}, kPreview));
    // 0.0019 off is still the same view.
    NormRect close = visible;
    close.x += 0.0019;
    output->setZoomTile(tile, close);
    EXPECT_TRUE(pixelIs(shot("zoomed-close-tile"), {216, 166}, kZoomTile));
}

TEST_F(PreviewCanvasTest, CropTileOnlyForTheCurrentCrop) {
    publishPreview();
    host->recipe_.crop.rect = {0.1, 0.1, 0.5, 0.5};
    output->setCropTile(test::solidBitmap(300, 200, kCropTile), {0.1, 0.1, 0.5, 0.5});
    QImage img = shot("crop-tile");
    EXPECT_TRUE(pixelIs(img, at(0.5, 0.5), kCropTile));
    host->recipe_.crop.rect = {0.1, 0.1, 0.5, 0.6};
    host->touch();
    EXPECT_TRUE(pixelIs(shot("crop-tile-stale"), at(0.5, 0.5), kPreview));
}

TEST_F(PreviewCanvasTest, SplitCompare) {
    publishPreview();
    host->split_ = true;
    host->splitFraction_ = 0.5;
    host->touch();
    // Without the before rendering the left side is the dimmed after image.
    QImage img = shot("split-preparing");
    EXPECT_TRUE(pixelIs(img, at(0.25, 0.1), qRgb(99, 14, 14), 4));
    EXPECT_TRUE(pixelIs(img, at(0.75, 0.5), kPreview));
    output->setBeforeImage(test::solidBitmap(300, 200, kBefore));
    img = shot("split");
    EXPECT_TRUE(pixelIs(img, at(0.25, 0.5), kBefore));
    EXPECT_TRUE(pixelIs(img, at(0.75, 0.5), kPreview));
    // The divider is white.
    EXPECT_TRUE(pixelIs(img, at(0.5, 0.1), qRgb(255, 255, 255), 30));
}

TEST_F(PreviewCanvasTest, SplitDividerDragAndAccessibility) {
    publishPreview(); // the image rectangle is 400 points wide
    host->split_ = true;
    host->touch();
    QPointF divider = at(0.5, 0.5);
    test::drag(canvas, divider, divider + QPointF(100, 0), 7);
    EXPECT_DOUBLE_EQ(host->splitFraction_, 0.75);
    test::drag(canvas, at(0.75, 0.3), at(0.75, 0.3) + QPointF(-1000, 0));
    EXPECT_DOUBLE_EQ(host->splitFraction_, 0);

    host->splitFraction_ = 0.125;
    EXPECT_EQ(canvas->splitDividerAccessibleValue(), "Before 13%");
    EXPECT_EQ(canvas->splitDividerAccessibleLabel(), "Split comparison divider");
    host->splitFraction_ = 0.98;
    canvas->splitDividerIncrement();
    EXPECT_DOUBLE_EQ(host->splitFraction_, 1.0);
    int writes = host->splitWrites;
    canvas->splitDividerIncrement(); // already at the end: nothing written
    EXPECT_EQ(host->splitWrites, writes);
}

TEST_F(PreviewCanvasTest, StatusCards) {
    host->decoding_ = true;
    QImage decoding = shot("decoding");
    QRgb dim = qRgb(92, 92, 92);
    EXPECT_GT(marked(decoding, QRect(196, 130, 40, 40), dim), 20); // the progress ring
    host->decoding_ = false;
    host->failure_ = "Couldn't decode broken.nef";
    host->touch();
    QImage failure = shot("failure");
    // The orange warning sign above the message.
    bool orange = false;
    for (int y = 130; y < 170 && !orange; ++y)
        for (int x = 196; x < 236 && !orange; ++x) {
            QRgb p = failure.pixel(x, y);
            orange = qRed(p) > 200 && qGreen(p) > 100 && qGreen(p) < 170 && qBlue(p) < 60;
        }
    EXPECT_TRUE(orange);
    EXPECT_GT(marked(failure, QRect(100, 170, 232, 30), dim), 20);
}

TEST_F(PreviewCanvasTest, HintsBadgeAndHistogram) {
    publishPreview();
    host->showHistogram_ = true;
    host->showClipping_ = true;
    host->badge_ = "Original";
    host->setTools({.samplingWB = true});
    settleHistogram();
    QImage img = shot("hint-histogram-badge");
    // The pill sits 22 points above the bottom, centred.
    EXPECT_GT(marked(img, QRect(196, 332 - 40, 40, 14), kPreview), 5);
    // The histogram panel at the bottom left, 12 points in.
    EXPECT_FALSE(near(img.pixel(20, 332 - 30), kPreview, 10));
    // The badge at the bottom right.
    EXPECT_FALSE(near(img.pixel(432 - 20, 332 - 30), kPreview, 10));
}

// ---- Tool clicks ------------------------------------------------------------------------------

TEST_F(PreviewCanvasTest, ClickOutsideCancelsEveryToolButSpot) {
    publishPreview();
    struct Case {
        CanvasToolFlags flags;
        CanvasTool tool;
    };
    const Case cases[] = {
        {{.placingEye = true}, CanvasTool::eye},
        {{.samplingWB = true}, CanvasTool::whiteBalance},
        {{.placingSharpenObject = true}, CanvasTool::sharpenObject},
        {{.samplingRangeColor = true}, CanvasTool::rangeColor},
    };
    for (const auto& c : cases) {
        host->cancelled.clear();
        host->setTools(c.flags);
        test::click(canvas, {6, 6});
        ASSERT_EQ(host->cancelled.size(), 1u);
        EXPECT_EQ(host->cancelled[0], c.tool);
        EXPECT_FALSE(host->tools().previewClickModeActive());
    }
    host->cancelled.clear();
    host->setTools({.placingSpot = true});
    test::click(canvas, {6, 6});
    EXPECT_TRUE(host->cancelled.empty());
    EXPECT_TRUE(host->placed.empty());
    EXPECT_TRUE(host->tools().placingSpot);
    test::click(canvas, at(0.25, 0.5));
    test::click(canvas, at(0.75, 0.5));
    ASSERT_EQ(host->placed.size(), 2u);
    EXPECT_NEAR(host->placed[0].x, 0.25, 1e-6);
    EXPECT_NEAR(host->placed[1].x, 0.75, 1e-6);
}

TEST_F(PreviewCanvasTest, ClicksReachTheToolsAsClampedBasePoints) {
    publishPreview();
    host->recipe_.lens.distortion = -0.3; // the displayed corners lie beyond the base image
    host->setTools({.samplingWB = true});
    test::click(canvas, at(0, 0)); // the edge counts as inside
    ASSERT_EQ(host->whiteBalance.size(), 1u);
    EXPECT_EQ(host->whiteBalance[0].x, 0);
    EXPECT_EQ(host->whiteBalance[0].y, 0);
    host->setTools({.placingSpot = true});
    test::click(canvas, at(0.998, 0.998));
    ASSERT_EQ(host->placed.size(), 1u);
    EXPECT_EQ(host->placed[0].x, 1);
    EXPECT_EQ(host->placed[0].y, 1);
    host->setTools({.placingEye = true});
    test::click(canvas, at(0.5, 0.5));
    ASSERT_EQ(host->eyes.size(), 1u);
    EXPECT_NEAR(host->eyes[0].x, 0.5, 1e-9);
}

TEST_F(PreviewCanvasTest, RubberBandDrawsAFreeCropAsOneUndoStep) {
    publishPreview();
    host->setTools({.cropping = true});
    test::drag(canvas, at(0.1, 0.2), at(0.6, 0.7), 6);
    NormRect r = host->recipe_.crop.rect;
    EXPECT_NEAR(r.x, 0.1, 1e-6);
    EXPECT_NEAR(r.y, 0.2, 1e-6);
    EXPECT_NEAR(r.w, 0.5, 1e-6);
    EXPECT_NEAR(r.h, 0.5, 1e-6);
    EXPECT_GT(host->commits, 1);
    EXPECT_EQ(host->undoSteps, 1);
    // A short drag still makes the minimum size (the grips of the new crop are elsewhere).
    host->recipe_.crop.rect = NormRect::full();
    test::drag(canvas, at(0.3, 0.3), at(0.3, 0.3) + QPointF(7, 3));
    EXPECT_NEAR(host->recipe_.crop.rect.w, 0.05, 1e-9);
    EXPECT_NEAR(host->recipe_.crop.rect.h, 0.05, 1e-9);
    shot("crop-tool");
    // A fixed aspect has no rubber band.
    host->recipe_.crop.rect = NormRect::full();
    host->recipe_.crop.aspect = 1.5;
    int commits = host->commits;
    test::drag(canvas, at(0.3, 0.3), at(0.6, 0.6));
    EXPECT_EQ(host->commits, commits);
}

// ---- Crop overlay -----------------------------------------------------------------------------

TEST_F(PreviewCanvasTest, CropMovedAgainstTheEdgeComesBackExactly) {
    publishPreview();
    host->recipe_.crop.rect = {0.2, 0.2, 0.5, 0.5};
    host->setTools({.cropping = true});
    QPointF start = at(0.45, 0.45);
    test::press(canvas, start);
    test::moveTo(canvas, start + QPointF(20, 0));
    test::moveTo(canvas, start + QPointF(400, 0)); // far beyond the right edge
    EXPECT_NEAR(host->recipe_.crop.rect.x, 0.5, 1e-12);
    test::moveTo(canvas, start + QPointF(40, 0));
    test::release(canvas, start + QPointF(40, 0));
    EXPECT_NEAR(host->recipe_.crop.rect.x, 0.3, 1e-12);
    EXPECT_NEAR(host->recipe_.crop.rect.w, 0.5, 1e-12);
    EXPECT_EQ(host->undoSteps, 1);
}

TEST_F(PreviewCanvasTest, CropMoveFollowsTheScreenOnATurnedImage) {
    publishPreview();
    host->recipe_.crop.rect = {0.2, 0.2, 0.5, 0.5};
    host->recipe_.crop.orientation = ImageOrientation(1, false);
    host->setTools({.cropping = true});
    RectF before = canvas->cropOverlay().cropPane();
    test::drag(canvas, at(0.5, 0.5), at(0.5, 0.5) + QPointF(30, 0));
    RectF afterMove = canvas->cropOverlay().cropPane();
    EXPECT_NEAR(afterMove.x - before.x, 30, 1e-6);
    EXPECT_NEAR(afterMove.y, before.y, 1e-6);
}

TEST_F(PreviewCanvasTest, CropGripsKeepTheAspectAndTheMinimum) {
    publishPreview();
    host->recipe_.crop.rect = {0.1, 0.1, 0.6, 0.6};
    host->recipe_.crop.aspect = 3.0; // pixels; 2.0 in normalised units on a 1.5 base
    host->setTools({.cropping = true});
    auto& overlay = canvas->cropOverlay();
    ASSERT_TRUE(overlay.normAspect());
    EXPECT_DOUBLE_EQ(*overlay.normAspect(), 2.0);
    PointF grip = overlay.gripCenter(CropHandleGeometry::Handle::bottomRight);
    test::drag(canvas, {grip.x, grip.y}, {grip.x - 60, grip.y + 10});
    NormRect r = host->recipe_.crop.rect;
    EXPECT_NEAR(r.w / r.h, 2.0, 1e-9);
    EXPECT_EQ(host->undoSteps, 1);

    host->recipe_.crop.aspect.reset();
    host->recipe_.crop.rect = {0.1, 0.1, 0.6, 0.6};
    grip = overlay.gripCenter(CropHandleGeometry::Handle::bottomRight);
    PointF tl = overlay.gripCenter(CropHandleGeometry::Handle::topLeft);
    test::drag(canvas, {grip.x, grip.y}, {tl.x - 50, tl.y - 50});
    EXPECT_GE(host->recipe_.crop.rect.w, 0.05 - 1e-12);
    EXPECT_GE(host->recipe_.crop.rect.h, 0.05 - 1e-12);
}

TEST_F(PreviewCanvasTest, FullFrameCropHasNoMoveArea) {
    publishPreview();
    host->setTools({.cropping = true});
    host->recipe_.crop.aspect = 1.5;
    EXPECT_FALSE(canvas->cropOverlay().hasMoveArea());
    host->recipe_.crop.rect = {0, 0, 0.9989, 1};
    EXPECT_TRUE(canvas->cropOverlay().hasMoveArea());
}

// ---- Spot overlay -----------------------------------------------------------------------------

class SpotOverlayTest : public PreviewCanvasTest {
protected:
    void SetUp() override {
        PreviewCanvasTest::SetUp();
        publishPreview();
        host->recipe_.spots = {SpotEdit("S1", {0.5, 0.5}, 0.04, {0.3, 0.3}, SpotMode::heal)};
        host->setTools({.placingSpot = true});
        canvas->spotOverlay().setImageRect(canvas->frame().imageRect);
    }
    const SpotEdit& spot() const { return host->recipe_.spots[0]; }
};

TEST_F(SpotOverlayTest, DraggingTheTargetCarriesTheSource) {
    QPointF t = at(0.5, 0.5);
    test::drag(canvas, t, t + QPointF(40, 0), 5); // 40 of 400 points
    EXPECT_NEAR(spot().target.x, 0.6, 1e-9);
    EXPECT_NEAR(spot().source.x, 0.4, 1e-9);
    EXPECT_NEAR(spot().source.y, 0.3, 1e-9);
    EXPECT_EQ(host->undoSteps, 1);
    EXPECT_TRUE(host->placed.empty()); // the handle took the click, not the tap layer

    // Against the edge the source stops while the target goes on.
    host->recipe_.spots[0].source = {0.95, 0.5};
    t = at(0.6, 0.5);
    test::drag(canvas, t, t + QPointF(60, 0));
    EXPECT_NEAR(spot().target.x, 0.75, 1e-9);
    EXPECT_EQ(spot().source.x, 1);
    shot("spots");
}

TEST_F(SpotOverlayTest, RadiusKnobIsClamped) {
    auto views = canvas->spotOverlay().visibleSpots();
    ASSERT_EQ(views.size(), 1u);
    // Landscape base: the radius is measured against the height (266.67 points).
    EXPECT_NEAR(views[0].radius, 0.04 * 400 / 1.5, 1e-9);
    PointF knob = views[0].knob;
    test::drag(canvas, {knob.x, knob.y}, {views[0].target.x + 1, views[0].target.y});
    EXPECT_DOUBLE_EQ(spot().radius, 0.005);
    auto v2 = canvas->spotOverlay().visibleSpots();
    // A tiny spot keeps 8-point rings and its knob 14 points right of the target.
    EXPECT_DOUBLE_EQ(v2[0].ringDiameter, 8);
    EXPECT_DOUBLE_EQ(v2[0].knob.x - v2[0].target.x, 14);
    knob = v2[0].knob;
    test::drag(canvas, {knob.x, knob.y}, {knob.x + 5000, knob.y});
    EXPECT_DOUBLE_EQ(spot().radius, 0.5);
}

TEST_F(SpotOverlayTest, SpotsFarOffTheImageAreNotDrawn) {
    RectF r = canvas->frame().imageRect;
    host->recipe_.spots[0].target = {-30 / r.width, 0.5};
    EXPECT_EQ(canvas->spotOverlay().visibleSpots().size(), 1u);
    host->recipe_.spots[0].target = {-50 / r.width, 0.5};
    EXPECT_TRUE(canvas->spotOverlay().visibleSpots().empty());
}

TEST_F(SpotOverlayTest, DroppedSourceOutsideIsClamped) {
    QPointF s = at(0.3, 0.3);
    test::drag(canvas, s, {2, 2});
    EXPECT_EQ(spot().source.x, 0);
    EXPECT_EQ(spot().source.y, 0);
    EXPECT_NEAR(spot().target.x, 0.5, 1e-12);
}

// ---- Pan and double click ---------------------------------------------------------------------

TEST_F(PreviewCanvasTest, DoubleClickZoomsAndPanNeedsFourPoints) {
    publishPreview();
    test::click(canvas, at(0.5, 0.5));
    EXPECT_EQ(host->toggles, 0);
    test::sendMouse(canvas, QEvent::MouseButtonDblClick, at(0.5, 0.5));
    test::release(canvas, at(0.5, 0.5));
    EXPECT_EQ(host->toggles, 1);
    ASSERT_TRUE(host->loupe().isZoomed());

    PointF c0 = host->loupe().zoomCenter();
    test::press(canvas, {200, 150});
    test::moveTo(canvas, {203, 150}); // below the threshold
    EXPECT_EQ(host->loupe().zoomCenter(), c0);
    test::moveTo(canvas, {190, 150});
    test::release(canvas, {190, 150});
    PointF c1 = host->loupe().zoomCenter();
    EXPECT_GT(c1.x, c0.x); // dragging left shows more of the right
    // A second drag continues from where the first left the centre.
    test::drag(canvas, {200, 150}, {190, 150});
    EXPECT_NEAR(host->loupe().zoomCenter().x - c1.x, c1.x - c0.x, 1e-9);

    test::sendMouse(canvas, QEvent::MouseButtonDblClick, {200, 150});
    test::release(canvas, {200, 150});
    EXPECT_EQ(host->resets, 1);
    EXPECT_FALSE(host->loupe().isZoomed());
}

TEST_F(PreviewCanvasTest, ClickModeShowsTheFittedView) {
    publishPreview();
    host->zoomBy(3, {216, 166}, {432, 332});
    ASSERT_TRUE(canvas->frame().zoomed);
    host->setTools({.placingEye = true});
    EXPECT_FALSE(canvas->frame().zoomed);
    EXPECT_TRUE(pixelIs(shot("eye-tool-fitted"), {10, 10}, kGround));
    host->setTools({});
    EXPECT_TRUE(canvas->frame().zoomed);
}

TEST_F(PreviewCanvasTest, HistogramFollowsItsToggle) {
    publishPreview();
    host->showHistogram_ = true;
    host->touch();
    settleHistogram();
    EXPECT_NE(canvas->histogramModel().data(), image::HistogramData::empty());
    host->showHistogram_ = false;
    host->touch();
    EXPECT_EQ(canvas->histogramModel().data(), image::HistogramData::empty());
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

TEST_F(PreviewCanvasTest, DividerIsOneAdjustableAccessibleElement) {
    publishPreview();
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(canvas);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->childCount(), 0);
    host->split_ = true;
    host->splitFraction_ = 0.125;
    host->touch();
    ASSERT_EQ(pane->childCount(), 1);
    QAccessibleInterface* divider = pane->child(0);
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->role(), QAccessible::Slider);
    EXPECT_EQ(divider->text(QAccessible::Name).toStdString(), "Split comparison divider");
    EXPECT_EQ(divider->text(QAccessible::Value).toStdString(), "Before 13%");
    EXPECT_EQ(pane->indexOfChild(divider), 0);
    QAccessibleActionInterface* actions = divider->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(host->splitFraction_, 0.175, 1e-12);
    for (int i = 0; i < 4; ++i) actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_DOUBLE_EQ(host->splitFraction_, 0);
    EXPECT_EQ(divider->text(QAccessible::Value).toStdString(), "Before 0%");
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

TEST_F(PreviewCanvasTest, CropDecorationShadesOutsideAndDrawsGuides) {
    publishPreview(qRgb(100, 100, 100));
    host->recipe_.crop.rect = {0.1, 0.1, 0.6, 0.6};
    host->setTools({.cropping = true});
    QImage img = shot("crop-decoration");
    // Outside the crop the photo is darkened by half; inside it is untouched.
    EXPECT_TRUE(pixelIs(img, at(0.05, 0.5), qRgb(50, 50, 50), 2));
    EXPECT_TRUE(pixelIs(img, at(0.25, 0.25), qRgb(100, 100, 100), 2));
    // The thirds guide a third of the way across the crop is lighter than beside it.
    RectF c = canvas->cropOverlay().cropPane();
    int y = int(c.y + c.height * 0.5);
    int gx = int(std::lround(c.x + c.width / 3));
    int brightest = 0;
    for (int x = gx - 1; x <= gx + 1; ++x) brightest = std::max(brightest, qRed(img.pixel(x, y)));
    EXPECT_GT(brightest, 104);
    EXPECT_TRUE(pixelIs(img, {double(gx + 6), double(y)}, qRgb(100, 100, 100), 2));
    // The border is nearly white.
    EXPECT_GT(qRed(img.pixel(int(std::lround(c.x)), y)), 170);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// One hint per armed tool; none without a tool.
TEST(ToolHint, TextPerTool) {
    const struct {
        CanvasToolFlags tools;
        std::optional<std::string> text;
    } cases[] = {
        {{}, std::nullopt},
        {{.cropping = true}, "Drag to move · corners/edges to resize"},
        {{.placingEye = true}, "Click the animal's eye to place a brighten mask"},
        {{.samplingWB = true}, "Click a neutral gray/white area to set white balance"},
        {{.placingSharpenObject = true}, "Click an object to sharpen just it"},
        {{.placingSpot = true}, "spot prompt"},
        {{.samplingRangeColor = true}, "Click a colour to restrict this mask to similar colours"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToolHintOverlay::hintText(c.tools, "spot prompt"), c.text);
}

} // namespace
} // namespace vesk
