#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "Engine/Kernels/CoverageMath.h"
#include "Engine/Kernels/MaskTestSupport.h"
#include "Engine/Lens/ChromaticAberration.h"
#include "Engine/Lens/Defringe.h"
#include "Engine/Lens/LensCorrectionStages.h"
#include "Engine/Lens/LensDistortion.h"
#include "Engine/Lens/VignetteCorrection.h"
#include "TestSupport/EdgeExtendedTaps.h"

using namespace vesk;
using namespace vesk::maskmath;
using vesk::test::Rgba;

namespace {

// Renders an RGBA stage over `region` with an input cut to exactly what it asks for.
template <typename Stage>
Rgba renderWithOwnInput(const Stage& stage, const Rgba& source, const image::IRect& region, const image::IRect& roi) {
    Rgba input(roi);
    for (int y = roi.y0; y < roi.y1; ++y)
        for (int x = roi.x0; x < roi.x1; ++x) std::copy(source.at(x, y), source.at(x, y) + 4, input.at(x, y));
    Rgba out(region);
    stage.render(input.view(), region, out.base(), out.stride());
    return out;
}

template <typename Stage> void expectWarpRegionInvariant(const Stage& stage, const Rgba& source) {
    const image::IRect whole = source.rect;
    Rgba full = renderWithOwnInput(stage, source, whole, stage.regionOfInterest(whole));
    for (const image::IRect& tile : {image::IRect{0, 0, 7, 5}, image::IRect{13, 9, 31, 22},
                                     image::IRect{30, 15, 40, 30}, image::IRect{5, 25, 6, 26}}) {
        image::IRect roi = stage.regionOfInterest(tile);
        ASSERT_TRUE(whole.contains(roi));
        Rgba part = renderWithOwnInput(stage, source, tile, roi);
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x)
                for (int c = 0; c < 4; ++c) ASSERT_EQ(part.at(x, y)[c], full.at(x, y)[c]) << x << "," << y;
    }
}

// Channels linear in the position: a bilinear read of it is exact, so resampling once
// or twice differs only by the warps' curvature between pixels.
Rgba linearPicture(image::IRect r) {
    Rgba img(r);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            float* p = img.at(x, y);
            p[0] = 0.01f * float(x) + 0.02f * float(y);
            p[1] = 0.9f - 0.015f * float(y) + 0.004f * float(x);
            p[2] = 0.2f + 0.006f * float(x);
            p[3] = 1.0f;
        }
    return img;
}

} // namespace

TEST(LensDistortion, CornersSampleAt082AndTheCentreStays) {
    const PixelRect e{0, 0, 41, 31};
    auto d = LensDistortion::make(1, e);
    ASSERT_TRUE(d);
    const PixelPoint c{20.5, 15.5};
    for (PixelPoint corner : {PixelPoint{0, 0}, PixelPoint{41, 31}, PixelPoint{0, 31}, PixelPoint{41, 0}}) {
        PixelPoint s = d->sourceOf(corner);
        EXPECT_NEAR(s.x - c.x, 0.82 * (corner.x - c.x), 1e-9);
        EXPECT_NEAR(s.y - c.y, 0.82 * (corner.y - c.y), 1e-9);
    }
    PixelPoint centre = d->sourceOf(c);
    EXPECT_EQ(centre.x, c.x);
    EXPECT_EQ(centre.y, c.y);
    // The centre pixel of an odd-sized picture renders unchanged.
    Rgba src = test::testPicture({0, 0, 41, 31});
    Rgba out = renderWithOwnInput(*d, src, {0, 0, 41, 31}, d->regionOfInterest({0, 0, 41, 31}));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(out.at(20, 15)[ch], src.at(20, 15)[ch]);
    // Negative distortion reaches beyond the frame, where edge pixels repeat.
    auto barrel = LensDistortion::make(-1, e);
    PixelPoint far = barrel->sourceOf({0, 0});
    EXPECT_LT(far.x, 0);
}

TEST(LensDistortion, OffForZeroOrNonFiniteAmountsAndEmptyExtents) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(LensDistortion::make(0, {0, 0, 10, 10}));
    EXPECT_FALSE(LensDistortion::make(nan, {0, 0, 10, 10}));
    EXPECT_FALSE(LensDistortion::make(inf, {0, 0, 10, 10}));
    EXPECT_FALSE(LensDistortion::make(1, {0, 0, 0, 10}));
    // A huge finite amount still has a bounded region of interest and renders.
    auto wild = LensDistortion::make(1e200, {0, 0, 40, 30});
    ASSERT_TRUE(wild);
    EXPECT_EQ(wild->regionOfInterest({3, 3, 5, 5}), (image::IRect{0, 0, 40, 30}));
    Rgba src = test::testPicture({0, 0, 40, 30});
    Rgba out = renderWithOwnInput(*wild, src, {0, 0, 40, 30}, wild->regionOfInterest({0, 0, 40, 30}));
    for (float v : out.data) EXPECT_TRUE(std::isfinite(v));
}

TEST(LensDistortion, RegionsNeedOnlyTheirGrownInput) {
    Rgba src = test::testPicture({0, 0, 40, 30});
    for (double amount : {1.0, -0.6, 0.3})
        expectWarpRegionInvariant(*LensDistortion::make(amount, {0, 0, 40, 30}), src);
    // |k| × R = 0.09 × 250 = 22.5 at the corners; a region reaching ρ = √0.2 (its corner
    // (100, 100) from the centre (200, 150)) moves at most 22.5 × 0.2^1.5 ≈ 2.01 pixels.
    auto d = LensDistortion::make(0.5, {0, 0, 400, 300});
    EXPECT_EQ(d->regionOfInterest({100, 100, 110, 110}), (image::IRect{95, 95, 115, 115}));
    EXPECT_EQ(d->regionOfInterest({0, 0, 10, 10}), (image::IRect{0, 0, 35, 35}));
    // Every bilinear tap of every output pixel lies inside the region asked for.
    for (double amount : {1.0, -1.0, 3.0}) {
        auto warp = LensDistortion::make(amount, {0, 0, 400, 300});
        for (const image::IRect& r : {image::IRect{190, 140, 210, 160}, image::IRect{100, 100, 110, 110},
                                      image::IRect{0, 0, 17, 9}, image::IRect{380, 250, 400, 300}}) {
            const image::IRect roi = warp->regionOfInterest(r);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) {
                    const PixelPoint s = warp->sourceOf({x + 0.5, y + 0.5});
                    const BilinearTaps t = test::bilinearTaps(s.x, s.y, {0, 0, 400, 300});
                    ASSERT_TRUE(roi.contains(t.xa, t.ya) && roi.contains(t.xb, t.yb)) << amount << " " << x << "," << y;
                }
        }
    }
}

