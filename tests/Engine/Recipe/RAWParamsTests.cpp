/*
 * Tests RAWParams, the raw decoding settings of a recipe. The reader fails only when the value is
 * not an object. Otherwise each key is taken on its own, and the key keeps its default when its
 * value has the wrong type or is not finite. The writer leaves out the two optional neutral keys
 * while they are unset, and equality tells an unset optional from a set zero.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Engine/Recipe/RAWParams.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;
} // namespace

TEST(RAWParams, Defaults) {
    RAWParams p;
    EXPECT_EQ(p.exposureEV, 0);
    EXPECT_EQ(p.boost, 1.0);
    EXPECT_FALSE(p.neutralTemperature);
    EXPECT_FALSE(p.neutralTint);
    EXPECT_EQ(p.luminanceNR, 0);
    EXPECT_EQ(p.colorNR, 0);
    EXPECT_EQ(p.sharpness, 0);
    EXPECT_TRUE(p.lensCorrectionAuto);
}

TEST(RAWParams, DamagedKeysFallBackSilently) {
    // Every damaged value here falls back: text for a number, true for exposureEV, the text
    // "5000", the number 1 for a Boolean, and an array or object for a number. Each case must
    // equal the defaults exactly.
    for (const char* text :
         {"{}", R"({"boost": "high", "sharpness": null})",
          R"({"exposureEV": true, "neutralTemperature": "5000", "neutralTint": null, "lensCorrectionAuto": 1})",
          R"({"luminanceNR": [0.5], "colorNR": {}, "unknown": 3})"}) {
        auto p = RAWParams::fromJson(parse(text));
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(*p, RAWParams()) << text;
    }
    // Non-finite numbers can only be put into a Json built in code. They fall back like a wrong
    // type, so neutralTemperature stays unset.
    auto infinite = RAWParams::fromJson(Json{{"boost", std::numeric_limits<double>::infinity()},
                                             {"neutralTemperature", -std::numeric_limits<double>::infinity()}});
    ASSERT_TRUE(infinite);
    EXPECT_EQ(*infinite, RAWParams());
}

TEST(RAWParams, ReadsEveryKey) {
    auto p =
        RAWParams::fromJson(parse(R"({"exposureEV": 1.5, "boost": 0.5, "neutralTemperature": 5200, "neutralTint": -12,
                                           "luminanceNR": 0.25, "colorNR": 0.75, "sharpness": 1, "lensCorrectionAuto": false})"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->exposureEV, 1.5);
    EXPECT_EQ(p->boost, 0.5);
    EXPECT_EQ(p->neutralTemperature, 5200.0);
    EXPECT_EQ(p->neutralTint, -12.0);
    EXPECT_EQ(p->luminanceNR, 0.25);
    EXPECT_EQ(p->colorNR, 0.75);
    EXPECT_EQ(p->sharpness, 1);
    EXPECT_FALSE(p->lensCorrectionAuto);
}

TEST(RAWParams, FailsOnlyWhenNotAnObject) {
    for (const char* text : {"null", "[]", "1", "\"raw\"", "true"})
        EXPECT_FALSE(RAWParams::fromJson(parse(text))) << text;
}

TEST(RAWParams, WritesNeutralKeysOnlyWhenSet) {
    Json fresh = RAWParams().toJson();
    // boost is written as 1.0 and the neutral keys are absent, so an unset optional is not written
    // as 0.
    EXPECT_EQ(fresh, parse(R"({"exposureEV": 0, "boost": 1.0, "luminanceNR": 0, "colorNR": 0, "sharpness": 0,
                               "lensCorrectionAuto": true})"));
    EXPECT_FALSE(fresh.contains("neutralTemperature"));
    EXPECT_FALSE(fresh.contains("neutralTint"));

    RAWParams p;
    p.exposureEV = -0.7;
    p.neutralTemperature = 4800;
    p.neutralTint = 3;
    p.lensCorrectionAuto = false;
    Json j = p.toJson();
    // Set optionals are written as plain numbers, and the round trip, including lensCorrectionAuto
    // false, gives an equal value.
    EXPECT_EQ(j["neutralTemperature"], 4800.0);
    EXPECT_EQ(j["neutralTint"], 3.0);
    auto back = RAWParams::fromJson(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

TEST(RAWParams, EqualityDistinguishesAbsentFromPresent) {
    RAWParams a, b;
    EXPECT_EQ(a, b);
    // A neutral tint set to 0 differs from an unset one.
    b.neutralTint = 0;
    EXPECT_NE(a, b);
    a.neutralTint = 0;
    EXPECT_EQ(a, b);
    a.luminanceNR = 0.1;
    EXPECT_NE(a, b);
    RAWParams nan;
    nan.boost = std::numeric_limits<double>::quiet_NaN();
    // A NaN boost makes the value unequal even to itself, because the doubles compare with ==.
    EXPECT_NE(nan, nan);
}
