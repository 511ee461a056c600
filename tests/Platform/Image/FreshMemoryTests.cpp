#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include <tbb/task_arena.h>

#include "Platform/Image/FreshMemory.h"

using namespace vesk;

TEST(FreshMemory, FaultingInLeavesWhatTheMemoryHoldsAsItIs) {
    // Ranges that start and end inside pages and huge pages, of a buffer holding values
    // around them too, fresh mapped memory, and a caller that gave up before it began.
    std::vector<float> values(std::size_t(5) << 20);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % 1013) - 7.0f;
    const std::vector<float> expected = values;
    struct Case {
        std::size_t from, count;
    };
    for (const Case c : {Case{0, values.size()}, Case{1, 3}, Case{517, 1500001}, Case{999, values.size() - 1998}}) {
        SCOPED_TRACE(testing::Message() << c.from << " + " << c.count);
        image::prefaultFresh(values.data() + c.from, c.count * sizeof(float));
        EXPECT_EQ(values, expected);
    }
    const std::atomic<bool> abandoned{true};
    image::prefaultFresh(values.data() + 3, (values.size() - 3) * sizeof(float), &abandoned);
    EXPECT_EQ(values, expected);

    const std::size_t count = (std::size_t(9) << 20) / sizeof(float) + 5;
    memory::MappedFloats fresh = memory::mapFloats(count);
    image::prefaultFresh(fresh.get() + 1, (count - 1) * sizeof(float));
    EXPECT_TRUE(std::all_of(fresh.get(), fresh.get() + count, [](float v) { return v == 0.0f; }));
}

// Every thread of the arena writes all of its own part at once: no part overlaps
// another, and a thread asking for more than a part holds gets none.
TEST(FreshMemory, ThreadPartsGiveEachThreadMemoryOfItsOwn) {
    constexpr std::size_t kFloats = 3000; // not a whole page: parts are rounded up
    const image::ThreadParts parts(kFloats);
    EXPECT_EQ(image::ThreadParts().mine(1), nullptr);
    std::atomic<int> wrong{0};
    image::forEachItem(256, [&](int) {
        float* mine = parts.mine(kFloats);
        if (!mine || parts.mine(1 << 20)) {
            ++wrong;
            return;
        }
        const float id = float(tbb::this_task_arena::current_thread_index());
        std::fill(mine, mine + kFloats, id);
        for (int check = 0; check < 20; ++check)
            if (!std::all_of(mine, mine + kFloats, [id](float v) { return v == id; })) ++wrong;
    });
    EXPECT_EQ(wrong, 0);
}
