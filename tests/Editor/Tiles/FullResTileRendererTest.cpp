/*
 * Drives FullResTileRenderer::render against FakeTileEngine and judges it by the stages recorded
 * and the sizes of the fake bitmaps. The fake bitmaps carry only the rounded extent of their
 * image, so their sizes show the renderer's region and scaling arithmetic without any pixel work.
 * The tests cover stop checks around each stage, reuse of a cached base, the order of subject-mask
 * sources, when the overlay tint applies, and how a normalised region becomes a pixel rectangle
 * and a tile size.
 */
#include <memory>

#include <gtest/gtest.h>

#include "Editor/Tiles/FullResTileRenderer.h"
#include "Editor/Tiles/TileFakes.h"

namespace vesk {
namespace {

using test::FakeTileEngine;
using test::imageOfExtent;
using Request = FullResTileRenderer::Request;

const VisionMaskRoute kPerson = VisionMaskRoute::person();
const VisionMaskRoute kFace = VisionMaskRoute::face();
const VisionMaskRoute kSubject = VisionMaskRoute::subject(NormPoint(0.3, 0.4));

// A local with a subject mask and a default adjustment. It only gives overlayIndex a local to
// point at.
LocalAdjustment inactiveLocal(const char* id) { return LocalAdjustment(id, id, MaskSpec(SubjectMask{})); }

// The fake decodes a 6000 x 4000 base, so a whole-image tile is scaled by 2400 / 6000 = 0.4 to
// 2400 x 1600.
Request baseRequest() {
    Request r;
    r.url = "/photos/a.dng";
    r.tileMaxEdge = 2400;
    return r;
}

TEST(FullResTileRenderer, StopsBeforeDecodingAndBetweenStages) {
    {
        FakeTileEngine engine;
        std::stop_source stop;
        stop.request_stop();
        EXPECT_FALSE(FullResTileRenderer::render(baseRequest(), engine, stop.get_token()));
        EXPECT_TRUE(engine.calls.empty());
    }
    // In each case the named stage itself requests the stop, and the stage named after it must not
    // run. The overlay stage is reached because the recipe has a local and overlayIndex is 0.
    struct Case {
        const char* stage;
        const char* notReached;
    } cases[] = {{"decode", "develop"},
                 {"develop", "downscale"},
                 {"overlay", "downscale"},
                 {"downscale", "rasterizeTinted"},
                 {"rasterizeTinted", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        FakeTileEngine engine;
        std::stop_source stop;
        engine.stopAt = c.stage;
        engine.stopper = &stop;
        Request r = baseRequest();
        r.recipe.locals.push_back(inactiveLocal("A"));
        r.overlayIndex = 0;
        EXPECT_FALSE(FullResTileRenderer::render(r, engine, stop.get_token()));
        // An empty name means no later stage is checked.
        if (*c.notReached) { EXPECT_FALSE(engine.called(c.notReached)); }
    }
    // The decode itself holds the render's token: a tile superseded while its source is
    // decoded stops the decode, instead of waiting for it to finish.
    {
        FakeTileEngine engine;
        std::stop_source stop;
        ASSERT_TRUE(FullResTileRenderer::render(baseRequest(), engine, stop.get_token()));
        ASSERT_TRUE(engine.decodeStop);
        EXPECT_FALSE(engine.decodeStop->stop_requested());
        stop.request_stop();
        EXPECT_TRUE(engine.decodeStop->stop_requested());
    }
    // A subject-mask evaluation that takes long is followed by a check too.
    FakeTileEngine engine;
    std::stop_source stop;
    Request r = baseRequest();
    r.wantedFoci = {kPerson, kFace};
    int resolved = 0;
    // The resolver stops the render on the first route. With two foci, resolved == 1 shows a stop
    // check between mask evaluations, and no develop call shows a check before developing.
    r.resolveSubjectMask = [&](const image::Image&, const VisionMaskRoute&) -> std::optional<image::Image> {
        ++resolved;
        stop.request_stop();
        return std::nullopt;
    };
    EXPECT_FALSE(FullResTileRenderer::render(r, engine, stop.get_token()));
    EXPECT_EQ(resolved, 1);
    EXPECT_FALSE(engine.called("develop"));
}

TEST(FullResTileRenderer, ReusesTheCachedBaseAndFailsWithoutOne) {
    FakeTileEngine engine;
    Request r = baseRequest();
    image::Image cached = imageOfExtent(0, 0, 300, 200);
    // A 300 x 200 base is below the 2400 edge, so it is not scaled and the bitmap is 300 wide.
    r.cachedBase = cached;
    auto result = FullResTileRenderer::render(r, engine);
    ASSERT_TRUE(result);
    EXPECT_FALSE(engine.called("decode"));
    EXPECT_TRUE(result->fullBase.isSameAs(cached));
    ASSERT_TRUE(result->bitmap);
    EXPECT_EQ(result->bitmap->width, 300);

    FakeTileEngine failing;
    // A decode that yields nothing fails the whole render before developing.
    failing.decoded = std::nullopt;
    EXPECT_FALSE(FullResTileRenderer::render(baseRequest(), failing));
    EXPECT_FALSE(failing.called("develop"));
}

TEST(FullResTileRenderer, SubjectMasksPreferPreviewThenCacheThenVision) {
    FakeTileEngine engine;
    test::FakeMaskRasterStore rasters;
    std::shared_ptr<MaskRasterStore> store(&rasters, [](MaskRasterStore*) {});
    Request r = baseRequest();
    r.maskCache = store;
    // kPerson is listed twice. The result has one entry per distinct route, so three.
    r.wantedFoci = {kPerson, kFace, kPerson, kSubject};
    // The 600 x 400 preview mask comes back with the base's 6000 x 4000 extent, so a preview mask
    // is scaled to the full-resolution frame.
    r.previewSubjectMasks.emplace(kPerson, imageOfExtent(0, 0, 600, 400));
    r.cachedSubjectMasks.emplace(kPerson, std::nullopt); // the preview mask wins over it
    r.cachedSubjectMasks.emplace(kFace, std::nullopt);   // a stored "no mask" stays so
    std::vector<VisionMaskRoute> resolved;
    r.resolveSubjectMask = [&](const image::Image& base, const VisionMaskRoute& route) -> std::optional<image::Image> {
        resolved.push_back(route);
        return base;
    };
    auto result = FullResTileRenderer::render(r, engine);
    ASSERT_TRUE(result);
    ASSERT_EQ(resolved.size(), 1u); // the repeated route is evaluated once; the face not at all
    EXPECT_EQ(resolved[0], kSubject);
    ASSERT_EQ(result->subjectMasks.size(), 3u);
    ASSERT_TRUE(result->subjectMasks.at(kPerson));
    EXPECT_EQ(result->subjectMasks.at(kPerson)->extent(), image::Rect(0, 0, 6000, 4000));
    EXPECT_FALSE(result->subjectMasks.at(kFace));
    EXPECT_TRUE(result->subjectMasks.at(kSubject));
    // The mask rasters are precomputed once, over the full 6000 x 4000 extent.
    EXPECT_EQ(rasters.precomputes, 1);
    EXPECT_EQ(rasters.lastExtent, image::Rect(0, 0, 6000, 4000));

    // A preview mask without a usable extent falls through to the cache.
    Request empty = baseRequest();
    empty.wantedFoci = {kFace};
    // An empty image has no usable extent.
    empty.previewSubjectMasks.emplace(kFace, image::Image());
    empty.cachedSubjectMasks.emplace(kFace, imageOfExtent(0, 0, 10, 10));
    auto fallback = FullResTileRenderer::render(empty, engine);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->subjectMasks.at(kFace)->extent(), image::Rect(0, 0, 10, 10));
}

TEST(FullResTileRenderer, OverlayOnlyForALocalInRange) {
    struct Case {
        std::optional<std::ptrdiff_t> index;
        bool coverage;
        bool tinted;
    } cases[] = {{0, true, true},  {1, true, true}, {2, true, false}, {-1, true, false}, {std::nullopt, true, false},
                 {0, false, false}};
    for (const auto& c : cases) {
        FakeTileEngine engine;
        engine.hasCoverage = c.coverage;
        Request r = baseRequest();
        r.recipe.locals = {inactiveLocal("A"), inactiveLocal("B")};
        r.overlayIndex = c.index;
        ASSERT_TRUE(FullResTileRenderer::render(r, engine));
        // 99 only labels the failure of the case with no index.
        EXPECT_EQ(engine.called("rasterizeTinted"), c.tinted) << (c.index ? *c.index : 99);
        EXPECT_EQ(engine.called("rasterize"), !c.tinted);
    }
}

TEST(FullResTileRenderer, RegionAndTileSize) {
    // 0.25 of 6000 x 4000 gives the origin 1500, 1000, and 0.5 gives the size 3000 x 2000.
    EXPECT_EQ(FullResTileRenderer::pixelRegion({0.25, 0.25, 0.5, 0.5}, {0, 0, 6000, 4000}),
              image::Rect(1500, 1000, 3000, 2000));
    // Top-left origin in, bottom-up out: a band at the top is high in the pixel frame.
    EXPECT_EQ(FullResTileRenderer::pixelRegion({0, 0, 1, 0.25}, {0, 0, 6000, 4000}), image::Rect(0, 3000, 6000, 1000));

    struct Case {
        NormRect region;
        int width, height;
    } cases[] = {{{0.25, 0.25, 0.5, 0.5}, 2400, 1600},
                 {{0.5, 0.5, 1000.0 / 6000, 600.0 / 4000}, 1000, 600}, // never enlarged
                 {{0.9, 0, 0.5, 1}, 360, 2400}};                       // intersected with the image
    for (const auto& c : cases) {
        FakeTileEngine engine;
        Request r = baseRequest();
        r.visibleRegion = c.region;
        auto result = FullResTileRenderer::render(r, engine);
        ASSERT_TRUE(result);
        ASSERT_TRUE(result->bitmap);
        EXPECT_EQ(result->bitmap->width, c.width);
        EXPECT_EQ(result->bitmap->height, c.height);
    }

    FakeTileEngine engine;
    Request narrow = baseRequest();
    // 0.5 / 6000 of a 6000-wide image is half a pixel, too narrow to render. A region starting at
    // x = 1.2 misses the image entirely. A develop result only 0.5 wide also gives no tile.
    narrow.visibleRegion = NormRect(0.5, 0, 0.5 / 6000, 1); // half a pixel wide
    EXPECT_FALSE(FullResTileRenderer::render(narrow, engine));
    Request outside = baseRequest();
    outside.visibleRegion = NormRect(1.2, 0, 0.5, 1);
    EXPECT_FALSE(FullResTileRenderer::render(outside, engine));
    FakeTileEngine tiny;
    tiny.developedExtent = image::Rect(0, 0, 0.5, 100);
    EXPECT_FALSE(FullResTileRenderer::render(baseRequest(), tiny));
}

} // namespace
} // namespace vesk
