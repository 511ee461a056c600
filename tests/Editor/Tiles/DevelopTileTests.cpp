// Full-resolution tiles on the real develop engine: a tile of a region holds exactly
// the pixels of that region of the whole developed image, and the whole image is what
// the engine's one chain renders, overlay tint included.

#include <gtest/gtest.h>

#include "Editor/Preview/DevelopPreviewEngine.h"
#include "Editor/Tiles/FullResTileRenderer.h"
#include "Editor/Tiles/PreviewEngineTileEngine.h"
#include "TestSupport/StandardStages.h"
#include "Engine/Develop/PreviewDeblur.h"
#include "Engine/Develop/RAWPipeline.h"
#include "Engine/Recipe/RecipeVisionRoutes.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "TestSupport/RampImage.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

FileURL writeRamp(const test::TempDir& dir, int w, int h) { return test::writeRampJpeg(dir, "ramp.jpg", w, h, 0.3f); }

EditRecipe editedRecipe() {
    EditRecipe r;
    r.global.exposureEV = 0.4;
    r.global.contrast = 20;
    LocalAdjustment radial = LocalAdjustment::newRadial(NormPoint(0.4, 0.6), 0.25, 0.2);
    radial.adjustment.exposureEV = -1;
    r.locals.push_back(radial);
    LocalAdjustment brush = LocalAdjustment::newBrush();
    std::get<BrushMask>(brush.mask.value)
        .strokes.push_back(BrushStroke({NormPoint(0.1, 0.2), NormPoint(0.8, 0.7)}, 0.08, 0.5));
    brush.adjustment.saturation = -60;
    r.locals.push_back(brush);
    return r;
}

struct RegionCase {
    NormRect region;
    int x, y, w, h; // the region in pixels of the 160 x 120 image, top-left origin
    bool overlay;
};

class DevelopTileTest : public ::testing::TestWithParam<RegionCase> {
protected:
    FullResTileRenderer::Request requestFor(std::optional<NormRect> region, bool overlay) {
        FullResTileRenderer::Request r;
        r.url = url;
        r.recipe = editedRecipe();
        r.rawParams = r.recipe.rawParams;
        if (overlay) r.overlayIndex = 0;
        r.tileMaxEdge = 4096;
        r.maskCache = maskCache;
        r.visibleRegion = region;
        return r;
    }

    test::TempDir dir;
    FileURL url = writeRamp(dir, 160, 120);
    std::shared_ptr<DevelopPreviewEngine> develop =
        std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    PreviewEngineTileEngine engine{develop};
    std::shared_ptr<MaskRasterStore> maskCache = develop->makeMaskRasterStore(6);
};

TEST_P(DevelopTileTest, ARegionTileEqualsThatRegionOfTheWholeRender) {
    const RegionCase& c = GetParam();
    auto whole = FullResTileRenderer::render(requestFor(std::nullopt, c.overlay), engine);
    ASSERT_TRUE(whole && whole->bitmap);
    ASSERT_EQ(whole->bitmap->width, 160);
    ASSERT_EQ(whole->bitmap->height, 120);

    // Reusing the decoded base, as the next tile of the same photo does.
    FullResTileRenderer::Request tileRequest = requestFor(c.region, c.overlay);
    tileRequest.cachedBase = whole->fullBase;
    auto tile = FullResTileRenderer::render(tileRequest, engine);
    ASSERT_TRUE(tile && tile->bitmap);
    EXPECT_TRUE(tile->fullBase.isSameAs(whole->fullBase));
    ASSERT_EQ(tile->bitmap->width, c.w);
    ASSERT_EQ(tile->bitmap->height, c.h);

    int worst = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const int a =
                    tile->bitmap->pixels[(std::size_t(y) * std::size_t(c.w) + std::size_t(x)) * 4 + std::size_t(ch)];
                const int b =
                    whole->bitmap->pixels[(std::size_t(c.y + y) * 160 + std::size_t(c.x + x)) * 4 + std::size_t(ch)];
                worst = std::max(worst, std::abs(a - b));
            }
    EXPECT_EQ(worst, 0);
}

INSTANTIATE_TEST_SUITE_P(Regions, DevelopTileTest,
                         ::testing::Values(RegionCase{NormRect(0.25, 0.25, 0.5, 0.5), 40, 30, 80, 60, false},
                                           RegionCase{NormRect(0, 0, 0.5, 0.25), 0, 0, 80, 30, false},
                                           RegionCase{NormRect(0.5, 0.75, 0.5, 0.25), 80, 90, 80, 30, true},
                                           RegionCase{NormRect(0.25, 0.25, 0.5, 0.5), 40, 30, 80, 60, true}),
                         [](const ::testing::TestParamInfo<RegionCase>& info) {
                             const RegionCase& c = info.param;
                             return "at" + std::to_string(c.x) + "x" + std::to_string(c.y) + "size" +
                                    std::to_string(c.w) + "x" + std::to_string(c.h) + (c.overlay ? "Tinted" : "");
                         });

