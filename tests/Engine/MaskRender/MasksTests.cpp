/*
 * Exercises the mask images built by Masks::maskImage and localMaskImage: each mask kind, the
 * operand algebra, range selectivity measured on content, vision rasters looked up by route,
 * compositing, cancellation and bounded results for oversized brush input. Each test builds a mask
 * as an image, renders it with renderRegion or a grey-8 context and samples pixels. redAt reads by
 * plane coordinates, where y runs upward, while buf.at indexes buffer rows from the top. Missing
 * rasters and cancellation come back in MaskBuild's diagnostics and cancelled fields rather than
 * as failures.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/MaskRender/Masks.h"
#include "Engine/MaskRender/RangeMaskProcessor.h"
#include "Engine/MaskRender/MaskRenderTestSupport.h"
#include "Platform/Image/Color.h"

namespace vesk {
namespace {

using test::redAt;
using test::renderRegion;

// Any global adjustment will do here: the shown tests inspect only the masks, and a one-stop
// exposure gives the LocalAdjustment something to apply.
GlobalAdjustments brighter() {
    GlobalAdjustments a;
    a.exposureEV = 1;
    return a;
}

// An unrotated, uninverted radial mask whose radii are fractions of the extent's width and height.
RadialMask radial(double cx, double cy, double rx, double ry, double feather) {
    RadialMask m;
    m.center = NormPoint(cx, cy);
    m.radiusX = rx;
    m.radiusY = ry;
    m.feather = feather;
    return m;
}

BrushMask brush(std::vector<NormPoint> points, double radius, double hardness) {
    BrushMask m;
    m.strokes.push_back(BrushStroke(std::move(points), radius, hardness));
    return m;
}

// raster supplies the vision mask a subject spec needs, and content the picture a range spec
// measures. The helper fails the test if the build reports cancellation.
image::Image build(const MaskSpec& spec, const image::Rect& e, std::optional<image::Image> raster = std::nullopt,
                   std::optional<image::Image> content = std::nullopt) {
    MaskBuild b = Masks::maskImage(spec, e, raster, content);
    EXPECT_FALSE(b.cancelled);
    return b.mask;
}

TEST(MaskNodes, everyKindRendersTheSameInAnyRegion) {
    // An offset origin and odd sizes keep tile boundaries from lining up with the extent. The
    // picture and raster are translated so they share this extent.
    const image::Rect e(10, 20, 61, 47);
    const image::Image picture = test::testPicture(61, 47).translated(10, 20);
    const image::Image raster = test::testPicture(61, 47).translated(10, 20);
    SubjectMask subject;
    subject.feather = 0.2;
    LocalAdjustment combined("L", "combined", MaskSpec(radial(0.4, 0.5, 0.3, 0.4, 0.5)), brighter());
    // Operands are applied in list order after the base radial: union a brush, intersect with a
    // luminance window, then subtract an inverted linear.
    combined.maskOperands = {
        MaskOperand("A", MaskSpec(brush({{0.1, 0.1}, {0.9, 0.8}}, 0.1, 0.3)), MaskOp::union_),
        MaskOperand("B", MaskSpec::luminance(RangeMaskSpec{0.2, 0.6, 0.1, false, std::nullopt, 0.2}),
                    MaskOp::intersect),
        MaskOperand("C", MaskSpec(LinearMask{{0.5, 0.2}, {0.5, 0.9}, true}), MaskOp::subtract),
    };
    const std::vector<image::Image> masks{
        build(MaskSpec(radial(0.3, 0.6, 0.2, 0.3, 0.5)), e),
        build(MaskSpec(LinearMask{{0.2, 0.1}, {0.7, 0.8}, false}), e),
        build(MaskSpec(brush({{0.2, 0.2}, {0.5, 0.7}, {0.8, 0.3}}, 0.08, 0.5)), e),
        build(MaskSpec::luminance(RangeMaskSpec{0.3, 0.7, 0.2, false, std::nullopt, 0.2}), e, std::nullopt, picture),
        build(MaskSpec::color(RangeMaskSpec{0, 1, 0.2, true, NormColor(0.8, 0.3, 0.2), 0.3}), e, std::nullopt, picture),
        build(MaskSpec(subject), e, raster),
        Masks::maskImage(combined, e, SubjectMasks::none(), {}, picture).mask,
    };
    // Each mask must keep exactly the requested extent, and expectRegionInvariant carries out the
    // check the test name states, that any region renders the same.
    for (const image::Image& m : masks) {
        EXPECT_EQ(m.extent(), e);
        test::expectRegionInvariant(m);
    }
}

TEST(MaskNodes, radialSemiAxesFollowWidthAndHeight) {
    // Radii 0.25 of the width and 0.5 of the height of 400 x 200: both semi-axes 100 px.
    const image::Rect e(0, 0, 400, 200);
    const image::Image m = build(MaskSpec(radial(0.5, 0.5, 0.25, 0.5, 0)), e);
    const image::IRect r = image::RenderContext::wholeRegion(m);
    const image::PixelBuffer buf = renderRegion(m, r);
    struct Case {
        int x, y;
        float expected;
    };
    // From centre (200, 100): 94 px right and 95 px up or down lie inside the 100 px semi-axes.
    // 106 px right or left lies outside, and (290, 190) is about 127 px away diagonally, so it is
    // outside too.
    for (const Case& c : {Case{200, 100, 1.0f}, Case{294, 100, 1.0f}, Case{200, 5, 1.0f}, Case{200, 194, 1.0f},
                          Case{306, 100, 0.0f}, Case{200 - 106, 100, 0.0f}, Case{290, 190, 0.0f}})
        EXPECT_FLOAT_EQ(redAt(buf, r, c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(MaskNodes, linearMaskIsWhiteAtTheTopAndBlackAtTheBottom) {
    const image::Rect e(0, 0, 32, 100);
    const image::Image m = build(MaskSpec(LinearMask{{0.5, 0}, {0.5, 1}, false}), e);
    // pixels.front() is the first output row, which the comments below treat as the top of the
    // display.
    auto grey = test::smallTileContext().renderGrey8(m, image::RenderContext::wholeRegion(m));
    ASSERT_TRUE(grey.hasValue());
    EXPECT_GE(grey->pixels.front(), 253);                        // top row first
    EXPECT_LE(grey->pixels.back(), 2);                           // bottom row
    // Index 50 × 32 is the first pixel of row 50 of 100, where the ramp is about half-way.
    EXPECT_NEAR(grey->pixels[std::size_t(50 * 32)], 127.5, 2.0); // half-way down
}

TEST(MaskAlgebra, subtractingACopyGivesMTimesOneMinusM) {
    // A vision raster of constant grey 0.5: M = 0.5 everywhere, so M × (1 − M) = 0.25.
    const image::Rect e(0, 0, 24, 16);
    const image::Image half = test::uniform(24, 16, 0.5f, 0.5f, 0.5f);
    SubjectMask subject;
    LocalAdjustment local("L", "sub", MaskSpec(subject), brighter());
    // The same subject spec as the base, subtracted from itself.
    local.maskOperands = {MaskOperand("O", MaskSpec(subject), MaskOp::subtract)};
    SubjectMasks rasters;
    // The route key has no focus point, matching the plain SubjectMask above.
    rasters.byRoute.emplace(VisionMaskRoute::subject(), half);
    MaskBuild b = Masks::maskImage(local, e, rasters, {}, std::nullopt);
    EXPECT_TRUE(b.diagnostics.empty());
    const image::PixelBuffer buf = renderRegion(b.mask, image::RenderContext::wholeRegion(b.mask));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) ASSERT_FLOAT_EQ(buf.at(x, y)[0], 0.25f);
}

TEST(MaskAlgebra, operationsCombineTermsInOrder) {
    const image::Rect e(0, 0, 8, 8);
    const image::Image grey30 = test::uniform(8, 8, 0.3f, 0.3f, 0.3f);
    const image::Image grey60 = test::uniform(8, 8, 0.6f, 0.6f, 0.6f);
    SubjectMask first;
    PersonMask second;
    SubjectMasks rasters;
    rasters.byRoute.emplace(VisionMaskRoute::subject(), grey30);
    rasters.byRoute.emplace(VisionMaskRoute::person(), grey60);
    struct Case {
        MaskOp op;
        float expected;
    };
    // Subject 0.3 and person 0.6 give union 0.6 (the larger), intersect 0.3 (the smaller), and
    // subtract 0.3 × (1 − 0.6) = 0.12.
    for (const Case& c :
         {Case{MaskOp::union_, 0.6f}, Case{MaskOp::intersect, 0.3f}, Case{MaskOp::subtract, 0.3f * 0.4f}}) {
        LocalAdjustment local("L", "ops", MaskSpec(first), brighter());
        local.maskOperands = {MaskOperand("O", MaskSpec(second), c.op)};
        MaskBuild b = Masks::maskImage(local, e, rasters, {}, std::nullopt);
        const image::PixelBuffer buf = renderRegion(b.mask, image::RenderContext::wholeRegion(b.mask));
        EXPECT_NEAR(buf.at(3, 3)[0], c.expected, 1e-6) << int(c.op);
    }
}

TEST(MaskNodes, missingVisionRasterIsBlackEvenInvertedAndReported) {
    const image::Rect e(0, 0, 10, 10);
    SubjectMask inverted;
    inverted.inverted = true;
    inverted.focusPoint = NormPoint(0.2, 0.3);
    LocalAdjustment local("LOCAL-1", "subject", MaskSpec(inverted), brighter());
    // Inversion is not applied to a missing raster: the mask stays black and one diagnostic
    // records the local id, term 0 and the route.
    MaskBuild b = Masks::maskImage(local, e, SubjectMasks::none(), {}, std::nullopt);
    ASSERT_EQ(b.diagnostics.size(), 1u);
    EXPECT_EQ(b.diagnostics[0].kind, MaskDiagnostic::Kind::visionRasterMissing);
    EXPECT_EQ(b.diagnostics[0].localId, "LOCAL-1");
    ASSERT_TRUE(b.diagnostics[0].route.has_value());
    // The route carries the focus point, so the raster registered below must be keyed with the
    // same point.
    EXPECT_EQ(*b.diagnostics[0].route, VisionMaskRoute::subject(NormPoint(0.2, 0.3)));
    EXPECT_EQ(b.diagnostics[0].message(), "vision mask unavailable: local LOCAL-1, term 0, route 0.2,0.3");
    const image::PixelBuffer buf = renderRegion(b.mask, image::RenderContext::wholeRegion(b.mask));
    EXPECT_EQ(buf.at(5, 5)[0], 0.0f);

    // With the raster at hand and no feather: the inverted raster.
    SubjectMasks rasters;
    rasters.byRoute.emplace(VisionMaskRoute::subject(NormPoint(0.2, 0.3)), test::uniform(10, 10, 0.25f, 0.25f, 0.25f));
    MaskBuild ok = Masks::maskImage(local, e, rasters, {}, std::nullopt);
    EXPECT_TRUE(ok.diagnostics.empty());
    // The raster is 0.25, inverted to 1 − 0.25 = 0.75.
    EXPECT_FLOAT_EQ(renderRegion(ok.mask, image::RenderContext::wholeRegion(ok.mask)).at(5, 5)[0], 0.75f);
}

TEST(MaskNodes, extentWithoutAreaIsBlack) {
    // A shape spec and a subject spec built from {true, 0, nullopt} must both give an empty image
    // on a zero-width extent.
    for (const MaskSpec& spec :
         {MaskSpec(radial(0.5, 0.5, 0.2, 0.2, 0.5)), MaskSpec(SubjectMask{true, 0, std::nullopt})}) {
        MaskBuild b = Masks::maskImage(spec, image::Rect(0, 0, 0, 10), std::nullopt, std::nullopt);
        EXPECT_TRUE(b.mask.isEmpty());
    }
}

TEST(RangeSelectivity, luminanceWindowWeightsThroughTheNode) {
    // Window 0.4 ... 0.6 with smoothness 0.25, on sRGB-encoded luma.
    const RangeMaskSpec window{0.4, 0.6, 0.25, false, std::nullopt, 0.2};
    struct Case {
        double encodedGrey;
        double weight;
        double tolerance;
    };
    // 0.5 lies inside the window. 0.275 is 0.125 below 0.4, half of the 0.25 smoothness, so it
    // weighs 0.5 within a looser tolerance. 0.1 and 0.9 lie past 0.15 and 0.85, the window's soft
    // edges, so they weigh 0.
    for (const Case& c : {Case{0.5, 1.0, 1e-6}, Case{0.275, 0.5, 0.02}, Case{0.1, 0.0, 1e-6}, Case{0.9, 0.0, 1e-6}}) {
        // The linear value is decoded so that it measures as encodedGrey on the sRGB-encoded luma
        // scale.
        const float v = float(image::srgbDecode(c.encodedGrey));
        const image::Image content = test::uniform(6, 4, v, v, v);
        auto s = RangeMaskProcessor::selectivity(window, content);
        ASSERT_TRUE(s.has_value());
        const image::PixelBuffer buf = renderRegion(*s, image::RenderContext::wholeRegion(*s));
        EXPECT_NEAR(buf.at(2, 2)[0], c.weight, c.tolerance) << c.encodedGrey;
        EXPECT_EQ(buf.at(2, 2)[3], 1.0f);
    }
    // A default RangeMaskSpec is neutral, so no selectivity image is produced.
    EXPECT_FALSE(RangeMaskProcessor::selectivity(RangeMaskSpec(), test::uniform(4, 4, 0.5f, 0.5f, 0.5f)));
}

TEST(RangeSelectivity, localMaskIsNarrowedByItsRangeOverTheRunningImage) {
    // Left half dark, right half mid grey: a window around mid grey keeps the right half.
    auto buf = std::make_shared<image::PixelBuffer>(20, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            // Encoded 0.05 is far below the 0.4 ... 0.6 window, and 0.5 is inside it.
            const float v = float(image::srgbDecode(x < 10 ? 0.05 : 0.5));
            float* p = buf->at(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    const image::Image running = image::Image::fromBuffer(buf);
    // Radii of 2 make the radial cover the whole image, so only the range decides where the mask
    // is white.
    LocalAdjustment local("L", "ranged", MaskSpec(radial(0.5, 0.5, 2, 2, 0)), brighter(),
                          RangeMaskSpec{0.4, 0.6, 0.1, false, std::nullopt, 0.2});
    MaskBuild b = localMaskImage(local, running, SubjectMasks::none(), {});
    const image::PixelBuffer out = renderRegion(b.mask, image::RenderContext::wholeRegion(b.mask));
    EXPECT_EQ(out.at(3, 5)[0], 0.0f);
    EXPECT_FLOAT_EQ(out.at(15, 5)[0], 1.0f);

    // A precomputed mask is narrowed the same way.
    const image::Image white = test::uniform(20, 10, 1, 1, 1);
    // The pointer passes a precomputed mask used in place of the spec's own; the range still
    // narrows it over the running image.
    MaskBuild pre = localMaskImage(local, running, SubjectMasks::none(), {}, &white);
    const image::PixelBuffer p = renderRegion(pre.mask, image::RenderContext::wholeRegion(pre.mask));
    EXPECT_EQ(p.at(3, 5)[0], 0.0f);
    EXPECT_FLOAT_EQ(p.at(15, 5)[0], 1.0f);

    // A neutral range leaves the precomputed mask itself.
    local.rangeMask = RangeMaskSpec();
    // With a neutral range the precomputed image comes back as the very same image, not a copy
    // through a new node.
    EXPECT_TRUE(localMaskImage(local, running, SubjectMasks::none(), {}, &white).mask.isSameAs(white));
}

TEST(MaskNodes, compositeTakesAdjustedWhereWhite) {
    const image::Image base = test::uniform(4, 4, 0.1f, 0.2f, 0.3f);
    const image::Image adjusted = test::uniform(4, 4, 0.9f, 0.8f, 0.7f);
    const image::IRect r = image::IRect::fromSize(0, 0, 4, 4);
    // A white mask takes the adjusted value 0.9, and a black one keeps the base value 0.1.
    EXPECT_FLOAT_EQ(renderRegion(Masks::composite(base, adjusted, test::uniform(4, 4, 1, 1, 1)), r).at(1, 1)[0], 0.9f);
    EXPECT_FLOAT_EQ(renderRegion(Masks::composite(base, adjusted, Masks::black(base.extent())), r).at(1, 1)[0], 0.1f);
}

TEST(MaskNodes, stopRequestEndsTheBuild) {
    std::stop_source stop;
    // The stop is requested before the build starts, so the build must report cancelled.
    stop.request_stop();
    LocalAdjustment local("L", "b", MaskSpec(brush({{0.1, 0.1}, {0.9, 0.9}}, 0.1, 0.5)), brighter());
    MaskBuild b =
        Masks::maskImage(local, image::Rect(0, 0, 50, 50), SubjectMasks::none(), {}, std::nullopt, stop.get_token());
    EXPECT_TRUE(b.cancelled);
}

TEST(MaskNodes, aBrushMaskIsOneNodeHoweverManyDabs) {
    // 300 strokes of thousands of dabs in all: still a single source node, no dab graph.
    BrushMask many;
    for (int s = 0; s < 300; ++s)
        many.strokes.push_back(
            BrushStroke({NormPoint(0.05, double(s) / 300), NormPoint(0.95, double(s) / 300)}, 0.01, 0.5));
    const image::Image m = build(MaskSpec(many), image::Rect(0, 0, 400, 300));
    // All dabs are drawn inside one maskTerm node with no inputs, rather than one node per dab.
    EXPECT_EQ(m.node()->kind(), "maskTerm");
    EXPECT_TRUE(m.node()->inputs().empty());
    const image::PixelBuffer buf = renderRegion(m, image::IRect::fromSize(190, 140, 20, 20));
    // The 20 × 20 region around the centre lies well inside the dense strokes, where coverage
    // reads exactly 1.
    EXPECT_FLOAT_EQ(buf.at(10, 10)[0], 1.0f);
}

TEST(MaskNodes, hostileBrushMasksStayBounded) {
    // Hundreds of long strokes with absurd radii, on nine terms: the kernels clip and cap,
    // so building and rendering finish with values in 0...1.
    BrushMask hostile;
    for (int s = 0; s < 200; ++s) {
        std::vector<NormPoint> points;
        for (int i = 0; i < 1000; ++i)
            points.emplace_back(double((i * 7 + s) % 101) / 100.0, double((i * 13) % 97) / 96.0);
        // Every other stroke gets a radius of 1e9.
        hostile.strokes.push_back(BrushStroke(std::move(points), s % 2 ? 1e9 : 0.05, 0.5));
    }
    LocalAdjustment local("L", "hostile", MaskSpec(hostile), brighter());
    // Eight union operands on top of the base term make the nine terms.
    for (char i = 0; i < 8; ++i)
        local.maskOperands.push_back(MaskOperand(std::string(1, char('A' + i)), MaskSpec(hostile), MaskOp::union_));
    MaskBuild b = Masks::maskImage(local, image::Rect(0, 0, 64, 48), SubjectMasks::none(), {}, std::nullopt);
    ASSERT_FALSE(b.cancelled);
    const image::PixelBuffer buf = renderRegion(b.mask, image::IRect::fromSize(10, 10, 20, 20));
    // Every channel of every rendered pixel is checked, not only red.
    for (float v : buf.pixels) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
}

} // namespace
} // namespace vesk
