/*
 * Tests PreviewHistogramModel with hand-driven queues: ManualMainQueue stands for the main thread
 * and its virtual clock, and ManualSerialQueue for the histogram queue. Each test therefore
 * decides exactly when the debounce timer fires, when the computation runs and when its result is
 * published. A request waits 0.12 s of virtual time after the latest update, runs the analysis on
 * the queue, then posts the result back to the main queue. The fake analysis counts its calls and
 * writes the image width into luma[0], so a test can tell which request was computed.
 */
#include <atomic>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "Editor/Viewport/PreviewHistogramModel.h"

namespace vesk {
namespace {

using Bitmap = PreviewHistogramModel::Bitmap;
using HistogramData = image::HistogramData;

// An image is told apart by its width; its first byte says whether it has clipped pixels.
Bitmap makeImage(int width, bool clipped) {
    // One row of width pixels, every byte 128; a clipped image has 255 as its first byte, the only
    // byte the fake overlay looks at.
    auto b = std::make_shared<image::Rgba8Bitmap>();
    b->width = width;
    b->height = 1;
    // The width is widened to size_t before multiplying by 4 bytes per pixel.
    b->pixels.assign(std::size_t(width) * 4, 128);
    if (clipped) b->pixels[0] = 255;
    return b;
}

// Shared by the fixture and the analysis lambdas, which run from the histogram queue's work, so
// the counts are atomic.
struct Counters {
    std::atomic<int> histograms{0};
    std::atomic<int> overlays{0};
};

// Each lambda holds its own copy of the shared_ptr, so the counters live as long as any model
// holding the analysis.
PreviewHistogramModel::Analysis fakeAnalysis(std::shared_ptr<Counters> counters) {
    return {[counters](const image::Rgba8Bitmap& img) {
                ++counters->histograms;
                HistogramData d = HistogramData::empty();
                d.luma[0] = img.width;
                return d;
            },
            [counters](const image::Rgba8Bitmap& img) -> Bitmap {
                ++counters->overlays;
                // The overlay function runs whenever an overlay is wanted; it returns null for an
                // unclipped image, which leaves the model with no clipping image.
                if (img.pixels[0] != 255) return nullptr;
                return makeImage(img.width, true);
            }};
}

class PreviewHistogramModelTest : public testing::Test {
protected:
    // Moves virtual time and lets the histogram queue and the main queue catch up.
    void settle(double seconds) {
        // The order matters: advancing time fires the debounce and hands the work to the histogram
        // queue, running the queue computes and posts the result, and only then can the main queue
        // publish it.
        main.advanceSeconds(seconds);
        queue->runAll();
        main.runReady();
    }

    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>("vesk.histogram");
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
    // Declared after main, queue and counters, so it is built after them and destroyed before
    // them; the model is given both queues.
    std::unique_ptr<PreviewHistogramModel> model =
        std::make_unique<PreviewHistogramModel>(main, fakeAnalysis(counters), queue);
};

TEST_F(PreviewHistogramModelTest, StartsEmpty) {
    EXPECT_EQ(model->data(), HistogramData::empty());
    EXPECT_EQ(model->clippingImage(), nullptr);
    // The empty histogram has 256 luma bins and reports a peak of 1.
    EXPECT_EQ(HistogramData::empty().lumaPeak(), 1);
    EXPECT_EQ(HistogramData::empty().luma.size(), 256u);
}

// A request dropped before its computation started lets its image go on the queue, not
// on the main thread: during a drag it may hold the last reference to a preview frame.
TEST_F(PreviewHistogramModelTest, TheImageOfADroppedRequestIsLetGoOnTheQueue) {
    // In both passes the first request is replaced before its debounce fires; only the first pass
    // leaves a request to compute, so one histogram is computed in all.
    for (const bool nextHasImage : {true, false}) {
        SCOPED_TRACE(nextHasImage ? "replaced by an image" : "replaced by none");
        Bitmap image = makeImage(10, false);
        // A weak_ptr watches the first image without keeping it alive.
        const std::weak_ptr<const image::Rgba8Bitmap> held = image;
        model->update(std::move(image), false);
        model->update(nextHasImage ? makeImage(20, false) : nullptr, false);
        EXPECT_FALSE(held.expired()) << "let go on the main thread";
        // Only once the queue runs is the dropped image released, so queued work held its last
        // reference.
        queue->runAll();
        EXPECT_TRUE(held.expired());
        settle(1);
    }
    EXPECT_EQ(counters->histograms, 1);
}

TEST_F(PreviewHistogramModelTest, TrailingDebounceComputesOnlyTheLastRequest) {
    int dataSignals = 0;
    QObject::connect(model.get(), &PreviewHistogramModel::dataChanged, [&] { ++dataSignals; });
    model->update(makeImage(10, false), false);
    // The first request is replaced at 0.05 s, and the second fires 0.12 s later, at 0.17 s. At
    // 0.169 s nothing has run; 0.001 s more computes it once.
    settle(0.05);
    model->update(makeImage(20, false), false);
    settle(0.119);
    EXPECT_EQ(counters->histograms, 0);
    EXPECT_EQ(dataSignals, 0);
    settle(0.001);
    EXPECT_EQ(counters->histograms, 1);
    EXPECT_EQ(model->data().luma[0], 20);
    EXPECT_EQ(dataSignals, 1);
}

TEST_F(PreviewHistogramModelTest, AbsentImageClearsAtOnceAndDropsRunningWork) {
    model->update(makeImage(10, true), true);
    settle(0.2);
    ASSERT_EQ(model->data().luma[0], 10);
    ASSERT_NE(model->clippingImage(), nullptr);

    model->update(makeImage(30, true), true);
    // 0.12 s is exactly the debounce, so the request is now on the queue but not yet run.
    main.advanceSeconds(0.12); // the computation is handed to the histogram queue
    ASSERT_EQ(queue->pendingCount(), 1u);
    // A null image clears the data and the overlay at once, without waiting for the debounce.
    model->update(nullptr, true);
    EXPECT_EQ(model->data(), HistogramData::empty());
    EXPECT_EQ(model->clippingImage(), nullptr);

    queue->runAll(); // the superseded computation still runs to its end
    // The superseded result is not published: the model still shows the empty histogram.
    main.runUntilIdle();
    EXPECT_EQ(counters->histograms, 2);
    EXPECT_EQ(model->data(), HistogramData::empty());
    EXPECT_EQ(model->clippingImage(), nullptr);
}

TEST_F(PreviewHistogramModelTest, ClippingOnlyWhenAskedAndPresent) {
    struct Case {
        bool clipped;
        bool want;
        bool expectOverlay;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {true, true, true}};
    // Widths run from 2 to 5. Three of the four cases ask for an overlay, so the overlay function
    // runs three times, once for the unclipped image, where it returns null.
    int width = 1;
    for (const auto& c : cases) {
        model->update(makeImage(++width, c.clipped), c.want);
        settle(0.12);
        EXPECT_EQ(model->data().luma[0], width);
        EXPECT_EQ(model->clippingImage() != nullptr, c.expectOverlay) << width;
    }
    EXPECT_EQ(counters->overlays, 3); // never computed when not asked for
}

TEST_F(PreviewHistogramModelTest, ReleasedModelPublishesNothing) {
    model->update(makeImage(10, false), false);
    main.advanceSeconds(0.12);
    // Releasing the model after the work is queued still lets the queue compute, and the posted
    // publishing step finds no model.
    model.reset();
    queue->runAll();
    EXPECT_NO_THROW(main.runUntilIdle());
    EXPECT_EQ(counters->histograms, 1);

    // Released before the debounce fires: the scheduled computation still runs, finds
    // the model gone and publishes nothing; nothing fails.
    model = std::make_unique<PreviewHistogramModel>(main, fakeAnalysis(counters), queue);
    model->update(makeImage(11, false), false);
    model.reset();
    main.runUntilIdle();
    queue->runAll();
    main.runUntilIdle();
    EXPECT_EQ(counters->histograms, 2) << "the scheduled computation ran";
    EXPECT_EQ(queue->pendingCount(), 0u);
    EXPECT_EQ(main.pendingCount(), 0u) << "its publishing block ran and found no model";
}

TEST_F(PreviewHistogramModelTest, AComputationThatThrowsPublishesTheEmptyHistogramAndTheQueueLivesOn) {
    model->update(makeImage(10, true), true);
    settle(0.12);
    ASSERT_EQ(model->data().luma[0], 10);
    ASSERT_NE(model->clippingImage(), nullptr);

    // Both analysis functions throw; settle must not throw, the failing model shows the empty
    // histogram, and the queue it shares with the other model keeps working.
    auto failing = std::make_unique<PreviewHistogramModel>(
        main,
        PreviewHistogramModel::Analysis{[](const image::Rgba8Bitmap&) -> HistogramData { throw std::bad_alloc(); },
                                        [](const image::Rgba8Bitmap&) -> Bitmap { throw std::bad_alloc(); }},
        queue);
    failing->update(makeImage(12, true), true);
    ASSERT_NO_THROW(settle(0.12));
    EXPECT_EQ(failing->data(), HistogramData::empty());
    EXPECT_EQ(failing->clippingImage(), nullptr);

    // The shared queue still computes the next request of the other model.
    model->update(makeImage(14, false), false);
    settle(0.12);
    EXPECT_EQ(model->data().luma[0], 14);
}

TEST_F(PreviewHistogramModelTest, StandardAnalysisOnTheImagePipeline) {
    auto bitmap = std::make_shared<image::Rgba8Bitmap>();
    bitmap->width = 4;
    bitmap->height = 1;
    // Four RGBA pixels: near-full red, black, mid grey and near-black. The test expects one of the
    // four counted as highlight-clipped, two as shadow-clipped, and an overlay as wide as the
    // image.
    bitmap->pixels = {250, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 255, 5, 5, 5, 255};
    model = std::make_unique<PreviewHistogramModel>(main, PreviewHistogramModel::standardAnalysis(), queue);
    model->update(bitmap, true);
    settle(0.12);
    const HistogramData& d = model->data();
    ASSERT_EQ(d.luma.size(), 256u);
    EXPECT_EQ(d.red[250], 1);
    EXPECT_EQ(d.red[128], 1);
    EXPECT_EQ(d.luma[128], 1);
    EXPECT_DOUBLE_EQ(d.highlightClipFraction, 0.25);
    EXPECT_DOUBLE_EQ(d.shadowClipFraction, 0.5);
    ASSERT_NE(model->clippingImage(), nullptr);
    EXPECT_EQ(model->clippingImage()->width, 4);

    // A bitmap with no pixels yields the empty histogram and no overlay.
    auto empty = std::make_shared<image::Rgba8Bitmap>();
    model->update(empty, true);
    settle(0.12);
    EXPECT_EQ(model->data(), HistogramData::empty());
    EXPECT_EQ(model->clippingImage(), nullptr);
}

} // namespace
} // namespace vesk
