#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Tiles/FullResTileRenderer.h"
#include "Editor/Tiles/PreviewEngineTileEngine.h"
#include "Editor/Tiles/TileFakes.h"

namespace vesk {
namespace {

using test::imageOfExtent;

// Records the stages asked for and answers with images of recognisable extents.
class RecordingPreviewEngine : public PreviewEngine {
public:
    std::vector<std::string> calls;
    // Kept as a pointer so a test can check that the caller's rasters were passed on, not a copy
    // of them.
    const MaskImagesByLocal* precomputedSeen = nullptr;
    // Handed out both through taps->localInput and in the spot-input prefix. The coverage test
    // checks that maskCoverage was given this same image.
    image::Image globalChain = imageOfExtent(0, 0, 11, 11);
    image::Image coverageSeenContent;
    bool hasCoverage = true;

    std::optional<RawLensInfo> lensInfo(const FileURL&) override { return std::nullopt; }
    std::optional<image::Image> decode(const FileURL&, const RAWParams&, std::stop_token) override {
        calls.push_back("decode");
        return imageOfExtent(0, 0, 100, 50);
    }
    image::Image downscale(const image::Image& img, double) override {
        calls.push_back("downscale");
        return img;
    }
    bool warm(const image::Image&, std::stop_token) override { return true; }
    image::Image renderSpotInput(const EditRecipe&, const image::Image&, const SubjectMasks&,
                                 const MaskImagesByLocal* precomputed, RenderTaps* taps, std::optional<int>) override {
        calls.push_back("spotInput");
        precomputedSeen = precomputed;
        // The taps are written only when the caller asks for them.
        if (taps) taps->localInput = globalChain;
        return imageOfExtent(0, 0, 22, 22);
    }
    SpotInputPrefix spotInputPrefix(const EditRecipe&, const image::Image&, const SubjectMasks&,
                                    const MaskImagesByLocal*, int locals) override {
        // The prefix carries the count of locals and the global chain. Building it logs nothing;
        // only spotInputAfter logs.
        return {locals, globalChain, {}, nullptr};
    }
    image::Image spotInputAfter(const SpotInputPrefix&, const EditRecipe&, const image::Image&, const SubjectMasks&,
                                const MaskImagesByLocal*) override {
        calls.push_back("spotInput");
        return imageOfExtent(0, 0, 22, 22);
    }
    std::optional<image::Image> maskCoverage(const EditRecipe&, const image::Image& content, const SubjectMasks&,
                                             std::size_t) override {
        calls.push_back("coverage");
        coverageSeenContent = content;
        if (!hasCoverage) return std::nullopt;
        return imageOfExtent(0, 0, 33, 33);
    }
    image::Image maskImage(const LocalAdjustment&, const image::Rect&, const image::Image& content, const SubjectMasks&,
                           const SubjectRenderFocus&) override {
        return content;
    }
    image::Image outputGeometry(const EditRecipe&, const image::Image& img) override {
        calls.push_back("outputGeometry");
        // Cropping to 30 x 30 marks a coverage that has gone through the output geometry.
        return img.cropped(image::Rect(0, 0, 30, 30));
    }
    image::Image tail(const EditRecipe&, const image::Image& spotInput) override {
        calls.push_back("tail");
        // Cropping to 20 x 20 marks an image that has gone through the tail.
        return spotInput.cropped(image::Rect(0, 0, 20, 20));
    }
    PreviewBitmap rasterize(const image::Image&, std::stop_token) override {
        calls.push_back("rasterize");
        return std::make_shared<image::Rgba8Bitmap>();
    }
    PreviewBitmap tintOverlay(const image::Image&, const image::Image&, std::stop_token) override {
        calls.push_back("tint");
        return std::make_shared<image::Rgba8Bitmap>();
    }
    std::optional<image::HistogramData> maskedHistogram(const image::Image&, const image::Image&) override {
        return std::nullopt;
    }
    std::optional<image::HistogramData> globalHistogram(const image::Image&) override { return std::nullopt; }
    std::shared_ptr<MaskRasterStore> makeMaskRasterStore(std::size_t) override { return nullptr; }
};

// Developing is the spot-input render followed by the tail, in that order. The caller's
// precomputed rasters reach the engine, and the 20 x 20 result comes from the tail.
TEST(PreviewEngineTileEngine, DevelopsThroughThePreviewChain) {
    auto engine = std::make_shared<RecordingPreviewEngine>();
    PreviewEngineTileEngine stages(engine);
    MaskImagesByLocal rasters;
    image::Image developed = stages.develop(EditRecipe{}, imageOfExtent(0, 0, 100, 50), {}, rasters);
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"spotInput", "tail"}));
    EXPECT_EQ(engine->precomputedSeen, &rasters);
    EXPECT_EQ(developed.extent(), image::Rect(0, 0, 20, 20));
}

// Coverage is measured against the global chain, not the decoded base, and is then mapped by
// outputGeometry, which is the last call. When the engine has no coverage, the result is nothing.
TEST(PreviewEngineTileEngine, CoverageAgainstTheGlobalChainInOutputGeometry) {
    auto engine = std::make_shared<RecordingPreviewEngine>();
    PreviewEngineTileEngine stages(engine);
    auto coverage = stages.overlayCoverage(EditRecipe{}, imageOfExtent(0, 0, 100, 50), {}, 0);
    ASSERT_TRUE(coverage);
    EXPECT_TRUE(engine->coverageSeenContent.isSameAs(engine->globalChain));
    EXPECT_EQ(coverage->extent(), image::Rect(0, 0, 30, 30));
    EXPECT_EQ(engine->calls.back(), "outputGeometry");

    engine->hasCoverage = false;
    EXPECT_FALSE(stages.overlayCoverage(EditRecipe{}, imageOfExtent(0, 0, 100, 50), {}, 0));
}

TEST(PreviewEngineTileEngine, DrawingHonoursStop) {
    auto engine = std::make_shared<RecordingPreviewEngine>();
    PreviewEngineTileEngine stages(engine);
    std::stop_source stop;
    // Before the stop each draw reaches the engine. After it, both return no bitmap and make no
    // engine call, so the log keeps just the first two entries.
    EXPECT_TRUE(stages.rasterize(imageOfExtent(0, 0, 4, 4), stop.get_token()));
    EXPECT_TRUE(stages.rasterizeTinted(imageOfExtent(0, 0, 4, 4), imageOfExtent(0, 0, 4, 4), stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(stages.rasterize(imageOfExtent(0, 0, 4, 4), stop.get_token()));
    EXPECT_FALSE(stages.rasterizeTinted(imageOfExtent(0, 0, 4, 4), imageOfExtent(0, 0, 4, 4), stop.get_token()));
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"rasterize", "tint"}));

    // The whole renderer on the preview engine: one tile, tinted, decoded once.
    EditRecipe recipe;
    // One local makes overlayIndex 0 in range, and the engine reports coverage, so the render ends
    // with a tint.
    recipe.locals.push_back(LocalAdjustment("A", "a", MaskSpec(SubjectMask{})));
    FullResTileRenderer::Request request;
    request.url = "/photos/a.dng";
    request.recipe = recipe;
    request.overlayIndex = 0;
    // The log is cleared so front() and back() show only the renderer's calls.
    engine->calls.clear();
    auto result = FullResTileRenderer::render(request, stages);
    ASSERT_TRUE(result);
    EXPECT_EQ(engine->calls.front(), "decode");
    EXPECT_EQ(engine->calls.back(), "tint");
}

} // namespace
} // namespace vesk
