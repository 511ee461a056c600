#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Foundation/FloatStorage.h"

using namespace vesk;

TEST(FloatStorage, FaultPiecesCoverTheRangeExactlyInOrder) {
    // Ranges inside one page, across huge-page boundaries and over several huge pages:
    // the pieces follow one another without a gap or an overlap from the first byte to
    // the last, none is empty, and none spans more than four huge pages.
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    struct Case {
        std::uintptr_t at;
        std::size_t bytes;
    };
    for (const Case c : {Case{0, 12}, Case{4095, 2}, Case{kHuge - 100, 200}, Case{3 * kHuge + 17, 19 * kHuge + 5},
                         Case{kHuge, 8 * kHuge}}) {
        SCOPED_TRACE(testing::Message() << c.at << " + " << c.bytes);
        // Addresses only: nothing is faulted in here.
        void* begin = reinterpret_cast<void*>((std::uintptr_t(1) << 40) + c.at);
        const std::vector<memory::MemoryPiece> pieces = memory::faultPieces(begin, c.bytes);
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().begin, reinterpret_cast<std::uintptr_t>(begin));
        EXPECT_EQ(pieces.back().end, reinterpret_cast<std::uintptr_t>(begin) + c.bytes);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_LT(pieces[i].begin, pieces[i].end);
            EXPECT_LE(pieces[i].end - pieces[i].begin, 4 * kHuge);
            if (i > 0) {
                EXPECT_EQ(pieces[i].begin, pieces[i - 1].end);
            }
        }
    }
    EXPECT_TRUE(memory::faultPieces(nullptr, 0).empty());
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

TEST(FloatStorage, MappedFloatsFromTwoMebibytesLieOnWholeHugePages) {
    // Below 2 MiB a mapping of its own size; from there on whole 2 MiB pages from a
    // 2 MiB boundary, all of it zero and writable to its last float.
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    struct Case {
        std::size_t floats, bytes;
        bool aligned;
    };
    for (const Case c : {Case{1000, 4000, false}, Case{kHuge / 4, kHuge, true}, Case{1536000, 3 * kHuge, true},
                         Case{5 * kHuge / 4 + 1, 6 * kHuge, true}}) {
        SCOPED_TRACE(c.floats);
        memory::MappedFloats m = memory::mapFloats(c.floats);
        ASSERT_NE(m.get(), nullptr);
        EXPECT_EQ(m.get_deleter().bytes, c.bytes);
        if (c.aligned) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.get()) % kHuge, 0u);
        }
        EXPECT_TRUE(std::all_of(m.get(), m.get() + c.bytes / sizeof(float), [](float v) { return v == 0.0f; }));
        m.get()[c.bytes / sizeof(float) - 1] = 1.0f;
    }
}

TEST(FloatStorage, RoomOnHugePagesStartsOnA2MiBBoundaryAtAnySize) {
    // Small, just under the size mapped anyway, and above it; from empty and from a
    // vector holding values, which go.
    for (const std::size_t count :
         {std::size_t(1000), memory::kMappedFrom / sizeof(float) - 1, memory::kMappedFrom / sizeof(float) + 3}) {
        SCOPED_TRACE(count);
        memory::FloatVector v(5, 2.0f);
        memory::reserveOnHugePages(v, count);
        EXPECT_TRUE(v.empty());
        EXPECT_GE(v.capacity(), count);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::size_t(2) << 20), 0u);
        v.resize(count);
        v.back() = 1.0f;
        EXPECT_EQ(v.data()[count - 1], 1.0f);
    }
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
