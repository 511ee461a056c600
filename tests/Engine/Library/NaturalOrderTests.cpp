#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Engine/Library/NaturalOrder.h"

using namespace vesk;

namespace {

struct OrderCase {
    std::string before;
    std::string after;
};

} // namespace

TEST(NaturalOrder, TableOfStrictlyOrderedPairs) {
    const std::vector<OrderCase> cases = {
        {"IMG_2.jpg", "IMG_10.jpg"},
        {"a1", "a01"},
        {"a01", "a001"},
        {"a1", "a001"},
        {"a01", "a2"},
        {"IMG", "IMG_1"},
        {"IMG_1.jpg", "img_1.jpg"},
        {"Ab", "aa"}, // case decides at the first differing position
        {std::string("x") + std::string(23, '9'), std::string("x1") + std::string(23, '0')},
        {std::string(40, '9'), "1" + std::string(40, '0')}, // no overflow
        {"a", "b"},
        {"A", "b"},
        {"a", "B"},
        {"", "a"},
        {"a", "a0"},
        {"file9z", "file10a"},
        {"x0", "x00"},
        {"x00", "x1"},
        {"2024-01-09", "2024-01-10"},
        {"/p/a/b.jpg", "/p/ab.jpg"},                // '/' sorts before letters
        {"cafz", "caf\xC3\xA9"},                    // é (U+00E9) sorts after z (U+007A)
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, // É before é: same lower case, upper first
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(naturalLess(c.before, c.after)) << "'" << c.before << "' < '" << c.after << "'";
        EXPECT_FALSE(naturalLess(c.after, c.before)) << "'" << c.after << "' !< '" << c.before << "'";
    }
    // Invalid UTF-8 bytes stand above every real character.
    EXPECT_TRUE(naturalLess("a\xC3\xA9", "a\xFF"));
    EXPECT_FALSE(naturalLess("a\xFF", "a\xC3\xA9"));
}

TEST(NaturalOrder, EqualStringsAreNotLess) {
    for (std::string s : {"", "a", "IMG_0001.ARW", "007", "caf\xC3\xA9", "\xFF\xFE"}) {
        EXPECT_FALSE(naturalLess(s, s)) << s;
    }
    EXPECT_TRUE(naturalLess("IMG_2", "IMG_10"));
}

TEST(NaturalOrder, MismatchInsideMultiByteCharactersAndDigitRuns) {
    // The shared prefix ends inside a character or a digit run; the walk must restart
    // at the character's or run's start.
    EXPECT_TRUE(naturalLess("x\xC3\xA9", "x\xC3\xA9z"));
    // A lone lead byte is not UTF-8 and sorts above é.
    EXPECT_TRUE(naturalLess("x\xC3\xA9", "x\xC3"));
    EXPECT_FALSE(naturalLess("x\xC3", "x\xC3\xA9"));
    EXPECT_TRUE(naturalLess("a19", "a123"));
    EXPECT_TRUE(naturalLess("a12b", "a123"));
    EXPECT_TRUE(naturalLess("img099", "img100"));
    EXPECT_TRUE(naturalLess("img0099", "img100"));
}

// The comparator must be a strict weak ordering for sorting; it is in fact a strict
// total order. Every string over a small alphabet up to length 3 is ranked by how many
// others sort below it: a relation is a strict total order exactly when the ranks are
// distinct and it agrees with them on every pair.
TEST(NaturalOrder, IsAStrictTotalOrderOnGeneratedStrings) {
    const std::vector<std::string> alphabet = {"0", "1", "9", "a", "A", "_", "\xC3\xA9", "\xC3\x89"};
    std::vector<std::string> all;
    for (const auto& x : alphabet) {
        all.push_back(x);
        for (const auto& y : alphabet) {
            all.push_back(x + y);
            for (const auto& z : alphabet) all.push_back(x + y + z);
        }
    }
    all.push_back("");
    all.push_back("\xFF");
    all.push_back("0\xFF");
    const std::size_t n = all.size();
    std::vector<std::size_t> rank(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (naturalLess(all[j], all[i])) ++rank[i];
        }
    }
    std::vector<std::size_t> sortedRanks = rank;
    std::sort(sortedRanks.begin(), sortedRanks.end());
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(sortedRanks[k], k) << "ranks are not distinct";
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(naturalLess(all[i], all[j]), rank[i] < rank[j]) << "'" << all[i] << "' vs '" << all[j] << "'";
        }
    }
}
