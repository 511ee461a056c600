/*
 * Tests the readers and writers for normalised geometry and for the loss bookkeeping that the
 * recipe readers share. NormPoint::fromJson fails only when the value is not an object. For each
 * key it otherwise falls back to zero and counts every present but unusable value in
 * decodeLossCount, and toJson writes only x and y. NormRect needs all four numbers, and toPixel
 * maps into a pixel extent with y flipped. DecodeLoss keeps only positive counts and summarises
 * them by name, and LossyDecodedArray keeps one slot per element while counting the ones that
 * fail.
 */
#include <gtest/gtest.h>

#include "Engine/Recipe/DecodeLoss.h"
#include "Engine/Recipe/LossyDecodedArray.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Engine/Recipe/RecipeJsonTestSupport.h"

using namespace vesk;

namespace {
using vesk::test::parse;
} // namespace

TEST(NormPoint, ReadsTolerantly) {
    struct Case {
        const char* json;
        double x, y;
        std::int64_t count;
    };
    // Only keys that are present count. {"x": "a", "y": null} gives 2, a missing key gives
    // nothing, and the unknown "z" is ignored, so the last case counts only x. Values such as -0.2
    // and 1.7 are kept unclamped.
    for (const Case& c :
         {Case{R"({"x": 0.25})", 0.25, 0, 0}, Case{"{}", 0, 0, 0}, Case{R"({"x": "a", "y": null})", 0, 0, 2},
          Case{R"({"x": -0.2, "y": 1.7})", -0.2, 1.7, 0}, Case{R"({"x": true, "y": 2, "z": "ignored"})", 0, 2, 1}}) {
        auto p = NormPoint::fromJson(parse(c.json));
        ASSERT_TRUE(p) << c.json;
        EXPECT_EQ(p->x, c.x) << c.json;
        EXPECT_EQ(p->y, c.y) << c.json;
        EXPECT_EQ(p->decodeLossCount, c.count) << c.json;
    }
    // An array or null is not an object, so no point is returned rather than a zero point.
    EXPECT_FALSE(NormPoint::fromJson(parse("[0.5, 0.5]")));
    EXPECT_FALSE(NormPoint::fromJson(parse("null")));
}

TEST(NormPoint, CounterTakesPartInEqualityButNotInHashing) {
    NormPoint written(0.5, 0.5);
    written.decodeLossCount = 3;
    EXPECT_EQ(written.toJson(), parse(R"({"x": 0.5, "y": 0.5})"));
    // The counter is not written, so the point read back has 0 and differs from the one with 3,
    // yet both hash alike because only the coordinates are hashed.
    auto read = NormPoint::fromJson(written.toJson());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->decodeLossCount, 0);
    EXPECT_NE(*read, written);
    EXPECT_EQ(std::hash<NormPoint>{}(*read), std::hash<NormPoint>{}(written));
    // 0.0 and -0.0 compare equal as doubles, so they must also hash alike.
    EXPECT_EQ(std::hash<NormPoint>{}(NormPoint(0.0, -0.0)), std::hash<NormPoint>{}(NormPoint(-0.0, 0.0)));
}

TEST(NormRect, NeedsAllFourNumbers) {
    // Both a missing h and a text h fail the whole rect, while out-of-range values such as h -1
    // are kept as read.
    EXPECT_FALSE(NormRect::fromJson(parse(R"({"x": 0, "y": 0, "w": 1})")));
    EXPECT_FALSE(NormRect::fromJson(parse(R"({"x": 0, "y": 0, "w": 1, "h": "1"})")));
    auto r = NormRect::fromJson(parse(R"({"x": 0.9, "y": 0.9, "w": 0.5, "h": -1})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, NormRect(0.9, 0.9, 0.5, -1));
}

TEST(NormGeometry, MapsIntoThePixelFrame) {
    PixelRect extent{0, 0, 4000, 3000};
    // Trace with a 4000 by 3000 extent: x is 0.25 * 4000 = 1000 and y is (1 - 0.1) * 3000 = 2700,
    // so normalised y runs upward.
    PixelPoint p = toPixel(NormPoint(0.25, 0.1), extent);
    EXPECT_DOUBLE_EQ(p.x, 1000);
    EXPECT_DOUBLE_EQ(p.y, 2700);
    PixelRect r = toPixel(NormRect(0, 0, 0.5, 0.5), extent);
    EXPECT_DOUBLE_EQ(r.x, 0);
    // 1500 equals (1 - 0 - 0.5) * 3000, which is the flipped top edge of the rect.
    EXPECT_DOUBLE_EQ(r.y, 1500);
    EXPECT_DOUBLE_EQ(r.width, 2000);
    EXPECT_DOUBLE_EQ(r.height, 1500);
}

TEST(DecodeLoss, KeepsPositiveCountsAndSummarisesSorted) {
    using F = DecodeLoss::Field;
    // A count of 0 is dropped, so locals is missing from fields() and reads as 0. summary sorts by
    // name, whatever order the counts were given in.
    DecodeLoss a({{F::locals, 0}, {F::spots, 3}});
    EXPECT_EQ(a.fields(), std::set<F>{F::spots});
    EXPECT_EQ(a.totalDiscardedValueCount(), 3);
    EXPECT_EQ(a.discardedValueCount(F::locals), 0);
    EXPECT_EQ(DecodeLoss({{F::rawParams, 1}, {F::crop, 2}, {F::upscale, 4}}).summary(),
              "crop: 2, rawParams: 1, upscale: 4");
    EXPECT_EQ(DecodeLoss({{F::spots, 2}, {F::global, 1}}).summary(), "global: 1, spots: 2");
    EXPECT_EQ(DecodeLoss().summary(), "");
    EXPECT_EQ(DecodeLoss::fieldFromRawValue("quickFinish"), F::quickFinish);
    // schemaVersion is not a field name, so no field is returned.
    EXPECT_FALSE(DecodeLoss::fieldFromRawValue("schemaVersion"));
}

TEST(LossyDecodedArray, DropsAndCountsBadElements) {
    // 17 is not an object and leaves an empty slot, while {"y": 2} decodes with x at 0. That gives
    // one discard, and all three positions are kept.
    auto read = LossyDecodedArray<NormPoint>::read(parse(R"([{"x": 1}, 17, {"y": 2}])"), NormPoint::fromJson);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->elements.size(), 3u);
    EXPECT_TRUE(read->elements[0]);
    EXPECT_FALSE(read->elements[1]);
    EXPECT_EQ(read->discardedCount, 1);
    EXPECT_EQ(read->presentElements().size(), 2u);
    // null is not an array, so the read fails. An empty array reads with no discards.
    EXPECT_FALSE((LossyDecodedArray<NormPoint>::read(parse("null"), NormPoint::fromJson)));
    auto empty = LossyDecodedArray<NormPoint>::read(parse("[]"), NormPoint::fromJson);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->discardedCount, 0);
}
