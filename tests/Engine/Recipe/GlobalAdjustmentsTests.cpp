/*
 * Tests GlobalAdjustments through a table of member pointers to its 19 scalar sliders, so single
 * loops can set, read and compare every scalar. Decoding fails only for a non-object. Bad or
 * non-finite scalars fall back to defaults without counting, while a bad nested group takes
 * defaults and counts one. Counts from inside the groups are added to the outer counter, which
 * clearDecodeLossMetadata resets. Encoding writes 22 keys, never the counter, and values
 * round-trip unclamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Engine/Recipe/GlobalAdjustments.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;

// Reads a JSON value expecting success, reporting any failure with the dumped JSON. It returns
// defaults on failure so the later checks still run.
GlobalAdjustments decode(const Json& v) {
    auto read = GlobalAdjustments::fromJson(v);
    EXPECT_TRUE(read) << v.dump();
    return read ? *read : GlobalAdjustments();
}

// Pairs a JSON key with a pointer to a double member and its default, so a loop can reach any
// slider through a.*member.
struct Scalar {
    const char* key;
    double GlobalAdjustments::*member;
    double defaultValue;
};

// The 19 scalars in declaration order, with their defaults.
const std::vector<Scalar>& scalars() {
    // Built once, on first call, as a function-local static. sharpenRadius is the only nonzero
    // default, 1.7.
    static const std::vector<Scalar> table = {
        {"exposureEV", &GlobalAdjustments::exposureEV, 0},
        {"contrast", &GlobalAdjustments::contrast, 0},
        {"saturation", &GlobalAdjustments::saturation, 0},
        {"vibrance", &GlobalAdjustments::vibrance, 0},
        {"highlights", &GlobalAdjustments::highlights, 0},
        {"shadows", &GlobalAdjustments::shadows, 0},
        {"whites", &GlobalAdjustments::whites, 0},
        {"blacks", &GlobalAdjustments::blacks, 0},
        {"temperature", &GlobalAdjustments::temperature, 0},
        {"tint", &GlobalAdjustments::tint, 0},
        {"clarity", &GlobalAdjustments::clarity, 0},
        {"texture", &GlobalAdjustments::texture, 0},
        {"dehaze", &GlobalAdjustments::dehaze, 0},
        {"sharpness", &GlobalAdjustments::sharpness, 0},
        {"sharpenRadius", &GlobalAdjustments::sharpenRadius, 1.7},
        {"vignette", &GlobalAdjustments::vignette, 0},
        {"denoiseLuminance", &GlobalAdjustments::denoiseLuminance, 0},
        {"denoiseColor", &GlobalAdjustments::denoiseColor, 0},
        {"denoiseDetail", &GlobalAdjustments::denoiseDetail, 0},
    };
    return table;
}
} // namespace

TEST(GlobalAdjustments, FreshValueHoldsTheDefaultsAndIsNeutral) {
    GlobalAdjustments a;
    for (const Scalar& s : scalars()) EXPECT_EQ(a.*s.member, s.defaultValue) << s.key;
    EXPECT_EQ(a.hsl, HSLAdjustments());
    EXPECT_EQ(a.toneCurve, ToneCurveAdjustments());
    EXPECT_EQ(a.colorGrading, ColorGradingAdjustments());
    EXPECT_EQ(a.decodeLossCount, 0);
    EXPECT_TRUE(a.isNeutral());
}

// Moving a scalar to 0.25 breaks neutrality, and moving it back restores it, so neutrality is
// judged against each default (radius 1.7 is neutral, 2 is not). Nested changes and a nonzero
// decode counter also make the value non-neutral. Equality follows double comparison, so a NaN
// slider makes a value unequal to itself.
TEST(GlobalAdjustments, AnyScalarMakesItNonNeutralUntilSetBack) {
    for (const Scalar& s : scalars()) {
        GlobalAdjustments a;
        a.*s.member = 0.25;
        EXPECT_FALSE(a.isNeutral()) << s.key;
        a.*s.member = s.defaultValue;
        EXPECT_TRUE(a.isNeutral()) << s.key;
    }
    GlobalAdjustments radius;
    radius.sharpenRadius = 2;
    EXPECT_FALSE(radius.isNeutral());

    GlobalAdjustments nested;
    nested.hsl.monochrome = 0.5;
    EXPECT_FALSE(nested.isNeutral());
    nested = GlobalAdjustments();
    nested.colorGrading.blending = 0.7; // still a different value, so not neutral
    EXPECT_FALSE(nested.isNeutral());

    GlobalAdjustments counted;
    counted.decodeLossCount = 1;
    EXPECT_FALSE(counted.isNeutral());
    EXPECT_NE(counted, GlobalAdjustments());

    GlobalAdjustments nan;
    nan.vignette = std::nan("");
    EXPECT_NE(nan, nan);
}

TEST(GlobalAdjustments, EmptyObjectReadsAsDefaults) {
    GlobalAdjustments a = decode(parse("{}"));
    EXPECT_EQ(a, GlobalAdjustments());
    EXPECT_EQ(a.decodeLossCount, 0);
    EXPECT_TRUE(a.isNeutral());
}

// Null, array, number, string and boolean are each rejected as a whole.
TEST(GlobalAdjustments, OnlyANonObjectFails) {
    for (const char* text : {"null", "[]", "3", "\"global\"", "true"}) {
        EXPECT_FALSE(GlobalAdjustments::fromJson(parse(text))) << text;
    }
}

// Wrong-typed scalars and unknown keys keep the default without counting a loss, and sharpenRadius
// falls back to 1.7, not 0. An infinite contrast, built directly as Json, also reads as 0 while
// the tint beside it still reads 0.3.
TEST(GlobalAdjustments, BadScalarsFallBackSilently) {
    for (const char* text : {R"({"exposureEV": "1"})", R"({"exposureEV": null})", R"({"exposureEV": true})",
                             R"({"exposureEV": [1]})", R"({"exposureEV": {}})", R"({"unknown": 4})"}) {
        GlobalAdjustments a = decode(parse(text));
        EXPECT_EQ(a.exposureEV, 0) << text;
        EXPECT_EQ(a.decodeLossCount, 0) << text;
        EXPECT_TRUE(a.isNeutral()) << text;
    }
    for (const char* text :
         {R"({"sharpenRadius": "wide"})", R"({"sharpenRadius": null})", R"({"sharpenRadius": false})", "{}"}) {
        GlobalAdjustments a = decode(parse(text));
        EXPECT_EQ(a.sharpenRadius, 1.7) << text;
        EXPECT_EQ(a.decodeLossCount, 0) << text;
    }
    Json infinite{{"contrast", std::numeric_limits<double>::infinity()}, {"tint", 0.3}};
    GlobalAdjustments a = decode(infinite);
    EXPECT_EQ(a.contrast, 0);
    EXPECT_EQ(a.tint, 0.3);
    EXPECT_EQ(a.decodeLossCount, 0);
}

// Assigns 1 to 19 in table order and reads them back, so a key mapped to the wrong member shows up
// as a swapped value.
TEST(GlobalAdjustments, EveryScalarIsReadUnderItsOwnKey) {
    Json v = Json::object();
    double value = 1;
    for (const Scalar& s : scalars()) v[s.key] = value++;
    GlobalAdjustments a = decode(v);
    value = 1;
    for (const Scalar& s : scalars()) EXPECT_EQ(a.*s.member, value++) << s.key;
}

// The reader does not clamp: exposure 7, contrast -3 and radius 40 all survive toJson and back.
TEST(GlobalAdjustments, OutOfRangeScalarsSurviveUnclamped) {
    GlobalAdjustments a;
    a.exposureEV = 7;
    a.contrast = -3;
    a.sharpenRadius = 40;
    GlobalAdjustments back = decode(a.toJson());
    EXPECT_EQ(back.exposureEV, 7);
    EXPECT_EQ(back.contrast, -3);
    EXPECT_EQ(back.sharpenRadius, 40);
    EXPECT_EQ(back, a);
    EXPECT_EQ(decode(parse(R"({"exposureEV": 7, "saturation": -3})")).saturation, -3);
}

// A non-object hsl gives default bands and counts 1, and that count alone keeps the value
// non-neutral until clearDecodeLossMetadata resets it. After that it equals a decode of {}. A
// broken colorGrading keeps blending at 0.5 while other keys still read, and three broken groups
// count 3.
TEST(GlobalAdjustments, BadNestedGroupsTakeDefaultsAndCountOne) {
    for (const char* text : {R"({"hsl": 5})", R"({"hsl": null})", R"({"hsl": "mix"})"}) {
        GlobalAdjustments a = decode(parse(text));
        EXPECT_EQ(a.hsl, HSLAdjustments()) << text;
        EXPECT_EQ(a.decodeLossCount, 1) << text;
        EXPECT_FALSE(a.isNeutral()) << text;
        a.clearDecodeLossMetadata();
        EXPECT_TRUE(a.isNeutral()) << text;
        EXPECT_EQ(a, decode(parse("{}"))) << text;
    }

    GlobalAdjustments curve = decode(parse(R"({"toneCurve": []})"));
    EXPECT_EQ(curve.toneCurve, ToneCurveAdjustments());
    EXPECT_EQ(curve.decodeLossCount, 1);

    GlobalAdjustments grading = decode(parse(R"({"colorGrading": 12, "exposureEV": 0.5})"));
    EXPECT_EQ(grading.colorGrading.blending, 0.5);
    EXPECT_EQ(grading.colorGrading.balance, 0);
    EXPECT_TRUE(grading.colorGrading.isNeutral());
    EXPECT_EQ(grading.decodeLossCount, 1);
    EXPECT_EQ(grading.exposureEV, 0.5);

    GlobalAdjustments all = decode(parse(R"({"hsl": 1, "toneCurve": 2, "colorGrading": 3})"));
    EXPECT_EQ(all.decodeLossCount, 3);
}

// Nested counts are summed upward and also kept on each level. Two bad curve points give 2 on the
// channel, the curve and the global value. In hsl, the bad hue, the non-object band and the bad
// monochrome give 3.
TEST(GlobalAdjustments, NestedCountersAreAddedAndKept) {
    GlobalAdjustments a = decode(parse(R"({"toneCurve": {
        "master": {"points": [{"x": 0, "y": 0}, "bad", {"x": "a", "y": 0.5}, {"x": 1, "y": 1}]}}})"));
    EXPECT_EQ(a.toneCurve.decodeLossCount, 2);
    EXPECT_EQ(a.toneCurve.master.decodeLossCount, 2);
    EXPECT_EQ(a.decodeLossCount, 2);

    GlobalAdjustments b = decode(parse(R"({"hsl": {"bands": [{"hue": "x"}, 7], "monochrome": "y"}})"));
    EXPECT_EQ(b.hsl.decodeLossCount, 3);
    EXPECT_EQ(b.decodeLossCount, 3);

    // A damaged grading field is silent.
    GlobalAdjustments c = decode(parse(R"({"colorGrading": {"blending": "soft"}})"));
    EXPECT_EQ(c.decodeLossCount, 0);
}

// Here the three losses are bands not being a list, red points not being a list, and blue not
// being an object. Clearing zeroes the global, hsl, curve and every channel counter, making the
// value neutral again.
TEST(GlobalAdjustments, ClearDecodeLossMetadataReachesTheNestedCounters) {
    GlobalAdjustments a = decode(parse(R"({"hsl": {"bands": 1}, "toneCurve": {"red": {"points": 1}, "blue": 2}})"));
    EXPECT_EQ(a.decodeLossCount, 3);
    a.clearDecodeLossMetadata();
    EXPECT_EQ(a.decodeLossCount, 0);
    EXPECT_EQ(a.hsl.decodeLossCount, 0);
    EXPECT_EQ(a.toneCurve.decodeLossCount, 0);
    for (auto channel : ToneCurveAdjustments::allChannels) EXPECT_EQ(a.toneCurve[channel].decodeLossCount, 0);
    EXPECT_TRUE(a.isNeutral());

    // Counters of array elements are left alone.
    GlobalAdjustments b;
    b.hsl.bands[0].decodeLossCount = 1;
    b.toneCurve.master.points[0].decodeLossCount = 1;
    b.clearDecodeLossMetadata();
    EXPECT_EQ(b.hsl.bands[0].decodeLossCount, 1);
    EXPECT_EQ(b.toneCurve.master.points[0].decodeLossCount, 1);
}

// The 22 keys are the 19 scalars plus hsl, toneCurve and colorGrading. The counter of 4 is not
// written, so the value decodes back equal to defaults.
TEST(GlobalAdjustments, WritesAll22KeysAndNeverTheCounter) {
    GlobalAdjustments a;
    a.decodeLossCount = 4;
    Json written = a.toJson();
    ASSERT_TRUE(written.is_object());
    EXPECT_EQ(written.size(), 22u);
    for (const Scalar& s : scalars()) {
        ASSERT_TRUE(written.contains(s.key)) << s.key;
        EXPECT_TRUE(written[s.key].is_number()) << s.key;
        EXPECT_EQ(written[s.key].get<double>(), s.defaultValue) << s.key;
    }
    EXPECT_EQ(written["sharpenRadius"], 1.7);
    EXPECT_EQ(written["hsl"], HSLAdjustments().toJson());
    EXPECT_EQ(written["toneCurve"], ToneCurveAdjustments().toJson());
    EXPECT_EQ(written["colorGrading"], ColorGradingAdjustments().toJson());
    EXPECT_FALSE(written.contains("decodeLossCount"));

    // Going through compact text and parse checks that the written form survives real
    // serialization, not just the Json tree.
    auto text = json::encode(written, json::Style::compact);
    ASSERT_TRUE(text);
    GlobalAdjustments back = decode(*json::parse(*text));
    EXPECT_EQ(back, GlobalAdjustments());
}

// Gives the scalars distinct values from 0.1 to 1.0 in 0.05 steps and changes one item in each
// nested group. It then round-trips the value through pretty text.
TEST(GlobalAdjustments, RoundTripsAFullValue) {
    GlobalAdjustments a;
    double value = 0.05;
    for (const Scalar& s : scalars()) a.*s.member = (value += 0.05);
    a.hsl[HSLAdjustments::Band::blue] = HSLBand(0.3, -0.4, 0.1);
    a.hsl.monochrome = 0.6;
    a.toneCurve.master = ToneCurveChannel({CurvePoint(0, 0.05), CurvePoint(0.4, 0.5), CurvePoint(1, 0.97)});
    a.colorGrading.highlights = ColorGradeZone(45, 0.3, 0.1);
    a.colorGrading.balance = -0.25;
    auto text = json::encode(a.toJson(), json::Style::pretty);
    ASSERT_TRUE(text);
    EXPECT_EQ(decode(*json::parse(*text)), a);
}
