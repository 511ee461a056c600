/*
 * Tests Preferences both in memory and backed by a JSON file. The cases cover typed reads with
 * defaults, refusal of non-finite numbers, observers that hear only real changes, sorted and
 * base64 output, partial loading of damaged files, and what a failed write leaves in memory and on
 * disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Preferences/Preferences.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

TEST(PreferencesTest, ReadsAnswerTheDefaultForAbsentOrMistypedValues) {
    auto prefs = Preferences::inMemory();
    ASSERT_TRUE(prefs->set("flag", true));
    ASSERT_TRUE(prefs->set("count", std::int64_t{7}));
    ASSERT_TRUE(prefs->set("ratio", 0.92));
    ASSERT_TRUE(prefs->set("name", std::string("thirds")));
    // The blob holds a NUL and 0xFF, so data must round-trip as raw bytes rather than as a C
    // string.
    ASSERT_TRUE(prefs->set("blob", PreferenceData{std::string("\0\xff", 2)}));

    EXPECT_TRUE(prefs->boolValue("flag", false));
    EXPECT_EQ(prefs->intValue("count", 0), 7);
    EXPECT_DOUBLE_EQ(prefs->doubleValue("ratio", 0), 0.92);
    EXPECT_EQ(prefs->stringValue("name", ""), "thirds");
    EXPECT_EQ(prefs->dataValue("blob"), std::string("\0\xff", 2));

    // Every other reader of a key of another type answers its default.
    EXPECT_FALSE(prefs->boolValue("name", false));
    // A double is not narrowed, so the integer reader answers its default.
    EXPECT_EQ(prefs->intValue("ratio", -1), -1);
    EXPECT_EQ(prefs->stringValue("count", "dflt"), "dflt");
    EXPECT_FALSE(prefs->dataValue("name"));
    EXPECT_EQ(prefs->stringValue("blob", "dflt"), "dflt");
    EXPECT_EQ(prefs->intValue("missing", 3), 3);
    // The one widening: an integer reads as a double.
    EXPECT_DOUBLE_EQ(prefs->doubleValue("count", 0), 7.0);
}

TEST(PreferencesTest, RefusesNonFiniteNumbers) {
    auto prefs = Preferences::inMemory();
    // NaN and infinity have no JSON form, so set fails with jsonEncodeFailed and stores nothing.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto result = prefs->set("x", bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, ErrorCode::jsonEncodeFailed);
    }
    EXPECT_FALSE(prefs->contains("x"));
}

TEST(PreferencesTest, ObserversHearRealChangesOnly) {
    auto prefs = Preferences::inMemory();
    std::vector<std::string> heard;
    auto id = prefs->addObserver([&](const std::string& key) { heard.push_back(key); });
    ASSERT_TRUE(prefs->set("a", std::int64_t{1}));
    ASSERT_TRUE(prefs->set("a", std::int64_t{1})); // unchanged
    ASSERT_TRUE(prefs->set("a", 1.0));             // another type is a change
    ASSERT_TRUE(prefs->remove("a"));
    ASSERT_TRUE(prefs->remove("a")); // already absent
    prefs->removeObserver(id);
    ASSERT_TRUE(prefs->set("b", true));
    // Three notifications: the first set, the change to a double, and the first removal. The
    // unchanged set, the second removal and the set after removeObserver are all silent.
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a", "a"}));
}

TEST(PreferencesTest, FileRoundTripsEveryTypeWithSortedKeys) {
    test::TempDir dir;
    // The config/Vesk directories are not created by the test, so the file must still come out
    // below them.
    const auto file = dir / "config/Vesk/preferences.json";
    {
        auto prefs = Preferences::atFile(file);
        ASSERT_TRUE(prefs->set("z.string", std::string("x")));
        ASSERT_TRUE(prefs->set("a.double", 2.0));
        ASSERT_TRUE(prefs->set("m.int", std::int64_t{-4}));
        ASSERT_TRUE(prefs->set("b.bool", false));
        ASSERT_TRUE(prefs->set("c.data", PreferenceData{"bytes"}));
    }
    // The file is read only after prefs has gone out of scope.
    const std::string text = test::readFile(file);
    EXPECT_LT(text.find("a.double"), text.find("z.string"));
    // Data is saved as an object with a "data" field holding base64, and "bytes" encodes to
    // "Ynl0ZXM=".
    EXPECT_NE(text.find("\"data\": \"Ynl0ZXM=\""), std::string::npos);

    auto again = Preferences::atFile(file);
    EXPECT_DOUBLE_EQ(again->doubleValue("a.double", 0), 2.0);
    // 2.0 was saved as a double and loads back as one, so intValue gives its default of 9.
    EXPECT_EQ(again->intValue("a.double", 9), 9); // 2.0 stays a double
    EXPECT_EQ(again->intValue("m.int", 0), -4);
    EXPECT_EQ(again->stringValue("z.string", ""), "x");
    EXPECT_TRUE(again->contains("b.bool"));
    EXPECT_EQ(again->dataValue("c.data"), "bytes");
}

TEST(PreferencesTest, DamagedFilesLoadWhatTheyCan) {
    test::TempDir dir;
    struct Case {
        const char* text;
        std::size_t entries;
    };
    // Text that is not JSON, or JSON that is not an object, loads nothing. In the third case only
    // "ok" is kept; the list, null, nested object and invalid base64 data are dropped. In the
    // fourth case an integer too large for int64 is dropped while "s" still loads.
    const Case cases[] = {
        {"not json", 0},
        {"[1, 2]", 0},
        {R"({"ok": 1, "list": [1], "null": null, "obj": {"a": 1}, "badData": {"data": "###"}})", 1},
        {R"({"huge": 18446744073709551615, "s": "x"})", 1},
    };
    for (const auto& c : cases) {
        const auto file = dir.write("prefs.json", c.text);
        auto prefs = Preferences::atFile(file);
        std::size_t present = 0;
        for (const char* key : {"ok", "list", "null", "obj", "badData", "huge", "s"}) present += prefs->contains(key);
        EXPECT_EQ(present, c.entries) << c.text;
    }
}

TEST(PreferencesTest, AFailedWriteKeepsTheValueAndSaysSo) {
    test::TempDir dir;
    const auto file = dir / "prefs.json";
    auto prefs = Preferences::atFile(file);
    // Makes the next writes fail: set reports the error, yet memory keeps the value and no file is
    // created.
    prefs->injectWriteFailure(makeError(ErrorCode::fileWriteFailed, "disk full", 28));
    auto result = prefs->set("k", std::int64_t{1});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::fileWriteFailed);
    EXPECT_EQ(prefs->intValue("k", 0), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    prefs->injectWriteFailure(std::nullopt);
    ASSERT_TRUE(prefs->set("other", true));
    // Once the failure is cleared, a successful write saves all of memory, including k, which had
    // failed before.
    EXPECT_EQ(Preferences::atFile(file)->intValue("k", 0), 1);
}

// Asking again for the value memory already holds writes a file that an earlier failure
// left behind, for a set and for a removal alike; with the file up to date it writes nothing.
TEST(PreferencesTest, TheSameValueAgainWritesAFileLeftBehind) {
    test::TempDir dir;
    const auto file = dir / "prefs.json";
    auto prefs = Preferences::atFile(file);
    ASSERT_TRUE(prefs->set("gone", true));
    int heard = 0;
    prefs->addObserver([&heard](const std::string&) { ++heard; });
    prefs->injectWriteFailure(makeError(ErrorCode::fileWriteFailed, "disk full", 28));
    ASSERT_FALSE(prefs->set("k", std::int64_t{1}));
    ASSERT_FALSE(prefs->remove("gone"));
    // Both failed changes still altered memory, so the observer heard both of them.
    EXPECT_EQ(heard, 2);
    // Still failing: the unchanged value says so.
    EXPECT_FALSE(prefs->set("k", std::int64_t{1}));
    prefs->injectWriteFailure(std::nullopt);
    // Memory already holds this value, but the file is behind, so this set writes it, including
    // the removal of gone.
    ASSERT_TRUE(prefs->set("k", std::int64_t{1}));
    EXPECT_EQ(heard, 2); // nothing changed in memory
    auto reread = Preferences::atFile(file);
    EXPECT_EQ(reread->intValue("k", 0), 1);
    EXPECT_FALSE(reread->contains("gone"));

    // Up to date: an unchanged value, or a removal of nothing, writes nothing.
    prefs->injectWriteFailure(makeError(ErrorCode::fileWriteFailed, "disk full", 28));
    EXPECT_TRUE(prefs->set("k", std::int64_t{1}));
    EXPECT_TRUE(prefs->remove("never"));
}

} // namespace
} // namespace vesk
