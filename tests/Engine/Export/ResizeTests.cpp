/*
 * Checks export resizing and its helpers. targetSize is expected to fit dimensions within the
 * chosen long edge, never enlarge and never go below 1×1. apply is expected to scale to exactly
 * that size, or to return the same image when nothing changes. The file also covers Lanczos
 * resampling, screen sharpening and the raw-value mapping of both enumerations.
 */
#include <gtest/gtest.h>

#include "Engine/Export/ExportResize.h"
#include "Engine/Export/UpscaleEngine.h"
#include "ExportTestSupport.h"
#include "Platform/Image/RenderContext.h"

using namespace vesk;

// Traced sizes: 6000×4000 at 2048 gives 4000×2048/6000 = 1365.33, so 1365. At 4096 it gives
// 2730.67, so 2731. 8192×5 at 4096 gives 2.5, which rounds up to 3. 10000×1 keeps height 1, and
// 0×-3 becomes 1×1.
TEST(ExportResize, TargetSizesFitTheLongEdgeAndNeverEnlarge) {
    struct Case {
        int w, h;
        ExportLongEdge edge;
        std::pair<int, int> expected;
    };
    const Case cases[] = {
        {6000, 4000, ExportLongEdge::px2048, {2048, 1365}}, {4000, 6000, ExportLongEdge::px2048, {1365, 2048}},
        {3000, 3000, ExportLongEdge::px2048, {2048, 2048}}, {6000, 4000, ExportLongEdge::px4096, {4096, 2731}},
        {1500, 1000, ExportLongEdge::px2048, {1500, 1000}}, {2048, 1000, ExportLongEdge::px2048, {2048, 1000}},
        {8192, 5, ExportLongEdge::px4096, {4096, 3}}, // 2.5 rounds up
        {10000, 1, ExportLongEdge::px2048, {2048, 1}},      {6000, 4000, ExportLongEdge::original, {6000, 4000}},
        {0, -3, ExportLongEdge::original, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportResize::targetSize(c.w, c.h, c.edge), c.expected)
            << c.w << "x" << c.h << " " << rawValue(c.edge);
}

TEST(ExportResize, ApplyScalesToExactlyTheTargetOrReturnsTheSameImage) {
    const image::Image picture = test::gradientImage(300, 200);
    EXPECT_TRUE(ExportResize::apply(ExportLongEdge::original, picture).isSameAs(picture));
    // 300×200 is already within 2048, so fitting returns the very same image.
    EXPECT_TRUE(ExportResize::apply(ExportLongEdge::px2048, picture).isSameAs(picture));
    // 6000.4 × 4000.6 counts as 6000 × 4001.
    const image::Image odd = image::Image::constant({0.2f, 0.3f, 0.4f, 1}).cropped(image::Rect(0, 0, 6000.4, 4000.6));
    EXPECT_TRUE(ExportResize::apply(ExportLongEdge::original, odd).isSameAs(odd));
    const image::Image fitted = ExportResize::apply(ExportLongEdge::px2048, odd);
    EXPECT_EQ(fitted.extent(), image::Rect(0, 0, 2048, 1366)); // 4001 × 2048 / 6000 = 1365.7
    // A constant image has an infinite extent with no size to fit, so it comes back unchanged.
    const image::Image infinite = image::Image::constant({1, 1, 1, 1});
    EXPECT_TRUE(ExportResize::apply(ExportLongEdge::px2048, infinite).isSameAs(infinite));
}

// Both downscaling and upscaling must hit the exact target size. The green channel of the flat
// field must stay at 0.5 within 1e-4 at the corners and the centre.
TEST(UpscaleEngine, LanczosGivesTheTargetSizeAndKeepsFlatColour) {
    const image::Image flat = image::Image::constant({0.25f, 0.5f, 0.75f, 1}).cropped(image::Rect(0, 0, 640, 427));
    const image::Image small = UpscaleEngine::lanczos(flat, 200, 133);
    EXPECT_EQ(small.extent(), image::Rect(0, 0, 200, 133));
    auto px = image::RenderContext::shared().renderFloat(small, image::RenderContext::wholeRegion(small));
    ASSERT_TRUE(px);
    for (int y : {0, 66, 132})
        for (int x : {0, 100, 199}) EXPECT_NEAR(px->at(x, y)[1], 0.5f, 1e-4) << x << "," << y;
    const image::Image big = UpscaleEngine::lanczos(flat, 1280, 854);
    EXPECT_EQ(big.extent(), image::Rect(0, 0, 1280, 854));
    // A zero or negative target returns the input, and an empty image stays empty.
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}})
        EXPECT_TRUE(UpscaleEngine::lanczos(flat, w, h).isSameAs(flat));
    EXPECT_TRUE(UpscaleEngine::lanczos(image::Image(), 10, 10).isEmpty());
}

// 'off' returns the same image. The other two levels must produce a new image with the same
// extent, and an infinite image is returned untouched.
TEST(ExportOutputSharpen, OffIsTheSameImageAndTheOthersKeepTheExtent) {
    const image::Image picture = test::gradientImage(64, 48);
    EXPECT_TRUE(ExportOutputSharpen::apply(ExportScreenSharpen::off, picture).isSameAs(picture));
    for (ExportScreenSharpen s : {ExportScreenSharpen::light, ExportScreenSharpen::standard}) {
        const image::Image sharp = ExportOutputSharpen::apply(s, picture);
        EXPECT_FALSE(sharp.isSameAs(picture));
        EXPECT_EQ(sharp.extent(), picture.extent());
    }
    const image::Image infinite = image::Image::constant({1, 1, 1, 1});
    EXPECT_TRUE(ExportOutputSharpen::apply(ExportScreenSharpen::standard, infinite).isSameAs(infinite));
}

// Raw values round-trip exactly and the lookup is case-sensitive. The light level's title key is
// 'Slight', not its raw value.
TEST(ExportResize, EnumerationsRoundTripTheirRawValuesCaseSensitively) {
    for (ExportLongEdge e : kExportLongEdges) EXPECT_EQ(exportLongEdgeFromRaw(rawValue(e)), e);
    for (ExportScreenSharpen s : kExportScreenSharpens) EXPECT_EQ(exportScreenSharpenFromRaw(rawValue(s)), s);
    EXPECT_FALSE(exportLongEdgeFromRaw("PX2048"));
    EXPECT_FALSE(exportScreenSharpenFromRaw("Light"));
    EXPECT_EQ(titleKey(ExportScreenSharpen::light), "Slight");
    EXPECT_EQ(pixelLimit(ExportLongEdge::px4096), 4096);
}
