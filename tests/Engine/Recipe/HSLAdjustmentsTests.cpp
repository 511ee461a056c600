/*
 * Tests HSLAdjustments, eight hue bands plus a monochrome amount, where each band enum's raw value
 * is its index into bands. Decoding pads a short list with neutral bands, cuts a long one while
 * counting each extra, counts a non-list once, and keeps an unreadable band neutral in its own
 * slot. Field failures inside a band are moved up to the adjustments' counter. Monochrome is
 * written only when nonzero. Equality includes counters, while hashing leaves out band counters
 * and treats -0.0 like 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "Engine/Recipe/HSLAdjustments.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;

// Decodes text expecting success, returning defaults on failure so the later checks still run.
HSLAdjustments decodeHSL(const char* text) {
    auto read = HSLAdjustments::fromJson(parse(text));
    EXPECT_TRUE(read) << text;
    return read ? *read : HSLAdjustments();
}

// Builds a band with the given hue and fixed saturation 0.5 and luminance -0.5, so lists can be
// told apart by hue.
Json band(double hue) { return Json{{"hue", hue}, {"saturation", 0.5}, {"luminance", -0.5}}; }
} // namespace

// For each band it checks the position in allBands, the raw value and its round trip, the centre
// hue in degrees, and the label. Raw values -1 and 8 give no band.
TEST(HSLAdjustments, BandTableInHueCircleOrder) {
    using B = HSLAdjustments::Band;
    struct Row {
        B band;
        int raw;
        double center;
        const char* label;
    };
    const Row rows[] = {{B::red, 0, 0, "Red"},         {B::orange, 1, 30, "Orange"},   {B::yellow, 2, 60, "Yellow"},
                        {B::green, 3, 120, "Green"},   {B::aqua, 4, 180, "Aqua"},      {B::blue, 5, 240, "Blue"},
                        {B::purple, 6, 270, "Purple"}, {B::magenta, 7, 300, "Magenta"}};
    for (std::size_t i = 0; i < 8; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(HSLAdjustments::allBands[i], r.band);
        EXPECT_EQ(HSLAdjustments::rawValue(r.band), r.raw);
        EXPECT_EQ(HSLAdjustments::bandFromRawValue(r.raw), r.band);
        EXPECT_EQ(HSLAdjustments::centerHueDegrees(r.band), r.center);
        EXPECT_EQ(HSLAdjustments::label(r.band), r.label);
    }
    EXPECT_FALSE(HSLAdjustments::bandFromRawValue(-1));
    EXPECT_FALSE(HSLAdjustments::bandFromRawValue(8));
}

TEST(HSLAdjustments, DefaultHasEightNeutralBands) {
    HSLAdjustments a;
    EXPECT_EQ(a.bands.size(), 8u);
    EXPECT_TRUE(a.isNeutral());
    EXPECT_EQ(a.decodeLossCount, 0);
}

TEST(HSLAdjustments, SubscriptAddressesTheBandAtItsRawValue) {
    HSLAdjustments a;
    a[HSLAdjustments::Band::aqua] = HSLBand(1, 2, 3);
    EXPECT_EQ(a.bands[4], HSLBand(1, 2, 3));
    EXPECT_FALSE(a.bandsAreNeutral());
    EXPECT_EQ(std::as_const(a)[HSLAdjustments::Band::aqua].luminance, 3);
}

TEST(HSLAdjustments, EmptyObjectDecodesNeutral) {
    HSLAdjustments a = decodeHSL("{}");
    EXPECT_EQ(a, HSLAdjustments());
    EXPECT_TRUE(a.isNeutral());
    EXPECT_FALSE(HSLAdjustments::fromJson(parse("[]")));
    EXPECT_FALSE(HSLAdjustments::fromJson(parse("null")));
    EXPECT_FALSE(HSLAdjustments::fromJson(parse("3")));
}

// Three bands fill slots 0 to 2 with no loss, and the rest stay neutral. Ten bands keep the first
// eight (the last hue is 8) and count the two dropped.
TEST(HSLAdjustments, PadsAndCutsTheBandList) {
    Json three{{"bands", Json::array({band(1), band(2), band(3)})}};
    auto a = HSLAdjustments::fromJson(three);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->bands.size(), 8u);
    EXPECT_EQ(a->bands[2], HSLBand(3, 0.5, -0.5));
    for (std::size_t i = 3; i < 8; ++i) EXPECT_TRUE(a->bands[i].isNeutral()) << i;
    EXPECT_EQ(a->decodeLossCount, 0);

    Json ten{{"bands", Json::array()}};
    for (int i = 0; i < 10; ++i) ten["bands"].push_back(band(i + 1));
    auto b = HSLAdjustments::fromJson(ten);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->bands.size(), 8u);
    EXPECT_EQ(b->bands[7].hue, 8);
    EXPECT_EQ(b->decodeLossCount, 2);
}

// A number, string, null or object in place of the list counts exactly 1 and leaves all eight
// bands neutral.
TEST(HSLAdjustments, BandsThatAreNotAListCountOnce) {
    for (const char* text : {R"({"bands": 4})", R"({"bands": "red"})", R"({"bands": null})", R"({"bands": {}})"}) {
        HSLAdjustments a = decodeHSL(text);
        EXPECT_EQ(a.bands.size(), 8u) << text;
        EXPECT_TRUE(a.bandsAreNeutral()) << text;
        EXPECT_EQ(a.decodeLossCount, 1) << text;
    }
}

// The bad element counts 1 and its slot stays neutral, so the later bands are not shifted down.
TEST(HSLAdjustments, UnreadableBandStaysNeutralAtItsOwnPosition) {
    HSLAdjustments a = decodeHSL(R"({"bands": [{"hue": 1}, "x", {"hue": 3}, {"hue": 4}]})");
    EXPECT_EQ(a.bands[0].hue, 1);
    EXPECT_TRUE(a.bands[1].isNeutral());
    EXPECT_EQ(a.bands[2].hue, 3);
    EXPECT_EQ(a.bands[3].hue, 4);
    EXPECT_EQ(a.decodeLossCount, 1);
}

// A string hue, a boolean hue and a null luminance each count 1, 3 in all, while a missing field
// takes 0 without counting. A lone HSLBand read keeps its own counter: a bad hue plus infinite
// saturation give 2.
TEST(HSLAdjustments, BandFieldsCountOnlyWhenPresentAndBad) {
    HSLAdjustments a = decodeHSL(R"({"bands": [{"hue": "a", "saturation": 0.2}, {"hue": true, "luminance": null}]})");
    EXPECT_EQ(a.bands[0], HSLBand(0, 0.2, 0));
    EXPECT_EQ(a.bands[0].decodeLossCount, 0); // the band's count moved to the adjustments
    EXPECT_EQ(a.decodeLossCount, 3);

    HSLAdjustments b = decodeHSL(R"({"bands": [{"hue": 0.5, "saturation": 0.2}]})");
    EXPECT_EQ(b.bands[0], HSLBand(0.5, 0.2, 0));
    EXPECT_EQ(b.decodeLossCount, 0);

    Json nonFinite{{"hue", "a"}, {"saturation", std::numeric_limits<double>::infinity()}, {"luminance", 0.25}};
    auto single = HSLBand::fromJson(nonFinite);
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, [] {
        HSLBand b(0, 0, 0.25);
        b.decodeLossCount = 2;
        return b;
    }());
    EXPECT_FALSE(HSLBand::fromJson(parse("[1, 2, 3]")));
}

// Monochrome is left out at 0 and at -0.0 and written at 0.4. A string counts 1, false reads as 0,
// and 1.5 stays as it is.
TEST(HSLAdjustments, MonochromeIsWrittenOnlyWhenNotZero) {
    HSLAdjustments a;
    EXPECT_FALSE(a.toJson().contains("monochrome"));
    a.monochrome = -0.0;
    EXPECT_FALSE(a.toJson().contains("monochrome"));
    a.monochrome = 0.4;
    Json written = a.toJson();
    EXPECT_EQ(written["monochrome"], 0.4);
    ASSERT_EQ(written["bands"].size(), 8u);
    EXPECT_EQ(written["bands"][0], parse(R"({"hue": 0, "saturation": 0, "luminance": 0})"));
    EXPECT_EQ(decodeHSL(written.dump().c_str()), a);

    EXPECT_EQ(decodeHSL(R"({"monochrome": "x"})").decodeLossCount, 1);
    EXPECT_EQ(decodeHSL(R"({"monochrome": false})").monochrome, 0);
    EXPECT_EQ(decodeHSL(R"({"monochrome": 1.5})").monochrome, 1.5); // not clamped
}

// The counter of 5 is not written, so the decoded copy differs until the original's counter is
// cleared.
TEST(HSLAdjustments, RoundTripKeepsEveryBand) {
    HSLAdjustments a;
    for (std::size_t i = 0; i < 8; ++i) a.bands[i] = HSLBand(i * 0.1, -0.2 * i, 3.0 - i);
    a.decodeLossCount = 5; // never written
    Json written = a.toJson();
    EXPECT_FALSE(written.contains("decodeLossCount"));
    HSLAdjustments back = decodeHSL(written.dump().c_str());
    EXPECT_EQ(back.bands, a.bands);
    EXPECT_NE(back, a);
    a.clearDecodeLossMetadata();
    EXPECT_EQ(back, a);
}

// bandsOnly drops monochrome. A value with only monochrome set is non-neutral, but its bandsOnly
// is neutral, and values differing only in monochrome give equal bandsOnly results and hashes.
TEST(HSLAdjustments, MonochromeAloneAndBandsOnly) {
    HSLAdjustments a;
    a.monochrome = 0.7;
    EXPECT_FALSE(a.isNeutral());
    EXPECT_TRUE(a.bandsAreNeutral());
    EXPECT_TRUE(a.bandsOnly().isNeutral());

    HSLAdjustments b = a;
    b.monochrome = 0.3;
    b.bands[2] = HSLBand(0.1, 0, 0);
    a.bands[2] = HSLBand(0.1, 0, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.bandsOnly(), b.bandsOnly());
    EXPECT_EQ(std::hash<HSLAdjustments>{}(a.bandsOnly()), std::hash<HSLAdjustments>{}(b.bandsOnly()));
}

// A band's counter changes equality but not the hash. A -0.0 in a band or in monochrome compares
// and hashes like 0, and a NaN monochrome makes a value unequal to itself.
TEST(HSLAdjustments, EqualityIncludesCountsAndHashingTreatsSignedZeroAlike) {
    HSLAdjustments a, b;
    b.decodeLossCount = 1;
    EXPECT_NE(a, b);
    b = a;
    b.bands[0].decodeLossCount = 1;
    EXPECT_NE(a, b);
    EXPECT_EQ(std::hash<HSLAdjustments>{}(a), std::hash<HSLAdjustments>{}(b)); // bands' counts not hashed
    HSLAdjustments c;
    c.bands[3].hue = -0.0;
    c.monochrome = -0.0;
    EXPECT_EQ(a, c);
    EXPECT_EQ(std::hash<HSLAdjustments>{}(a), std::hash<HSLAdjustments>{}(c));
    HSLAdjustments n;
    n.monochrome = std::nan("");
    EXPECT_NE(n, n);
}
