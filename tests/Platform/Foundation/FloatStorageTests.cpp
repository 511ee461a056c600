#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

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
