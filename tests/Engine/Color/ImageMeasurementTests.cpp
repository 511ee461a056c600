// The measuring assists on real images: average colours read as an 8-bit sRGB render
// reads them, and histograms of the sampled buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "Engine/Color/AutoAdjust.h"
#include "Engine/Color/AutoLevels.h"
#include "Engine/Color/WhiteBalanceSampler.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/Histogram.h"
#include "Platform/Image/PixelBuffer.h"

using namespace vesk;

namespace {

using Linear = std::array<float, 3>;

// Left half one colour, right half another (linear values).
image::Image halves(int w, int h, Linear left, Linear right) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const Linear& c = x < w / 2 ? left : right;
            float* p = buffer->at(x, row);
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 1;
        }
    return image::Image::fromBuffer(buffer);
}

double byte8(double linear) { return std::round(image::srgbEncode(linear) * 255) / 255; }
RGBColor measured(Linear c) { return {byte8(c[0]), byte8(c[1]), byte8(c[2])}; }

} // namespace

TEST(WhiteBalanceSampler, MeanRGBAveragesThePatchAsEightBitSRGB) {
    const Linear warm{0.4f, 0.2f, 0.1f}, cool{0.1f, 0.2f, 0.4f};
    const auto image = halves(40, 20, warm, cool);
    struct Case {
        const char* name;
        image::Image image;
        NormPoint point;
        int patch;
        std::optional<RGBColor> want;
    };
    const Case cases[] = {
        {"inside the left half", image, {0.25, 0.5}, 11, measured(warm)},
        {"inside the right half", image, {0.75, 0.1}, 5, measured(cool)},
        {"a corner patch is cut to the image", image, {1, 1}, 11, measured(cool)},
        {"one pixel", image, {0.1, 0.9}, 0, measured(warm)},
        {"infinite image", image::Image::constant({0.5f, 0.5f, 0.5f, 1}), {0.5, 0.5}, 11, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = WhiteBalanceSampler::meanRGB(c.image, c.point, c.patch);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
        if (!got) continue;
        EXPECT_NEAR(got->r, c.want->r, 1e-9) << c.name;
        EXPECT_NEAR(got->g, c.want->g, 1e-9) << c.name;
        EXPECT_NEAR(got->b, c.want->b, 1e-9) << c.name;
    }
    // Straddling both halves: the average of the linear colours, encoded once.
    const auto straddle = WhiteBalanceSampler::meanRGB(image, {0.5, 0.5}, 10);
    ASSERT_TRUE(straddle);
    EXPECT_NEAR(straddle->r, byte8(0.25), 1e-9);
}

TEST(AutoAdjust, MeasuresImagesAsTheirEightBitAverage) {
    const float grey = float(image::srgbDecode(0.45));
    struct Case {
        const char* name;
        image::Image image;
        RGBColor want;
    };
    const Case cases[] = {
        {"uniform grey", halves(16, 8, {grey, grey, grey}, {grey, grey, grey}), measured({grey, grey, grey})},
        {"two halves average in linear light", halves(16, 8, {0.5f, 0.1f, 0.0f}, {0.1f, 0.1f, 0.2f}),
         measured({0.3f, 0.1f, 0.1f})},
        {"infinite extent counts as mid grey", image::Image::constant({0.1f, 0.1f, 0.1f, 1}),
         AutoAdjust::fallbackMeanColor},
        {"empty extent counts as mid grey", image::Image::constant({0.1f, 0.1f, 0.1f, 1}).cropped({0, 0, 0.5, 8}),
         AutoAdjust::fallbackMeanColor},
    };
    for (const Case& c : cases) {
        const RGBColor got = AutoAdjust::meanColor(c.image);
        EXPECT_NEAR(got.r, c.want.r, 1e-9) << c.name;
        EXPECT_NEAR(got.g, c.want.g, 1e-9) << c.name;
        EXPECT_NEAR(got.b, c.want.b, 1e-9) << c.name;
        EXPECT_EQ(AutoAdjust::suggest(c.image), AutoAdjust::suggest(got)) << c.name;
    }
    // Grey at the target luminance needs no exposure beyond the 8-bit rounding.
    EXPECT_NEAR(AutoAdjust::suggest(cases[0].image).exposureEV, 0, 0.01);
}

TEST(AutoLevels, SuggestsFromTheImagesHistograms) {
    // A grey ramp over the middle of the encoded range: the black point lies above 0 and
    // the white point below 1, so blacks go down and whites up.
    auto buffer = std::make_shared<image::PixelBuffer>(256, 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 256; ++x) {
            const float v = float(image::srgbDecode(0.05 + 0.9 * x / 255.0));
            float* p = buffer->at(x, row);
            p[0] = p[1] = p[2] = v, p[3] = 1;
        }
    const auto ramp = image::Image::fromBuffer(buffer);
    const GlobalAdjustments got = AutoLevels::suggest(ramp);
    EXPECT_EQ(got, AutoLevels::suggest(image::Histogram::compute(ramp)));
    EXPECT_LT(got.blacks, -0.3);
    EXPECT_GT(got.blacks, -1.0);
    EXPECT_GT(got.whites, 0.3);
    EXPECT_LT(got.whites, 1.0);
    EXPECT_NEAR(got.temperature, 0, 1e-12); // grey: the three channels start together

    EXPECT_EQ(AutoLevels::suggest(image::Image::constant({0.5f, 0.5f, 0.5f, 1})), GlobalAdjustments());
}
