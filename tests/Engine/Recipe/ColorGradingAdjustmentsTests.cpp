/*
 * Tests for colour grading: three hue/saturation/luminance zones plus blending and balance. They
 * check JSON decoding that falls back per member, neutrality, full-key writing, zone subscripts,
 * and equality and hashing.
 */
#include <gtest/gtest.h>

#include <utility>

#include "Engine/Recipe/ColorGradingAdjustments.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;

// Records a failed decode against the input text, then returns the default so the rest of the test
// can keep running.
ColorGradingAdjustments decode(const char* text) {
    auto read = ColorGradingAdjustments::fromJson(parse(text));
    EXPECT_TRUE(read) << text;
    return read ? *read : ColorGradingAdjustments();
}
} // namespace

TEST(ColorGradingAdjustments, EmptyObjectDecodesTheNeutralDefault) {
    ColorGradingAdjustments g = decode("{}");
    EXPECT_EQ(g, ColorGradingAdjustments());
    // The neutral default has blending 0.5, balance 0 and zero in each zone. Input that is not an
    // object fails outright.
    EXPECT_EQ(g.blending, 0.5);
    EXPECT_EQ(g.balance, 0);
    EXPECT_EQ(g.shadows, ColorGradeZone());
    EXPECT_TRUE(g.isNeutral());
    EXPECT_FALSE(ColorGradingAdjustments::fromJson(parse("null")));
    EXPECT_FALSE(ColorGradingAdjustments::fromJson(parse("[0.5]")));
    EXPECT_FALSE(ColorGradeZone::fromJson(parse("5")));
}

// Neutrality requires zero saturation and luminance in each zone; hue, blending and balance do not
// count.
TEST(ColorGradingAdjustments, NeutralityIgnoresHueBlendingAndBalance) {
    ColorGradeZone zone(200, 0, 0);
    EXPECT_TRUE(zone.isNeutral());
    ColorGradingAdjustments g;
    g.shadows = g.midtones = g.highlights = zone;
    g.blending = 0.9;
    g.balance = -0.4;
    EXPECT_TRUE(g.isNeutral());
    g.midtones.luminance = 0.1;
    EXPECT_FALSE(g.isNeutral());
    EXPECT_FALSE(ColorGradeZone(0, 0.2, 0).isNeutral());
}

TEST(ColorGradingAdjustments, DamagedMembersTakeTheirDefaultsSilently) {
    // A wrongly typed member takes its default without failing the whole decode, and each zone key
    // falls back on its own.
    ColorGradingAdjustments g = decode(R"({"blending": "soft", "balance": "left"})");
    EXPECT_EQ(g.blending, 0.5);
    EXPECT_EQ(g.balance, 0);

    g = decode(R"({"blending": true, "balance": null, "midtones": {"hue": 40, "saturation": "x", "luminance": 0.3}})");
    EXPECT_EQ(g.blending, 0.5);
    EXPECT_EQ(g.balance, 0);
    EXPECT_EQ(g.midtones, ColorGradeZone(40, 0, 0.3));

    g = decode(R"({"shadows": 5, "midtones": {"hue": 10, "saturation": 0.5}, "highlights": {"luminance": -0.2}})");
    // A zone that is not an object becomes the default zone, and a missing zone key becomes 0.
    EXPECT_EQ(g.shadows, ColorGradeZone());
    EXPECT_EQ(g.midtones, ColorGradeZone(10, 0.5, 0));
    EXPECT_EQ(g.highlights, ColorGradeZone(0, 0, -0.2));

    g = decode(R"({"blending": 3, "balance": -7})"); // stored unclamped
    EXPECT_EQ(g.blending, 3);
    EXPECT_EQ(g.balance, -7);
}

// Every key is written, even at default values.
TEST(ColorGradingAdjustments, WritesEveryKeyAndReadsBack) {
    Json written = ColorGradingAdjustments().toJson();
    EXPECT_EQ(written, parse(R"({"shadows": {"hue": 0, "saturation": 0, "luminance": 0},
                                 "midtones": {"hue": 0, "saturation": 0, "luminance": 0},
                                 "highlights": {"hue": 0, "saturation": 0, "luminance": 0},
                                 "blending": 0.5, "balance": 0})"));

    ColorGradingAdjustments g;
    g.shadows = ColorGradeZone(220, 0.3, -0.1);
    g.midtones = ColorGradeZone(30, 0.1, 0);
    g.highlights = ColorGradeZone(50, 1.2, 0.4);
    g.blending = 0.25;
    g.balance = 0.6;
    auto back = ColorGradingAdjustments::fromJson(g.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, g);
}

TEST(ColorGradingAdjustments, SubscriptAndZoneRawValues) {
    using Z = ColorGradingAdjustments::Zone;
    ColorGradingAdjustments g;
    g[Z::shadows].hue = 1;
    g[Z::midtones].hue = 2;
    g[Z::highlights].hue = 3;
    EXPECT_EQ(g.shadows.hue, 1);
    EXPECT_EQ(g.midtones.hue, 2);
    EXPECT_EQ(std::as_const(g)[Z::highlights].hue, 3);
    // Zone raw values run from 0 to 2; anything outside that range, including negatives, gives no
    // zone.
    EXPECT_EQ(ColorGradingAdjustments::zoneFromRawValue(1), Z::midtones);
    EXPECT_FALSE(ColorGradingAdjustments::zoneFromRawValue(3));
    EXPECT_FALSE(ColorGradingAdjustments::zoneFromRawValue(-1));
}

// Balance takes part in both equality and hashing. −0.0 must compare equal to 0 and hash the same,
// or equal values would give different hash keys.
TEST(ColorGradingAdjustments, BalanceAloneMakesADifferentKey) {
    ColorGradingAdjustments a, b;
    b.balance = 0.2;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<ColorGradingAdjustments>{}(a), std::hash<ColorGradingAdjustments>{}(b));
    ColorGradingAdjustments c;
    c.balance = -0.0;
    EXPECT_EQ(a, c);
    EXPECT_EQ(std::hash<ColorGradingAdjustments>{}(a), std::hash<ColorGradingAdjustments>{}(c));
}
