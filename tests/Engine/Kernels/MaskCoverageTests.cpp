/*
 * Tests mask coverage plans. MaskCoveragePlan::prepare turns one MaskSpec and a pixel extent into
 * a plan, and render fills a float plane for a region from MaskSources. These sources supply the
 * content picture for range kinds and a raster callback for vision kinds.
 * LocalCoveragePlan::prepare does the same for a LocalAdjustment, folding its primary mask and
 * operands in order by union, intersect or subtract. The tests cover black output for an empty
 * extent, the combination formulas, rendering without inputs, tile independence, cancellation by
 * stop token, and bit-exact results when range terms are skipped.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "Engine/Kernels/MaskCoverage.h"
#include "Engine/Recipe/LocalAdjustment.h"
#include "MaskTestSupport.h"

using namespace vesk;
using vesk::test::Plane;
using vesk::test::Rgba;

namespace {

RadialMask centredDisc(double r, double feather, bool inverted = false) {
    RadialMask m;
    m.center = {0.5, 0.5};
    m.radiusX = r;
    m.radiusY = r;
    m.feather = feather;
    m.inverted = inverted;
    return m;
}

// A horizontal band ramping from 1 at the left edge to 0 at the right edge.
LinearMask leftToRight(bool inverted = false) {
    LinearMask m;
    m.start = {0, 0.5};
    m.end = {1, 0.5};
    m.inverted = inverted;
    return m;
}

// One spec of each of the eight kinds. Later tests pick them by index: 0 the disc, 1 the brush, 2
// the linear band, 4 the luminance window.
std::vector<MaskSpec> everyKind() {
    RangeMaskSpec window;
    window.luminanceLow = 0.2;
    RangeMaskSpec colour;
    colour.colorTarget = NormColor(1, 0, 0);
    BrushMask brush;
    brush.strokes.emplace_back(std::vector<NormPoint>{{0.5, 0.5}}, 0.3, 0.5);
    return {MaskSpec(centredDisc(0.3, 0.5)), MaskSpec(brush),         MaskSpec(LinearMask()), MaskSpec(SubjectMask()),
            MaskSpec::luminance(window),     MaskSpec::color(colour), MaskSpec(PersonMask()), MaskSpec(FaceMask())};
}

// Builds a local with a fixed identifier and the name "Mask", so that only the masks vary.
LocalAdjustment localOf(MaskSpec primary, std::vector<MaskOperand> operands = {}) {
    return LocalAdjustment("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "Mask", std::move(primary), {}, {},
                           std::move(operands));
}

MaskOperand operand(MaskSpec spec, MaskOp op) {
    return MaskOperand("1A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", std::move(spec), op);
}

// An opaque picture of one grey level.
Rgba uniform(image::IRect r, float v) {
    Rgba img(r);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            float* p = img.at(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    return img;
}

} // namespace

TEST(MaskCoverage, ExtentWithoutAreaIsBlackForEveryKindAlsoInverted) {
    Rgba content = uniform({0, 0, 4, 4}, 0.5f);
    Plane raster({0, 0, 4, 4}, 1.0f);
    // The raster callback always hands over a full-white raster, so a vision kind would show white
    // if an empty extent did not force black.
    MaskSources sources{content.view(),
                        [&](const MaskSpec&) { return std::optional<image::PlaneView>(raster.view()); }};
    for (MaskSpec spec : everyKind()) {
        for (bool inverted : {false, true}) {
            spec.setInverted(inverted);
            // Zero width, negative height and the default extent all have no area, and none of
            // them may render white, even when inverted.
            for (PixelRect e : {PixelRect{0, 0, 0, 4}, PixelRect{0, 0, 4, -1}, PixelRect{}}) {
                Plane out({0, 0, 4, 4});
                MaskCoveragePlan::prepare(spec, e).render(out.rect, sources, out.base(), out.stride());
                for (float v : out.data) ASSERT_EQ(v, 0.0f) << spec.storedKindName() << " inverted " << inverted;
            }
        }
    }
}

TEST(MaskCoverage, SubtractingACopyGivesAQuarterAtHalf) {
    // M × (1 − M): 0 where M is 0 or 1, 0.25 where M is 0.5.
    const PixelRect e{0, 0, 101, 3};
    // Subtracting renders as M × (1 − operand), so subtracting a copy of the band gives M(1 − M).
    auto plan = LocalCoveragePlan::prepare(localOf(leftToRight(), {operand(leftToRight(), MaskOp::subtract)}), e);
    Plane out({0, 0, 101, 3});
    ASSERT_TRUE(plan.render(out.rect, {}, out.base(), out.stride()));
    // Pixel 50 has its centre at 50.5/101 = 0.5, where 0.5 × 0.5 = 0.25.
    EXPECT_NEAR(out.at(50, 1), 0.25, 1e-6);
    EXPECT_NEAR(out.at(0, 1), (1 - 0.5 / 101) * (0.5 / 101), 1e-6);
    // M(1 − M) peaks at 0.25, so no pixel may exceed it.
    for (int x = 0; x < 101; ++x) EXPECT_LE(out.at(x, 1), 0.25f + 1e-6f);
}

TEST(MaskCoverage, OperationsCombineInOrder) {
    const PixelRect e{0, 0, 101, 3};
    struct Case {
        MaskOp op;
        float expected;
    };
    // Primary: 1 − t; operand: its inversion t. At x = 25 (t ≈ 0.252).
    const double t = 25.5 / 101;
    // Union takes max(1 − t, t), intersect takes min, and subtract gives (1 − t) × (1 − t) because
    // the inverted operand is t.
    for (const Case& c : {Case{MaskOp::union_, float(1 - t)}, Case{MaskOp::intersect, float(t)},
                          Case{MaskOp::subtract, float((1 - t) * (1 - t))}}) {
        auto plan = LocalCoveragePlan::prepare(localOf(leftToRight(), {operand(leftToRight(true), c.op)}), e);
        Plane out({0, 0, 101, 3});
        plan.render(out.rect, {}, out.base(), out.stride());
        EXPECT_NEAR(out.at(25, 1), c.expected, 1e-6) << int(c.op);
    }
    // Without operands the local's coverage is its primary mask's.
    auto single = LocalCoveragePlan::prepare(localOf(MaskSpec(centredDisc(0.2, 0.3))), e);
    // A local without operands has just one term.
    EXPECT_EQ(single.termCount(), 1u);
}

TEST(MaskCoverage, VisionMasksNeedTheirRaster) {
    const PixelRect e{0, 0, 4, 4};
    Plane raster({0, 0, 4, 4}, 0.25f);
    struct Case {
        MaskSpec spec;
        bool withRaster;
        float expected;
    };
    SubjectMask invertedSubject;
    invertedSubject.inverted = true;
    FaceMask face;
    PersonMask invertedPerson;
    invertedPerson.inverted = true;
    // A missing raster renders 0 even for an inverted vision mask. With a raster of 0.25,
    // inversion gives 0.75 and a plain face mask gives 0.25.
    for (const Case& c :
         {Case{invertedSubject, false, 0.0f}, Case{invertedSubject, true, 0.75f}, Case{face, true, 0.25f},
          Case{invertedPerson, false, 0.0f}, Case{invertedPerson, true, 0.75f}}) {
        int asked = 0;
        MaskSources sources;
        sources.visionRaster = [&](const MaskSpec&) {
            ++asked;
            return c.withRaster ? std::optional<image::PlaneView>(raster.view()) : std::nullopt;
        };
        Plane out({0, 0, 4, 4});
        MaskCoveragePlan::prepare(c.spec, e).render(out.rect, sources, out.base(), out.stride());
        EXPECT_EQ(out.at(2, 2), c.expected) << c.spec.storedKindName();
        // Each render asks for the raster exactly once, whether or not it gets one.
        EXPECT_EQ(asked, 1);
    }
    struct Radius {
        double feather;
        PixelRect e;
        double expected;
    };
    // On this 400 by 200 extent, feather 1 gives 4 pixels and 0.2 gives 0.8. Feather 0.1, which
    // would give 0.4, comes out as 0, as do zero, negative and infinite feathers.
    for (const Radius& r :
         {Radius{1, {0, 0, 400, 200}, 4}, Radius{0.1, {0, 0, 400, 200}, 0}, Radius{0, {0, 0, 400, 200}, 0},
          Radius{-1, {0, 0, 400, 200}, 0}, Radius{std::numeric_limits<double>::infinity(), {0, 0, 400, 200}, 0},
          Radius{0.2, {0, 0, 400, 200}, 0.8}}) {
        EXPECT_DOUBLE_EQ(visionFeatherRadius(r.feather, r.e), r.expected) << r.feather;
    }
}

TEST(MaskCoverage, RangeKindsMeasureTheContent) {
    const PixelRect e{0, 0, 4, 4};
    Rgba grey = uniform({0, 0, 4, 4}, 0.5f);
    MaskSources withContent{grey.view(), {}};
    RangeMaskSpec dark;
    dark.luminanceHigh = 0.2;
    dark.smoothness = 0;
    RangeMaskSpec red;
    red.colorTarget = NormColor(1, 0, 0);
    RangeMaskSpec noTarget;
    struct Case {
        MaskSpec spec;
        bool content;
        float expected;
    };
    // On mid-grey content, a neutral luminance spec selects everything, and the dark window (high
    // 0.2, no smoothness) selects nothing. A colour spec without a target selects nothing even
    // when inverted, and a red target misses grey. Without content every range kind renders 0,
    // inverted or not.
    for (const Case& c :
         {Case{MaskSpec::luminance(RangeMaskSpec()), true, 1.0f},
          Case{MaskSpec::luminance(RangeMaskSpec(), true), true, 0.0f}, Case{MaskSpec::luminance(dark), true, 0.0f},
          Case{MaskSpec::luminance(dark, true), true, 1.0f}, Case{MaskSpec::luminance(dark, true), false, 0.0f},
          Case{MaskSpec::color(noTarget), true, 0.0f}, Case{MaskSpec::color(noTarget, true), true, 0.0f},
          Case{MaskSpec::color(red), true, 0.0f}, Case{MaskSpec::color(red, true), true, 1.0f},
          Case{MaskSpec::color(red, true), false, 0.0f}}) {
        Plane out({0, 0, 4, 4});
        MaskCoveragePlan::prepare(c.spec, e).render(out.rect, c.content ? withContent : MaskSources{}, out.base(),
                                                    out.stride());
        EXPECT_NEAR(out.at(1, 1), c.expected, 1e-6) << c.spec.storedKindName() << " inverted " << c.spec.inverted();
    }
    // A grey target selects the grey content.
    RangeMaskSpec greyTarget;
    greyTarget.colorTarget = NormColor(0.5, 0.5, 0.5);
    auto plan = MaskCoveragePlan::prepare(MaskSpec::color(greyTarget), e);
    EXPECT_TRUE(plan.needsContent());
    // The content region of interest is the asked region clipped to the extent's pixels: {−2, −2,
    // 2, 2} becomes {0, 0, 2, 2}.
    EXPECT_EQ(plan.contentRegionOfInterest({-2, -2, 2, 2}), (image::IRect{0, 0, 2, 2}));
    Plane out({0, 0, 4, 4});
    plan.render(out.rect, withContent, out.base(), out.stride());
    EXPECT_NEAR(out.at(3, 3), 1.0, 1e-6);
}

TEST(MaskCoverage, EveryKindRendersRegionsEqualToTheWholeRender) {
    const PixelRect e{0, 0, 37, 29};
    const image::IRect whole{0, 0, 40, 30};
    Rgba content = test::testPicture(whole);
    Plane raster(whole);
    // A raster of values between 0 and 1 that varies from pixel to pixel, so tile seams would
    // show.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) raster.data[std::size_t(y * 40 + x)] = float((x * 7 + y * 3) % 11) / 10.0f;
    MaskSources sources{content.view(),
                        [&](const MaskSpec&) { return std::optional<image::PlaneView>(raster.view()); }};
    for (MaskSpec spec : everyKind()) {
        // Inverting every kind also checks that tiles outside the extent stay black.
        spec.setInverted(true);
        auto plan = MaskCoveragePlan::prepare(spec, e);
        test::expectRegionInvariant(whole, test::awkwardTiles(),
                                    [&](const image::IRect& g, float* o, std::ptrdiff_t s) {
                                        // Each tile gets only its own part of the inputs, as a tiled renderer would
                                        // pass.
                                        Rgba part(g);
                                        for (int y = g.y0; y < g.y1; ++y)
                                            for (int x = g.x0; x < g.x1; ++x)
                                                if (whole.contains(x, y))
                                                    std::copy(content.at(x, y), content.at(x, y) + 4, part.at(x, y));
                                        MaskSources local{part.view(), sources.visionRaster};
                                        plan.render(g, local, o, s);
                                    });
    }
    // Brush primary, union with the disc, intersect with the luminance window, subtract the linear
    // band. The window makes the plan need content.
    auto combined = LocalCoveragePlan::prepare(
        localOf(everyKind()[1], {operand(everyKind()[0], MaskOp::union_), operand(everyKind()[4], MaskOp::intersect),
                                 operand(everyKind()[2], MaskOp::subtract)}),
        e);
    EXPECT_TRUE(combined.needsContent());
    test::expectRegionInvariant(whole, test::awkwardTiles(), [&](const image::IRect& g, float* o, std::ptrdiff_t s) {
        combined.render(g, sources, o, s);
    });
}

TEST(MaskCoverage, ManyHostileLocalsStopWhenAsked) {
    BrushMask heavy;
    for (int i = 0; i < 500; ++i)
        heavy.strokes.emplace_back(std::vector<NormPoint>{{0, 0}, {1, 1}, {0, 1}, {1, 0}}, 1e9, 0.2);
    std::vector<MaskOperand> operands;
    for (int i = 0; i < 8; ++i) operands.push_back(operand(heavy, MaskOp::union_));
    LocalAdjustment local = localOf(heavy, operands);
    std::stop_source stop;
    stop.request_stop();
    // Stopped before preparation, the plan reports stopped() and refuses to render.
    auto stopped = LocalCoveragePlan::prepare(local, {0, 0, 50, 50}, stop.get_token());
    EXPECT_TRUE(stopped.stopped());
    Plane out({0, 0, 50, 50});
    EXPECT_FALSE(stopped.render(out.rect, {}, out.base(), out.stride()));

    auto plan = LocalCoveragePlan::prepare(local, {0, 0, 50, 50});
    // The primary plus eight operands.
    EXPECT_EQ(plan.termCount(), 9u);
    EXPECT_TRUE(plan.render(out.rect, {}, out.base(), out.stride()));
    // A plan prepared in full still aborts, returning false, when the token passed to render is
    // stopped.
    EXPECT_FALSE(plan.render(out.rect, {}, out.base(), out.stride(), stop.get_token()));
}

TEST(MaskCoverage, RangeTermsSkippedWhereTheyCannotMatterKeepEveryBit) {
    // A local renders its range terms only where their value can change the result; the
    // reference renders every term over the whole region and combines them in order.
    // Bits are compared, so a −0 for +0 counts as a difference.
    const PixelRect e{-2, 1, 83, 61};
    const image::IRect whole{-6, -3, 90, 66}; // beyond the extent on every side
    Rgba content = test::testPicture(whole);
    // Pixels the range terms must cope with: not numbers, infinite, negative, bright.
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.5f, 7.0f};
    // Scatters 40 odd values (NaN, infinity, −0.5, 7) across the picture at stepped positions and
    // channels.
    for (int i = 0; i < 40; ++i)
        content.at(whole.x0 + (i * 37) % whole.width(), whole.y0 + (i * 23) % whole.height())[i % 3] = odd[i % 4];
    Plane negativeZero(whole, -0.0f);
    Plane ramp(whole);
    for (int y = whole.y0; y < whole.y1; ++y)
        for (int x = whole.x0; x < whole.x1; ++x)
            ramp.data[std::size_t((y - whole.y0) * whole.width() + (x - whole.x0))] = float(x % 9) / 8.0f;

    RangeMaskSpec window;
    window.luminanceLow = 0.1;
    window.luminanceHigh = 0.9;
    RangeMaskSpec colour;
    colour.colorTarget = NormColor(0.75, 0.45, 0.3);
    colour.colorTolerance = 0.4;
    const MaskSpec lum = MaskSpec::luminance(window), lumInverted = MaskSpec::luminance(window, true),
                   col = MaskSpec::color(colour);
    const MaskSpec disc(test::radial({0.5, 0.5}, 0.3, 0.35, 0.3)),
        hole(test::radial({0.5, 0.5}, 0.2, 0.2, 0.5, 0, true));
    const MaskSpec offside(test::radial({1.3, 0.5}, 0.2, 0.2, 0.1)); // wholly outside: 0 everywhere
    LinearMask fromBottom;
    // A band running from the bottom edge up to y = 0.6.
    fromBottom.start = {0.5, 1};
    fromBottom.end = {0.5, 0.6};
    LinearMask acrossLeft;
    acrossLeft.start = {0.2, 0.5};
    acrossLeft.end = {0.4, 0.5};
    BrushMask brush;
    brush.strokes.emplace_back(std::vector<NormPoint>{{0.2, 0.3}, {0.7, 0.6}}, 0.1, 0.5);
    struct Case {
        const char* name;
        MaskSpec primary;
        std::vector<MaskOperand> operands;
        bool vision; // the vision term's raster holds −0 everywhere, else a ramp
    };
    const Case cases[] = {
        {"colour ∩ disc − band",
         col,
         {operand(disc, MaskOp::intersect), operand(MaskSpec(fromBottom), MaskOp::subtract)},
         false},
        {"window − band", lum, {operand(MaskSpec(fromBottom), MaskOp::subtract)}, false},
        {"disc ∩ window", disc, {operand(lum, MaskOp::intersect)}, false},
        {"disc − inverted window", disc, {operand(lumInverted, MaskOp::subtract)}, false},
        {"window ∩ hole", lum, {operand(hole, MaskOp::intersect)}, false},
        {"window ∩ nothing", lum, {operand(offside, MaskOp::intersect)}, false},
        {"window − band, ∪ disc",
         lum,
         {operand(MaskSpec(acrossLeft), MaskOp::subtract), operand(disc, MaskOp::union_)},
         false},
        {"brush ∩ colour ∩ window − band",
         MaskSpec(brush),
         {operand(col, MaskOp::intersect), operand(lum, MaskOp::intersect),
          operand(MaskSpec(acrossLeft), MaskOp::subtract)},
         false},
        {"window ∪ disc (nothing to skip)", lum, {operand(disc, MaskOp::union_)}, false},
        // −0 from a vision term before the forcing term: min(−0, +0) is −0, so the range
        // term must be measured there.
        {"subject(−0) ∪ window ∩ disc",
         MaskSpec(SubjectMask()),
         {operand(lum, MaskOp::union_), operand(disc, MaskOp::intersect)},
         true},
        {"window ∪ subject ∩ disc",
         lum,
         {operand(MaskSpec(SubjectMask()), MaskOp::union_), operand(disc, MaskOp::intersect)},
         false},
    };
    for (const Case& c : cases) {
        const Plane& raster = c.vision ? negativeZero : ramp;
        MaskSources sources{content.view(),
                            [&](const MaskSpec&) { return std::optional<image::PlaneView>(raster.view()); }};
        const LocalAdjustment local = localOf(c.primary, c.operands);
        const auto plan = LocalCoveragePlan::prepare(local, e);
        // The whole area, an inner window and a one-row strip crossing both sides of the extent.
        for (const image::IRect& region : {whole, image::IRect{10, 5, 47, 40}, image::IRect{-6, 30, 90, 31}}) {
            Plane expected(region);
            Plane term(region);
            // The reference renders each term over the whole region and folds it into expected in
            // order with combineCoverage. A term without an operation is treated as union.
            const std::vector<MaskTerm> terms = local.maskTerms();
            for (std::size_t i = 0; i < terms.size(); ++i) {
                Plane& into = i == 0 ? expected : term;
                MaskCoveragePlan::prepare(terms[i].spec, e).render(region, sources, into.base(), into.stride());
                if (i > 0)
                    combineCoverage(terms[i].op.value_or(MaskOp::union_), expected.base(), expected.stride(),
                                    term.base(), term.stride(), region);
            }
            Plane out(region);
            // The optimised plan must finish and match the reference bit for bit, so a −0 where
            // the reference has +0 fails.
            ASSERT_TRUE(plan.render(region, sources, out.base(), out.stride()));
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out.at(x, y)),
                              std::bit_cast<std::uint32_t>(expected.at(x, y)))
                        << c.name << " at " << x << "," << y << ": " << out.at(x, y) << " instead of "
                        << expected.at(x, y);
        }
    }
}
