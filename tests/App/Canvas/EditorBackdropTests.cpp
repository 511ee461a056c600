#include "App/Canvas/EditorBackdrop.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "App/Canvas/FakeCanvasHost.h"
#include "App/Design/Theme.h"
#include "Editor/Preview/RenderOutputModel.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {
namespace {

TEST(EditorBackdrop, AmbientSourceSize) {
    using G = EditorBackdropGeometry;
    EXPECT_EQ(G::ambientSourceSize({1000, 600}), (SizeF{1072, 672}));
    EXPECT_EQ(G::ambientSourceSize({1000, 600}, -5), (SizeF{1000, 600}));
    EXPECT_EQ(G::ambientSourceSize({1000, 600}, std::numeric_limits<double>::quiet_NaN()), (SizeF{1000, 600}));
    EXPECT_EQ(G::ambientSourceSize({1000, 600}, std::numeric_limits<double>::infinity()), (SizeF{1000, 600}));
    EXPECT_EQ(G::ambientSourceSize({0, 600}), (SizeF{0, 0}));
    EXPECT_EQ(G::ambientSourceSize({-3, 600}), (SizeF{0, 0}));
}

// Left half red, right half blue.
PreviewBitmap halves(int w, int h) {
    auto b = test::solidBitmap(w, h, qRgb(255, 0, 0));
    auto m = std::const_pointer_cast<image::Rgba8Bitmap>(b);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x) {
            std::uint8_t* p = &m->pixels[(std::size_t(y) * w + x) * 4];
            p[0] = 0;
            p[2] = 255;
        }
    return b;
}

TEST(EditorBackdrop, AmbientIsABlurredOpaqueCopy) {
    test::app();
    auto preview = halves(600, 400);
    QImage img = EditorBackdrop::ambientImage(*preview, {300, 200}, 2);
    ASSERT_EQ(img.size(), QSize(600, 400));
    EXPECT_EQ(img.devicePixelRatio(), 2);
    QRgb left = img.pixel(10, 200), right = img.pixel(590, 200), mid = img.pixel(300, 200);
    EXPECT_GT(qRed(left), qBlue(left));
    EXPECT_GT(qBlue(right), qRed(right));
    // The middle is a mix: the blur reaches across.
    EXPECT_GT(qRed(mid), 60);
    EXPECT_GT(qBlue(mid), 60);
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 255);
    EXPECT_TRUE(EditorBackdrop::ambientImage(*preview, {0, 200}, 1).isNull());
    // Drawn again into the same pixels, the picture is the same.
    QImage again = img;
    again.detach();
    ASSERT_TRUE(EditorBackdrop::renderAmbient(*preview, {300, 200}, 2, again));
    EXPECT_EQ(again.pixel(10, 200), left);
    EXPECT_EQ(again.pixel(300, 200), mid);
}

TEST(EditorBackdrop, PolicyAndCache) {
    test::app();
    RenderOutputModel output;
    EditorBackdrop backdrop(output);
    backdrop.resize(300, 200);
    QImage flat = backdrop.grab().toImage();
    EXPECT_EQ(flat.pixel(150, 100), Theme::panelBG().rgb());

    output.setPreview(halves(600, 400));
    QImage shown = backdrop.grab().toImage();
    EXPECT_NE(shown.pixel(20, 100), Theme::panelBG().rgb());
    EXPECT_EQ(backdrop.ambientBuilds(), 1);
    backdrop.grab();
    EXPECT_EQ(backdrop.ambientBuilds(), 1); // a repaint reuses the picture
    shown.save("/tmp/i17-shots/backdrop.png");

    backdrop.setPolicy(EditorBackdropPolicy::opaque);
    EXPECT_EQ(backdrop.grab().toImage().pixel(150, 100), Theme::panelBG().rgb());
    backdrop.setPolicy(EditorBackdropPolicy::imageDerived);
    output.setPreview(nullptr);
    EXPECT_EQ(backdrop.grab().toImage().pixel(150, 100), Theme::panelBG().rgb());
}

// Red above blue in the picture's middle, or the other way round.
bool redder(const QImage& image) {
    const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
    return qRed(c) > qBlue(c);
}

