/*
 * Checks CubeDataCache, a bounded map from key to shared cube data. A miss runs the generator
 * outside the lock and stores its result, a hit hands back the same shared pointer, and past
 * capacity the first-inserted key leaves whether or not it was hit since. Capacity 0 rounds up to
 * 1, keys never equal to themselves (NaN) still leave the count bounded, and concurrent misses may
 * each build but leave a single entry.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "Engine/Color/CubeDataCache.h"

using namespace vesk;

namespace {

// Counts builds and fills a size-2 cube (8 entries × 4 floats = 32) with the key, so each value
// shows which key built it.
struct CountingBuilder {
    int calls = 0;
    CubeData operator()(int key) {
        ++calls;
        CubeData cube;
        cube.size = 2;
        cube.values.assign(32, static_cast<float>(key));
        return cube;
    }
};

} // namespace

TEST(CubeDataCache, SameKeyBuildsOnce) {
    CubeDataCache<int> cache(8);
    CountingBuilder build;
    auto gen = [&](int k) { return build(k); };
    SharedCubeData first = cache.data(7, gen);
    SharedCubeData second = cache.data(7, gen);
    EXPECT_EQ(build.calls, 1);
    EXPECT_EQ(first, second); // the very same data, not a copy
    EXPECT_EQ(first->values.front(), 7.0f);
}

TEST(CubeDataCache, NinthKeyEvictsTheFirstInsertedEvenAfterAHit) {
    struct Case {
        bool hitOldestBeforeNinth;
    };
    for (Case c : {Case{false}, Case{true}}) {
        CubeDataCache<int> cache(8);
        CountingBuilder build;
        auto gen = [&](int k) { return build(k); };
        for (int k = 1; k <= 8; ++k) cache.data(k, gen);
        // Eviction follows insertion order, not use, so this hit leaves key 1 first in line.
        if (c.hitOldestBeforeNinth) cache.data(1, gen); // a hit does not refresh key 1
        cache.data(9, gen);
        EXPECT_EQ(build.calls, 9);
        EXPECT_FALSE(cache.contains(1));
        EXPECT_EQ(cache.keys(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
        cache.data(1, gen);
        EXPECT_EQ(build.calls, 10) << "an evicted key is built again";
        // Re-adding key 1 evicts key 2, now the first inserted.
        EXPECT_FALSE(cache.contains(2));
    }
}

TEST(CubeDataCache, CapacityIsAtLeastOne) {
    CubeDataCache<int> cache(0);
    CountingBuilder build;
    auto gen = [&](int k) { return build(k); };
    cache.data(1, gen);
    cache.data(2, gen);
    // Asked for 0, the cache holds one key, so key 2 displaces key 1.
    EXPECT_EQ(cache.capacity(), 1u);
    EXPECT_EQ(cache.keys(), std::vector<int>{2});
}

TEST(CubeDataCache, KeysThatNeverCompareEqualStayBounded) {
    CubeDataCache<double> cache(8);
    int calls = 0;
    for (int i = 0; i < 50; ++i) {
        cache.data(std::nan(""), [&](double) {
            ++calls;
            return CubeData{};
        });
    }
    // NaN never matches a stored key, so each call builds, yet the count stops at capacity 8.
    EXPECT_EQ(calls, 50);
    EXPECT_EQ(cache.count(), 8u);
}

TEST(CubeDataCache, GeneratorSeesTheKeyAndRunsOutsideTheLock) {
    CubeDataCache<int> cache(8);
    // A generator that uses the cache itself would deadlock if the lock were held.
    SharedCubeData data = cache.data(3, [&](int key) {
        EXPECT_EQ(key, 3);
        // The key is not stored yet while its generator runs, and asking the cache from inside the
        // generator does not block.
        EXPECT_FALSE(cache.contains(3));
        return CubeData{};
    });
    EXPECT_NE(data, nullptr);
    EXPECT_TRUE(cache.contains(3));
}

TEST(CubeDataCache, ConcurrentMissesAllReturnEqualData) {
    CubeDataCache<int> cache(8);
    std::atomic<int> calls{0};
    std::vector<SharedCubeData> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            results[static_cast<std::size_t>(t)] = cache.data(5, [&](int k) {
                ++calls;
                CubeData cube;
                cube.size = 2;
                cube.values.assign(32, static_cast<float>(k));
                return cube;
            });
        });
    }
    for (auto& th : threads) th.join();
    // More than one thread may build, but only one entry remains and every thread gets equal data.
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(cache.count(), 1u);
    for (const auto& r : results) EXPECT_EQ(*r, *results.front());
}
