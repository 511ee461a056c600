/*
 * Tests the spot retouch kernels: `SpotGeometry` turns a normalized `SpotEdit` into pixel centres,
 * a radius and a shift, the mean helpers derive per-channel heal offsets, and `SpotRenderer` draws
 * the feathered disc. `applyRegion` plays a tiled renderer: it asks the spot which part of the
 * shifted picture a region needs, copies only that part and the region itself out of the running
 * picture, then renders. A renderer that reads beyond its declared region of interest therefore
 * gets the wrong pixels and fails the comparisons. Spots are chained by passing each result back
 * in as the next running picture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Engine/Kernels/CoverageMath.h"
#include "Engine/Kernels/SpotRendering.h"
#include "TestSupport/EdgeExtendedTaps.h"
#include "MaskTestSupport.h"

using namespace vesk;
using namespace vesk::maskmath;
using vesk::test::Rgba;

namespace {

// Heal is the default mode, and every spot here shares one fixed identifier string.
SpotEdit spot(NormPoint target, double radius, NormPoint source, SpotMode mode = SpotMode::heal) {
    return SpotEdit("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", target, radius, source, mode);
}

// Applies one spot over a whole picture the way a tiled renderer would, but reading the
// inputs only through the regions the spot asks for.
Rgba applyRegion(const SpotRenderer& s, const Rgba& running, const image::IRect& region) {
    // The region of interest is empty when the output region lies away from the disc; a 1×1 rect
    // then still lets `shifted` be built, while the copy loop below runs zero times.
    image::IRect roi = s.sourceRegionOfInterest(region);
    Rgba shifted(roi.isEmpty() ? image::IRect{0, 0, 1, 1} : roi);
    for (int y = roi.y0; y < roi.y1; ++y)
        for (int x = roi.x0; x < roi.x1; ++x) std::copy(running.at(x, y), running.at(x, y) + 4, shifted.at(x, y));
    // `base` holds exactly the output region of the running picture, the pixels the disc is
    // blended over.
    Rgba base(region);
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) std::copy(running.at(x, y), running.at(x, y) + 4, base.at(x, y));
    Rgba out(region);
    // `base` and `shifted` both come from `running`; the renderer decides where in `shifted` to
    // sample.
    s.render(base.view(), shifted.view(), region, out.base(), out.stride());
    return out;
}

} // namespace

TEST(SpotHeal, GeometryOfTheReferenceSpot) {
    // 4000 × 3000, radius 0.04: r = 120; target (0.25, 0.5) → (1000, 1500), source
    // (0.75, 0.5) → (3000, 1500), shift (−2000, 0).
    const PixelRect e{0, 0, 4000, 3000};
    auto g = SpotGeometry::make(spot({0.25, 0.5}, 0.04, {0.75, 0.5}), e);
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->radius, 120);
    EXPECT_DOUBLE_EQ(g->target.x, 1000);
    EXPECT_DOUBLE_EQ(g->target.y, 1500);
    EXPECT_DOUBLE_EQ(g->source.x, 3000);
    EXPECT_DOUBLE_EQ(g->dx, -2000);
    EXPECT_DOUBLE_EQ(g->dy, 0);
    // The feather is 1 inside r = 120, reaches 0.5 at 153 (1.275 r) and 0 by 186 (1.55 r).
    EXPECT_DOUBLE_EQ(g->featherAt(1000 + 119.9, 1500), 1);
    EXPECT_DOUBLE_EQ(g->featherAt(1000, 1500 + 186), 0);
    EXPECT_NEAR(g->featherAt(1000 + 153, 1500), 0.5, 1e-12);

    auto m = spotMeasurementRegions(*g, e);
    // The source patch is the square of half-side r around the source: 3000 ± 120, 1500 ± 120.
    EXPECT_EQ(m.sourcePatch, (image::IRect{2880, 1380, 3120, 1620}));
    // Four squares of side r whose centres lie 1.8 r from the target, in the order +x, −x, +y, −y.
    // For example, 1000 + 216 = 1216 is the centre of 1156–1276.
    const image::IRect ring[4] = {
        {1156, 1440, 1276, 1560}, {724, 1440, 844, 1560}, {940, 1656, 1060, 1776}, {940, 1224, 1060, 1344}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m.ring[std::size_t(i)], ring[i]) << i;
}

TEST(SpotHeal, SpotsThatCannotBePlacedAreSkipped) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const PixelRect e{0, 0, 100, 80};
    // Zero, negative, NaN and infinite radii all give no geometry, as does a zero-width extent on
    // the next line.
    for (double r : {0.0, -0.1, nan, inf}) EXPECT_FALSE(SpotGeometry::make(spot({0.5, 0.5}, r, {0.2, 0.2}), e)) << r;
    EXPECT_FALSE(SpotGeometry::make(spot({0.5, 0.5}, 0.1, {0.2, 0.2}), {0, 0, 0, 80}));
    // A fraction whose pixel radius overflows is skipped as well.
    EXPECT_FALSE(SpotGeometry::make(spot({0.5, 0.5}, 1e308, {0.2, 0.2}), e));
    // Non-finite coordinates count as 0: the left or top edge.
    auto g = SpotGeometry::make(spot({nan, inf}, 0.1, {0.5, -inf}), e);
    ASSERT_TRUE(g);
    // Normalized y 0 lands on pixel row 80, because normalized y counts down from the top while
    // pixel y counts up.
    EXPECT_DOUBLE_EQ(g->target.x, 0);
    EXPECT_DOUBLE_EQ(g->target.y, 80);
    EXPECT_DOUBLE_EQ(g->source.y, 80);
    // A radius beyond the diagonal is capped at it.
    EXPECT_DOUBLE_EQ(SpotGeometry::make(spot({0.5, 0.5}, 1e300, {0.5, 0.5}), e)->radius, std::hypot(100, 80));
}

TEST(SpotHeal, MeansAreClippedAndOffsetsLimited) {
    const PixelRect e{0, 0, 100, 80};
    // A spot at the left border: its left surround sample lies wholly outside.
    auto g = SpotGeometry::make(spot({0.02, 0.5}, 0.1, {0.5, 0.5}), e);
    // Here r = 0.1 × 80 = 8, so the left ring square is centred at 2 − 14.4 and spans about −16.4
    // to −8.4, wholly left of the extent.
    auto m = spotMeasurementRegions(*g, e);
    EXPECT_FALSE(m.ring[1].has_value());
    ASSERT_TRUE(m.ring[0].has_value());
    EXPECT_TRUE(m.ring[2].has_value());
    // The second argument is the half-side. −3 ± 4 spans −7…1 and is clipped to 0…1, while −5 ± 4
    // ends at −1 and leaves nothing.
    EXPECT_EQ(meanPatchRegion({-3, 40}, 4, e), (image::IRect{0, 36, 1, 44}));
    EXPECT_FALSE(meanPatchRegion({-5, 40}, 4, e));
    EXPECT_EQ(meanPatchRegion({10.5, 10.5}, 0.1, e), (image::IRect{10, 10, 11, 11})); // side at least 1

    struct Case {
        RgbMean ring, patch, offset;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c :
         {Case{{0.9, 0.5, 0.5}, {0.1, 0.5, 0.6}, {0.5, 0, -0.1}}, Case{{0, 0.2, 1}, {0.8, 0, 0}, {-0.5, 0.2, 0.5}},
          Case{{nan, 0.2, 0.2}, {0.1, 0.1, 0.1}, {0, 0.1, 0.1}}}) {
        // The offset is ring minus patch, limited to ±0.5 with NaN counted as 0. For example, 0.9
        // − 0.1 = 0.8 becomes 0.5, and 1 − 0 becomes 0.5.
        RgbMean o = healOffsets(c.ring, c.patch);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(o[i], c.offset[i], 1e-12) << i;
    }
    // No samples give no mean. Missing samples are skipped, so green is (0.2 + 0.6) / 2 = 0.4.
    EXPECT_FALSE(surroundMean({}));
    auto mean = surroundMean({RgbMean{0.2, 0.2, 0.2}, std::nullopt, RgbMean{0.4, 0.6, 0}, std::nullopt});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[1], 0.4, 1e-12);

    // A patch mean reads the patch only, reports 8-bit sRGB.
    Rgba img(image::IRect{0, 0, 4, 4}, 0.0f);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) img.at(x, y)[0] = 0.5f;
    // The mean is reported in sRGB, rounded to 8 bits: linear 0.5 becomes round(encode(0.5) · 255)
    // / 255.
    auto pm = patchMeanColor(img.view(), {0, 0, 2, 2});
    ASSERT_TRUE(pm);
    EXPECT_DOUBLE_EQ((*pm)[0], std::round(srgbEncode(0.5) * 255) / 255);
    EXPECT_DOUBLE_EQ((*pm)[1], 0);
    // A region reaching past the supplied 4×4 view gives no mean.
    EXPECT_FALSE(patchMeanColor(img.view(), {2, 2, 6, 6})); // beyond what was supplied
    img.at(0, 0)[1] = std::numeric_limits<float>::infinity();
    // One infinite channel value in the patch also gives no mean.
    EXPECT_FALSE(patchMeanColor(img.view(), {0, 0, 2, 2}));
}

TEST(SpotHeal, CloneCopiesSourceIntoTheDisc) {
    const PixelRect e{0, 0, 40, 30};
    Rgba pic = test::testPicture({0, 0, 40, 30});
    // Integral shift: (10, 15) ← (30, 15).
    auto s = SpotRenderer::make(spot({0.25, 0.5}, 0.1, {0.75, 0.5}, SpotMode::clone), e);
    ASSERT_TRUE(s);
    Rgba out = applyRegion(*s, pic, {0, 0, 40, 30});
    // With r = 0.1 × 30 = 3 and a whole-pixel shift of −20, the centre pixel is an exact copy of
    // its source.
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(out.at(10, 15)[ch], pic.at(30, 15)[ch]);
    EXPECT_EQ(out.at(0, 0)[0], pic.at(0, 0)[0]); // beyond 1.55 r
    // Target equal to source changes nothing visible.
    auto same = SpotRenderer::make(spot({0.3, 0.3}, 0.2, {0.3, 0.3}, SpotMode::clone), e);
    Rgba unchanged = applyRegion(*same, pic, {0, 0, 40, 30});
    for (std::size_t i = 0; i < pic.data.size(); ++i) EXPECT_NEAR(unchanged.data[i], pic.data[i], 1e-6);
}

// Offsets are added in sRGB-encoded values at the disc centre, where the feather is 1: 0.4 + 0.2 =
// 0.6, 0.4 + 0 = 0.4 and 0.4 − 0.1 = 0.3.
TEST(SpotHeal, HealShiftsTheCopyInSrgbEncoding) {
    const PixelRect e{0, 0, 40, 30};
    Rgba grey(image::IRect{0, 0, 40, 30}, 0.0f);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            float* p = grey.at(x, y);
            p[0] = p[1] = p[2] = float(srgbDecode(0.4));
            p[3] = 1;
        }
    auto s = SpotRenderer::make(spot({0.25, 0.5}, 0.1, {0.75, 0.5}), e);
    s->setOffsets({0.2, 0, -0.1});
    Rgba out = applyRegion(*s, grey, {0, 0, 40, 30});
    EXPECT_NEAR(srgbEncode(out.at(10, 15)[0]), 0.6, 1e-5);
    EXPECT_NEAR(srgbEncode(out.at(10, 15)[1]), 0.4, 1e-5);
    EXPECT_NEAR(srgbEncode(out.at(10, 15)[2]), 0.3, 1e-5);
}

TEST(SpotHeal, RegionRendersEqualTheWholeRender) {
    const PixelRect e{0, 0, 40, 30};
    Rgba pic = test::testPicture({0, 0, 40, 30});
    for (const SpotEdit& sp :
         {spot({0.3, 0.4}, 0.2, {0.9, 0.05}), spot({0.9, 0.9}, 0.3, {0.05, 0.4}), spot({0.5, 0.5}, 0.15, {-3, 7})}) {
        auto s = SpotRenderer::make(sp, e);
        ASSERT_TRUE(s);
        s->setOffsets({0.1, -0.2, 0.05});
        Rgba full = applyRegion(*s, pic, {0, 0, 40, 30});
        // Every tile must give exactly the bits of the whole render.
        for (const image::IRect& t : test::awkwardTiles()) {
            Rgba part = applyRegion(*s, pic, t);
            for (int y = t.y0; y < t.y1; ++y)
                for (int x = t.x0; x < t.x1; ++x)
                    for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(part.at(x, y)[ch], full.at(x, y)[ch]) << x << "," << y;
        }
    }
    // A region away from the disc needs nothing of the shifted image.
    auto s = SpotRenderer::make(spot({0.1, 0.1}, 0.05, {0.9, 0.9}), e);
    // The spot sits at (4, 3) with r = 1.5 and fades out by about 2.3 pixels, far from this
    // region.
    EXPECT_TRUE(s->sourceRegionOfInterest({30, 0, 40, 5}).isEmpty());
}

TEST(SpotHeal, LaterSpotsCopyFromEarlierOnesAndBadSpotsAreLeftOut) {
    const PixelRect e{0, 0, 40, 30};
    Rgba pic = test::testPicture({0, 0, 40, 30});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Spot 1 copies (30, 15) onto (10, 15); spot 2 then copies (10, 15) onto (20, 5).
    std::vector<SpotEdit> spots = {spot({0.25, 0.5}, 0.1, {0.75, 0.5}, SpotMode::clone),
                                   spot({0.5, 0.5}, nan, {0.1, 0.1}, SpotMode::clone),
                                   spot({0.5, 25.0 / 30}, 0.1, {0.25, 0.5}, SpotMode::clone)};
    std::vector<SpotRenderer> renderers;
    for (const SpotEdit& s : spots)
        if (std::optional<SpotRenderer> r = SpotRenderer::make(s, e)) renderers.push_back(*r);
    ASSERT_EQ(renderers.size(), 2u);
    Rgba running = pic;
    // Each pass reads the previous result, so spot 2 copies the already cloned pixel. Its
    // normalized y of 25/30 lands on pixel row 5.
    for (const SpotRenderer& r : renderers) running = applyRegion(r, running, {0, 0, 40, 30});
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(running.at(20, 5)[ch], pic.at(30, 15)[ch]);
}

// The disc drawn pixel by pixel with the exact distance at every pixel: what renderDisc
// must give bit for bit, however it decides which pixels lie inside or outside the ring.
TEST(SpotHeal, DiscMatchesTheExactFeatherAtEveryPixel) {
    const PixelRect e{0, 0, 40, 30};
    const Rgba pic = test::testPicture({0, 0, 40, 30});
    struct Case {
        const char* what;
        SpotEdit edit;
        RgbMean offsets;
    };
    const Case cases[] = {
        {"clone, centre off the pixel grid", spot({0.337, 0.521}, 0.13, {0.71, 0.43}, SpotMode::clone), {0, 0, 0}},
        {"heal, whole-pixel centre", spot({0.5, 0.5}, 0.2, {0.2, 0.3}), {0.1, -0.2, 0.05}},
        {"heal over the corner", spot({0.02, 0.97}, 0.3, {0.6, 0.4}), {-0.3, 0.2, 0.0}},
        {"radius under a pixel", spot({0.41, 0.37}, 0.01, {0.6, 0.6}, SpotMode::clone), {0, 0, 0}},
        {"vanishing radius", spot({0.5, 0.5}, 1e-103, {0.2, 0.2}, SpotMode::clone), {0, 0, 0}},
        {"covering the picture", spot({0.5, 0.5}, 5.0, {0.45, 0.5}), {0.05, 0.05, 0.05}},
    };
    for (const Case& c : cases) {
        auto s = SpotRenderer::make(c.edit, e);
        ASSERT_TRUE(s) << c.what;
        s->setOffsets(c.offsets);
        const SpotGeometry& g = s->geometry();
        // The sRGB round trip applies only when some offset is non-zero, and only to the three
        // colour channels; alpha is never shifted.
        const bool biased = c.offsets[0] != 0 || c.offsets[1] != 0 || c.offsets[2] != 0;
        Rgba expected = pic;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The feather is taken at the pixel centre, and pixels where it is 0 keep their
                // original bits.
                const double m = g.featherAt(x + 0.5, y + 0.5);
                if (m == 0) continue;
                // The source is sampled at the pixel centre minus the shift.
                const BilinearTaps t = test::bilinearTaps(x + 0.5 - g.dx, y + 0.5 - g.dy, {0, 0, 40, 30});
                for (int ch = 0; ch < 4; ++ch) {
                    double k = sampleChannel(pic.view(), t, ch);
                    if (biased && ch < 3)
                        k = srgbDecodeFast(float(srgbEncodeFast(float(k)) + c.offsets[std::size_t(ch)]));
                    expected.at(x, y)[ch] = float(pic.at(x, y)[ch] * (1 - m) + k * m);
                }
            }
        Rgba drawn = pic;
        // The vanishing and covering radii test the ends of the range; the covering radius is
        // capped at the 50-pixel diagonal.
        s->renderDisc(pic.view(), pic.view(), {0, 0, 40, 30}, drawn.base(), drawn.stride());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < drawn.data.size(); ++i)
            differing += std::memcmp(&drawn.data[i], &expected.data[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u) << c.what;
    }
}