TEST(ChromaticAberration, ScalesRedAndBlueAboutTheCentreAndIsOpaque) {
    const PixelRect e{0, 0, 40, 30};
    auto ca = ChromaticAberration::make(1, 0, e);
    ASSERT_TRUE(ca);
    EXPECT_DOUBLE_EQ(ca->redScale(), 1.01);
    EXPECT_DOUBLE_EQ(ca->blueScale(), 1);
    PixelPoint s = ca->sourceOf({40, 30}, ca->redScale());
    EXPECT_NEAR(s.x - 20, 20 / 1.01, 1e-12);
    Rgba src = test::testPicture({0, 0, 40, 30});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) src.at(x, y)[3] = 0.5f; // translucent input
    Rgba out = renderWithOwnInput(*ca, src, {0, 0, 40, 30}, ca->regionOfInterest({0, 0, 40, 30}));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            EXPECT_EQ(out.at(x, y)[3], 1.0f);
            EXPECT_EQ(out.at(x, y)[1], src.at(x, y)[1]); // green stays
            EXPECT_EQ(out.at(x, y)[2], src.at(x, y)[2]); // blue unscaled
        }
    expectWarpRegionInvariant(*ChromaticAberration::make(3, -2, e), src);
    // Negative values are lost to the recombination; scales that vanish leave the channel.
    EXPECT_FALSE(ChromaticAberration::make(0, 0, e));
    EXPECT_FALSE(ChromaticAberration::make(std::numeric_limits<double>::quiet_NaN(), 0, e));
    EXPECT_DOUBLE_EQ(ChromaticAberration::make(-100, 0, e)->redScale(), 1);
}

TEST(VignetteCorrection, LiftsCornersAndKeepsTheCentre) {
    const PixelRect e{0, 0, 40, 30};
    struct Case {
        double amount;
        bool active;
        double v;
    };
    for (const Case& c :
         {Case{-0.5, false, 0}, Case{0, false, 0}, Case{std::numeric_limits<double>::quiet_NaN(), false, 0},
          Case{0.5, true, 0.5}, Case{3, true, 1}}) {
        auto vc = VignetteCorrection::make(c.amount, e);
        ASSERT_EQ(vc.has_value(), c.active) << c.amount;
        if (!vc) continue;
        EXPECT_DOUBLE_EQ(vc->gainAt(20, 15), 0);
        EXPECT_DOUBLE_EQ(vc->gainAt(0, 0), c.v);
        EXPECT_DOUBLE_EQ(vc->gainAt(40, 30), c.v);
        EXPECT_NEAR(vc->gainAt(20 + 12.5, 15), c.v * 0.5, 1e-12);
    }
    // A corner pixel x becomes x + v (1 − x) with v its gain.
    auto vc = VignetteCorrection::make(0.5, e);
    Rgba src = test::testPicture({0, 0, 40, 30});
    Rgba out(src.rect);
    vc->render(src.view(), src.rect, out.base(), out.stride());
    double g = vc->gainAt(0.5, 0.5);
    EXPECT_NEAR(out.at(0, 0)[2], src.at(0, 0)[2] + g * (1 - src.at(0, 0)[2]), 1e-6);
    EXPECT_EQ(out.at(0, 0)[3], 1.0f);
}

TEST(Defringe, KeysRoundToHundredthsAndShareOneCube) {
    struct Case {
        double p, g;
        DefringeKey key;
    };
    for (const Case& c :
         {Case{0.504, 0, {50, 0}}, Case{0.496, 0, {50, 0}}, Case{0.506, 0.999, {51, 100}}, Case{3, -1, {100, 0}},
          Case{std::numeric_limits<double>::quiet_NaN(), 0.2, {0, 20}}, Case{0.005, 1, {1, 100}}}) {
        EXPECT_EQ(defringeKey(c.p, c.g), c.key) << c.p;
    }
    // Whichever amount asks first, the key's cube is the one built from the key itself.
    DefringeCubeCache first(8), second(8);
    auto a = Defringe::make(0.504, 0, {0, 0, 4, 4}, first);
    auto b = Defringe::make(0.496, 0, {0, 0, 4, 4}, first);
    auto c = Defringe::make(0.496, 0, {0, 0, 4, 4}, second);
    EXPECT_EQ(first.computations(), 1);
    ASSERT_TRUE(a && b && c);
    const float purple[3] = {0.3f, 0.05f, 0.6f};
    float oa[3], ob[3], oc[3];
    a->mapColor(purple, oa);
    b->mapColor(purple, ob);
    c->mapColor(purple, oc);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(oa[i], ob[i]);
        EXPECT_EQ(oa[i], oc[i]);
    }
    EXPECT_EQ(*first.cube({50, 0}), defringeCubeData(0.5, 0, kDefringeCubeSize));
}

TEST(Defringe, CacheIsFirstInFirstOutOfEight) {
    DefringeCubeCache cache(8);
    for (int i = 1; i <= 9; ++i) cache.cube({i, 0});
    EXPECT_EQ(cache.computations(), 9);
    cache.cube({9, 0}); // a hit
    EXPECT_EQ(cache.computations(), 9);
    cache.cube({1, 0}); // evicted by the ninth
    EXPECT_EQ(cache.computations(), 10);
    // Concurrent users never corrupt it.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 20; ++i) cache.cube({(i * 7 + t) % 12, 1});
        });
    for (auto& t : threads) t.join();
}

