/*
 * Tests RangeMaskSpec, the luminance and colour window of a range mask. Reading fails only when
 * the value is not an object. Each field falls back to its own default (0, 1, 0.25, 0.2, false)
 * without any loss being counted, and values outside 0 to 1, or a low above the high, are kept.
 * The optional colour target is clamped per channel, with a missing channel at 0.5, or left absent
 * when it is not an object. The tests also fix which specs count as neutral and check that equal
 * specs hash alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Recipe/RangeMaskSpec.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;
} // namespace

TEST(RangeMaskSpec, EachFieldFallsBackOnItsOwnWithoutCounting) {
    struct Case {
        const char* json;
        double low, high, smoothness, tolerance;
        bool enabled;
    };
    for (const Case& c : {
             Case{"{}", 0, 1, 0.25, 0.2, false},
             Case{R"({"luminanceLow": "dark", "smoothness": 0.1})", 0, 1, 0.1, 0.2, false},
             Case{R"({"luminanceLow": 0.8, "luminanceHigh": 0.2})", 0.8, 0.2, 0.25, 0.2, false},
             Case{R"({"luminanceHigh": null, "colorTolerance": true, "colorEnabled": 1})", 0, 1, 0.25, 0.2, false},
             Case{R"({"luminanceLow": -3, "luminanceHigh": 7, "colorEnabled": true, "colorTolerance": 0.4})", -3, 7,
                  0.25, 0.4, true},
         }) {
        auto s = RangeMaskSpec::fromJson(parse(c.json));
        ASSERT_TRUE(s) << c.json;
        EXPECT_EQ(s->luminanceLow, c.low) << c.json;
        EXPECT_EQ(s->luminanceHigh, c.high) << c.json;
        EXPECT_EQ(s->smoothness, c.smoothness) << c.json;
        EXPECT_EQ(s->colorTolerance, c.tolerance) << c.json;
        EXPECT_EQ(s->colorEnabled, c.enabled) << c.json;
        // None of these documents has a colorTarget key, so every one reads it as absent.
        EXPECT_FALSE(s->colorTarget) << c.json;
    }
    EXPECT_EQ(RangeMaskSpec::fromJson(parse("{}")).value(), RangeMaskSpec());
    EXPECT_FALSE(RangeMaskSpec::fromJson(parse("null")));
    EXPECT_FALSE(RangeMaskSpec::fromJson(parse("[]")));
}

TEST(RangeMaskSpec, ColourTargetIsClampedOrAbsent) {
    struct Case {
        const char* target;
        std::optional<NormColor> expected;
    };
    for (const Case& c : {
             // Trace: r 2 clamps to 1, g -1 clamps to 0 and the missing b becomes 0.5. The text
             // "red" and null also give 0.5, as a missing channel does.
             Case{R"({"r": 2, "g": -1})", NormColor(1, 0, 0.5)},
             Case{R"({"r": "red", "g": null, "b": 0.25})", NormColor(0.5, 0.5, 0.25)},
             Case{R"({})", NormColor(0.5, 0.5, 0.5)},
             Case{"null", std::nullopt},
             Case{"[0.1, 0.2, 0.3]", std::nullopt},
             Case{"\"#ff0000\"", std::nullopt},
         }) {
        // Colour is enabled in every document, so only the target varies between cases.
        Json v = parse(R"({"colorEnabled": true})");
        v["colorTarget"] = parse(c.target);
        auto s = RangeMaskSpec::fromJson(v);
        ASSERT_TRUE(s) << c.target;
        EXPECT_EQ(s->colorTarget, c.expected) << c.target;
    }
}

TEST(RangeMaskSpec, WritesTargetOnlyWhenPresent) {
    EXPECT_EQ(RangeMaskSpec().toJson(), parse(R"({"luminanceLow": 0, "luminanceHigh": 1, "smoothness": 0.25,
                                                  "colorEnabled": false, "colorTolerance": 0.2})"));
    // unsampledColor enables colour without a target, and the test sets the target afterwards.
    RangeMaskSpec s = RangeMaskSpec::unsampledColor();
    s.colorTarget = NormColor(0.2, 0.4, 0.6);
    EXPECT_EQ(s.toJson()["colorTarget"], parse(R"({"r": 0.2, "g": 0.4, "b": 0.6})"));
    EXPECT_EQ(RangeMaskSpec::fromJson(s.toJson()).value(), s);
    // The constructor stores a colour unclamped; only reading clamps.
    EXPECT_EQ(NormColor(1.5, -0.5, 0).r, 1.5);
}

TEST(RangeMaskSpec, Neutrality) {
    RangeMaskSpec sampled = RangeMaskSpec::unsampledColor();
    sampled.colorTarget = NormColor(1, 0, 0);
    RangeMaskSpec targetButDisabled;
    targetButDisabled.colorTarget = NormColor(1, 0, 0);
    RangeMaskSpec nanEdge;
    nanEdge.luminanceLow = std::numeric_limits<double>::quiet_NaN();
    RangeMaskSpec wide;
    wide.luminanceLow = -1;
    wide.luminanceHigh = 2;
    wide.smoothness = 0;
    RangeMaskSpec lowHigh;
    lowHigh.luminanceHigh = 0.99;
    struct Case {
        const char* name;
        RangeMaskSpec spec;
        bool neutral;
    };
    // Neutral holds for the default, for colour enabled without a target, for a target while
    // colour is disabled, and for a window wider than 0 to 1 with smoothness 0. It does not hold
    // for the highlights window, for a sampled target, for a high edge of 0.99 or for a NaN low
    // edge.
    for (const Case& c :
         {Case{"default", RangeMaskSpec(), true}, Case{"unsampledColor", RangeMaskSpec::unsampledColor(), true},
          Case{"highlightsWindow", RangeMaskSpec::highlightsWindow(), false}, Case{"sampled", sampled, false},
          Case{"target but disabled", targetButDisabled, true}, Case{"NaN edge", nanEdge, false},
          Case{"wide", wide, true}, Case{"high below 1", lowHigh, false}}) {
        EXPECT_EQ(c.spec.isNeutral(), c.neutral) << c.name;
    }
    EXPECT_EQ(RangeMaskSpec::highlightsWindow().luminanceLow, 0.5);
    EXPECT_TRUE(RangeMaskSpec::unsampledColor().colorEnabled);
}

TEST(RangeMaskSpec, EqualSpecsHashAlike) {
    RangeMaskSpec a;
    a.luminanceLow = 0.0;
    RangeMaskSpec b;
    b.luminanceLow = -0.0;
    EXPECT_EQ(a, b);
    // 0.0 and -0.0 compare equal, so they must hash alike.
    EXPECT_EQ(std::hash<RangeMaskSpec>{}(a), std::hash<RangeMaskSpec>{}(b));
    RangeMaskSpec withTarget = a;
    withTarget.colorTarget = NormColor(0.5, 0.5, 0.5);
    EXPECT_NE(a, withTarget);
    // Adding a target must change the hash here, so the target takes part in hashing.
    EXPECT_NE(std::hash<RangeMaskSpec>{}(a), std::hash<RangeMaskSpec>{}(withTarget));
    EXPECT_EQ(std::hash<NormColor>{}(NormColor(0, 0.1, 0.2)), std::hash<NormColor>{}(NormColor(-0.0, 0.1, 0.2)));
}