// A shown 300 x 200 backdrop whose frames are blurred on a manual worker queue.
class EditorBackdropFrames : public testing::Test {
protected:
    EditorBackdropFrames() {
        backdrop.blurFramesOn(main, queue);
        backdrop.resize(300, 200);
        backdrop.show();
    }
    struct App {
        App() { test::app(); }
    } app_; // before any widget
    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>("backdrop-frames");
    RenderOutputModel output;
    EditorBackdrop backdrop{output};
};

TEST_F(EditorBackdropFrames, NewFramesAreBlurredOnTheWorker) {
    output.setPreview(test::solidBitmap(600, 400, qRgb(255, 0, 0)));
    EXPECT_TRUE(redder(backdrop.grab().toImage())); // the first picture: at once
    EXPECT_EQ(backdrop.ambientBuilds(), 1);

    // A new frame: the picture before stays until the worker's arrives.
    output.setPreview(test::solidBitmap(600, 400, qRgb(0, 0, 255)));
    EXPECT_TRUE(backdrop.blurringFrame()); // sent to the worker by the change, before any paint
    EXPECT_TRUE(redder(backdrop.grab().toImage()));
    EXPECT_EQ(backdrop.ambientBuilds(), 1);
    queue->runAll();
    main.runReady();
    EXPECT_FALSE(backdrop.blurringFrame());
    EXPECT_EQ(backdrop.ambientBuilds(), 2);
    EXPECT_FALSE(redder(backdrop.grab().toImage()));

    // A new size: made at once, and a frame waiting on the worker is moot.
    output.setPreview(test::solidBitmap(600, 400, qRgb(255, 0, 0)));
    backdrop.grab();
    EXPECT_TRUE(backdrop.blurringFrame());
    backdrop.resize(320, 200);
    EXPECT_TRUE(redder(backdrop.grab().toImage()));
    EXPECT_FALSE(backdrop.blurringFrame());
    queue->runAll();
    main.runReady();
    EXPECT_EQ(backdrop.ambientBuilds(), 3);

    // Hidden, a new frame waits for the next paint instead of going to the worker.
    backdrop.hide();
    output.setPreview(test::solidBitmap(600, 400, qRgb(0, 0, 255)));
    EXPECT_FALSE(backdrop.blurringFrame());
}

// A drag's frames are drawn into the pixels of the picture shown two frames before (the
// one before stays on screen while the worker draws): no fresh memory for the worker,
// none freed by the interface thread.
TEST_F(EditorBackdropFrames, AFramesPictureReusesThePixelsOfThePictureTwoFramesBefore) {
    // An image keeps its serial number, the key's upper half, while its pixels stay its own.
    const auto memory = [&] { return backdrop.picture().cacheKey() >> 32; };
    const auto frame = [&](QRgb colour) {
        output.setPreview(test::solidBitmap(600, 400, colour));
        queue->runAll();
        main.runReady();
    };
    output.setPreview(test::solidBitmap(600, 400, qRgb(255, 0, 0)));
    backdrop.grab(); // the first picture, made at once
    const qint64 first = memory();
    frame(qRgb(0, 0, 255));
    const qint64 second = memory();
    EXPECT_NE(second, first); // the first stayed on screen while the second was made
    frame(qRgb(255, 0, 0));
    EXPECT_EQ(memory(), first);
    EXPECT_TRUE(redder(backdrop.picture()));
    frame(qRgb(0, 0, 255));
    EXPECT_EQ(memory(), second);
    EXPECT_FALSE(redder(backdrop.picture()));
    EXPECT_EQ(backdrop.ambientBuilds(), 4);
}

// The frame a new one replaces is freed on the worker when the backdrop held it last:
// the render's memory is not given back on the interface thread.
TEST_F(EditorBackdropFrames, TheFrameBeforeIsFreedOnTheWorker) {
    std::vector<bool> frees; // each: on the worker
    output.setPreview(
        test::solidBitmapReportingFree(600, 400, qRgb(255, 0, 0), [&] { frees.push_back(queue->isCurrent()); }));
    backdrop.grab();
    output.setPreview(test::solidBitmap(600, 400, qRgb(0, 0, 255)));
    queue->runAll();
    main.runReady(); // the new frame's picture arrives: the backdrop held the first last
    EXPECT_TRUE(frees.empty());
    queue->runAll();
    EXPECT_EQ(frees, std::vector<bool>{true});
    EXPECT_FALSE(redder(backdrop.grab().toImage()));
}

} // namespace
} // namespace vesk