TEST(Defringe, CubeDesaturatesFringeHuesOnly) {
    auto cube = defringeCubeData(1, 0, 3); // grid values 0, 0.5, 1
    auto entry = [&](int r, int g, int b) { return &cube[std::size_t(((b * 3 + g) * 3 + r) * 4)]; };
    // Greys map to themselves.
    for (int v = 0; v < 3; ++v)
        for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(entry(v, v, v)[ch], v / 2.0f);
    // (0.5, 0, 1) has hue 270°: its grey at purple amount 1.
    for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(entry(1, 0, 2)[ch], 0.5f);
    // Pure red is no fringe colour.
    EXPECT_FLOAT_EQ(entry(2, 0, 0)[0], 1.0f);
    EXPECT_FLOAT_EQ(entry(2, 0, 0)[1], 0.0f);
    struct Hue {
        double h, purple, green;
    };
    for (const Hue& h : {Hue{240, 0, 0}, Hue{255, 0.5, 0}, Hue{270, 1, 0}, Hue{285, 1, 0}, Hue{300, 1, 0},
                         Hue{315, 0.5, 0}, Hue{330, 0, 0}, Hue{60, 0, 0}, Hue{75, 0, 0.5}, Hue{120, 0, 1},
                         Hue{165, 0, 0.5}, Hue{180, 0, 0}, Hue{200, 0, 0}}) {
        EXPECT_NEAR(purpleFringeWeight(h.h), h.purple, 1e-12) << h.h;
        EXPECT_NEAR(greenFringeWeight(h.h), h.green, 1e-12) << h.h;
    }
    EXPECT_EQ(defringeCubeData(0.5, 0.5, 1).size(), 2u * 2 * 2 * 4);
    // Green at amount 1 turns pure green into its grey.
    const auto greenCube = defringeCubeData(0, 1, 3);
    for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(greenCube[std::size_t(((0 * 3 + 2) * 3 + 0) * 4 + ch)], 0.5f);
    // Zero amounts are the identity at the stage's own size.
    const auto none = defringeCubeData(0, 0, kDefringeCubeSize);
    const std::size_t n = kDefringeCubeSize;
    for (std::size_t e = 0; e < none.size() / 4; e += 131) {
        EXPECT_NEAR(none[e * 4], double(e % n) / (n - 1), 1e-6) << e;
        EXPECT_NEAR(none[e * 4 + 1], double(e / n % n) / (n - 1), 1e-6) << e;
        EXPECT_NEAR(none[e * 4 + 2], double(e / (n * n)) / (n - 1), 1e-6) << e;
    }
}

TEST(Defringe, EdgeMaskAndBlendWorkOnRegions) {
    const PixelRect e{0, 0, 40, 30};
    Rgba src = test::testPicture({0, 0, 40, 30});
    // Edges and dilation: region renders equal the whole render given their grown inputs.
    test::expectRegionInvariant(
        {0, 0, 40, 30}, test::awkwardTiles(),
        [&](const image::IRect& g, float* o, std::ptrdiff_t s) { renderFringeEdges(src.view(), e, g, o, s); });
    test::Plane edges({0, 0, 40, 30});
    renderFringeEdges(src.view(), e, edges.rect, edges.base(), edges.stride());
    test::expectRegionInvariant(
        {0, 0, 40, 30}, test::awkwardTiles(),
        [&](const image::IRect& g, float* o, std::ptrdiff_t s) { renderFringeDilation(edges.view(), e, g, o, s); });
    EXPECT_EQ(dilationRegionOfInterest({10, 10, 12, 12}, e), (image::IRect{8, 8, 14, 14}));
    EXPECT_EQ(edgeRegionOfInterest({0, 0, 2, 2}, e), (image::IRect{0, 0, 3, 3}));
    // A flat picture has no edges; a zero mask leaves the picture as it was.
    Rgba flat(image::IRect{0, 0, 8, 8}, 0.25f);
    test::Plane none({0, 0, 8, 8});
    renderFringeEdges(flat.view(), {0, 0, 8, 8}, none.rect, none.base(), none.stride());
    for (float v : none.data) EXPECT_EQ(v, 0.0f);
    auto d = Defringe::make(1, 1, e);
    test::Plane zero({0, 0, 40, 30}, 0.0f), one({0, 0, 40, 30}, 1.0f);
    Rgba kept(src.rect), mapped(src.rect);
    d->render(src.view(), zero.view(), src.rect, kept.base(), kept.stride());
    d->render(src.view(), one.view(), src.rect, mapped.base(), mapped.stride());
    EXPECT_EQ(kept.data, src.data);
    float expected[3];
    d->mapColor(src.at(3, 4), expected);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(mapped.at(3, 4)[ch], expected[ch]);
    EXPECT_FALSE(Defringe::make(0, -1, e));
}

TEST(Defringe, EdgeMaskMatchesItsDefinitionPixelByPixel) {
    // Awkward values on purpose: negatives, signed zeros, NaN and infinities, near the
    // extent's edges and inside it; the extent is offset from the origin.
    const PixelRect e{3, 2, 23, 17};
    const image::IRect px = pixelRegion(e);
    Rgba src = test::testPicture(px);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    src.at(3, 2)[0] = nan;
    src.at(10, 9)[1] = -inf;
    src.at(25, 16)[2] = -0.0f;
    src.at(14, 5)[0] = -3.0f;
    src.at(4, 15)[1] = inf;
    // Per channel Sobel magnitude / 4 × 2 with the edges extended; the largest wins.
    test::Plane edges(px);
    renderFringeEdges(src.view(), e, px, edges.base(), edges.stride());
    for (int y = px.y0; y < px.y1; ++y)
        for (int x = px.x0; x < px.x1; ++x) {
            // The sums are taken in single precision, as the neighbours are stored.
            auto v = [&](int dx, int dy, int c) -> float {
                return src.at(std::clamp(x + dx, px.x0, px.x1 - 1), std::clamp(y + dy, px.y0, px.y1 - 1))[c];
            };
            double strongest = 0;
            for (int c = 0; c < 3; ++c) {
                double gx =
                    (v(1, -1, c) + 2 * v(1, 0, c) + v(1, 1, c)) - (v(-1, -1, c) + 2 * v(-1, 0, c) + v(-1, 1, c));
                double gy =
                    (v(-1, 1, c) + 2 * v(0, 1, c) + v(1, 1, c)) - (v(-1, -1, c) + 2 * v(0, -1, c) + v(1, -1, c));
                double g = std::sqrt(gx * gx + gy * gy) / 4 * kDefringeEdgeIntensity;
                if (g > strongest) strongest = g;
            }
            ASSERT_EQ(edges.at(x, y), float(strongest)) << x << "," << y;
        }
    // The dilation is the maximum over the disc (NaN ignored, never below 0), the edges
    // extended; 0 outside the extent.
    test::Plane mask(px);
    for (std::size_t i = 0; i < mask.data.size(); ++i) mask.data[i] = float(int(i * 7919 % 23) - 11) / 4;
    mask.data[5] = nan;
    mask.data[40] = -0.0f;
    mask.data[77] = inf;
    mask.data[150] = -inf;
    const image::IRect region{0, 0, 26, 19};
    test::Plane dilated(region);
    renderFringeDilation(mask.view(), e, region, dilated.base(), dilated.stride());
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            float best = 0;
            if (px.contains(x, y))
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        if (dx * dx + dy * dy <= kDefringeEdgeDilate * kDefringeEdgeDilate)
                            best = std::max(best, mask.at(std::clamp(x + dx, px.x0, px.x1 - 1),
                                                          std::clamp(y + dy, px.y0, px.y1 - 1)));
            ASSERT_EQ(dilated.at(x, y), best) << x << "," << y;
            ASSERT_FALSE(std::signbit(dilated.at(x, y))) << x << "," << y;
        }
}

