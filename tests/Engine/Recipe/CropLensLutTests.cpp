/*
 * Tests for the crop, lens-correction and LUT reference types. They check defaults and neutrality,
 * lenient JSON reading that repairs or defaults damaged members without clamping them, failure
 * only on non-object input or a missing path, and exact round trips and comparisons.
 */
#include <gtest/gtest.h>

#include "Engine/Recipe/CropSpec.h"
#include "Engine/Recipe/LUTRef.h"
#include "Engine/Recipe/LensCorrections.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;
} // namespace

TEST(CropSpec, DefaultsAreNeutral) {
    CropSpec crop;
    EXPECT_EQ(crop.rect, NormRect::full());
    EXPECT_EQ(crop.straightenDegrees, 0);
    EXPECT_FALSE(crop.aspect);
    EXPECT_TRUE(crop.orientation.isIdentity());
    EXPECT_TRUE(crop.isNeutral());

    auto read = CropSpec::fromJson(parse("{}"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, CropSpec());
    EXPECT_TRUE(read->isNeutral());
}

// Aspect alone never makes a crop non-neutral. Orientation (4, false) counts as neutral, so
// quarter turns wrap modulo 4.
TEST(CropSpec, NeutralityLooksAtRectAngleAndOrientationButNotAspect) {
    CropSpec crop;
    crop.aspect = 1.5;
    EXPECT_TRUE(crop.isNeutral());
    crop = CropSpec();
    crop.rect.w = 0.999;
    EXPECT_FALSE(crop.isNeutral());
    crop = CropSpec();
    crop.straightenDegrees = -0.5;
    EXPECT_FALSE(crop.isNeutral());
    crop = CropSpec();
    crop.orientation = ImageOrientation(0, true);
    EXPECT_FALSE(crop.isNeutral());
    crop.orientation = ImageOrientation(4, false);
    EXPECT_TRUE(crop.isNeutral());
}

TEST(CropSpec, RepairsDamageSilently) {
    // A rect missing its `h` key falls back to the full rect as a whole, and a string angle
    // becomes 0.
    auto read = CropSpec::fromJson(parse(R"({"rect": {"x": 0.1, "y": 0.1, "w": 0.5}, "straightenDegrees": "3"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rect, NormRect::full());
    EXPECT_EQ(read->straightenDegrees, 0);
    EXPECT_TRUE(read->isNeutral());

    read = CropSpec::fromJson(
        parse(R"({"rect": [0, 0, 1, 1], "straightenDegrees": true, "orientation": 3, "aspect": "wide"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, CropSpec());

    // Well-typed values are kept as they are, even a negative height and a rect running past the
    // edge.
    read = CropSpec::fromJson(parse(R"({"rect": {"x": 0.9, "y": 0.9, "w": 0.5, "h": -1}, "straightenDegrees": 12.5})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rect, NormRect(0.9, 0.9, 0.5, -1)); // unclamped
    EXPECT_EQ(read->straightenDegrees, 12.5);
}

TEST(CropSpec, ReadsAspect) {
    auto none = CropSpec::fromJson(parse(R"({"aspect": null})"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->aspect);
    auto set = CropSpec::fromJson(parse(R"({"aspect": 1.5})"));
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->aspect);
    EXPECT_EQ(*set->aspect, 1.5);
    EXPECT_TRUE(set->isNeutral());
    // An integer aspect is accepted and read as the double 1.0.
    auto integral = CropSpec::fromJson(parse(R"({"aspect": 1})"));
    ASSERT_TRUE(integral);
    EXPECT_EQ(integral->aspect, 1.0);
}

TEST(CropSpec, ReadsOrientationLeniently) {
    struct Case {
        const char* json;
        int turns;
        bool mirrored;
    };
    // Quarter turns wrap into 0..3, so 6 gives 2 and −1 gives 3. The non-integer 1.5 gives 0, and
    // a non-boolean mirrored flag gives false. An orientation that is not an object gives the
    // identity.
    for (const Case& c :
         {Case{R"({"orientation": {"quarterTurns": 6, "mirrored": "yes"}})", 2, false},
          Case{R"({"orientation": {"quarterTurns": -1}})", 3, false},
          Case{R"({"orientation": {"quarterTurns": 1.5, "mirrored": true}})", 0, true},
          Case{R"({"orientation": null})", 0, false}, Case{R"({"orientation": [1, true]})", 0, false}}) {
        auto read = CropSpec::fromJson(parse(c.json));
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(read->orientation.quarterTurns(), c.turns) << c.json;
        EXPECT_EQ(read->orientation.mirrored(), c.mirrored) << c.json;
    }
}

TEST(CropSpec, FailsOnlyWhenNotAnObject) {
    // Only a non-object input fails; damage inside an object never does.
    for (const char* text : {"null", "[]", "\"crop\"", "1"}) EXPECT_FALSE(CropSpec::fromJson(parse(text))) << text;
}

TEST(CropSpec, WritesAspectOnlyWhenSetAndRoundTrips) {
    CropSpec crop;
    EXPECT_EQ(crop.toJson(), parse(R"({"rect": {"x": 0, "y": 0, "w": 1, "h": 1}, "straightenDegrees": 0,
                                       "orientation": {"quarterTurns": 0, "mirrored": false}})"));
    // An unset aspect writes no key at all, not a null.
    EXPECT_FALSE(crop.toJson().contains("aspect"));

    crop.rect = NormRect(0.1, 0.2, 0.6, 0.5);
    crop.straightenDegrees = -3.25;
    crop.aspect = 0.5625;
    crop.orientation = ImageOrientation(3, true);
    Json j = crop.toJson();
    EXPECT_EQ(j["aspect"], 0.5625);
    auto back = CropSpec::fromJson(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, crop);
}

// An unset aspect and a set one compare unequal.
TEST(CropSpec, EqualityComparesAspectPresence) {
    CropSpec a, b;
    EXPECT_EQ(a, b);
    b.aspect = 1.0;
    EXPECT_NE(a, b);
    a.aspect = 1.0;
    EXPECT_EQ(a, b);
    a.orientation = a.orientation.rotatedRight();
    EXPECT_NE(a, b);
}

TEST(LensCorrections, ReadsEachKeyIndependently) {
    // Each key is read on its own. A wrongly typed value becomes 0 without affecting the other
    // keys, and numbers are kept unclamped, for example −5 and 1e6.
    auto read = LensCorrections::fromJson(parse(R"({"distortion": 0.3, "defringeGreen": "x"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->distortion, 0.3);
    EXPECT_EQ(read->defringeGreen, 0);
    EXPECT_EQ(read->caRedCyan, 0);
    EXPECT_FALSE(read->isNeutral());

    auto empty = LensCorrections::fromJson(parse("{}"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isNeutral());
    EXPECT_EQ(*empty, LensCorrections());

    auto unclamped = LensCorrections::fromJson(parse(
        R"({"distortion": -5, "caRedCyan": 1e6, "caBlueYellow": null, "vignetteCorrection": true, "defringePurple": 2, "defringeGreen": [1]})"));
    ASSERT_TRUE(unclamped);
    EXPECT_EQ(unclamped->distortion, -5);
    EXPECT_EQ(unclamped->caRedCyan, 1e6);
    EXPECT_EQ(unclamped->caBlueYellow, 0);
    EXPECT_EQ(unclamped->vignetteCorrection, 0);
    EXPECT_EQ(unclamped->defringePurple, 2);
    EXPECT_EQ(unclamped->defringeGreen, 0);

    EXPECT_FALSE(LensCorrections::fromJson(parse("null")));
    EXPECT_FALSE(LensCorrections::fromJson(parse("[0.3]")));
}

TEST(LensCorrections, WritesAllSixKeysAndRoundTrips) {
    LensCorrections lens;
    lens.distortion = 0.1;
    lens.caRedCyan = -0.2;
    lens.caBlueYellow = 0.3;
    lens.vignetteCorrection = 0.4;
    lens.defringePurple = 0.5;
    lens.defringeGreen = 0.6;
    Json j = lens.toJson();
    EXPECT_EQ(j, parse(R"({"distortion": 0.1, "caRedCyan": -0.2, "caBlueYellow": 0.3, "vignetteCorrection": 0.4,
                           "defringePurple": 0.5, "defringeGreen": 0.6})"));
    auto back = LensCorrections::fromJson(j);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, lens);
    // All six keys are written even when every value is zero.
    EXPECT_EQ(LensCorrections().toJson().size(), 6u);
    // Every single field makes the corrections non-neutral.
    for (double LensCorrections::*f :
         {&LensCorrections::distortion, &LensCorrections::caRedCyan, &LensCorrections::caBlueYellow,
          &LensCorrections::vignetteCorrection, &LensCorrections::defringePurple, &LensCorrections::defringeGreen}) {
        LensCorrections one;
        one.*f = 0.01;
        EXPECT_FALSE(one.isNeutral());
        EXPECT_NE(one, LensCorrections());
    }
}

TEST(LUTRef, ClampsAmountOnlyWhenReading) {
    struct Case {
        const char* json;
        double amount;
    };
    // On reading, the amount is clamped to [0, 1], and a missing, null or non-number amount gives
    // 1. The constructor keeps 2 as given.
    for (const Case& c : {Case{R"({"path": "/luts/a.cube"})", 1}, Case{R"({"path": "/luts/a.cube", "amount": 1.7})", 1},
                          Case{R"({"path": "/luts/a.cube", "amount": -0.2})", 0},
                          Case{R"({"path": "/luts/a.cube", "amount": 0.35})", 0.35},
                          Case{R"({"path": "/luts/a.cube", "amount": "half"})", 1},
                          Case{R"({"path": "/luts/a.cube", "amount": null})", 1}}) {
        auto read = LUTRef::fromJson(parse(c.json));
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(read->path, "/luts/a.cube");
        EXPECT_EQ(read->amount, c.amount) << c.json;
    }
    EXPECT_EQ(LUTRef("/x.cube", 2).amount, 2);
    EXPECT_EQ(LUTRef("/x.cube").amount, 1);
}

TEST(LUTRef, NeedsAPathText) {
    // The path must be a JSON string. Any other type, a missing path or a non-object input fails,
    // but an empty string is accepted.
    for (const char* text :
         {R"({"amount": 0.5})", R"({"path": null})", R"({"path": 7})", "null", R"("/a.cube")", "[]"}) {
        EXPECT_FALSE(LUTRef::fromJson(parse(text))) << text;
    }
    auto empty = LUTRef::fromJson(parse(R"({"path": ""})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->path, "");
}

TEST(LUTRef, WritesAndComparesExactly) {
    // The path holds raw UTF-8 bytes, which must round trip byte for byte. Comparison is
    // case-sensitive on the path and exact on the amount.
    LUTRef lut("/Users/x/Looks/Fil\xC3\xA9.cube", 0.25);
    EXPECT_EQ(lut.toJson(), parse("{\"path\": \"/Users/x/Looks/Fil\xC3\xA9.cube\", \"amount\": 0.25}"));
    auto back = LUTRef::fromJson(lut.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, lut);
    EXPECT_NE(LUTRef("/a.cube", 1), LUTRef("/A.cube", 1));
    EXPECT_NE(LUTRef("/a.cube", 1), LUTRef("/a.cube", 0.5));
}
