#include "App/Canvas/BackgroundPicture.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

namespace vesk {
namespace {

QImage pictureOfWidth(int width) {
    QImage image(width, 1, QImage::Format_RGB32);
    image.fill(Qt::black);
    return image;
}

// Where a picture's pixels were freed: on the picture queue (while it runs a job) or
// elsewhere (the main thread).
struct PictureFrees {
    const ManualSerialQueue* queue = nullptr;
    std::vector<int> onQueue;   // widths
    std::vector<int> elsewhere; // widths
};

struct FreedPixels {
    PictureFrees* frees;
    int width;
    std::vector<uchar> bytes;
};

// A picture whose pixels report where they are freed.
QImage trackedPicture(PictureFrees& frees, int width) {
    auto* pixels = new FreedPixels{&frees, width, std::vector<uchar>(std::size_t(width) * 4, 0)};
    return QImage(
        pixels->bytes.data(), width, 1, width * 4, QImage::Format_RGB32,
        [](void* info) {
            auto* p = static_cast<FreedPixels*>(info);
            (p->frees->queue->isCurrent() ? p->frees->onQueue : p->frees->elsewhere).push_back(p->width);
            delete p;
        },
        pixels);
}

struct BackgroundPictureRig {
    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> queue = std::make_shared<ManualSerialQueue>("pictures");
    std::vector<int> made;    // widths made on the queue
    std::vector<int> arrived; // widths handed to the main thread (0: a null picture)

    BackgroundPicture::Make maker(int width) {
        return [this, width] {
            made.push_back(width);
            return pictureOfWidth(width);
        };
    }
    BackgroundPicture::Done receiver() {
        return [this](QImage picture) { arrived.push_back(picture.isNull() ? 0 : picture.width()); };
    }
    void settle() {
        queue->runAll();
        main.runReady();
    }
};

TEST(BackgroundPicture, ThePictureIsMadeOnTheQueueAndArrivesOnTheMainQueue) {
    BackgroundPictureRig rig;
    BackgroundPicture picture(rig.main, rig.queue);
    ASSERT_TRUE(picture.request(rig.maker(7), rig.receiver()));
    EXPECT_TRUE(picture.pending());
    EXPECT_TRUE(rig.made.empty()); // nothing made inside request()
    rig.queue->runAll();
    EXPECT_EQ(rig.made, std::vector<int>{7});
    EXPECT_TRUE(rig.arrived.empty()); // not before the main queue runs
    rig.main.runReady();
    EXPECT_EQ(rig.arrived, std::vector<int>{7});
    EXPECT_FALSE(picture.pending());
}

TEST(BackgroundPicture, OnlyTheNewestRequestIsMadeAndArrives) {
    BackgroundPictureRig rig;
    BackgroundPicture picture(rig.main, rig.queue);
    picture.request(rig.maker(1), rig.receiver());
    picture.request(rig.maker(2), rig.receiver());
    picture.request(rig.maker(3), rig.receiver());
    rig.settle();
    EXPECT_EQ(rig.made, std::vector<int>{3}); // the replaced ones were skipped on the queue
    EXPECT_EQ(rig.arrived, std::vector<int>{3});

    // Made, then replaced before its hand-back ran: dropped; the newer one arrives.
    picture.request(rig.maker(4), rig.receiver());
    rig.queue->runAll();
    picture.request(rig.maker(5), rig.receiver());
    rig.settle();
    EXPECT_EQ(rig.made, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(rig.arrived, (std::vector<int>{3, 5}));
}

TEST(BackgroundPicture, CancelledOrDestroyedNothingArrives) {
    BackgroundPictureRig rig;
    {
        BackgroundPicture picture(rig.main, rig.queue);
        picture.request(rig.maker(1), rig.receiver());
        picture.cancel();
        EXPECT_FALSE(picture.pending());
        rig.settle();
        EXPECT_TRUE(rig.made.empty());
        picture.request(rig.maker(2), rig.receiver());
        rig.queue->runAll(); // made, hand-back queued on the main queue
    }
    rig.main.runReady();
    EXPECT_EQ(rig.made, std::vector<int>{2});
    EXPECT_TRUE(rig.arrived.empty());
}

// Pictures are freed on the queue that made them, never on the main thread: one
// replaced while it was made, one replaced before its hand-back ran, and one the main
// thread is done with.
TEST(BackgroundPicture, PicturesAreFreedOnTheQueue) {
    BackgroundPictureRig rig;
    PictureFrees frees;
    frees.queue = rig.queue.get();
    BackgroundPicture picture(rig.main, rig.queue);
    std::vector<QImage> kept;
    const auto receiver = [&](QImage p) { kept.push_back(std::move(p)); };

    // Replaced while being made: freed there, nothing handed to the main thread.
    picture.request(
        [&] {
            picture.cancel(); // stands in for a newer request made meanwhile
            return trackedPicture(frees, 1);
        },
        receiver);
    rig.queue->runAll();
    EXPECT_EQ(frees.onQueue, std::vector<int>{1});
    EXPECT_EQ(rig.main.pendingCount(), 0u);

    // Replaced before its hand-back ran: sent back to be freed there.
    picture.request([&] { return trackedPicture(frees, 2); }, receiver);
    rig.queue->runAll();
    picture.request([&] { return trackedPicture(frees, 3); }, receiver);
    rig.main.runReady();
    EXPECT_EQ(frees.onQueue, std::vector<int>{1});
    rig.settle();
    EXPECT_EQ(frees.onQueue, (std::vector<int>{1, 2}));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].width(), 3);

    // Handed back by the main thread.
    picture.release(std::move(kept[0]));
    kept.clear();
    EXPECT_EQ(frees.onQueue, (std::vector<int>{1, 2}));
    rig.queue->runAll();
    EXPECT_EQ(frees.onQueue, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(frees.elsewhere.empty());
}

TEST(BackgroundPicture, APictureThatCannotBeMadeArrivesNull) {
    BackgroundPictureRig rig;
    BackgroundPicture picture(rig.main, rig.queue);
    picture.request([]() -> QImage { throw std::runtime_error("no picture"); }, rig.receiver());
    rig.settle();
    EXPECT_EQ(rig.arrived, std::vector<int>{0});
    EXPECT_FALSE(picture.pending());
}

} // namespace
} // namespace vesk