TEST(BilinearSampling, ClampedViewsGiveTheEdgeExtendedSampleBitForBit) {
    // A view of the input clamped to its extent, ending at the extent or reaching past
    // it, sampled with the view's own taps, against the sampler that clamps to the extent
    // itself: the same bits (or both NaN) inside, on the borders, past them and at NaN,
    // with non-finite and negative-zero pixels at the edges.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const image::IRect& px : {image::IRect{0, 0, 7, 5}, image::IRect{-9, -4, -2, 3}, image::IRect{3, 2, 4, 3}}) {
        Rgba src = test::testPicture(px);
        src.at(px.x0, px.y0)[0] = -0.0f;
        src.at(px.x1 - 1, px.y0)[1] = inf;
        src.at(px.x0, px.y1 - 1)[2] = float(nan);
        for (const image::IRect& viewRect : {px, px.outset(1, 1), px.outset(3, 2)}) {
            Rgba clamped(viewRect);
            for (int y = viewRect.y0; y < viewRect.y1; ++y)
                for (int x = viewRect.x0; x < viewRect.x1; ++x) {
                    const float* p = src.at(std::clamp(x, px.x0, px.x1 - 1), std::clamp(y, px.y0, px.y1 - 1));
                    std::copy(p, p + 4, clamped.at(x, y));
                }
            for (double x = px.x0 - 4.25; x <= px.x1 + 4.25; x += 0.125)
                for (double y :
                     {double(px.y0) - 3, px.y0 + 0.5, px.y0 + 0.7, px.y1 - 0.5, px.y1 - 0.25, px.y1 + 2.0, nan}) {
                    for (double xx : {x, nan}) {
                        double want[4], got[4];
                        sampleChannels(src.view(), test::bilinearTaps(xx, y, px), want);
                        sampleChannels(clamped.view(), bilinearTapsWithin(xx, y, viewRect), got);
                        for (int c = 0; c < 4; ++c)
                            ASSERT_TRUE((std::isnan(want[c]) && std::isnan(got[c])) ||
                                        std::memcmp(&want[c], &got[c], sizeof(double)) == 0)
                                << xx << "," << y << " channel " << c << " view " << viewRect.x0 << "," << viewRect.y0;
                    }
                }
        }
    }
}

TEST(ClampedSampler, TapsFollowTheClampedFloorEverywhere) {
    // Inside, on the borders, past them and at NaN, for extents on both sides of 0. The
    // view's taps (which take the floor without libm) agree with it wherever both of a
    // pair lie inside, and read the nearest pixel with weight 0 elsewhere.
    for (const image::IRect& px : {image::IRect{0, 0, 7, 5}, image::IRect{-9, -4, -2, 3}, image::IRect{3, 2, 4, 3}}) {
        for (double v = -12.25; v <= 12.25; v += 0.0625) {
            for (double p : {v, std::nextafter(v, 100.0), std::numeric_limits<double>::quiet_NaN()}) {
                const BilinearTaps t = test::bilinearTaps(p, p, px);
                const BilinearTaps w = bilinearTapsWithin(p, p, px);
                const double u = p - 0.5;
                if (u >= px.x0 && u < px.x1 - 1) {
                    EXPECT_EQ(w.xa, int(std::floor(u))) << p;
                    EXPECT_EQ(w.xb, w.xa + 1) << p;
                    EXPECT_EQ(w.fx, u - std::floor(u)) << p;
                } else {
                    EXPECT_EQ(w.xa, u >= px.x1 - 1 ? px.x1 - 1 : px.x0) << p;
                    EXPECT_EQ(w.xb, w.xa) << p;
                    EXPECT_EQ(w.fx, 0.0) << p;
                }
                if (u >= px.y0 && u < px.y1 - 1) {
                    EXPECT_EQ(w.ya, int(std::floor(u))) << p;
                    EXPECT_EQ(w.fy, u - std::floor(u)) << p;
                } else {
                    EXPECT_EQ(w.ya, u >= px.y1 - 1 ? px.y1 - 1 : px.y0) << p;
                    EXPECT_EQ(w.fy, 0.0) << p;
                }
                const int i0 = std::isnan(u) ? px.x0 : int(std::floor(std::clamp(u, px.x0 - 1.0, double(px.x1))));
                EXPECT_EQ(t.xa, std::clamp(i0, px.x0, px.x1 - 1)) << p;
                EXPECT_EQ(t.xb, std::clamp(i0 + 1, px.x0, px.x1 - 1)) << p;
                EXPECT_EQ(t.fx, std::isnan(u) ? 0.0 : std::clamp(u - i0, 0.0, 1.0)) << p;
                const int j0 = std::isnan(u) ? px.y0 : int(std::floor(std::clamp(u, px.y0 - 1.0, double(px.y1))));
                EXPECT_EQ(t.ya, std::clamp(j0, px.y0, px.y1 - 1)) << p;
                EXPECT_EQ(t.yb, std::clamp(j0 + 1, px.y0, px.y1 - 1)) << p;
                EXPECT_EQ(t.fy, std::isnan(u) ? 0.0 : std::clamp(u - j0, 0.0, 1.0)) << p;
            }
        }
    }
}

