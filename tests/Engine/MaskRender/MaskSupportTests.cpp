/*
 * Checks that localMaskSupport returns a rectangle inside the extent beyond which a built mask has
 * no coverage. A table pairs local adjustments (radial, linear, brush, range and subject masks,
 * plain, inverted and combined by operands) with whether their support must be the whole extent.
 * For each case the support is computed, then the mask is built by Masks::maskImage over a
 * flat-colour picture and rendered across the extent. Every pixel whose centre lies outside the
 * support must read zero. A second test covers inputs whose support comes out null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/MaskRender/MaskRenderTestSupport.h"
#include "Engine/MaskRender/MaskSupport.h"
#include "Engine/MaskRender/Masks.h"
#include "Engine/Kernels/MaskTestSupport.h"

namespace vesk {
namespace {

using test::redAt;
using test::renderRegion;

LinearMask linear(NormPoint start, NormPoint end, bool inverted = false) {
    LinearMask m;
    m.start = start;
    m.end = end;
    m.inverted = inverted;
    return m;
}

// Two strokes, a soft two-point stroke and a hard single dab near the opposite corner. Uninverted,
// the table expects their support to stay smaller than the extent.
BrushMask brush(bool inverted = false) {
    BrushMask m;
    m.strokes.push_back(BrushStroke({NormPoint(0.2, 0.3), NormPoint(0.35, 0.4)}, 0.05, 0.3));
    m.strokes.push_back(BrushStroke({NormPoint(0.7, 0.75)}, 0.04, 1.0));
    m.inverted = inverted;
    return m;
}

// One table row: name labels failures, and wholeExtent picks which bound check applies to the
// support.
struct Case {
    std::string name;
    LocalAdjustment local;
    bool wholeExtent; // the support must be the whole extent
};

// The fixed id and name only label the adjustment, and the two middle arguments are passed empty;
// operands are combined with the spec as further mask terms.
LocalAdjustment localOf(MaskSpec spec, std::vector<MaskOperand> operands = {}) {
    return LocalAdjustment("L", "local", std::move(spec), {}, {}, std::move(operands));
}

std::vector<Case> cases() {
    // A luminance window that depends on picture content rather than geometry, so on its own it is
    // expected to reach the whole extent.
    RangeMaskSpec lum;
    lum.luminanceLow = 0.3;
    // Inverted shapes cover everything outside the shape, hence whole-extent rows. An intersection
    // with a brush is bounded by the brush. Subtracting an inverted radial is expected to keep the
    // first term's bounded support.
    return {
        {"radial", localOf(MaskSpec(test::radial({0.3, 0.6}, 0.1, 0.2, 0.5, 0))), false},
        {"rotatedRadial", localOf(MaskSpec(test::radial({0.6, 0.4}, 0.2, 0.05, 0.8, 37))), false},
        {"radialPastTheEdge", localOf(MaskSpec(test::radial({0.02, 0.97}, 0.1, 0.1, 0.2, 0))), false},
        {"invertedRadial", localOf(MaskSpec(test::radial({0.3, 0.6}, 0.1, 0.2, 0.5, 0, true))), true},
        {"linearDown", localOf(MaskSpec(linear(NormPoint(0.5, 0.0), NormPoint(0.5, 0.4)))), false},
        {"linearDiagonal", localOf(MaskSpec(linear(NormPoint(0.9, 0.8), NormPoint(0.6, 0.55)))), false},
        {"invertedLinear", localOf(MaskSpec(linear(NormPoint(0.5, 0.0), NormPoint(0.5, 0.4), true))), true},
        {"brush", localOf(MaskSpec(brush())), false},
        {"invertedBrush", localOf(MaskSpec(brush(true))), true},
        {"luminance", localOf(MaskSpec::luminance(lum)), true},
        {"subject", localOf(MaskSpec(SubjectMask{})), true},
        {"unionOfShapes",
         localOf(MaskSpec(test::radial({0.2, 0.2}, 0.05, 0.05, 0.5, 0)),
                 {MaskOperand("B", MaskSpec(test::radial({0.8, 0.3}, 0.05, 0.05, 0.5, 0)), MaskOp::union_)}),
         false},
        {"intersectWithRange",
         localOf(MaskSpec::luminance(lum), {MaskOperand("B", MaskSpec(brush()), MaskOp::intersect)}), false},
        {"subtractKeepsTheFirst",
         localOf(MaskSpec(test::radial({0.5, 0.5}, 0.15, 0.15, 0.3, 0)),
                 {MaskOperand("B", MaskSpec(test::radial({0.5, 0.5}, 0.05, 0.05, 0.3, 0, true)), MaskOp::subtract)}),
         false},
    };
}

// A picture for the range masks to measure.
image::Image content(const image::Rect& e) { return image::Image::constant({0.6f, 0.5f, 0.4f, 1}).cropped(e); }

TEST(MaskSupport, EveryPixelOutsideTheSupportHasNoCoverage) {
    const image::Rect extent(0, 0, 120, 80);
    const image::IRect whole = image::IRect::fromSize(0, 0, 120, 80);
    for (const Case& c : cases()) {
        // The support is a rectangle in the same coordinates as the extent and must lie within it.
        const image::Rect support = localMaskSupport(c.local, extent);
        EXPECT_TRUE(extent.contains(support)) << c.name;
        if (c.wholeExtent) {
            EXPECT_EQ(support, extent) << c.name;
        } else {
            EXPECT_FALSE(support.isNull()) << c.name;
            // A bounded support must cover strictly less area than the extent, so a support that
            // falls back to the whole extent fails here.
            EXPECT_LT(support.width * support.height, extent.width * extent.height) << c.name;
        }
        // content(extent) is the picture the range terms measure; with SubjectMasks::none the
        // subject case gets no vision raster.
        const MaskBuild build = Masks::maskImage(c.local, extent, SubjectMasks::none(), {}, content(extent));
        const image::PixelBuffer buf = renderRegion(build.mask, whole);
        int covered = 0;
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 120; ++x) {
                const float v = redAt(buf, whole, x, y);
                if (v > 0) ++covered;
                // The test uses pixel centres with strict comparisons, so a pixel whose centre
                // lies exactly on the support's edge must also be zero.
                const double cx = x + 0.5, cy = y + 0.5;
                const bool inside =
                    cx > support.minX() && cx < support.maxX() && cy > support.minY() && cy < support.maxY();
                if (!inside) { EXPECT_EQ(v, 0.0f) << c.name << " at " << x << "," << y; }
            }
        }
        // Without a raster the subject mask renders black, so it is the one case allowed to cover
        // nothing.
        if (c.name != "subject") { EXPECT_GT(covered, 0) << c.name; }
    }
}

// Two radials at opposite corners never overlap, so their intersection has no support, and a brush
// with no strokes has no shape. Over an infinite extent the strokeless brush instead reports the
// infinite rectangle.
TEST(MaskSupport, DisjointIntersectionAndShapelessMasksHaveNoSupport) {
    const image::Rect extent(0, 0, 120, 80);
    const LocalAdjustment apart =
        localOf(MaskSpec(test::radial({0.1, 0.1}, 0.03, 0.03, 0.2, 0)),
                {MaskOperand("B", MaskSpec(test::radial({0.9, 0.9}, 0.03, 0.03, 0.2, 0)), MaskOp::intersect)});
    EXPECT_TRUE(localMaskSupport(apart, extent).isNull());
    EXPECT_TRUE(localMaskSupport(localOf(MaskSpec(BrushMask{})), extent).isNull());
    EXPECT_EQ(localMaskSupport(localOf(MaskSpec(BrushMask{})), image::Rect::infinite()), image::Rect::infinite());
}

} // namespace
} // namespace vesk
