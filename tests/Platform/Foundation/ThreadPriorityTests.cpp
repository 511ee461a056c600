// Nice values and time slices of the calling thread, each checked on a thread of its
// own so the test process keeps its priority.

#include <thread>

#include <gtest/gtest.h>

#include "Platform/Foundation/ThreadPriority.h"

namespace vesk {
namespace {

template <class F> void onFreshThread(F&& f) { std::thread(std::forward<F>(f)).join(); }

TEST(ThreadPriority, NiceValuesOnlyEverGoUp) {
    onFreshThread([] {
        const int start = currentThreadNiceValue();
        struct Step {
            int asked;
            int expected;
        };
        const int base = std::max(start, 3);
        const Step steps[] = {
            {base, base},         // to a value above the inherited one
            {base - 2, base},     // less nice: refused
            {base + 2, base + 2}, // nicer again
            {40, 19},             // clamped to the highest nice value
            {-20, 19},
        };
        for (const Step& step : steps) {
            makeCurrentThreadNicer(step.asked);
            EXPECT_EQ(currentThreadNiceValue(), step.expected) << "asked " << step.asked;
        }
    });
}

TEST(ThreadPriority, ShortSlicesStayWithTheThreadThatAskedForThem) {
    onFreshThread([] {
        const int nice = currentThreadNiceValue();
        if (!requestShortTimeSlices(500)) GTEST_SKIP() << "the kernel takes no slice requests";
        EXPECT_EQ(currentThreadTimeSlice(), 500);
        EXPECT_EQ(currentThreadNiceValue(), nice); // the nice value went back in unchanged
        int childSlice = 0;
        std::thread([&] { childSlice = currentThreadTimeSlice(); }).join();
        EXPECT_NE(childSlice, 500); // later threads get the usual slices
    });
}

} // namespace
} // namespace vesk
