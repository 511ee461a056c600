/*
 * Checks JSON reading and writing for spot edits, upscale specs and deblur specs. Readers take
 * defaults for absent keys. A SpotEdit is dropped when a present mode, target, source or radius
 * has the wrong type or an unknown raw value. A bad id is replaced instead, and unreadable point
 * coordinates are counted in the spot's decodeLossCount. The upscale and deblur readers fall back
 * to defaults for bad fields and fail only on non-object input. The round-trip tests show that
 * toJson leaves out the loss counter while equality still compares it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Engine/Recipe/DeblurSpec.h"
#include "Engine/Recipe/LossyDecodedArray.h"
#include "Engine/Recipe/SpotEdit.h"
#include "Engine/Recipe/UpscaleSpec.h"
#include "Platform/Foundation/Uuid.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;
// Used both as the expected result of parsing the lower-case id and as a constructor argument.
const char* kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
} // namespace

TEST(SpotMode, RawValuesAreExact) {
    EXPECT_EQ(rawValue(SpotMode::clone), "clone");
    EXPECT_EQ(rawValue(SpotMode::heal), "heal");
    EXPECT_EQ(spotModeFromRawValue("heal"), SpotMode::heal);
    // Raw-value lookups are case-sensitive and reject the empty string by returning an empty
    // result.
    EXPECT_FALSE(spotModeFromRawValue("Heal"));
    EXPECT_FALSE(spotModeFromRawValue(""));
    EXPECT_EQ(upscaleMethodFromRawValue("ai"), UpscaleMethod::ai);
    EXPECT_FALSE(upscaleMethodFromRawValue("AI"));
    EXPECT_EQ(deblurMethodFromRawValue("deblurLite"), DeblurMethod::deblurLite);
    EXPECT_EQ(deblurMethodFromRawValue("off"), DeblurMethod::off);
    EXPECT_FALSE(deblurMethodFromRawValue("deblurlite"));
}

// Two reads of {} must yield different ids, so a missing id gets a freshly generated one, as the
// default constructor does. canonicalUuidString returning the same string shows that id is already
// canonical.
TEST(SpotEdit, EmptyObjectGivesDefaultsWithAFreshId) {
    auto a = SpotEdit::fromJson(parse("{}"));
    auto b = SpotEdit::fromJson(parse("{}"));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->target, NormPoint(0.5, 0.5));
    EXPECT_EQ(a->source, NormPoint(0.5, 0.5));
    EXPECT_EQ(a->radius, 0.04);
    EXPECT_EQ(a->mode, SpotMode::heal);
    EXPECT_EQ(a->decodeLossCount, 0);
    EXPECT_EQ(canonicalUuidString(a->id), a->id);
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(SpotEdit().id, SpotEdit().id);
}

TEST(SpotEdit, ReadsAWholeSpot) {
    // The unknown key "extra" is ignored rather than failing the read.
    auto spot =
        SpotEdit::fromJson(parse(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "target": {"x": 0.2, "y": 0.3},
                                            "radius": 0.7, "source": {"x": 0.25, "y": 0.35}, "mode": "clone", "extra": 1})"));
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->id, kId); // canonical upper-case form
    EXPECT_EQ(spot->target, NormPoint(0.2, 0.3));
    EXPECT_EQ(spot->radius, 0.7); // not clamped
    EXPECT_EQ(spot->source, NormPoint(0.25, 0.35));
    EXPECT_EQ(spot->mode, SpotMode::clone);
    EXPECT_EQ(spot->decodeLossCount, 0);
}

// Unlike a bad mode or radius, a malformed, null or numeric id neither drops the spot nor counts
// as a loss: the counter stays 0 and a new canonical id is generated.
TEST(SpotEdit, BadIdIsReplacedSilently) {
    for (const char* text :
         {R"({"id": "not-a-uuid", "radius": 0.1, "mode": "clone"})", R"({"id": null, "radius": 0.1, "mode": "clone"})",
          R"({"id": 42, "radius": 0.1, "mode": "clone"})"}) {
        auto spot = SpotEdit::fromJson(parse(text));
        ASSERT_TRUE(spot) << text;
        EXPECT_EQ(spot->radius, 0.1);
        EXPECT_EQ(spot->mode, SpotMode::clone);
        EXPECT_EQ(spot->decodeLossCount, 0);
        EXPECT_TRUE(canonicalUuidString(spot->id)) << text;
        EXPECT_NE(spot->id, "not-a-uuid");
    }
}

// Unreadable coordinates become 0 and are counted. The counts move into the spot's own counter (1
// from target.x plus 1 from source.y gives 2), leaving each point's counter at 0.
TEST(SpotEdit, PointLossesMoveIntoTheSpotCounter) {
    auto spot = SpotEdit::fromJson(parse(R"({"target": {"x": "a", "y": 0.4}, "source": {"x": 0.6, "y": null}})"));
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->target.x, 0);
    EXPECT_EQ(spot->target.y, 0.4);
    EXPECT_EQ(spot->source.x, 0.6);
    EXPECT_EQ(spot->source.y, 0);
    EXPECT_EQ(spot->decodeLossCount, 2);
    EXPECT_EQ(spot->target.decodeLossCount, 0);
    EXPECT_EQ(spot->source.decodeLossCount, 0);

    spot->clearDecodeLossMetadata();
    EXPECT_EQ(spot->decodeLossCount, 0);
}

// Each input here makes fromJson return nothing: mode with the wrong case, null or a number; a
// null target; a source given as an array; radius as a string, null or bool; and any non-object
// top level.
TEST(SpotEdit, FailuresThatDropTheSpot) {
    for (const char* text : {R"({"mode": "Heal"})", R"({"mode": null})", R"({"mode": 1})", R"({"target": null})",
                             R"({"source": [0.5, 0.5]})", R"({"radius": "0.1"})", R"({"radius": null})",
                             R"({"radius": true})", "null", "[]", "\"spot\""}) {
        EXPECT_FALSE(SpotEdit::fromJson(parse(text))) << text;
    }
}

TEST(SpotEdit, NonFiniteRadiusBecomesTheDefault) {
    // The parser refuses 1e999; a built tree can still carry an infinity.
    auto spot = SpotEdit::fromJson(Json{{"radius", std::numeric_limits<double>::infinity()}});
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->radius, 0.04);
    // Only a non-finite radius is replaced, so a negative radius passes through unchanged.
    auto negative = SpotEdit::fromJson(parse(R"({"radius": -0.3})"));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->radius, -0.3);
}

// Of the four elements, {"mode": "Heal"} and 17 are discarded, which gives discardedCount 2. The
// spot with an unreadable target.x is kept with one loss counted.
TEST(SpotEdit, ListDropsBadSpotsAndCountsThem) {
    auto list = LossyDecodedArray<SpotEdit>::read(
        parse(R"([{"mode": "clone"}, {"mode": "Heal"}, {"target": {"x": "a"}}, 17])"), SpotEdit::fromJson);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->discardedCount, 2);
    auto kept = list->presentElements();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].mode, SpotMode::clone);
    EXPECT_EQ(kept[1].decodeLossCount, 1);
}

TEST(SpotEdit, WritesEveryKeyButTheCounterAndRoundTrips) {
    SpotEdit spot(kId, NormPoint(0.1, 0.2), 0.05, NormPoint(0.3, 0.4), SpotMode::clone);
    EXPECT_EQ(spot.decodeLossCount, 0);
    // Because toJson omits the counter, the decoded copy differs from spot until spot is cleared.
    spot.decodeLossCount = 4;
    Json j = spot.toJson();
    EXPECT_EQ(j, parse(R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "target": {"x": 0.1, "y": 0.2}, "radius": 0.05,
                           "source": {"x": 0.3, "y": 0.4}, "mode": "clone"})"));
    auto back = SpotEdit::fromJson(j);
    ASSERT_TRUE(back);
    EXPECT_NE(*back, spot); // the counter takes part in equality
    spot.clearDecodeLossMetadata();
    EXPECT_EQ(*back, spot);
}

TEST(SpotEdit, EqualityIncludesPointCounters) {
    SpotEdit a(kId, NormPoint(0.1, 0.2), 0.05, NormPoint(0.3, 0.4), SpotMode::heal);
    SpotEdit b = a;
    EXPECT_EQ(a, b);
    // A point's own counter also takes part in spot equality.
    b.target.decodeLossCount = 1;
    EXPECT_NE(a, b);
    b = a;
    b.clearDecodeLossMetadata();
    EXPECT_EQ(a, b);
    b.source.decodeLossCount = 1;
    b.clearDecodeLossMetadata(); // leaves the points' counters alone
    EXPECT_EQ(b.source.decodeLossCount, 1);
    b = a;
    // The ids differ only in their last hex digit, yet they compare unequal.
    b.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E50";
    EXPECT_NE(a, b);
}

TEST(UpscaleSpec, ReadsAndTestsEnabled) {
    struct Case {
        const char* json;
        double factor;
        UpscaleMethod method;
        bool enabled;
    };
    // In these cases isEnabled is true only when factor exceeds 1 (2 and 16, not 1 or 0.5), and
    // isNeutral is always its negation. A string factor or an unknown method falls back to 1 and
    // fast without failing the read.
    for (const Case& c : {Case{R"({"factor": 2})", 2, UpscaleMethod::fast, true},
                          Case{R"({"factor": 1})", 1, UpscaleMethod::fast, false},
                          Case{R"({"factor": 0.5})", 0.5, UpscaleMethod::fast, false},
                          Case{R"({"factor": 16, "method": "ai"})", 16, UpscaleMethod::ai, true},
                          Case{R"({"method": "ai"})", 1, UpscaleMethod::ai, false},
                          Case{R"({"factor": "2", "method": "AI"})", 1, UpscaleMethod::fast, false},
                          Case{R"({"factor": null, "method": null})", 1, UpscaleMethod::fast, false},
                          Case{"{}", 1, UpscaleMethod::fast, false}}) {
        auto read = UpscaleSpec::fromJson(parse(c.json));
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(read->factor, c.factor) << c.json;
        EXPECT_EQ(read->method, c.method) << c.json;
        EXPECT_EQ(read->isEnabled(), c.enabled) << c.json;
        EXPECT_EQ(read->isNeutral(), !c.enabled) << c.json;
    }
    // An infinite factor in a built tree is read as the default 1. Set directly, infinity is not
    // enabled and NaN counts as neutral.
    auto infinite = UpscaleSpec::fromJson(Json{{"factor", std::numeric_limits<double>::infinity()}});
    ASSERT_TRUE(infinite);
    EXPECT_EQ(infinite->factor, 1);
    EXPECT_FALSE(UpscaleSpec::fromJson(parse("null")));
    EXPECT_FALSE(UpscaleSpec::fromJson(parse("2")));
    UpscaleSpec inf;
    inf.factor = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(inf.isEnabled());
    inf.factor = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(inf.isNeutral());
}

TEST(UpscaleSpec, WritesAndRoundTrips) {
    UpscaleSpec spec;
    // The default spec writes factor 1.0 and method "fast".
    EXPECT_EQ(spec.toJson(), parse(R"({"factor": 1.0, "method": "fast"})"));
    spec.factor = 2.5;
    spec.method = UpscaleMethod::ai;
    auto back = UpscaleSpec::fromJson(spec.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, spec);
    EXPECT_NE(*back, UpscaleSpec());
}

TEST(DeblurSpec, ReadsAndTestsEnabled) {
    struct Case {
        const char* json;
        double strength;
        DeblurMethod method;
        bool enabled;
    };
    // In these cases a positive strength enables the spec whatever the method, so "off" with 0.5
    // still counts as enabled. The unknown "sharpen" falls back to deblurLite, and a boolean
    // strength falls back to 0.
    for (const Case& c : {Case{"{}", 0, DeblurMethod::deblurLite, false},
                          Case{R"({"strength": 0.3, "method": "sharpen"})", 0.3, DeblurMethod::deblurLite, true},
                          Case{R"({"strength": 0.5, "method": "off"})", 0.5, DeblurMethod::off, true},
                          Case{R"({"strength": -1})", -1, DeblurMethod::deblurLite, false},
                          Case{R"({"strength": 0, "method": "ai"})", 0, DeblurMethod::ai, false},
                          Case{R"({"strength": true})", 0, DeblurMethod::deblurLite, false}}) {
        auto read = DeblurSpec::fromJson(parse(c.json));
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(read->strength, c.strength) << c.json;
        EXPECT_EQ(read->method, c.method) << c.json;
        EXPECT_EQ(read->isEnabled(), c.enabled) << c.json;
        EXPECT_EQ(read->isNeutral(), !c.enabled) << c.json;
    }
    // An infinite strength in a built tree is read as 0, while one set directly is treated as
    // neutral.
    auto infinite = DeblurSpec::fromJson(Json{{"strength", std::numeric_limits<double>::infinity()}});
    ASSERT_TRUE(infinite);
    EXPECT_EQ(infinite->strength, 0);
    EXPECT_TRUE(infinite->isNeutral());
    EXPECT_FALSE(DeblurSpec::fromJson(parse("[]")));
    DeblurSpec spec;
    spec.strength = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(spec.isNeutral());
}

TEST(DeblurSpec, WritesAndRoundTrips) {
    EXPECT_EQ(DeblurSpec().toJson(), parse(R"({"strength": 0, "method": "deblurLite"})"));
    DeblurSpec spec;
    spec.strength = 0.7;
    spec.method = DeblurMethod::off;
    auto back = DeblurSpec::fromJson(spec.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, spec);
}
