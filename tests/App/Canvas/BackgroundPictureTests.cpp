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