TEST(LensWarp, ComposesDistortionAberrationAndVignetteInOneResampling) {
    const PixelRect e{0, 0, 60, 44};
    const image::IRect whole{0, 0, 60, 44};
    struct Case {
        double distortion, red, blue, vignette;
    };
    for (const Case& c : {Case{1, 0, 0, 0}, Case{0.3, 0.5, -0.5, 0}, Case{0, 2, -1, 0}, Case{0.4, 1, 1, 0.5},
                          Case{-0.6, 0, 3, 0}, Case{0, 0, 0, 0.7}, Case{-1, -2, 2, 0.3}}) {
        SCOPED_TRACE(testing::Message() << c.distortion << " " << c.red << " " << c.blue << " " << c.vignette);
        const auto dist = LensDistortion::make(c.distortion, e);
        const auto ca = ChromaticAberration::make(c.red, c.blue, e);
        const auto vig = VignetteCorrection::make(c.vignette, e);
        const auto warp = LensWarp::make(dist, ca, vig, e);
        ASSERT_TRUE(warp);
        // Each channel reads where the distortion reads at the scaled position, which
        // stays within the pixel centres (the scaled channel sees the distorted image
        // with its edges extended).
        const double scales[3] = {ca ? ca->redScale() : 1, 1, ca ? ca->blueScale() : 1};
        for (const PixelPoint& p : {PixelPoint{0.5, 0.5}, PixelPoint{30, 22}, PixelPoint{59.5, 10.5},
                                    PixelPoint{12.25, 43.5}, PixelPoint{44.5, 30.5}})
            for (int ch = 0; ch < 3; ++ch) {
                PixelPoint q = ca ? ca->sourceOf(p, scales[ch]) : p;
                q = {std::clamp(q.x, 0.5, 59.5), std::clamp(q.y, 0.5, 43.5)};
                const PixelPoint expected = dist ? dist->sourceOf(q) : q;
                const PixelPoint got = warp->sourceOf(p, ch);
                EXPECT_NEAR(got.x, expected.x, 1e-9) << ch;
                EXPECT_NEAR(got.y, expected.y, 1e-9) << ch;
            }
        // On a picture where bilinear reads are exact, the single resampling matches the
        // stages one after the other away from the frame (where clamping bends it).
        const Rgba src = linearPicture(whole);
        const Rgba once = renderWithOwnInput(*warp, src, whole, warp->regionOfInterest(whole));
        Rgba steps = src;
        if (dist) steps = renderWithOwnInput(*dist, steps, whole, dist->regionOfInterest(whole));
        if (ca) steps = renderWithOwnInput(*ca, steps, whole, ca->regionOfInterest(whole));
        if (vig) steps = renderWithOwnInput(*vig, steps, whole, vig->regionOfInterest(whole));
        for (int y = 10; y < 34; ++y)
            for (int x = 10; x < 50; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(once.at(x, y)[ch], steps.at(x, y)[ch], 1e-3) << x << "," << y << " " << ch;
        // Opaque once chromatic aberration or the vignette runs.
        if (ca || vig) {
            for (int y = 0; y < 44; ++y)
                for (int x = 0; x < 60; ++x) ASSERT_EQ(once.at(x, y)[3], 1.0f);
        }
        // Regions render as the whole does from just their own input, and every tap of
        // every channel that moves lies inside the region asked for (the others read
        // their own pixel).
        expectWarpRegionInvariant(*warp, test::testPicture(whole));
        for (const image::IRect& r :
             {image::IRect{25, 17, 35, 27}, image::IRect{0, 0, 9, 7}, image::IRect{50, 30, 60, 44}}) {
            const image::IRect roi = warp->regionOfInterest(r);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        if (!dist && scales[ch] == 1) continue;
                        const PixelPoint s = warp->sourceOf({x + 0.5, y + 0.5}, ch);
                        const BilinearTaps t = test::bilinearTaps(s.x, s.y, whole);
                        ASSERT_TRUE(roi.contains(t.xa, t.ya) && roi.contains(t.xb, t.yb)) << x << "," << y << " " << ch;
                    }
        }
    }
    // Huge finite amounts still render finite pixels from a bounded input region.
    for (double amount : {1e200, -1e200}) {
        const auto wild = LensWarp::make(LensDistortion::make(amount, e), ChromaticAberration::make(1e150, -3e180, e),
                                         std::nullopt, e);
        ASSERT_TRUE(wild);
        EXPECT_EQ(wild->regionOfInterest({3, 3, 5, 5}), whole);
        const Rgba out = renderWithOwnInput(*wild, test::testPicture(whole), whole, whole);
        for (float v : out.data) ASSERT_TRUE(std::isfinite(v));
    }
    // Nothing to do: no warp; distortion 1 keeps the centre and samples the corners at 0.82.
    EXPECT_FALSE(LensWarp::make(std::nullopt, std::nullopt, std::nullopt, e));
    const auto d1 = LensWarp::make(LensDistortion::make(1, {0, 0, 41, 31}), std::nullopt, std::nullopt, {0, 0, 41, 31});
    const PixelPoint centre = d1->sourceOf({20.5, 15.5}, 1), corner = d1->sourceOf({0, 0}, 0);
    EXPECT_EQ(centre.x, 20.5);
    EXPECT_EQ(centre.y, 15.5);
    EXPECT_NEAR(corner.x - 20.5, 0.82 * -20.5, 1e-9);
}

