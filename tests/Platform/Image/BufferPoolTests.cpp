// The pool of large stage buffers: reused between renders, never handed to two holders,
// and never holding more idle memory than its budget.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Image/BufferPool.h"

namespace vesk::image::detail {
namespace {

constexpr std::size_t kBuffer = 64 * 64 * 4 * sizeof(float); // bytes of a 64 x 64 buffer

TEST(BufferPool, ReusesIdleBuffersButNeverOneThatIsHeld) {
    auto pool = std::make_shared<BufferPool>(4 * kBuffer);
    const float* first = nullptr;
    {
        auto a = pool->acquire({0, 0, 64, 64});
        first = a->data();
        auto b = pool->acquire({0, 0, 64, 64});
        EXPECT_NE(b->data(), a->data());
    }
    EXPECT_EQ(pool->idleBytes(), 2 * kBuffer);
    // A smaller region that fits reuses an idle buffer; a much smaller one does not take it.
    auto c = pool->acquire({10, 10, 60, 70});
    EXPECT_EQ(c->rect(), (IRect{10, 10, 60, 70}));
    EXPECT_EQ(pool->idleBytes(), kBuffer);
    auto tiny = pool->acquire({0, 0, 8, 8});
    EXPECT_EQ(pool->idleBytes(), kBuffer);
    c.reset();
    auto again = pool->acquire({0, 0, 64, 64});
    auto another = pool->acquire({0, 0, 64, 64});
    EXPECT_TRUE(again->data() == first || another->data() == first);
    EXPECT_NE(again->data(), another->data());
}

TEST(BufferPool, IdleMemoryStaysWithinTheBudget) {
    auto pool = std::make_shared<BufferPool>(3 * kBuffer);
    {
        std::vector<std::shared_ptr<TileBuffer>> held;
        for (int i = 0; i < 10; ++i) held.push_back(pool->acquire({0, 0, 64, 64}));
        auto huge = pool->acquire({0, 0, 256, 256}); // larger than the whole budget
    }
    EXPECT_LE(pool->idleBytes(), 3 * kBuffer);
    EXPECT_EQ(pool->idleBytes(), 3 * kBuffer);
}

// Renders on many threads take and give back buffers at once: each writes its own mark
// over its whole buffer and finds it intact before giving it back.
TEST(BufferPool, ConcurrentHoldersNeverShareABuffer) {
    auto pool = std::make_shared<BufferPool>(6 * kBuffer);
    std::vector<std::thread> threads;
    std::atomic<int> clashes{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                auto b = pool->acquire({0, 0, 64, 48 + (round % 3) * 8});
                const float mark = float(t * 1000 + round);
                float* p = b->data();
                const std::size_t n = TileBuffer::floatsFor(b->rect());
                for (std::size_t i = 0; i < n; ++i) p[i] = mark;
                std::this_thread::yield();
                for (std::size_t i = 0; i < n; ++i)
                    if (p[i] != mark) {
                        ++clashes;
                        break;
                    }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_LE(pool->idleBytes(), 6 * kBuffer);
}

} // namespace
} // namespace vesk::image::detail
