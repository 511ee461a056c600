#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "Platform/Foundation/FloatStorage.h"

using namespace vesk;

TEST(FloatStorage, FaultingInLeavesWhatTheMemoryHoldsAsItIs) {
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
        memory::prefaultFresh(values.data() + c.from, c.count * sizeof(float));
        EXPECT_EQ(values, expected);
    }
    const std::atomic<bool> abandoned{true};
    memory::prefaultFresh(values.data() + 3, (values.size() - 3) * sizeof(float), &abandoned);
    EXPECT_EQ(values, expected);

    const std::size_t count = (std::size_t(9) << 20) / sizeof(float) + 5;
    memory::MappedFloats fresh = memory::mapFloats(count);
    memory::prefaultFresh(fresh.get() + 1, (count - 1) * sizeof(float));
    EXPECT_TRUE(std::all_of(fresh.get(), fresh.get() + count, [](float v) { return v == 0.0f; }));
}

TEST(FloatStorage, LargeFloatVectorsStartZeroOnWholeHugePages) {
    // Grown from the allocator's heap to mapped storage, and from one mapping to a larger
    // one: what the vector held moves along, and what is new reads zero.
    memory::FloatVector v(1000, 1.5f);
    for (const std::size_t size : {memory::kMappedFrom / sizeof(float), std::size_t(7) << 20}) {
        SCOPED_TRACE(size);
        v.resize(size);
        ASSERT_EQ(v.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::size_t(2) << 20), 0u);
        EXPECT_TRUE(std::all_of(v.begin(), v.begin() + 1000, [](float x) { return x == 1.5f; }));
        EXPECT_TRUE(std::all_of(v.begin() + 1000, v.end(), [](float x) { return x == 0.0f; }));
    }
    const memory::FloatVector copy = v;
    EXPECT_EQ(copy, v);
}

TEST(FloatStorage, FloatVectorsFillWhatTheyAreGivenAValueFor) {
    memory::FloatVector grown{1.0f, 2.0f};
    grown.resize(1000, 0.5f);
    EXPECT_EQ(grown[1], 2.0f);
    EXPECT_TRUE(std::all_of(grown.begin() + 2, grown.end(), [](float v) { return v == 0.5f; }));
    const memory::FloatVector filled(1000, -0.0f);
    EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](float v) { return v == 0.0f && std::signbit(v); }));
    const memory::FloatVector copy = grown;
    EXPECT_EQ(copy, grown);
    grown.resize(2);
    grown.resize(1000); // new floats unset: only the size is promised
    EXPECT_EQ(grown.size(), 1000u);
    EXPECT_EQ(grown[1], 2.0f);
}

// Every thread of the arena writes all of its own part at once: no part overlaps
// another, and a thread asking for more than a part holds gets none.
TEST(FloatStorage, ThreadPartsGiveEachThreadMemoryOfItsOwn) {
    constexpr std::size_t kFloats = 3000; // not a whole page: parts are rounded up
    const memory::ThreadParts parts(kFloats);
    EXPECT_EQ(memory::ThreadParts().mine(1), nullptr);
    std::atomic<int> wrong{0};
    tbb::parallel_for(0, 256, [&](int) {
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
