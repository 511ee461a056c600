#include <gtest/gtest.h>

#include "Platform/Foundation/ScratchVector.h"

using namespace vesk;

// Room up to the cap is kept for the next lease (same memory, nothing allocated); a
// lease that needed more gives its memory back when released; a lease taken while
// another is held gets room of its own, so neither overwrites the other, and that room
// too is kept for the next lease taken at the same depth.
TEST(ScratchVector, KeepsRoomUpToTheCapAndNeverSharesIt) {
    ScratchVector<float> scratch(1024 * sizeof(float));
    const float* first = nullptr;
    {
        const auto room = scratch.lease(1000);
        first = room.data();
    }
    EXPECT_GE(scratch.capacity(), 1000u);
    {
        const auto again = scratch.lease(800);
        EXPECT_EQ(again.data(), first);
        const float* inner = nullptr;
        {
            const auto nested = scratch.lease(500);
            ASSERT_NE(nested.data(), nullptr);
            EXPECT_NE(nested.data(), again.data());
            nested.data()[499] = 1.0f;
            again.data()[799] = 2.0f;
            EXPECT_EQ(nested.data()[499], 1.0f);
            inner = nested.data();
        }
        const auto nestedAgain = scratch.lease(400);
        EXPECT_EQ(nestedAgain.data(), inner);
        // Deeper than the depths kept: still room of its own.
        const auto third = scratch.lease(10), fourth = scratch.lease(10), fifth = scratch.lease(10);
        fifth.data()[9] = 4.0f;
        fourth.data()[9] = 5.0f;
        EXPECT_EQ(fifth.data()[9], 4.0f);
        EXPECT_NE(fifth.data(), fourth.data());
        EXPECT_NE(third.data(), nestedAgain.data());
    }
    {
        const auto wide = scratch.lease(100000);
        wide.data()[99999] = 3.0f;
    }
    EXPECT_EQ(scratch.capacity(), 0u);
    { const auto small = scratch.lease(10); }
    EXPECT_GE(scratch.capacity(), 10u);
}
