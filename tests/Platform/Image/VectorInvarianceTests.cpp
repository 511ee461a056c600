// Every vector path of the image stages gives the bits of the scalar loops, on pictures
// full of NaN, signed zeros, negatives, values above 1 and huge ones.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Image/ColorCube.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Curves.h"
#include "Platform/Image/Gradients.h"
#include "Platform/Image/RenderContext.h"
#include "TestSupport/VectorInvariance.h"

namespace vesk::image {
namespace {

class VectorWidths : public vesk::test::VectorWidthTest {};

CurveTable sCurve(float lo, float hi) {
    CurveTable t;
    for (int i = 0; i < 33; ++i) {
        const float x = float(i) / 32.0f;
        const float y = x * x * (3 - 2 * x);
        t.rgb.insert(t.rgb.end(), {y, 0.9f * y + 0.05f, std::sqrt(x)});
    }
    t.domainMin = lo, t.domainMax = hi;
    return t;
}

ColorCube warmCube() {
    const int n = 9;
    std::vector<float> rgba;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const float fr = float(r) / (n - 1), fg = float(g) / (n - 1), fb = float(b) / (n - 1);
                rgba.insert(rgba.end(), {fr * fr + 0.05f * fb, std::sqrt(fg), 0.8f * fb + 0.1f * fr, 1.0f});
            }
    return *ColorCube::make(n, std::move(rgba));
}

TEST_P(VectorWidths, StagesGiveTheScalarBits) {
    const Image img = vesk::test::edgeValuePicture();
    const auto straight = vesk::test::makeEdgeValuePicture();
    const struct {
        const char* name;
        Image image;
    } cases[] = {
        {"source, straight alpha premultiplied", img},
        {"source, premultiplied", Image::fromBuffer(straight, AlphaMode::Premultiplied)},
        {"exposure", exposure(img, 1.3)},
        {"colour matrix on colour",
         colorMatrix(img, ColorMatrix::rgb({1.2f, -0.1f, 0.05f, 0.1f, 0.8f, 0.1f, 0, 0.3f, 0.9f}))},
        {"colour matrix with bias",
         colorMatrix(img, ColorMatrix::fromVectors({1, 0.2f, 0, 0}, {0, 1, 0, 0}, {0.1f, 0, 1, 0}, {0, 0, 0, 1},
                                                   {0.05f, 0, -0.02f, 0}))},
        {"clamp", colorClamp(img)},
        {"clamp to a band", colorClamp(img, {0.1f, -1, 0.2f, 0.5f}, {0.9f, 2, 0.3f, 1})},
        {"sRGB encode", srgbEncoded(img)},
        {"sRGB decode", srgbDecoded(img)},
        {"curves on sRGB values", curves(img, sCurve(0, 1))},
        {"curves on linear values", curves(img, sCurve(0, 1), Encoding::linear)},
        {"curves over a wider domain", curves(img, sCurve(-0.5f, 2), Encoding::linear)},
        {"colour cube on sRGB values", colorCube(img, warmCube())},
        {"colour cube on linear values", colorCube(img, warmCube(), Encoding::linear)},
        {"box blur", boxBlur(img.clampedToExtent(), 3).cropped(img.extent())},
        {"wide gaussian", gaussianBlur(img.clampedToExtent(), 9).cropped(img.extent())},
        {"box blur unclamped", boxBlur(img, 2)},
        // The centre off the pixel grid and inside the picture: distances on both sides,
        // weights clamped at both ends, and colours whose channels all differ.
        {"radial gradient",
         radialGradient(20.3, 7.6, 3.5, 17.25, {0.2f, -0.4f, 0.9f, 1}, {1.5f, 0.1f, 0, 0.5f}).cropped(img.extent())},
        {"radial step", radialGradient(-3, 9.5, 12, 12, {0, 0, 0, 1}, {0.7f, 0.3f, 0.1f, 1}).cropped(img.extent())},
        {"screen under a radial gradient",
         blend(BlendMode::screen, radialGradient(22, 8, 0, 30, {0, 0, 0, 1}, {0.3f, 0.3f, 0.3f, 1}), img)
             .cropped(img.extent())},
        {"screen of two pictures", blend(BlendMode::screen, exposure(img, -0.6), img)},
    };
    for (const auto& c : cases) EXPECT_TRUE(vesk::test::vectorsMatchScalar(c.image, bits())) << c.name;
}

// The colour rows compute lanes off their fast tables apart from the rest of the block;
// blocks with a few such lanes, and blocks under mixed alphas, give the scalar bits.
TEST_P(VectorWidths, ColourRowsGiveTheScalarBitsOnMixedBlocks) {
    const Image img = vesk::test::mixedBlockPicture();
    const struct {
        const char* name;
        Image image;
    } cases[] = {
        {"sRGB encode", srgbEncoded(img)},
        {"sRGB decode", srgbDecoded(img)},
        {"curves on sRGB values", curves(img, sCurve(0, 1))},
        {"curves on linear values", curves(img, sCurve(0, 1), Encoding::linear)},
    };
    for (const auto& c : cases) EXPECT_TRUE(vesk::test::vectorsMatchScalar(c.image, bits())) << c.name;
}

// 8-bit output in both alpha modes: colour off the encode's tables, under alphas that
// scale it back into range or none, gives the scalar bytes.
TEST_P(VectorWidths, BytesGiveTheScalarBitsInBothAlphaModes) {
    for (const Image& img : {vesk::test::mixedBlockPicture(), vesk::test::edgeValuePicture()})
        for (AlphaMode mode : {AlphaMode::Premultiplied, AlphaMode::Straight})
            EXPECT_TRUE(vesk::test::kernelMatchesScalar(bits(), [&] {
                RenderContext ctx(RenderSettings{16, 2});
                auto b = ctx.renderRgba8(img, RenderContext::wholeRegion(img), mode);
                std::vector<float> out;
                if (b)
                    for (std::uint8_t v : b->pixels) out.push_back(float(v));
                return out;
            })) << (mode == AlphaMode::Straight ? "straight" : "premultiplied");
}

// The switch reaches every check: nothing claims a vector path while it is off, and it
// restores what was there before.
TEST(VectorInvariance, TheSwitchTurnsEveryCheckOff) {
    const int before = detail::vectorBits();
    {
        detail::ScopedVectorBits off(0);
        EXPECT_EQ(detail::vectorBits(), 0);
        EXPECT_FALSE(detail::vectorsOn());
        EXPECT_FALSE(detail::hasAvx2());
        EXPECT_FALSE(detail::hasAvx512());
        {
            detail::ScopedVectorBits wider(512); // a cap never widens past what is available
            EXPECT_LE(detail::vectorBits(), before);
        }
        EXPECT_EQ(detail::vectorBits(), 0);
    }
    EXPECT_EQ(detail::vectorBits(), before);
}

// The comparison of floats: bit for bit, but any NaN matches any NaN, since which NaN an
// operation on two of them returns is the compiler's choice.
TEST(VectorInvariance, FloatsMatchBitForBitExceptWhichNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        float a, b;
        bool same;
    } cases[] = {
        {nan, -nan, true},
        {nan, nan, true},
        {nan, 0.0f, false},
        {0.0f, -0.0f, false},
        {inf, -inf, false},
        {1e-42f, 2e-42f, false},
        {1.0f, std::nextafter(1.0f, 2.0f), false},
        {0.5f, 0.5f, true},
    };
    for (const auto& c : cases) {
        const float a[2] = {0.25f, c.a}, b[2] = {0.25f, c.b};
        EXPECT_EQ(bool(vesk::test::sameFloats(a, b, 2, "floats")), c.same) << c.a << " against " << c.b;
    }
}

VESK_VECTOR_WIDTHS(VectorWidths);

// Each width caps the checks at itself: a 256-bit run never takes a 512-bit path, a
// 128-bit run only the hand-written plain set.
TEST_P(VectorWidths, TheCapHoldsEveryCheckAtItsWidth) {
    detail::ScopedVectorBits width(bits());
    EXPECT_EQ(detail::vectorBits(), bits());
    EXPECT_TRUE(detail::vectorsOn());
    EXPECT_EQ(detail::hasAvx2(), bits() >= 256);
    EXPECT_EQ(detail::hasAvx512(), bits() >= 512);
}

} // namespace
} // namespace vesk::image