TEST(DevelopTile, TheWholeTileIsTheEnginesRenderOfTheDecodedFile) {
    test::TempDir dir;
    const FileURL url = writeRamp(dir, 160, 120);
    auto develop = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    PreviewEngineTileEngine engine{develop};
    FullResTileRenderer::Request r;
    r.url = url;
    r.recipe = editedRecipe();
    r.tileMaxEdge = 4096;
    auto tile = FullResTileRenderer::render(r, engine);
    ASSERT_TRUE(tile && tile->bitmap);

    auto decoded = RAWPipeline::decode(url, r.recipe.rawParams);
    ASSERT_TRUE(decoded);
    auto expected = RAWPipeline::renderBitmap(
        EditEngine::render(r.recipe, *decoded, SubjectMasks::none(), nullptr, nullptr, {test::standardStages()}));
    ASSERT_TRUE(expected);
    EXPECT_EQ(tile->bitmap->pixels, expected->pixels);

    // A tile edge below the image scales the tile down, keeping the aspect.
    r.tileMaxEdge = 80;
    r.cachedBase = tile->fullBase;
    auto small = FullResTileRenderer::render(r, engine);
    ASSERT_TRUE(small && small->bitmap);
    EXPECT_EQ(small->bitmap->width, 80);
    EXPECT_EQ(small->bitmap->height, 60);
}

TEST(DevelopTile, TheTileEndsWithThePreviewDeblurOfTheRecipe) {
    test::TempDir dir;
    const FileURL url = writeRamp(dir, 160, 120);
    auto develop = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    PreviewEngineTileEngine engine{develop};
    FullResTileRenderer::Request r;
    r.url = url;
    r.recipe = editedRecipe();
    r.recipe.deblur.strength = 0.9;
    r.tileMaxEdge = 4096;
    auto tile = FullResTileRenderer::render(r, engine);
    ASSERT_TRUE(tile && tile->bitmap);

    auto decoded = RAWPipeline::decode(url, r.recipe.rawParams);
    ASSERT_TRUE(decoded);
    const image::Image developed =
        EditEngine::render(r.recipe, *decoded, SubjectMasks::none(), nullptr, nullptr, {test::standardStages()});
    auto sharp = RAWPipeline::renderBitmap(DeblurEngine::previewDeblur(developed, r.recipe.deblur));
    auto plain = RAWPipeline::renderBitmap(developed);
    ASSERT_TRUE(sharp && plain);
    EXPECT_NE(sharp->pixels, plain->pixels) << "the deblur changes this picture";
    EXPECT_EQ(tile->bitmap->pixels, sharp->pixels);
}

// Answers a white raster over the base for every route.
class WhiteProvider final : public SubjectMaskProvider {
public:
    SubjectMasks masks(const image::Image& decoded, const std::vector<VisionMaskRoute>& foci) const override {
        SubjectMasks out;
        for (const VisionMaskRoute& route : foci)
            out.byRoute.emplace(route, image::Image::constant({1, 1, 1, 1}).cropped(decoded.extent()));
        return out;
    }
};

TEST(DevelopTile, SubjectMasksComeFromTheVisionProvider) {
    test::TempDir dir;
    const FileURL url = writeRamp(dir, 160, 120);
    auto develop = std::make_shared<DevelopPreviewEngine>(test::sharedStandardStages());
    PreviewEngineTileEngine engine{develop};
    EditRecipe recipe;
    LocalAdjustment subject = LocalAdjustment::newSubject();
    subject.adjustment.exposureEV = 1;
    recipe.locals.push_back(subject);
    const auto routes = wantedSubjectFoci(recipe);
    ASSERT_EQ(routes.size(), 1u);

    struct Case {
        std::shared_ptr<const SubjectMaskProvider> provider;
        bool masked;
    };
    std::optional<std::vector<std::uint8_t>> unmasked;
    for (const Case& c : {Case{nullptr, false}, Case{std::make_shared<WhiteProvider>(), true}}) {
        FullResTileRenderer::Request r;
        r.url = url;
        r.recipe = recipe;
        r.wantedFoci = routes;
        r.tileMaxEdge = 4096;
        r.resolveSubjectMask = FullResTileRenderer::resolverFor(c.provider);
        auto tile = FullResTileRenderer::render(r, engine);
        ASSERT_TRUE(tile && tile->bitmap);
        ASSERT_EQ(tile->subjectMasks.size(), 1u);
        EXPECT_EQ(tile->subjectMasks.at(routes[0]).has_value(), c.masked);
        if (!c.masked) {
            // No raster: the subject selects nothing and the picture stays as decoded.
            auto decoded = RAWPipeline::decode(url, RAWParams());
            ASSERT_TRUE(decoded);
            EXPECT_EQ(tile->bitmap->pixels, RAWPipeline::renderBitmap(*decoded)->pixels);
            unmasked = tile->bitmap->pixels;
        } else {
            ASSERT_TRUE(unmasked);
            const auto& px = tile->bitmap->pixels;
            EXPECT_GT(px[(60 * 160 + 80) * 4 + 1], (*unmasked)[(60 * 160 + 80) * 4 + 1] + 20);
        }
    }
}

} // namespace
} // namespace vesk