TEST(Defringe, FringeMaskIsTheEdgesDilatedAndFeathered) {
    const PixelRect e{3, 2, 37, 29};
    const image::IRect px = pixelRegion(e);
    Rgba src = test::testPicture(px);
    src.at(3, 2)[0] = std::numeric_limits<float>::quiet_NaN();
    src.at(20, 10)[1] = -2.0f;
    // The steps one after the other over the whole extent, the feather in double from
    // its definition: a sampled Gaussian of sigma 1.5 over ±5 pixels, edges extended.
    test::Plane edges(px), dilated(px);
    renderFringeEdges(src.view(), e, px, edges.base(), edges.stride());
    renderFringeDilation(edges.view(), e, px, dilated.base(), dilated.stride());
    double weights[11], total = 0;
    for (int k = -5; k <= 5; ++k)
        total += weights[k + 5] = std::exp(-k * k / (2 * kDefringeMaskFeather * kDefringeMaskFeather));
    const image::IRect region{0, 0, 42, 33}; // reaches past the extent on every side
    test::Plane mask(region);
    renderFringeMask(src.view(), e, region, mask.base(), mask.stride());
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            double expected = 0;
            if (px.contains(x, y))
                for (int j = -5; j <= 5; ++j)
                    for (int i = -5; i <= 5; ++i)
                        expected +=
                            weights[i + 5] * weights[j + 5] / (total * total) *
                            dilated.at(std::clamp(x + i, px.x0, px.x1 - 1), std::clamp(y + j, px.y0, px.y1 - 1));
            ASSERT_NEAR(mask.at(x, y), expected, 1e-6) << x << "," << y;
        }
    EXPECT_EQ(fringeMaskRegionOfInterest({10, 10, 12, 12}, e), (image::IRect{3, 2, 20, 20}));
    // Any region renders as the whole does, given what it asks for.
    test::expectRegionInvariant(region,
                                {{0, 0, 7, 5}, {13, 9, 31, 22}, {30, 15, 42, 33}, {5, 25, 6, 26}, {20, 3, 21, 30}},
                                [&](const image::IRect& g, float* o, std::ptrdiff_t s) {
                                    const image::IRect roi = fringeMaskRegionOfInterest(g, e);
                                    Rgba own(roi.isEmpty() ? image::IRect{0, 0, 1, 1} : roi);
                                    for (int y = roi.y0; y < roi.y1; ++y)
                                        for (int x = roi.x0; x < roi.x1; ++x)
                                            std::copy(src.at(x, y), src.at(x, y) + 4, own.at(x, y));
                                    renderFringeMask(own.view(), e, g, o, s);
                                });
}

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every pixel of `region` of `out` is the defringe's per-pixel formula applied to `src`
// through `mask` (NaN where the formula gives NaN), bit for bit.
void expectPerPixelBlend(const Defringe& d, const Rgba& src, const test::Plane& mask, const Rgba& out,
                         const image::IRect& region) {
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            const float* p = src.at(x, y);
            const float mv = mask.at(x, y);
            const float m = mv > 0 ? (mv < 1 ? mv : 1.0f) : 0.0f;
            float expected[4] = {p[0], p[1], p[2], p[3]};
            if (m != 0) {
                float mapped[3];
                d.mapColor(p, mapped);
                for (int c = 0; c < 3; ++c) expected[c] = mapped[c] * m + p[c] * (1.0f - m);
            }
            for (int c = 0; c < 4; ++c) {
                if (std::isnan(expected[c])) {
                    ASSERT_TRUE(std::isnan(out.at(x, y)[c])) << x << "," << y << " " << c;
                    continue;
                }
                ASSERT_TRUE(sameBits(out.at(x, y)[c], expected[c]))
                    << x << "," << y << " " << c << ": " << out.at(x, y)[c] << " " << expected[c];
            }
        }
}

} // namespace

TEST(Defringe, BlendMatchesThePerPixelFormulaOnAwkwardValues) {
    // Rows long enough for the eight-pixel blocks and a tail; values off the fast curves
    // (negative, very bright, NaN) in some blocks, masks of 0, 1, in between and off
    // range in others.
    const PixelRect e{0, 0, 43, 3};
    const image::IRect px = pixelRegion(e);
    Rgba src(px);
    test::Plane mask(px);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 43; ++x) {
            float* p = src.at(x, y);
            const int i = y * 43 + x;
            p[0] = float((i * 37) % 101) / 100.0f;
            p[1] = float((i * 53) % 89) / 88.0f * 0.6f;
            p[2] = float((i * 71) % 97) / 96.0f;
            p[3] = (i % 5 == 0) ? 0.5f : 1.0f;
            mask.data[std::size_t(i)] = float((i * 29) % 23) / 22.0f * 1.2f - 0.1f;
        }
    src.at(3, 0)[0] = -0.25f;
    src.at(12, 1)[2] = 40.0f;
    src.at(30, 2)[1] = nan;
    src.at(40, 0)[0] = 0.001f; // on the linear toe
    mask.data[17] = nan;
    mask.data[18] = 1.0f;
    mask.data[19] = 0.0f;
    auto d = Defringe::make(0.8, 0.6, e);
    ASSERT_TRUE(d);
    Rgba out(px);
    d->render(src.view(), mask.view(), px, out.base(), out.stride());
    expectPerPixelBlend(*d, src, mask, out, px);
}

namespace {

// A noisy photo-like picture with smooth gradients (whole runs of pixels in one cube
// cell), hard blocks (fringe colours, strong edges) and, when asked, values off every
// fast path: NaN, infinities, negatives, −0, bright and tiny values.
Rgba awkwardPhoto(image::IRect r, bool awkward) {
    Rgba img(r);
    unsigned seed = 12345;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        return float((seed >> 16) % 1000) / 1000.0f * 0.02f - 0.01f;
    };
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            float* p = img.at(x, y);
            const float u = float(x - r.x0) / float(r.width()), v = float(y - r.y0) / float(r.height());
            const bool block = ((x - r.x0) / 11 + (y - r.y0) / 7) % 4 == 0;
            const bool smooth = (x - r.x0) % 40 < 20;
            p[0] = block ? 0.55f : 0.2f + 0.3f * u + (smooth ? 0.0f : noise());
            p[1] = block ? 0.12f : 0.3f + 0.2f * v + (smooth ? 0.0f : noise());
            p[2] = block ? 0.75f : 0.6f - 0.3f * u * v + (smooth ? 0.0f : noise());
            p[3] = (x + 3 * y) % 11 == 0 ? 0.5f : 1.0f;
            if (!awkward) continue;
            switch ((x * 31 + y * 17) % 89) {
            case 3:
                p[0] = std::numeric_limits<float>::quiet_NaN();
                break;
            case 5:
                p[1] = -0.4f;
                break;
            case 7:
                p[2] = 30.0f;
                break;
            case 11:
                p[0] = std::numeric_limits<float>::infinity();
                break;
            case 13:
                p[1] = -0.0f;
                break;
            case 17:
                p[2] = 1e-6f;
                break;
            case 19:
                p[0] = 17.0f;
                break;
            case 23:
                p[3] = -1.0f;
                break;
            default:
                break;
            }
        }
    return img;
}

} // namespace

