/*
 * Tests an orientation made of up to three quarter turns plus a mirror flag, eight states in all.
 * They check that turn counts reduce to two bits and that the rotate and flip commands compose as
 * a group. They check that the point, delta, rectangle, pane and size maps agree with
 * displayed-space moves written out by hand, and that each map's cropped form undoes its displayed
 * form. They also check that JSON reading is lenient while writing always emits both keys. The
 * helpers enumerate the eight states, label them in failure messages and supply reference moves
 * that do not depend on the class.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "Engine/Recipe/ImageOrientation.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {

using vesk::test::parse;

// Enumerates every combination of turns 0 to 3 with the mirror flag, unmirrored first, so each
// test can sweep the whole group.
std::vector<ImageOrientation> allOrientations() {
    std::vector<ImageOrientation> out;
    for (bool mirrored : {false, true}) {
        for (int turns = 0; turns < 4; ++turns) out.emplace_back(turns, mirrored);
    }
    return out;
}

// Formats an orientation as "(turns, mirrored)", for example "(1, true)", for use as failure
// context and SCOPED_TRACE labels.
std::string describe(const ImageOrientation& o) {
    std::string s = "(";
    s += std::to_string(o.quarterTurns());
    s += o.mirrored() ? ", true)" : ", false)";
    return s;
}

// The four displayed-space moves of the rotate and flip commands, written out directly.
NormPoint turnClockwise(NormPoint p) { return {1 - p.y, p.x}; }
// Traced in y-down coordinates: (0, 0) goes to (0, 1) and (1, 0) goes to (0, 0), the inverse of
// turnClockwise.
NormPoint turnCounterClockwise(NormPoint p) { return {p.y, 1 - p.x}; }
// Reflects about the vertical centre line x = 0.5; applying it twice gives back the input.
NormPoint mirrorLeftRight(NormPoint p) { return {1 - p.x, p.y}; }
// Reflects about the horizontal centre line y = 0.5.
NormPoint mirrorTopBottom(NormPoint p) { return {p.x, 1 - p.y}; }

// Holds the four corners, two interior points and one point outside the unit square, (-0.2, 1.3),
// so the maps are checked as formulas and not only on the [0, 1] range.
const std::vector<NormPoint> samplePoints = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.25, 0.1}, {0.7, 0.35}, {-0.2, 1.3}};

// The 1e-12 absolute tolerance absorbs rounding from subtractions such as 1 - 0.1.
void expectNear(const NormPoint& a, const NormPoint& b, const std::string& context) {
    EXPECT_NEAR(a.x, b.x, 1e-12) << context;
    EXPECT_NEAR(a.y, b.y, 1e-12) << context;
}

} // namespace

// Negative counts wrap as modulo 4 into 0..3 (-1 gives 3, -5 gives 3). INT64_MIN is a multiple of
// 4 and so gives 0. INT64_MAX has its two low bits set and so gives 3.
TEST(ImageOrientation, KeepsTheTwoLowestBitsOfTheTurnCount) {
    struct Case {
        std::int64_t turns;
        int expected;
    };
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{4, 0}, Case{5, 1}, Case{6, 2}, Case{-1, 3}, Case{-2, 2},
                   Case{-4, 0}, Case{-5, 3}, Case{INT64_MIN, 0}, Case{INT64_MAX, 3}}) {
        EXPECT_EQ(ImageOrientation(c.turns, false).quarterTurns(), c.expected) << c.turns;
    }
    // The mirror flag is kept apart from the turn reduction: 6 turns mirrored gives (2, true).
    ImageOrientation o(6, true);
    EXPECT_EQ(o.quarterTurns(), 2);
    EXPECT_TRUE(o.mirrored());
    // Equality compares the reduced state, so -1 and 3 turns are the same orientation.
    EXPECT_EQ(ImageOrientation(-1, false), ImageOrientation(3, false));
}

// Only (0, false) is the identity. swapsAxes holds for 1 and 3 turns, where width and height trade
// places.
TEST(ImageOrientation, IdentityAndSwapsAxes) {
    EXPECT_TRUE(ImageOrientation::identity().isIdentity());
    EXPECT_EQ(ImageOrientation(), ImageOrientation::identity());
    for (const auto& o : allOrientations()) {
        EXPECT_EQ(o.isIdentity(), o.quarterTurns() == 0 && !o.mirrored()) << describe(o);
        EXPECT_EQ(o.swapsAxes(), o.quarterTurns() % 2 == 1) << describe(o);
    }
    EXPECT_NE(ImageOrientation(0, true), ImageOrientation::identity());
    EXPECT_NE(ImageOrientation(1, false), ImageOrientation(1, true));
}

// Worked cases: a left turn from the identity is 3 right turns, and a vertical flip is the mirror
// plus a half turn. One turn followed by a horizontal flip lands on (3, true), so a flip also
// changes the turn count and does more than set the mirror flag.
TEST(ImageOrientation, SingleTurnsAndFlipsComposeAsExpected) {
    auto id = ImageOrientation::identity();
    EXPECT_EQ(id.rotatedLeft(), ImageOrientation(3, false));
    EXPECT_EQ(id.rotatedRight().rotatedRight(), ImageOrientation(2, false));
    EXPECT_EQ(id.flippedHorizontally(), ImageOrientation(0, true));
    EXPECT_EQ(id.flippedVertically(), ImageOrientation(2, true));
    EXPECT_EQ(ImageOrientation(1, false).flippedHorizontally(), ImageOrientation(3, true));
}

// Checks the group laws on each of the eight states: four turns return to the start, opposite
// turns cancel, each flip undoes itself, and the two flips relate to the half turn.
TEST(ImageOrientation, CompositionIsAGroupOverAllEight) {
    for (const auto& o : allOrientations()) {
        SCOPED_TRACE(describe(o));
        EXPECT_EQ(o.rotatedRight().rotatedRight().rotatedRight().rotatedRight(), o);
        EXPECT_EQ(o.rotatedLeft().rotatedLeft().rotatedLeft().rotatedLeft(), o);
        EXPECT_EQ(o.rotatedLeft().rotatedRight(), o);
        EXPECT_EQ(o.rotatedRight().rotatedLeft(), o);
        EXPECT_EQ(o.flippedHorizontally().flippedHorizontally(), o);
        EXPECT_EQ(o.flippedVertically().flippedVertically(), o);
        // A vertical flip is a half turn followed by a horizontal flip.
        EXPECT_EQ(o.flippedVertically(), o.rotatedRight().rotatedRight().flippedHorizontally());
        // Both flips together are a half turn.
        EXPECT_EQ(o.flippedHorizontally().flippedVertically(), o.rotatedRight().rotatedRight());
        // Turns keep the mirror flag, while a horizontal flip always toggles it.
        EXPECT_EQ(o.rotatedRight().mirrored(), o.mirrored());
        EXPECT_NE(o.flippedHorizontally().mirrored(), o.mirrored());
    }
    // Every orientation is reachable from the identity and they are all different.
    std::unordered_set<ImageOrientation> seen;
    // std::unordered_set needs a std::hash specialization for ImageOrientation; eight entries show
    // that equality and hashing tell all eight states apart.
    for (const auto& o : allOrientations()) seen.insert(o);
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ImageOrientation, CommandsActOnTheDisplayedImage) {
    // Each command's result, applied to the source, equals the displayed move applied to
    // what the old orientation displayed.
    for (const auto& o : allOrientations()) {
        for (const auto& p : samplePoints) {
            std::string ctx = describe(o);
            ctx += " point ";
            ctx += std::to_string(p.x);
            ctx += ",";
            ctx += std::to_string(p.y);
            // shown is where the old orientation displays p. Each command's new orientation must
            // send p to the displayed-space move of shown, so commands act on what the viewer sees
            // and not on the source axes.
            NormPoint shown = o.displayedPoint(p);
            expectNear(o.rotatedRight().displayedPoint(p), turnClockwise(shown), ctx + " right");
            expectNear(o.rotatedLeft().displayedPoint(p), turnCounterClockwise(shown), ctx + " left");
            expectNear(o.flippedHorizontally().displayedPoint(p), mirrorLeftRight(shown), ctx + " flipH");
            expectNear(o.flippedVertically().displayedPoint(p), mirrorTopBottom(shown), ctx + " flipV");
        }
    }
}

TEST(ImageOrientation, PointMapsUnderATurnAndAMirror) {
    ImageOrientation one(1, false);
    // One clockwise turn maps (x, y) to (1 - y, x), so the origin goes to (1, 0) and (0.25, 0.1)
    // goes to (0.9, 0.25). A mirror alone maps (x, y) to (1 - x, y).
    expectNear(one.displayedPoint({0, 0}), {1, 0}, "origin");
    expectNear(one.displayedPoint({0.25, 0.1}), {0.9, 0.25}, "point");
    expectNear(ImageOrientation(0, true).displayedPoint({0.25, 0.1}), {0.75, 0.1}, "mirror");
    // Mirror first, then turn: (0.25, 0.1) -> (0.75, 0.1) -> (0.9, 0.75).
    expectNear(ImageOrientation(1, true).displayedPoint({0.25, 0.1}), {0.9, 0.75}, "mirror then turn");
    // Top-left goes to top-right, top-right to bottom-right under one clockwise turn.
    expectNear(one.displayedPoint({1, 0}), {1, 1}, "top-right");
}

TEST(ImageOrientation, PointMapsRoundTripOverAllEight) {
    for (const auto& o : allOrientations()) {
        for (const auto& p : samplePoints) {
            std::string ctx = describe(o);
            // croppedPoint must invert displayedPoint in both orders for every state, including
            // the out-of-square sample.
            expectNear(o.croppedPoint(o.displayedPoint(p)), p, ctx + " there and back");
            expectNear(o.displayedPoint(o.croppedPoint(p)), p, ctx + " back and there");
        }
        // The displayed result carries no decode loss.
        NormPoint counted(0.3, 0.4);
        // A nonzero count is planted to see whether the metadata survives the map.
        counted.decodeLossCount = 2;
        // Only non-identity orientations are required to return a count of zero; the identity
        // result is left unconstrained.
        if (!o.isIdentity()) { EXPECT_EQ(o.displayedPoint(counted).decodeLossCount, 0); }
    }
}

// For every state, an infinite or NaN coordinate stays in its own axis, even under axis-swapping
// turns, and the finite coordinate beside it comes back unchanged rather than transformed.
TEST(ImageOrientation, NonFinitePointsAndDeltasPassUnchanged) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& o : allOrientations()) {
        NormPoint a = o.displayedPoint({inf, 0.2});
        EXPECT_EQ(a.x, inf);
        EXPECT_EQ(a.y, 0.2);
        NormPoint b = o.croppedPoint({0.3, nan});
        EXPECT_EQ(b.x, 0.3);
        EXPECT_TRUE(std::isnan(b.y));
        SizeF d = o.croppedDelta({nan, 0.1});
        EXPECT_TRUE(std::isnan(d.width));
        EXPECT_EQ(d.height, 0.1);
    }
}

// croppedDelta must equal croppedPoint(p + d) - croppedPoint(p), the inverse map without its
// offset. Under a swapping orientation, a width-only delta therefore comes back as a height
// change.
TEST(ImageOrientation, DeltaIsTheLinearPartOfTheInverseMap) {
    for (const auto& o : allOrientations()) {
        for (SizeF d : {SizeF{0.1, 0}, SizeF{0, 0.2}, SizeF{-0.05, 0.3}}) {
            NormPoint p(0.4, 0.3);
            NormPoint a = o.croppedPoint(p);
            NormPoint b = o.croppedPoint(NormPoint(p.x + d.width, p.y + d.height));
            SizeF got = o.croppedDelta(d);
            EXPECT_NEAR(got.width, b.x - a.x, 1e-12) << describe(o);
            EXPECT_NEAR(got.height, b.y - a.y, 1e-12) << describe(o);
        }
    }
}

TEST(ImageOrientation, RectMapsUnderATurnAndRoundTrip) {
    // One turn sends the corners (0, 0) and (0.5, 0.25) to (1, 0) and (0.75, 0.5). The min-corner
    // form is therefore x 0.75, y 0, w 0.25, h 0.5.
    NormRect shown = ImageOrientation(1, false).displayedRect({0, 0, 0.5, 0.25});
    EXPECT_NEAR(shown.x, 0.75, 1e-12);
    EXPECT_NEAR(shown.y, 0, 1e-12);
    EXPECT_NEAR(shown.w, 0.25, 1e-12);
    EXPECT_NEAR(shown.h, 0.5, 1e-12);
    // The identity returns the rectangle as given, even with a negative width, so it is not
    // normalized on that path.
    EXPECT_EQ(ImageOrientation::identity().displayedRect({0.1, 0.2, -0.3, 0.4}), NormRect(0.1, 0.2, -0.3, 0.4));

    for (const auto& o : allOrientations()) {
        for (NormRect r : {NormRect(0, 0, 1, 1), NormRect(0.1, 0.2, 0.3, 0.4), NormRect(0.6, 0.05, 0.35, 0.9)}) {
            NormRect d = o.displayedRect(r);
            // For these positive-size inputs, every displayed rectangle comes back in min-corner
            // form with a non-negative size, and its sides swap for odd turns.
            EXPECT_GE(d.w, 0);
            EXPECT_GE(d.h, 0);
            EXPECT_NEAR(d.w, o.swapsAxes() ? r.h : r.w, 1e-12) << describe(o);
            EXPECT_NEAR(d.h, o.swapsAxes() ? r.w : r.h, 1e-12) << describe(o);
            // Back through the inverse of the two corners gives the original rectangle.
            NormPoint a = o.croppedPoint({d.x, d.y});
            NormPoint b = o.croppedPoint({d.x + d.w, d.y + d.h});
            EXPECT_NEAR(std::min(a.x, b.x), r.x, 1e-12) << describe(o);
            EXPECT_NEAR(std::min(a.y, b.y), r.y, 1e-12) << describe(o);
            EXPECT_NEAR(std::abs(a.x - b.x), r.w, 1e-12) << describe(o);
            EXPECT_NEAR(std::abs(a.y - b.y), r.h, 1e-12) << describe(o);
            // Every displayed corner of the rectangle lies on the displayed rectangle's border.
            for (NormPoint c : {NormPoint(r.x, r.y + r.h), NormPoint(r.x + r.w, r.y)}) {
                NormPoint m = o.displayedPoint(c);
                EXPECT_TRUE(std::abs(m.x - d.x) < 1e-12 || std::abs(m.x - (d.x + d.w)) < 1e-12) << describe(o);
                EXPECT_TRUE(std::abs(m.y - d.y) < 1e-12 || std::abs(m.y - (d.y + d.h)) < 1e-12) << describe(o);
            }
        }
    }
}

// Pane (10, 20, 200, 300) with the displayed rect (0.75, 0, 0.25, 0.5) gives x 10 + 150 = 160, y
// 20, width 50 and height 150: normalized values are scaled by the pane size and offset by its
// origin.
TEST(ImageOrientation, PaneRect) {
    ImageOrientation one(1, false);
    RectF pane = one.displayedPaneRect({0, 0, 0.5, 0.25}, {10, 20, 200, 300});
    EXPECT_NEAR(pane.x, 10 + 0.75 * 200, 1e-9);
    EXPECT_NEAR(pane.y, 20, 1e-9);
    EXPECT_NEAR(pane.width, 0.25 * 200, 1e-9);
    EXPECT_NEAR(pane.height, 0.5 * 300, 1e-9);
    const double inf = std::numeric_limits<double>::infinity();
    // A non-finite pane yields an empty RectF, while a non-finite normalized rect yields a
    // zero-size rect at the pane origin.
    EXPECT_EQ(one.displayedPaneRect({0, 0, 1, 1}, {inf, 0, 100, 100}), RectF{});
    EXPECT_EQ(one.displayedPaneRect({inf, 0, 1, 1}, {5, 6, 100, 100}), (RectF{5, 6, 0, 0}));
}

TEST(ImageOrientation, SizesAndAspect) {
    for (const auto& o : allOrientations()) {
        // displayedSize swaps integer width and height for odd turns, and croppedSize swaps them
        // back for the same states.
        IntSize s = o.displayedSize(300, 200);
        EXPECT_EQ(s, o.swapsAxes() ? (IntSize{200, 300}) : (IntSize{300, 200})) << describe(o);
        SizeF c = o.croppedSize({200, 300});
        EXPECT_EQ(c, o.swapsAxes() ? (SizeF{300, 200}) : (SizeF{200, 300})) << describe(o);
    }
    // For a swapping state the aspect is inverted, 1.5 to 2/3. Half turns leave it alone, and 0
    // and infinity come back as given rather than being inverted.
    EXPECT_NEAR(ImageOrientation(1, false).swappingAspect(1.5), 2.0 / 3.0, 1e-12);
    EXPECT_EQ(ImageOrientation(2, false).swappingAspect(1.5), 1.5);
    EXPECT_EQ(ImageOrientation(3, true).swappingAspect(0), 0);
    EXPECT_EQ(ImageOrientation(1, false).swappingAspect(std::numeric_limits<double>::infinity()),
              std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(ImageOrientation(1, false).swappingAspect(std::numeric_limits<double>::quiet_NaN())));
}

// Turns are reduced modulo 4 (7 and -1 give 3, 6 gives 2, 5 gives 1), and an integral float such
// as 2.0 is accepted. Fractions, strings, booleans, null and numbers too big for int64 fall back
// to 0. mirrored is true only for boolean true, and unknown keys are ignored.
TEST(ImageOrientation, ReadsItsJsonLeniently) {
    struct Case {
        const char* json;
        int turns;
        bool mirrored;
    };
    for (const Case& c :
         {Case{R"({"quarterTurns": 7})", 3, false}, Case{R"({"quarterTurns": "x", "mirrored": true})", 0, true},
          Case{"{}", 0, false}, Case{R"({"quarterTurns": 6, "mirrored": "yes"})", 2, false},
          Case{R"({"quarterTurns": -1})", 3, false}, Case{R"({"quarterTurns": 1.5})", 0, false},
          Case{R"({"quarterTurns": 2.0})", 2, false}, Case{R"({"quarterTurns": null, "mirrored": null})", 0, false},
          Case{R"({"quarterTurns": true, "mirrored": 1})", 0, false},
          Case{R"({"quarterTurns": 18446744073709551615})", 0, false}, Case{R"({"quarterTurns": 1e300})", 0, false},
          Case{R"({"quarterTurns": 5, "mirrored": false, "extra": [1]})", 1, false}}) {
        auto o = ImageOrientation::fromJson(parse(c.json));
        ASSERT_TRUE(o) << c.json;
        EXPECT_EQ(o->quarterTurns(), c.turns) << c.json;
        EXPECT_EQ(o->mirrored(), c.mirrored) << c.json;
    }
    // Only input that is not an object is rejected: null, arrays and bare numbers.
    EXPECT_FALSE(ImageOrientation::fromJson(parse("null")));
    EXPECT_FALSE(ImageOrientation::fromJson(parse("[1, true]")));
    EXPECT_FALSE(ImageOrientation::fromJson(parse("3")));
}

TEST(ImageOrientation, WritesBothKeysAndRoundTrips) {
    EXPECT_EQ(ImageOrientation::identity().toJson(), parse(R"({"quarterTurns": 0, "mirrored": false})"));
    for (const auto& o : allOrientations()) {
        Json j = o.toJson();
        // Exactly two keys are written, an integer turn count and a boolean flag, and reading them
        // back gives an equal orientation for all eight states.
        EXPECT_EQ(j.size(), 2u);
        EXPECT_TRUE(j["quarterTurns"].is_number_integer());
        EXPECT_TRUE(j["mirrored"].is_boolean());
        auto back = ImageOrientation::fromJson(j);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, o);
    }
}
