// The develop stages with vector paths give the bits of their scalar loops, on pictures
// full of NaN, signed zeros, negatives, values above 1 and huge ones.

#include <gtest/gtest.h>

#include "Engine/Develop/DevelopColorFilters.h"
#include "Engine/Develop/DevelopDetailFilters.h"
#include "Engine/Develop/LocalBlend.h"
#include "TestSupport/VectorInvariance.h"

namespace vesk {
namespace {

class DevelopVectorInvariance : public test::VectorWidthTest {};

// A stage under test and its name.
struct ColourStageCase {
    const char* name;
    image::Image image;
};

// A tone curve that lifts the shadows and holds the highlights below 1.
const develop::TonePoints kShadowLift{{{0, 0.05}, {0.25, 0.3}, {0.5, 0.55}, {0.75, 0.8}, {1, 0.97}}};

TEST_P(DevelopVectorInvariance, ColourStagesGiveTheScalarBits) {
    const image::Image img = test::edgeValuePicture();
    auto opaquePixels = std::make_shared<image::PixelBuffer>(*test::makeEdgeValuePicture());
    for (int y = 0; y < opaquePixels->height; ++y)
        for (int x = 0; x < opaquePixels->width; ++x) opaquePixels->at(x, y)[3] = 1.0f;
    const image::Image opaque = image::Image::fromBuffer(opaquePixels);
    const ColourStageCase cases[] = {
        {"contrast", develop::colorControls(img, 1.4, 1)},
        {"low contrast", develop::colorControls(img, 0.6, 1)},
        {"saturation", develop::colorControls(img, 1, 1.5)},
        {"contrast and desaturation", develop::colorControls(img, 1.2, 0.3)},
        {"vibrance", develop::vibrance(img, 0.6)},
        {"negative vibrance", develop::vibrance(img, -0.5)},
        {"tone curve", develop::toneCurve(img, kShadowLift)},
        {"sharpening", develop::sharpenLuminance(img.clampedToExtent(), 0.6, 1.5).cropped(img.extent())},
        // Every alpha 1: the blurred alpha is computed once instead of blurred.
        {"sharpening an opaque picture",
         develop::sharpenLuminance(opaque.clampedToExtent(), 0.8, 0.7).cropped(img.extent())},
        {"sharpening with a wide blur",
         develop::sharpenLuminance(img.clampedToExtent(), -0.4, 3.5).cropped(img.extent())},
    };
    for (const auto& c : cases) EXPECT_TRUE(test::vectorsMatchScalar(c.image, bits())) << c.name;
}

// Contrast and the tone curve compute lanes off their tables apart from the rest of the
// block (in vector where the fast sRGB curves cover them, else one by one); a block with
// a few such lanes, or under mixed alphas, gives the scalar bits.
TEST_P(DevelopVectorInvariance, ChannelTablesGiveTheScalarBitsOnMixedBlocks) {
    const image::Image img = test::mixedBlockPicture();
    // Past the ends of 0...1, where the curve continues on its end slopes, over a span
    // that is no power of two (a division per value instead of a multiplication).
    const develop::TonePoints narrow{{{0.1, 0.0}, {0.3, 0.25}, {0.5, 0.6}, {0.7, 0.8}, {0.8, 1.1}}};
    const ColourStageCase cases[] = {
        {"contrast", develop::colorControls(img, 1.4, 1)},
        {"low contrast", develop::colorControls(img, 0.6, 1)},
        {"contrast and saturation", develop::colorControls(img, 1.2, 1.6)},
        {"tone curve", develop::toneCurve(img, kShadowLift)},
        {"tone curve on a narrow span", develop::toneCurve(img, narrow)},
    };
    for (const auto& c : cases) EXPECT_TRUE(test::vectorsMatchScalar(c.image, bits())) << c.name;
}

TEST_P(DevelopVectorInvariance, LocalBlendGivesTheScalarBits) {
    const image::Image img = test::edgeValuePicture();
    const image::Image adjusted = develop::colorControls(img, 1.4, 1);
    // The picture's own channels as the mask: ramps past 0 and 1, NaN and signed zeros.
    const EditEngine::InsideMask mask{img, nullptr};
    const image::Rect supports[] = {img.extent(), {5, 3, 30, 9}};
    for (const image::Rect& support : supports)
        EXPECT_TRUE(test::vectorsMatchScalar(
            EditEngine::blendedInside(img, adjusted, mask, support, RangeMaskSpec{}, std::nullopt), bits()));
}

VESK_VECTOR_WIDTHS(DevelopVectorInvariance);

} // namespace
} // namespace vesk