namespace {

// The warp over `whole` at once gives the bits of the warp one column at a time.
void expectColumnsGiveTheWhole(const LensWarp& warp, const Rgba& src, const image::IRect& whole) {
    const Rgba all = renderWithOwnInput(warp, src, whole, warp.regionOfInterest(whole));
    for (int x = whole.x0; x < whole.x1; ++x) {
        const image::IRect column{x, whole.y0, x + 1, whole.y1};
        const Rgba one = renderWithOwnInput(warp, src, column, warp.regionOfInterest(column));
        for (int y = whole.y0; y < whole.y1; ++y)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_TRUE(sameBits(one.at(x, y)[ch], all.at(x, y)[ch]))
                    << x << "," << y << " " << ch << ": " << one.at(x, y)[ch] << " " << all.at(x, y)[ch];
    }
}

} // namespace

TEST(LensWarp, BlocksOfEightGiveTheBitsOfOnePixelAtATime) {
    // The whole extent in one render (rows of eight-pixel blocks, their taps found in
    // registers) against one column at a time (every pixel by itself), on odd sizes, an
    // offset extent and values off every fast path, for each kind of warp.
    const PixelRect e{-7, 5, 61, 39};
    const image::IRect whole = pixelRegion(e);
    struct Case {
        double distortion, red, blue, vignette;
    };
    for (bool awkward : {false, true})
        for (const Case& c : {Case{0.3, 0.5, -0.5, 0.3}, Case{1, 0, 0, 0}, Case{0, 2, -1, 0}, Case{-0.6, 0, 3, 0.5},
                              Case{0, 0, 0, 0.7}, Case{0.4, 1, 0, 0}, Case{-1, -2, 2, 0}, Case{0.2, 1, 1, 0}}) {
            SCOPED_TRACE(testing::Message() << c.distortion << " " << c.red << " " << c.blue << " " << c.vignette
                                            << (awkward ? " awkward" : ""));
            const auto warp =
                LensWarp::make(LensDistortion::make(c.distortion, e), ChromaticAberration::make(c.red, c.blue, e),
                               VignetteCorrection::make(c.vignette, e), e);
            ASSERT_TRUE(warp);
            expectColumnsGiveTheWhole(*warp, awkwardPhoto(whole, awkward), whole);
        }
}

TEST(Defringe, BlendOfSmoothRunsMatchesThePerPixelFormula) {
    // Runs of eight pixels inside one cube cell (smooth or flat), runs across cells and
    // noisy ones, with values off the fast curves (−0 included) and masks of every kind.
    const PixelRect e{2, -3, 77, 9};
    const image::IRect px = pixelRegion(e);
    for (bool awkward : {false, true}) {
        SCOPED_TRACE(awkward ? "awkward" : "plain");
        const Rgba src = awkwardPhoto(px, awkward);
        test::Plane mask(px);
        for (std::size_t i = 0; i < mask.data.size(); ++i)
            mask.data[i] = i % 37 == 0 ? 0.0f : float((i * 29) % 23) / 22.0f * 1.2f - 0.1f;
        for (const auto& [purple, green] : {std::pair{0.5, 0.3}, std::pair{1.0, 1.0}, std::pair{0.0, 0.7}}) {
            auto d = Defringe::make(purple, green, e);
            ASSERT_TRUE(d);
            Rgba out(px);
            d->render(src.view(), mask.view(), px, out.base(), out.stride());
            expectPerPixelBlend(*d, src, mask, out, px);
        }
    }
}

TEST(Defringe, FringeMaskIsExactlyTheStepsOneAfterTheOther) {
    // The mask renders its rows through small rings; the steps one after the other over
    // whole planes, the feather tap by tap in float with the kernel's own weights, give
    // the very same bits: for regions at every edge of an offset extent, odd sizes and
    // rows long enough for the vector paths, on values off every fast path.
    const PixelRect e{-5, 3, 83, 47};
    const image::IRect px = pixelRegion(e);
    const Rgba src = awkwardPhoto(px, true);
    test::Plane edges(px), dilated(px);
    renderFringeEdges(src.view(), e, px, edges.base(), edges.stride());
    renderFringeDilation(edges.view(), e, px, dilated.base(), dilated.stride());
    constexpr int r = kDefringeFeatherReach;
    float weights[2 * r + 1];
    double total = 0;
    for (int k = -r; k <= r; ++k)
        total += weights[k + r] = float(std::exp(-double(k) * k / (2 * kDefringeMaskFeather * kDefringeMaskFeather)));
    for (float& wgt : weights) wgt = float(wgt / total);
    auto at = [&](const test::Plane& p, int x, int y) {
        return p.at(std::clamp(x, px.x0, px.x1 - 1), std::clamp(y, px.y0, px.y1 - 1));
    };
    test::Plane across(px), feathered(px);
    for (int y = px.y0; y < px.y1; ++y)
        for (int x = px.x0; x < px.x1; ++x) {
            float sum = 0;
            for (int k = 0; k <= 2 * r; ++k) sum += weights[k] * at(dilated, x - r + k, y);
            across.data[std::size_t((y - px.y0) * px.width() + (x - px.x0))] = sum;
        }
    for (int y = px.y0; y < px.y1; ++y)
        for (int x = px.x0; x < px.x1; ++x) {
            float sum = 0;
            for (int k = 0; k <= 2 * r; ++k) sum += weights[k] * at(across, x, y - r + k);
            feathered.data[std::size_t((y - px.y0) * px.width() + (x - px.x0))] = sum;
        }
    for (const image::IRect& region :
         {image::IRect{-9, 0, 80, 50}, px, image::IRect{-5, 3, 40, 20}, image::IRect{30, 20, 78, 50},
          image::IRect{7, 31, 8, 44}, image::IRect{-8, 40, 83, 41}, image::IRect{70, 3, 78, 4}}) {
        SCOPED_TRACE(testing::Message() << region.x0 << "," << region.y0 << " " << region.x1 << "," << region.y1);
        const image::IRect roi = fringeMaskRegionOfInterest(region, e);
        Rgba own(roi.isEmpty() ? image::IRect{0, 0, 1, 1} : roi);
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) std::copy(src.at(x, y), src.at(x, y) + 4, own.at(x, y));
        test::Plane mask(region);
        renderFringeMask(own.view(), e, region, mask.base(), mask.stride());
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                const float expected = px.contains(x, y) ? feathered.at(x, y) : 0.0f;
                ASSERT_TRUE(sameBits(mask.at(x, y), expected))
                    << x << "," << y << ": " << mask.at(x, y) << " " << expected;
            }
    }
}

