/*
 * Tests the tone-curve model: clamped curve points, single channels and the four-channel set of
 * master, red, green and blue. Constructing a channel keeps its points as given, while normalising
 * sorts, clamps, merges close x values and pins the ends. Decoding normalises and tolerates bad
 * input, counting each lost or unreadable part in decodeLossCount. The channel counts are summed
 * into the set's total, which is never written out. Equality includes these counts, and the hash
 * treats signed zeros alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "Engine/Recipe/ToneCurveAdjustments.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;

// A failed decode fails the test, but the identity curve is returned so the caller's later checks
// can still run.
ToneCurveChannel decodeCurve(const char* text) {
    auto read = ToneCurveChannel::fromJson(parse(text));
    EXPECT_TRUE(read) << text;
    return read ? *read : ToneCurveChannel();
}

std::vector<CurvePoint> pts(std::initializer_list<std::pair<double, double>> xy) {
    std::vector<CurvePoint> out;
    for (auto [x, y] : xy) out.emplace_back(x, y);
    return out;
}
} // namespace

// clamp01 maps NaN to 0 and infinity to 1, so its result always lies in [0, 1].
TEST(CurvePoint, Clamp01) {
    EXPECT_EQ(CurvePoint::clamp01(-0.5), 0);
    EXPECT_EQ(CurvePoint::clamp01(2), 1);
    EXPECT_EQ(CurvePoint::clamp01(0.3), 0.3);
    EXPECT_EQ(CurvePoint::clamp01(std::nan("")), 0);
    EXPECT_EQ(CurvePoint::clamp01(std::numeric_limits<double>::infinity()), 1);
}

// A present field that is not a number counts as one loss and reads as 0; null counts too. A
// missing field reads as 0 and counts nothing. Out-of-range numbers are clamped without counting.
TEST(CurvePoint, ReadsClampedAndCountsBadFields) {
    struct Case {
        const char* json;
        double x, y;
        std::int64_t count;
    };
    for (const Case& c : {Case{R"({"x": -0.5, "y": 2})", 0, 1, 0}, Case{R"({"x": "a", "y": 0.4})", 0, 0.4, 1},
                          Case{R"({"y": 0.4})", 0, 0.4, 0}, Case{R"({"x": true, "y": null})", 0, 0, 2}}) {
        auto p = CurvePoint::fromJson(parse(c.json));
        ASSERT_TRUE(p) << c.json;
        EXPECT_EQ(p->x, c.x) << c.json;
        EXPECT_EQ(p->y, c.y) << c.json;
        EXPECT_EQ(p->decodeLossCount, c.count) << c.json;
    }
    // A point that is not an object cannot be read at all.
    EXPECT_FALSE(CurvePoint::fromJson(parse("[0.5, 0.5]")));
}

TEST(ToneCurveChannel, DefaultIsTheNeutralIdentity) {
    ToneCurveChannel c;
    // The identity curve is the two points (0, 0) and (1, 1).
    EXPECT_EQ(c.points, ToneCurveChannel::identityPoints());
    EXPECT_EQ(c.points, pts({{0, 0}, {1, 1}}));
    EXPECT_TRUE(c.isNeutral());
    EXPECT_FALSE(ToneCurveChannel(pts({{0, 0}, {0.5, 0.5}, {1, 1}})).isNeutral());
    EXPECT_FALSE(ToneCurveChannel(pts({{1, 1}, {0, 0}})).isNeutral()); // compared as stored
}

// Normalising clamps, stable-sorts by x and merges points closer than xEpsilon into the later one.
// It then falls back to the identity if fewer than two points remain, and sets the first x to 0
// and the last x to 1 while keeping their y values.
TEST(ToneCurveChannel, Normalises) {
    struct Case {
        std::vector<CurvePoint> in, out;
    };
    const Case cases[] = {
        {pts({{0.5, 0.8}}), pts({{0, 0}, {1, 1}})}, // fewer than 2 points
        {{}, pts({{0, 0}, {1, 1}})},
        {pts({{0.2, 0.1}, {0.8, 0.9}}), pts({{0, 0.1}, {1, 0.9}})},             // ends pinned
        {pts({{1, 1}, {0, 0}, {0.5, 0.7}}), pts({{0, 0}, {0.5, 0.7}, {1, 1}})}, // sorted
        {pts({{0, 0}, {0.5, 0.2}, {0.50005, 0.6}, {1, 1}}), pts({{0, 0}, {0.50005, 0.6}, {1, 1}})},
        {pts({{-0.5, 2}, {1, 0.5}}), pts({{0, 1}, {1, 0.5}})}, // clamped
        // A run wider than xEpsilon collapses into its final point.
        {pts({{0, 0}, {0.5, 0.1}, {0.50008, 0.2}, {0.50016, 0.3}, {1, 1}}), pts({{0, 0}, {0.50016, 0.3}, {1, 1}})},
        // Equal x keep their order under the stable sort; the later one wins.
        {pts({{0.5, 0.9}, {0, 0}, {0.5, 0.1}, {1, 1}}), pts({{0, 0}, {0.5, 0.1}, {1, 1}})},
        // Two points collapsing into one leave the identity.
        {pts({{0.3, 0.3}, {0.30001, 0.9}}), pts({{0, 0}, {1, 1}})},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ToneCurveChannel c(cases[i].in);
        EXPECT_EQ(c.normalized().points, cases[i].out) << "case " << i;
        // normalized() works on a copy, and normalize() changes the channel in place.
        EXPECT_EQ(c.points, cases[i].in) << "normalized() leaves the original alone, case " << i;
        c.normalize();
        EXPECT_EQ(c.points, cases[i].out) << "case " << i;
    }
}

TEST(ToneCurveChannel, NormalisingResetsPointCounts) {
    std::vector<CurvePoint> in = pts({{0, 0}, {1, 1}});
    in[1].decodeLossCount = 4;
    // A normalised point carries no decode loss count.
    EXPECT_EQ(ToneCurveChannel(in).normalized().points[1].decodeLossCount, 0);
}

TEST(ToneCurveChannel, UnnormalisedPointsAreKeptAndWrittenAsGiven) {
    ToneCurveChannel c(pts({{1, 1}, {0, 0}, {0.5, 0.7}}));
    EXPECT_EQ(c.points, pts({{1, 1}, {0, 0}, {0.5, 0.7}}));
    // Only x and y are written for each point, in stored order, with no loss counts.
    EXPECT_EQ(c.toJson(), parse(R"({"points": [{"x": 1, "y": 1}, {"x": 0, "y": 0}, {"x": 0.5, "y": 0.7}]})"));
}

// Unlike the constructor, decoding normalises. A points value that is not an array counts one loss
// and reads as empty, while a missing key is no loss.
TEST(ToneCurveChannel, DecodesTolerantly) {
    ToneCurveChannel c = decodeCurve(R"({"points": []})");
    EXPECT_TRUE(c.isNeutral());
    EXPECT_EQ(c.decodeLossCount, 0);

    c = decodeCurve(R"({"points": 3})");
    EXPECT_TRUE(c.isNeutral());
    EXPECT_EQ(c.decodeLossCount, 1);

    c = decodeCurve(R"({"points": null})");
    EXPECT_TRUE(c.isNeutral());
    EXPECT_EQ(c.decodeLossCount, 1);

    c = decodeCurve("{}");
    EXPECT_TRUE(c.isNeutral());
    EXPECT_EQ(c.decodeLossCount, 0);

    c = decodeCurve(R"({"points": [{"x": 0.5, "y": 0.8}]})");
    EXPECT_EQ(c.points, ToneCurveChannel::identityPoints());

    c = decodeCurve(R"({"points": [{"x": 1, "y": 1}, {"x": 0, "y": 0}, {"x": 0.5, "y": 0.7}]})");
    EXPECT_EQ(c.points, pts({{0, 0}, {0.5, 0.7}, {1, 1}}));

    c = decodeCurve(R"({"points": [{"x": 0, "y": 0}, "bad", {"x": 0.4, "y": 0.6}, {"x": 1, "y": 1}]})");
    EXPECT_EQ(c.points, pts({{0, 0}, {0.4, 0.6}, {1, 1}}));
    // The unreadable element is dropped and counted on the channel.
    EXPECT_EQ(c.decodeLossCount, 1);

    c = decodeCurve(R"({"points": [{"x": 0, "y": 0}, {"x": "a", "y": 0.6}, {"x": 1, "y": 1}]})");
    EXPECT_EQ(c.decodeLossCount, 1);
    // The bad x in the second point is added to the channel's count, and normalising then zeroes
    // the points' own counts.
    for (const CurvePoint& p : c.points) EXPECT_EQ(p.decodeLossCount, 0);

    // Only an object decodes as a channel.
    EXPECT_FALSE(ToneCurveChannel::fromJson(parse("[]")));
    EXPECT_FALSE(ToneCurveChannel::fromJson(parse("null")));
}

// Missing channels decode as identity curves with no loss.
TEST(ToneCurveAdjustments, EmptyObjectDecodesFourIdentityCurves) {
    auto t = ToneCurveAdjustments::fromJson(parse("{}"));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, ToneCurveAdjustments());
    EXPECT_TRUE(t->isNeutral());
    EXPECT_EQ(t->decodeLossCount, 0);
    EXPECT_FALSE(ToneCurveAdjustments::fromJson(parse("7")));
}

TEST(ToneCurveAdjustments, CountsFailedChannelsAndAddsChannelCounts) {
    auto t = ToneCurveAdjustments::fromJson(parse(R"({
        "master": {"points": [{"x": 0, "y": 0}, 17, {"x": 0.5, "y": 0.3}, {"x": 1, "y": 1}]},
        "red": "curve",
        "green": null,
        "blue": {"points": [{"x": 0, "y": 0.1}, {"x": 1, "y": 0.9}]}})"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->master.points, pts({{0, 0}, {0.5, 0.3}, {1, 1}}));
    EXPECT_EQ(t->master.decodeLossCount, 1);
    EXPECT_TRUE(t->red.isNeutral());
    EXPECT_TRUE(t->green.isNeutral());
    EXPECT_EQ(t->blue.points, pts({{0, 0.1}, {1, 0.9}}));
    // Three losses in total: 1 from master's dropped 17, 1 for red's string and 1 for green's
    // null. The last two are channels that are not objects and fall back to the identity; blue
    // adds 0.
    EXPECT_EQ(t->decodeLossCount, 3);

    ToneCurveAdjustments cleared = *t;
    cleared.clearDecodeLossMetadata();
    EXPECT_EQ(cleared.decodeLossCount, 0);
    EXPECT_EQ(cleared.master.decodeLossCount, 0);
    // Equality includes the loss counts, so clearing them makes the value differ from the decoded
    // one.
    EXPECT_NE(cleared, *t);
}

TEST(ToneCurveAdjustments, WritesAllFourChannelsAndRoundTrips) {
    ToneCurveAdjustments t;
    // All four channels are always written, even identity ones.
    Json written = t.toJson();
    for (const char* key : {"master", "red", "green", "blue"}) {
        EXPECT_EQ(written[key], parse(R"({"points": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]})")) << key;
    }
    EXPECT_EQ(written.size(), 4u);

    t[ToneCurveAdjustments::Channel::green] = ToneCurveChannel(pts({{0, 0.2}, {0.3, 0.25}, {1, 0.95}}));
    t.decodeLossCount = 2; // never written
    auto back = ToneCurveAdjustments::fromJson(t.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->green, t.green);
    // The total is never written, so a round trip reads it back as 0.
    EXPECT_EQ(back->decodeLossCount, 0);
    t.decodeLossCount = 0;
    EXPECT_EQ(*back, t);
    EXPECT_EQ(std::hash<ToneCurveAdjustments>{}(*back), std::hash<ToneCurveAdjustments>{}(t));
}

TEST(ToneCurveAdjustments, ChannelSubscriptAndRawValues) {
    using C = ToneCurveAdjustments::Channel;
    ToneCurveAdjustments t;
    t[C::red].points = pts({{0, 0.5}, {1, 0.5}});
    EXPECT_EQ(t.red.points, pts({{0, 0.5}, {1, 0.5}}));
    EXPECT_FALSE(t.isNeutral());
    // The const subscript returns a reference to the member itself, not a copy.
    EXPECT_EQ(&std::as_const(t)[C::blue], &t.blue);
    EXPECT_EQ(ToneCurveAdjustments::allChannels[2], C::green);
    EXPECT_EQ(ToneCurveAdjustments::channelFromRawValue(3), C::blue);
    // channelFromRawValue returns no channel for a number outside the known channels.
    EXPECT_FALSE(ToneCurveAdjustments::channelFromRawValue(4));
}

TEST(ToneCurveAdjustments, HashingTreatsSignedZeroAlike) {
    ToneCurveAdjustments a, b;
    b.master.points[0].x = -0.0;
    // Double comparison treats -0.0 and 0.0 as equal, so the hash must fold them together to stay
    // consistent with equality.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ToneCurveAdjustments>{}(a), std::hash<ToneCurveAdjustments>{}(b));
    b.master.decodeLossCount = 1;
    // A loss count alone makes two curve sets unequal.
    EXPECT_NE(a, b);
}
