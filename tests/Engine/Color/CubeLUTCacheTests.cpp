/*
 * Checks CubeLUTCache, which loads .cube tables from disk and keeps them by path, using small
 * tables written into a temporary directory and a virtual clock. An entry checked less than a
 * second ago is served without touching the file; later, a change in size, modification time or
 * inode makes it read again. Failed loads keep nothing, entries past the byte budget are evicted
 * least recently used first, a table larger than the budget is returned but not kept, and
 * CubeLUT::load goes through the shared instance.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <vector>

#include "Engine/Color/CubeLUTCache.h"
#include "TestSupport/TempDir.h"

using namespace vesk;

namespace {

// A size-2 table whose every entry is (v, v, v); `pad` adds comment bytes so two
// versions can differ in size too.
std::string flatTable(const std::string& v, std::size_t pad = 0) {
    // After the size line come 2³ = 8 entries of three values each.
    std::string out = "LUT_3D_SIZE 2\n";
    // The padding adds a comment line, which changes the file size without changing the table.
    if (pad) out += "# " + std::string(pad, 'x') + "\n";
    for (int i = 0; i < 8; ++i) out += v + " " + v + " " + v + "\n";
    return out;
}

// Gives `path` a fixed modification time, so a rewrite is noticed without sleeping.
void setMtime(const std::filesystem::path& path, long seconds) {
    // Sets both access and modification times; utimes returns 0 on success.
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// The first float of the table, equal to the v the table was written with.
float firstValue(const std::shared_ptr<const CubeLUT>& lut) { return lut->cube().values[0]; }

struct VirtualClock {
    double now = 1000;
    // The lambda reads now through this, so advancing now moves the cache's clock; the
    // VirtualClock must outlive the cache.
    CubeLUTCache::Clock fn() {
        return [this] { return now; };
    }
};

} // namespace

TEST(CubeLUTCache, RepeatLoadWithinASecondDoesNotTouchTheFile) {
    test::TempDir dir;
    VirtualClock clock;
    CubeLUTCache cache(CubeLUTCache::defaultByteBudget, clock.fn());
    const std::string path = dir.write("look.cube", flatTable("0.25")).string();
    setMtime(path, 1000000);

    auto first = cache.load(path);
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(firstValue(*first), 0.25f);

    // Rewritten (new size and time), but the entry was checked less than a second ago.
    dir.write("look.cube", flatTable("0.75", 10));
    setMtime(path, 2000000);
    clock.now += 0.5;
    auto second = cache.load(path);
    ASSERT_TRUE(second.hasValue());
    // At 1000.5 the entry was checked 0.5 s earlier, so the same shared table comes back despite
    // the rewrite.
    EXPECT_EQ(*second, *first) << "the very same table, file untouched";

    // Now 1.5 s after the last check, the cache looks at the file again and sees the new size and
    // time.
    clock.now += 1.0;
    auto third = cache.load(path);
    ASSERT_TRUE(third.hasValue());
    EXPECT_EQ(firstValue(*third), 0.75f) << "an edited file is read again";
}

TEST(CubeLUTCache, ReReadsWhenAnyPartOfTheIdentityChanges) {
    struct Case {
        const char* name;
        bool sameSize, sameMtime, sameInode;
    };
    // Each case changes only one of size, modification time and inode.
    const Case cases[] = {
        {"same size, new time", true, false, true},
        {"new size, same time", false, true, true},
        {"replaced by rename, same size and time", true, true, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        VirtualClock clock;
        CubeLUTCache cache(CubeLUTCache::defaultByteBudget, clock.fn());
        const auto path = dir.write("look.cube", flatTable("0.25"));
        setMtime(path, 1000000);
        ASSERT_TRUE(cache.load(path.string()).hasValue());

        const std::string next = flatTable("0.50", c.sameSize ? 0 : 7);
        if (c.sameInode) {
            dir.write("look.cube", next);
        } else {
            const auto other = dir.write("other.cube", next);
            setMtime(other, 1000000);
            // The rename puts a different file at the path: a new inode, while size and time match
            // the old file.
            std::filesystem::rename(other, path);
        }
        setMtime(path, c.sameMtime ? 1000000 : 1000001);

        // Two seconds puts the entry past the one-second window, so the file is checked.
        clock.now += 2;
        auto again = cache.load(path.string());
        ASSERT_TRUE(again.hasValue()) << c.name;
        EXPECT_EQ(firstValue(*again), 0.5f) << c.name;
    }
}

TEST(CubeLUTCache, UnchangedFileIsNotReadAgainAfterTheRecheck) {
    test::TempDir dir;
    VirtualClock clock;
    CubeLUTCache cache(CubeLUTCache::defaultByteBudget, clock.fn());
    const std::string path = dir.write("look.cube", flatTable("0.25")).string();
    auto first = cache.load(path);
    clock.now += 5;
    auto second = cache.load(path);
    ASSERT_TRUE(first.hasValue() && second.hasValue());
    // After the recheck an unchanged identity yields the cached table itself, not a fresh parse.
    EXPECT_EQ(*first, *second) << "same identity: the cached table itself";
}

TEST(CubeLUTCache, FailedLoadsLeaveNoEntry) {
    test::TempDir dir;
    VirtualClock clock;
    CubeLUTCache cache(CubeLUTCache::defaultByteBudget, clock.fn());
    const auto path = dir.write("look.cube", flatTable("0.25"));
    ASSERT_TRUE(cache.load(path.string()).hasValue());

    std::filesystem::remove(path);
    // Within a second the stored entry still serves the deleted file.
    EXPECT_TRUE(cache.load(path.string()).hasValue()) << "within a second the entry is trusted";
    clock.now += 1.5;
    // After 1.5 s the check fails, so the entry is dropped and its bytes leave the count.
    EXPECT_FALSE(cache.load(path.string()).hasValue()) << "a deleted file fails once its entry is old";
    EXPECT_FALSE(cache.contains(path.string()));
    EXPECT_EQ(cache.byteCount(), 0u);

    dir.write("bad.cube", "LUT_3D_SIZE 2\n");
    // A header with no entries fails to load, and so does a relative path; neither is stored.
    EXPECT_FALSE(cache.load((dir / "bad.cube").string()).hasValue());
    EXPECT_FALSE(cache.load("relative/look.cube").hasValue());
    EXPECT_EQ(cache.entryCount(), 0u);
}

TEST(CubeLUTCache, EvictsLeastRecentlyUsedBeyondTheByteBudget) {
    test::TempDir dir;
    VirtualClock clock;
    // Each size-2 table holds 128 bytes: room for three.
    CubeLUTCache cache(3 * 128, clock.fn());
    std::string paths[4];
    for (int i = 0; i < 4; ++i) paths[i] = dir.write("lut" + std::to_string(i) + ".cube", flatTable("0.5")).string();

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.load(paths[i]).hasValue());
    ASSERT_TRUE(cache.load(paths[0]).hasValue()); // 0 becomes the most recently used
    ASSERT_TRUE(cache.load(paths[3]).hasValue());
    // Loading 3 needs room: 0 was touched after 2 and 1, so 1 is the least recently used and goes,
    // leaving 3, 0, 2.
    EXPECT_EQ(cache.pathsByRecency(), (std::vector<std::string>{paths[3], paths[0], paths[2]}));
    EXPECT_EQ(cache.byteCount(), 3u * 128);
    EXPECT_FALSE(cache.contains(paths[1]));
}

TEST(CubeLUTCache, TableLargerThanTheBudgetIsReturnedButNotKept) {
    test::TempDir dir;
    // The 128-byte table exceeds the 100-byte budget.
    CubeLUTCache cache(100);
    const std::string path = dir.write("look.cube", flatTable("0.5")).string();
    auto lut = cache.load(path);
    ASSERT_TRUE(lut.hasValue());
    EXPECT_EQ((*lut)->size(), 2);
    EXPECT_EQ(cache.entryCount(), 0u);
}

TEST(CubeLUTCache, SharedInstanceServesTheChain) {
    test::TempDir dir;
    const std::string path = dir.write("look.cube", flatTable("0.5")).string();
    auto a = CubeLUT::load(path);
    auto b = CubeLUT::load(path);
    ASSERT_TRUE(a.hasValue() && b.hasValue());
    // Two loads return the same pointer because they share one cache.
    EXPECT_EQ(*a, *b);
    EXPECT_TRUE(CubeLUTCache::shared().contains(path));
}

TEST(CubeLUTCache, ConcurrentLoadsAgree) {
    test::TempDir dir;
    CubeLUTCache cache;
    const std::string path = dir.write("look.cube", flatTable("0.5")).string();
    std::vector<std::shared_ptr<const CubeLUT>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            auto r = cache.load(path);
            if (r.hasValue()) results[t] = *r;
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(*r == *results.front());
    }
    // Eight loads of one path leave a single 128-byte entry.
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(cache.byteCount(), 128u);
}
