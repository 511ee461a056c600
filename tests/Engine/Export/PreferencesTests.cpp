/*
 * Checks how export settings are read from and written to a preferences store. Each case starts
 * from a fresh in-memory store, writes raw values under the compression, resize or watermark keys,
 * and compares the resolved spec. Values of the wrong type, out of range or unknown are expected
 * to clamp or fall back per field instead of failing. The persist checks then write a spec and
 * read it back, expecting the same spec and compact storage.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Engine/Export/ExportPreferences.h"
#include "TestSupport/Numbers.h"

using namespace vesk;

namespace {
using vesk::test::kNaN;
// Infinity joins the shared NaN so sanitizedQuality can be fed the non-finite values the store
// itself will not accept.
constexpr double kInf = std::numeric_limits<double>::infinity();
} // namespace

// With no keys at all, compression resolves to quality 0.92 with no byte limit, and the watermark
// to its off spec.
TEST(ExportPreferences, AnEmptyStoreResolvesToTheDefaults) {
    auto prefs = Preferences::inMemory();
    EXPECT_EQ(ExportCompressionPreferences::resolved(*prefs), ExportCompressionSpec(0.92, std::nullopt));
    EXPECT_EQ(ExportResizePreferences::resolved(*prefs), ExportResizeSpec::defaults());
    EXPECT_EQ(ExportWatermarkPreferences::resolved(*prefs), WatermarkSpec::off());
}

TEST(ExportPreferences, StoredCompressionIsSanitisedOnReading) {
    // Traced expectations: -0.5 clamps to 0.0 and a limit of 0 means no limit; 1.7 clamps to 1.0
    // and -100 is dropped; true reads as 1.0 and 1500.9 truncates to 1500. Text naming a
    // non-finite number falls back to 0.92, but text that is no number reads as 0.
    struct Case {
        PreferenceValue quality;
        std::optional<PreferenceValue> limit;
        double expectedQuality;
        std::optional<std::int64_t> expectedLimit;
    };
    // The store refuses non-finite doubles, so they are stored as text a hand-edited
    // file may hold.
    const Case cases[] = {
        {std::string("nan"), std::nullopt, 0.92, std::nullopt},
        {std::string("inf"), std::nullopt, 0.92, std::nullopt},
        {-0.5, std::int64_t{0}, 0.0, std::nullopt},
        {1.7, std::int64_t{-100}, 1.0, std::nullopt},
        {0.05, std::int64_t{250000}, 0.05, 250000},
        {std::string("high"), std::string("lots"), 0.0, std::nullopt}, // not numbers: 0
        {true, 1500.9, 1.0, 1500},
    };
    for (const Case& c : cases) {
        // A fresh store per case keeps an earlier case's limit key from showing up in a case that
        // writes none.
        auto prefs = Preferences::inMemory();
        ASSERT_TRUE(prefs->set(ExportCompressionPreferences::qualityKey, c.quality));
        if (c.limit) {
            ASSERT_TRUE(prefs->set(ExportCompressionPreferences::maxBytesKey, *c.limit));
        }
        const ExportCompressionSpec spec = ExportCompressionPreferences::resolved(*prefs);
        EXPECT_DOUBLE_EQ(spec.quality, c.expectedQuality);
        EXPECT_EQ(spec.maxBytes, c.expectedLimit);
    }
    // The non-finite doubles go straight to sanitizedQuality, skipping the store, and must also
    // give 0.92.
    for (double q : {kNaN, kInf, -kInf}) EXPECT_EQ(ExportCompressionPreferences::sanitizedQuality(q), 0.92);
}

// Persisting clamps 1.7 to 1.0 before writing. A NaN quality is written as 0.92, and a limit of 0
// deletes the key instead of storing zero.
TEST(ExportPreferences, PersistingCompressionSanitisesAndRemovesAMissingLimit) {
    auto prefs = Preferences::inMemory();
    ExportCompressionSpec spec;
    spec.quality = 1.7;
    spec.maxBytes = 5000;
    ExportCompressionPreferences::persist(spec, *prefs);
    EXPECT_EQ(prefs->doubleValue(ExportCompressionPreferences::qualityKey, -1), 1.0);
    EXPECT_EQ(prefs->intValue(ExportCompressionPreferences::maxBytesKey, -1), 5000);
    spec.quality = kNaN;
    spec.maxBytes = 0;
    ExportCompressionPreferences::persist(spec, *prefs);
    EXPECT_EQ(prefs->doubleValue(ExportCompressionPreferences::qualityKey, -1), 0.92);
    // contains() tells a removed key apart from a stored 0, which the intValue default could hide.
    EXPECT_FALSE(prefs->contains(ExportCompressionPreferences::maxBytesKey));
    const ExportCompressionSpec kept(0.37, 123456);
    ExportCompressionPreferences::persist(kept, *prefs);
    EXPECT_EQ(ExportCompressionPreferences::resolved(*prefs), kept);
}

// Each key falls back on its own: 'PX2048' and 'Standard' do not match the case-sensitive raw
// values, the integer 2048 is not read as text, and a bad long edge still leaves 'light' in
// effect.
TEST(ExportPreferences, ResizeKeysResolveIndependentlyAndExactly) {
    struct Case {
        std::optional<PreferenceValue> longEdge, sharpen;
        ExportResizeSpec expected;
    };
    const Case cases[] = {
        {std::string("PX2048"), std::string("light"), {ExportLongEdge::original, ExportScreenSharpen::light}},
        {std::string("px4096"), std::string("Standard"), {ExportLongEdge::px4096, ExportScreenSharpen::off}},
        {std::int64_t{2048}, std::string("standard"), {ExportLongEdge::original, ExportScreenSharpen::standard}},
        {std::string("wide"), std::nullopt, {ExportLongEdge::original, ExportScreenSharpen::off}},
    };
    for (const Case& c : cases) {
        auto prefs = Preferences::inMemory();
        if (c.longEdge) {
            ASSERT_TRUE(prefs->set(ExportResizePreferences::longEdgeKey, *c.longEdge));
        }
        if (c.sharpen) {
            ASSERT_TRUE(prefs->set(ExportResizePreferences::sharpenKey, *c.sharpen));
        }
        EXPECT_EQ(ExportResizePreferences::resolved(*prefs), c.expected);
    }
    auto prefs = Preferences::inMemory();
    // The defaults are stored as their raw strings, 'original' and 'off'.
    ExportResizePreferences::persist(ExportResizeSpec::defaults(), *prefs);
    EXPECT_EQ(prefs->stringValue(ExportResizePreferences::longEdgeKey, ""), "original");
    EXPECT_EQ(prefs->stringValue(ExportResizePreferences::sharpenKey, ""), "off");
    const ExportResizeSpec spec{ExportLongEdge::px2048, ExportScreenSharpen::standard};
    ExportResizePreferences::persist(spec, *prefs);
    EXPECT_EQ(ExportResizePreferences::resolved(*prefs), spec);
}

// The watermark is stored as one data value holding JSON. An array, text that does not parse, or
// the same JSON stored as a string all give the off spec. An unknown position and a non-boolean
// useExifCopyright fall back field by field, and opacity 3 is kept as stored.
TEST(ExportPreferences, TheWatermarkReadsTolerantlyAndRoundTrips) {
    struct Case {
        std::optional<PreferenceValue> stored;
        WatermarkSpec expected;
    };
    WatermarkSpec enabledOnly = WatermarkSpec::off();
    enabledOnly.enabled = true;
    WatermarkSpec bright = WatermarkSpec::off();
    bright.opacity = 3;
    bright.text = "Ada";
    const Case cases[] = {
        {PreferenceData{"[1, 2]"}, WatermarkSpec::off()},
        {PreferenceData{"not json"}, WatermarkSpec::off()},
        {std::string(R"({"enabled":true})"), WatermarkSpec::off()}, // a string, not data
        {PreferenceData{R"({"enabled":true,"position":"middle"})"}, enabledOnly},
        {PreferenceData{R"({"opacity":3,"text":"Ada","useExifCopyright":"yes"})"}, bright},
    };
    for (const Case& c : cases) {
        auto prefs = Preferences::inMemory();
        if (c.stored) {
            ASSERT_TRUE(prefs->set(ExportWatermarkPreferences::storageKey, *c.stored));
        }
        EXPECT_EQ(ExportWatermarkPreferences::resolved(*prefs), c.expected);
    }
    // Being enabled alone does not make the resolved spec effective.
    EXPECT_FALSE(enabledOnly.isEffective(std::nullopt));

    auto prefs = Preferences::inMemory();
    const WatermarkSpec spec = WatermarkSpec::make(true, "© Ada \"Lovelace\"", 0.6, WatermarkPosition::topCenter, true);
    ExportWatermarkPreferences::persist(spec, *prefs);
    EXPECT_EQ(ExportWatermarkPreferences::resolved(*prefs), spec);
    const auto stored = prefs->dataValue(ExportWatermarkPreferences::storageKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find('\n'), std::string::npos); // compact
}
