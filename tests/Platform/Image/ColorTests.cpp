// sRGB curves, colour cubes and ICC conversion.

#include <functional>
#include <vector>

#include "ImageTestSupport.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/ColorCube.h"
#include "Platform/Image/Curves.h"
#include "TestSupport/VectorInvariance.h"
#include "TestSupport/WorstDifference.h"

namespace vesk::image {
namespace {

TEST(Srgb, ExactCurveAtKnownPoints) {
    EXPECT_EQ(srgbEncode(0), 0);
    EXPECT_NEAR(srgbEncode(1), 1, 1e-15);
    EXPECT_NEAR(srgbEncode(0.0031308), 0.0031308 * 12.92, 1e-15);
    EXPECT_NEAR(srgbEncode(0.5), 0.735356983052, 1e-9);
    EXPECT_NEAR(srgbDecode(0.5), 0.214041140482, 1e-9);
    EXPECT_NEAR(srgbDecode(0.04045), 0.04045 / 12.92, 1e-15);
    EXPECT_NEAR(srgbEncode(-0.5), -srgbEncode(0.5), 1e-15); // extended range: odd symmetry
    EXPECT_GT(srgbEncode(4.0), 1.0);                        // and the power segment continues
    for (double v : {0.001, 0.2, 0.8, 3.0}) EXPECT_NEAR(srgbDecode(srgbEncode(v)), v, 1e-12);
}

TEST(Srgb, FastVersionsFollowTheExactCurve) {
    vesk::test::WorstDifference worstEncode, worstDecode;
    for (int i = -100; i <= 20000; ++i) {
        const float v = float(i) / 1000.0f; // -0.1 ... 20, through every table range
        worstEncode.add((double(srgbEncodeFast(v)) - srgbEncode(v)) / std::max(1.0, srgbEncode(v)));
        worstDecode.add((double(srgbDecodeFast(v)) - srgbDecode(v)) / std::max(1.0, srgbDecode(v)));
    }
    EXPECT_LT(worstEncode.value(), 1e-6);
    EXPECT_LT(worstDecode.value(), 1e-6);
    EXPECT_TRUE(std::isnan(srgbEncodeFast(std::nanf(""))));
}

// A table stage on sRGB values spares its encode the exact curve below zero where the
// table reads such values as 0; the result keeps the bits of the exact encode, the
// table on the encoded values and the decode, with the vector paths on and off.
TEST(Srgb, TableStagesGiveTheBitsOfTheExactEncodeBelowZero) {
    std::vector<float> rgba;
    for (int b = 0; b < 3; ++b)
        for (int g = 0; g < 3; ++g)
            for (int r = 0; r < 3; ++r) rgba.insert(rgba.end(), {0.5f * g, 0.5f * r + 0.1f, 0.25f * (b + r), 1});
    const ColorCube cube = *ColorCube::make(3, rgba);
    const auto curve = [](float lo, float hi) {
        return CurveTable{{0.2f, 0.1f, 0, 0.6f, 0.5f, 0.7f, 1, 0.9f, 1}, lo, hi};
    };
    const struct {
        const char* name;
        std::function<Image(const Image&, Encoding)> stage;
    } tables[] = {
        {"colour cube", [&](const Image& i, Encoding e) { return colorCube(i, cube, e); }},
        {"curve over 0...1", [&](const Image& i, Encoding e) { return curves(i, curve(0, 1), e); }},
        {"curve from above 0", [&](const Image& i, Encoding e) { return curves(i, curve(0.1f, 1.5f), e); }},
        {"curve from below 0", [&](const Image& i, Encoding e) { return curves(i, curve(-0.5f, 2), e); }},
    };
    RenderContext ctx(RenderSettings{16, 2});
    for (int bits : {vesk::test::processorVectorBits(), 0}) {
        detail::ScopedVectorBits width(bits);
        for (const Image& img : {vesk::test::mixedBlockPicture(), vesk::test::edgeValuePicture()}) {
            const IRect all = RenderContext::wholeRegion(img);
            for (const auto& t : tables)
                EXPECT_TRUE(
                    test::sameBits(test::render(ctx, t.stage(img, Encoding::srgb), all),
                                   test::render(ctx, srgbDecoded(t.stage(srgbEncoded(img), Encoding::linear)), all)))
                    << t.name << ", " << bits << "-bit vectors";
        }
    }
}

TEST(ColorCube, RefusesBadDataAndInterpolatesTrilinearly) {
    EXPECT_FALSE(ColorCube::make(1, std::vector<float>(4)));
    EXPECT_FALSE(ColorCube::make(2, std::vector<float>(31)));
    // The identity cube of size 2 reproduces its input exactly.
    std::vector<float> id;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) id.insert(id.end(), {float(r), float(g), float(b), 1});
    const ColorCube cube = *ColorCube::make(2, id);
    float out[3];
    cube.lookup(0.25f, 0.5f, 0.75f, out);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_FLOAT_EQ(out[2], 0.75f);
    cube.lookup(-1, 2, std::nanf(""), out); // clamped; NaN as 0
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0);
    EXPECT_NE(ColorCube::make(2, id)->digest(), ColorCube::make(2, std::vector<float>(32, 0.5f))->digest());
}

} // namespace
} // namespace vesk::image
