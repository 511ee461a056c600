/*
 * Tests MaskRasterCache, which keeps rendered masks for local adjustments keyed by their mask
 * terms, not by id or slider values. lookup splits the given locals into hits, ready images by id,
 * and misses. precompute renders the misses, returns them by id and stores them within a count cap
 * and a byte budget, dropping the least recently used entry first. The tests cover the key, which
 * locals qualify, vision-route tokens, eviction, the budget, extents with an origin and
 * cancellation. fill wraps precompute with default arguments, and isHit looks up one local at the
 * fixed extent.
 */
#include <gtest/gtest.h>

#include "Engine/MaskRender/MaskRasterCache.h"
#include "Engine/MaskRender/MaskRenderTestSupport.h"
#include "Engine/MaskRender/Masks.h"

namespace vesk {
namespace {

GlobalAdjustments withExposure(double ev) {
    GlobalAdjustments a;
    a.exposureEV = ev;
    return a;
}

// An active local with one brush stroke whose position tells masks apart.
LocalAdjustment brushLocal(std::string id, double x, double ev = 1) {
    BrushMask m;
    m.strokes.push_back(BrushStroke({NormPoint(x, 0.3), NormPoint(x, 0.7)}, 0.1, 0.5));
    return LocalAdjustment(std::move(id), "brush", MaskSpec(m), withExposure(ev));
}

// At one byte per pixel, as the bytes check below shows, one mask at this extent costs 40 × 30 =
// 1200 bytes.
const image::Rect kCacheExtent(0, 0, 40, 30);

MaskRasterCache::PrecomputeResult fill(MaskRasterCache& cache, const std::vector<LocalAdjustment>& locals,
                                       const image::Rect& extent = kCacheExtent,
                                       const SubjectMasks& masks = SubjectMasks::none(),
                                       const MaskRasterCache::Tokens& tokens = {}) {
    // A lookup through isHit refreshes an entry's recency, which the eviction test relies on.
    return cache.precompute(locals, extent, masks, tokens, {}, test::smallTileContext());
}

bool isHit(MaskRasterCache& cache, const LocalAdjustment& local) {
    return cache.lookup({local}, kCacheExtent, SubjectMasks::none(), {}).hits.count(local.id) == 1;
}

TEST(MaskRasterCache, keepsMasksByTermsAndServesThemAsHits) {
    // The first argument caps the number of entries, as the eviction test shows with 6.
    MaskRasterCache cache(6);
    const LocalAdjustment a = brushLocal("A", 0.3);
    auto before = cache.lookup({a}, kCacheExtent, SubjectMasks::none(), {});
    EXPECT_TRUE(before.hits.empty());
    ASSERT_EQ(before.misses.size(), 1u);

    auto done = fill(cache, {a});
    ASSERT_EQ(done.masks.count("A"), 1u);
    EXPECT_EQ(cache.count(), 1u);
    EXPECT_EQ(cache.bytes(), 40u * 30u);

    // The kept mask equals the mask built directly, to 8-bit precision.
    const image::Image direct = Masks::maskImage(a, kCacheExtent, SubjectMasks::none(), {}, std::nullopt).mask;
    const image::IRect r = image::IRect::fromSize(0, 0, 40, 30);
    const image::PixelBuffer kept = test::renderRegion(done.masks.at("A"), r);
    const image::PixelBuffer built = test::renderRegion(direct, r);
    // Stored masks are 8-bit, so each pixel may differ by half a step, 0.5 / 255.
    for (std::size_t i = 0; i < kept.pixels.size(); ++i) ASSERT_NEAR(kept.pixels[i], built.pixels[i], 0.5 / 255 + 1e-6);

    // Slider changes keep the entry; equal terms share it; a moved stroke misses.
    EXPECT_TRUE(isHit(cache, brushLocal("A", 0.3, 2)));
    // The id is not part of the key: a local with another id but the same stroke is served the
    // same entry.
    EXPECT_TRUE(isHit(cache, brushLocal("OTHER", 0.3)));
    EXPECT_FALSE(isHit(cache, brushLocal("A", 0.31)));

    cache.clear();
    EXPECT_FALSE(isHit(cache, a));
    EXPECT_EQ(cache.bytes(), 0u);
}

// A radial alone, a radial joined with a linear mask, a brush intersected with a luminance range,
// and a local with zero exposure are each neither a hit nor a miss. precompute renders none of
// them, so nothing is stored.
TEST(MaskRasterCache, onlyCostlyContentFreeActiveLocalsTakePart) {
    MaskRasterCache cache(6);
    RadialMask radial;
    LocalAdjustment radialOnly("R", "r", MaskSpec(radial), withExposure(1));
    LocalAdjustment radialAndLinear("RL", "rl", MaskSpec(radial), withExposure(1));
    radialAndLinear.maskOperands = {MaskOperand("X", MaskSpec(LinearMask{}), MaskOp::union_)};
    LocalAdjustment brushAndLuminance = brushLocal("BL", 0.5);
    brushAndLuminance.maskOperands = {
        MaskOperand("Y", MaskSpec::luminance(RangeMaskSpec::highlightsWindow()), MaskOp::intersect)};
    LocalAdjustment inactive = brushLocal("I", 0.5, 0);
    for (const LocalAdjustment& l : {radialOnly, radialAndLinear, brushAndLuminance, inactive}) {
        auto r = cache.lookup({l}, kCacheExtent, SubjectMasks::none(), {});
        EXPECT_TRUE(r.hits.empty() && r.misses.empty()) << l.id;
        EXPECT_TRUE(fill(cache, {l}).masks.empty()) << l.id;
    }
    EXPECT_EQ(cache.count(), 0u);
    // An extent 0.4 pixels wide gives nothing at all.
    auto tiny = cache.lookup({brushLocal("A", 0.5)}, image::Rect(0, 0, 0.4, 30), SubjectMasks::none(), {});
    EXPECT_TRUE(tiny.hits.empty() && tiny.misses.empty());
}

TEST(MaskRasterCache, visionLocalsNeedTokenAndRaster) {
    MaskRasterCache cache(6);
    LocalAdjustment subject("S", "s", MaskSpec(SubjectMask{}), withExposure(1));
    // A token names the version of the raster for a route. Changing it invalidates the stored
    // mask.
    const MaskRasterCache::Tokens tokens{{VisionMaskRoute::subject(), "all"}};
    SubjectMasks rasters;
    rasters.byRoute.emplace(VisionMaskRoute::subject(), test::uniform(40, 30, 0.6f, 0.6f, 0.6f));

    // Without a token: ignored. With a token but no raster: not a miss, not precomputed.
    EXPECT_TRUE(cache.lookup({subject}, kCacheExtent, rasters, {}).misses.empty());
    EXPECT_TRUE(cache.lookup({subject}, kCacheExtent, SubjectMasks::none(), tokens).misses.empty());
    EXPECT_TRUE(fill(cache, {subject}, kCacheExtent, SubjectMasks::none(), tokens).masks.empty());

    EXPECT_EQ(cache.lookup({subject}, kCacheExtent, rasters, tokens).misses.size(), 1u);
    EXPECT_EQ(fill(cache, {subject}, kCacheExtent, rasters, tokens).masks.size(), 1u);
    // Still a hit without the raster; a new token is a miss.
    EXPECT_EQ(cache.lookup({subject}, kCacheExtent, SubjectMasks::none(), tokens).hits.size(), 1u);
    const MaskRasterCache::Tokens newer{{VisionMaskRoute::subject(), "all#2"}};
    EXPECT_TRUE(cache.lookup({subject}, kCacheExtent, rasters, newer).hits.empty());
}

TEST(MaskRasterCache, dropsTheLeastRecentlyUsedEntryBeyondItsCap) {
    struct Case {
        bool touchOldest;
        const char* dropped;
        const char* kept;
    };
    // With a cap of 6, six fills and then a seventh drop the oldest entry, L0. A hit on L0
    // beforehand makes it recent, so L1 is dropped instead.
    for (const Case& c : {Case{false, "L0", "L1"}, Case{true, "L1", "L0"}}) {
        MaskRasterCache cache(6);
        std::vector<LocalAdjustment> locals;
        // Each local's stroke sits at its own x (0.1 to 0.7), so each one gets its own entry.
        for (int i = 0; i < 7; ++i) locals.push_back(brushLocal(std::string{'L', char('0' + i)}, 0.1 + 0.1 * i));
        for (int i = 0; i < 6; ++i) fill(cache, {locals[std::size_t(i)]});
        if (c.touchOldest) { EXPECT_TRUE(isHit(cache, locals[0])); }
        fill(cache, {locals[6]});
        EXPECT_EQ(cache.count(), 6u);
        const auto& dropped = c.touchOldest ? locals[1] : locals[0];
        const auto& kept = c.touchOldest ? locals[0] : locals[1];
        EXPECT_FALSE(isHit(cache, dropped)) << c.dropped;
        EXPECT_TRUE(isHit(cache, kept)) << c.kept;
        EXPECT_TRUE(isHit(cache, locals[6]));
    }
}

TEST(MaskRasterCache, keepsWithinItsByteBudget) {
    const std::size_t one = 40 * 30;
    // The budget is 2.5 masks (3000 bytes). After four fills only B2 and B3 remain, which is why x
    // = 0.8 hits and x = 0.2 misses.
    MaskRasterCache cache(6, one * 2 + one / 2);
    for (int i = 0; i < 4; ++i) fill(cache, {brushLocal(std::string{'B', char('0' + i)}, 0.2 + 0.2 * i)});
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_LE(cache.bytes(), cache.byteBudget());
    EXPECT_TRUE(isHit(cache, brushLocal("x", 0.8)));
    EXPECT_FALSE(isHit(cache, brushLocal("x", 0.2)));

    // A mask larger than the whole budget is handed back but not kept.
    MaskRasterCache small(6, one - 1);
    auto r = fill(small, {brushLocal("A", 0.5)});
    EXPECT_EQ(r.masks.size(), 1u);
    EXPECT_EQ(small.count(), 0u);
}

TEST(MaskRasterCache, imagesLieOverAnExtentWithAnOrigin) {
    MaskRasterCache cache(6);
    // An extent with origin (10, 20) and size 40 × 30. A normalized point maps to origin plus
    // fraction × size, so (0.5, 0.5) lands at (30, 35).
    const image::Rect e(10, 20, 40, 30);
    const LocalAdjustment a = brushLocal("A", 0.5);
    auto first = fill(cache, {a}, e);
    ASSERT_EQ(first.masks.count("A"), 1u);
    EXPECT_EQ(first.masks.at("A").extent(), e);
    auto hit = cache.lookup({a}, e, SubjectMasks::none(), {});
    ASSERT_EQ(hit.hits.count("A"), 1u);
    EXPECT_EQ(hit.hits.at("A").extent(), e);
    // The brush's middle (0.5, 0.5) lies at (30, 35) of the plane.
    const image::IRect r = image::IRect::fromSize(30, 35, 1, 1);
    // The stroke's middle is fully covered, so its value is close to 1.
    EXPECT_GT(test::renderRegion(hit.hits.at("A"), r).at(0, 0)[0], 0.99f);
}

TEST(MaskRasterCache, stopRequestEndsPrecompute) {
    MaskRasterCache cache(6);
    std::stop_source stop;
    stop.request_stop();
    // With the stop requested before the call, precompute sets cancelled and stores nothing.
    auto r = cache.precompute({brushLocal("A", 0.5)}, kCacheExtent, SubjectMasks::none(), {}, {}, test::smallTileContext(),
                              stop.get_token());
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(cache.count(), 0u);
}

} // namespace
} // namespace vesk