TEST(Defringe, RowsOfEveryLengthBlendInRunsAndSinglePixelsAlike) {
    // Rows are taken in runs of three, two and one blocks of eight, and a block off the
    // fast curves goes pixel by pixel before the runs resume: rows of every length up to
    // a few runs, with such blocks at every place in a run (values off the curves), and
    // with none (smooth values), give the per-pixel formula's bits.
    for (bool awkward : {false, true})
        for (int width : {1, 7, 8, 15, 16, 17, 23, 24, 25, 31, 40, 47, 48, 49, 56, 71, 72, 80, 97}) {
            SCOPED_TRACE(testing::Message() << width << (awkward ? " awkward" : ""));
            const PixelRect e{-3, 1, double(width), 6};
            const image::IRect px = pixelRegion(e);
            const Rgba src = awkwardPhoto(px, awkward);
            test::Plane mask(px);
            for (std::size_t i = 0; i < mask.data.size(); ++i)
                mask.data[i] = i % 41 == 5 ? 0.0f : float((i * 13) % 19) / 18.0f;
            const auto d = Defringe::make(0.5, 0.3, e);
            ASSERT_TRUE(d);
            Rgba out(px);
            d->render(src.view(), mask.view(), px, out.base(), out.stride());
            expectPerPixelBlend(*d, src, mask, out, px);
        }
}

TEST(LensWarp, RowsOfEveryLengthGiveTheBitsOfOnePixelAtATime) {
    // Rows of blocks of eight with the blocks that read near the edges left to the
    // pixel-by-pixel path (anywhere along a row) and the row's last few pixels: each row
    // length against one column at a time, for the recipe's kind of warp (every channel
    // moving, vignette on), distortion alone (alpha kept) and aberration alone (green
    // read in place).
    struct Case {
        double distortion, red, blue, vignette;
    };
    for (int width : {8, 9, 16, 23, 24, 40, 47, 64, 90})
        for (const Case& c : {Case{0.3, 0.5, -0.5, 0.3}, Case{-1, 0, 0, 0}, Case{0, 3, -2, 0}}) {
            SCOPED_TRACE(testing::Message()
                         << width << ": " << c.distortion << " " << c.red << " " << c.blue << " " << c.vignette);
            const PixelRect e{5, -4, double(width), 19};
            const image::IRect whole = pixelRegion(e);
            const auto warp =
                LensWarp::make(LensDistortion::make(c.distortion, e), ChromaticAberration::make(c.red, c.blue, e),
                               VignetteCorrection::make(c.vignette, e), e);
            ASSERT_TRUE(warp);
            expectColumnsGiveTheWhole(*warp, awkwardPhoto(whole, true), whole);
        }
}

TEST(LensWarp, ViewsOfTheClampedInputReachingPastTheExtentGiveTheSameBits) {
    // The node reads its input clamped to the extent, so a view may hold the repeated
    // edges past it: tiles on the borders and the whole extent, rendered from such a view
    // and from one cut to what they ask for, on edge values, for each kind of warp.
    const PixelRect e{-7, 5, 61, 39};
    const image::IRect whole = pixelRegion(e);
    const Rgba src = awkwardPhoto(whole, true);
    struct Case {
        double distortion, red, blue, vignette;
    };
    for (const Case& c : {Case{0.3, 0.5, -0.5, 0.3}, Case{1, 0, 0, 0}, Case{-1, -2, 2, 0}, Case{0.4, 1, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.distortion << " " << c.red << " " << c.blue << " " << c.vignette);
        const auto warp = LensWarp::make(LensDistortion::make(c.distortion, e),
                                         ChromaticAberration::make(c.red, c.blue, e),
                                         VignetteCorrection::make(c.vignette, e), e);
        ASSERT_TRUE(warp);
        for (const image::IRect& tile : {whole, image::IRect{-7, 5, 9, 14}, image::IRect{30, 30, 54, 44},
                                         image::IRect{-7, 20, 54, 21}}) {
            const image::IRect roi = warp->regionOfInterest(tile);
            const Rgba cut = renderWithOwnInput(*warp, src, tile, roi);
            const image::IRect reach = roi.outset(9, 4);
            Rgba clamped(reach);
            for (int y = reach.y0; y < reach.y1; ++y)
                for (int x = reach.x0; x < reach.x1; ++x) {
                    const float* p = src.at(std::clamp(x, whole.x0, whole.x1 - 1), std::clamp(y, whole.y0, whole.y1 - 1));
                    std::copy(p, p + 4, clamped.at(x, y));
                }
            Rgba wide(tile);
            warp->render(clamped.view(), tile, wide.base(), wide.stride());
            for (int y = tile.y0; y < tile.y1; ++y)
                for (int x = tile.x0; x < tile.x1; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_TRUE(sameBits(wide.at(x, y)[ch], cut.at(x, y)[ch]))
                            << x << "," << y << " " << ch << ": " << wide.at(x, y)[ch] << " " << cut.at(x, y)[ch];
        }
    }
}

TEST(LensCorrectionStages, OnlyTheAskedStagesRun) {
    const PixelRect e{0, 0, 40, 30};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(LensCorrectionStages::make(LensCorrections(), e).isNeutral());
    LensCorrections odd;
    odd.distortion = nan;
    odd.caRedCyan = inf;
    odd.vignetteCorrection = -1;
    odd.defringeGreen = -inf;
    EXPECT_TRUE(LensCorrectionStages::make(odd, e).isNeutral());
    LensCorrections some;
    some.distortion = 0.3;
    some.defringePurple = 0.4;
    auto s = LensCorrectionStages::make(some, e);
    EXPECT_TRUE(s.distortion && s.defringe);
    EXPECT_FALSE(s.chromaticAberration || s.vignette);
    EXPECT_TRUE(LensCorrectionStages::make(some, {0, 0, 0, 0}).isNeutral());
}
