#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "Platform/Image/FreshPixels.h"
#include "TestSupport/WorkerJoin.h"

using namespace vesk;

TEST(FreshPixels, GivesTheZeroFilledBufferOfItsSize) {
    // Below and above the size from which memory is prepared, with odd sides.
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{1, 1}, Case{37, 5}, Case{2049, 1031}, Case{3001, 1999}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const image::PixelBuffer b = image::makeFreshPixels(c.w, c.h);
        EXPECT_EQ(b.width, c.w);
        EXPECT_EQ(b.height, c.h);
        ASSERT_EQ(b.pixels.size(), std::size_t(c.w) * c.h * 4);
        EXPECT_TRUE(std::all_of(b.pixels.begin(), b.pixels.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(FreshPixels, AnAbandonedLargeBufferComesBackEmpty) {
    const std::atomic<bool> abandoned{true};
    EXPECT_TRUE(image::makeFreshPixels(4000, 3000, &abandoned).isEmpty());
    const std::atomic<bool> wanted{false};
    EXPECT_EQ(image::makeFreshPixels(4000, 3000, &wanted).width, 4000);
}

TEST(FreshPixels, ABufferGivenUpWhileBeingMadeIsEitherWholeOrEmpty) {
    // Given up from inside the work that prepares the buffer, as its n-th helper thread
    // joins (or just after its last look, when a helper joins late): what comes back is
    // never a partly prepared buffer, and never empty unless it was given up.
    bool anyGaveUp = false;
    bool anyCameBackEmpty = false;
    for (int n : {1, 2, 3, 6, 50}) {
        std::atomic<bool> abandoned{false};
        image::PixelBuffer b;
        const bool gaveUp = test::runWithTriggerOnJoin(
            4, n, [&] { abandoned = true; }, [&] { b = image::makeFreshPixels(3000, 2000, &abandoned); });
        SCOPED_TRACE(n);
        anyGaveUp = anyGaveUp || gaveUp;
        if (b.isEmpty()) {
            anyCameBackEmpty = true;
            EXPECT_TRUE(gaveUp);
            EXPECT_TRUE(b.pixels.empty());
            continue;
        }
        EXPECT_EQ(b.width, 3000);
        ASSERT_EQ(b.pixels.size(), std::size_t(3000) * 2000 * 4);
        EXPECT_TRUE(std::all_of(b.pixels.begin(), b.pixels.end(), [](float v) { return v == 0.0f; }));
    }
    // Where a helper joined at all, the first one joins while the 96 MB are still being
    // prepared: giving up from there must be honoured at least once. (A machine whose
    // arena gets no helper never gives up here, and has nothing to check.)
    if (anyGaveUp) {
        EXPECT_TRUE(anyCameBackEmpty);
    }
}

TEST(FreshPixels, ABufferMadeWhereOtherPixelsJustWereReadsZeros) {
    // Memory just given back, still holding other values, is what a new buffer of the
    // same size is likely to get: below and above the size from which memory is prepared.
    for (const int side : {64, 2100}) {
        SCOPED_TRACE(side);
        {
            image::PixelBuffer used = image::makeFreshPixels(side, side);
            std::fill(used.pixels.begin(), used.pixels.end(), 7.0f);
        }
        const image::PixelBuffer made(side, side);
        EXPECT_TRUE(std::all_of(made.pixels.begin(), made.pixels.end(), [](float v) { return v == 0.0f; }));
        {
            image::PixelBuffer used(side, side);
            std::fill(used.pixels.begin(), used.pixels.end(), 7.0f);
        }
        const image::PixelBuffer fresh = image::makeFreshPixels(side, side);
        EXPECT_TRUE(std::all_of(fresh.pixels.begin(), fresh.pixels.end(), [](float v) { return v == 0.0f; }));
    }
}
