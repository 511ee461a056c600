// Every parameter of every image stage reaches its node's cache key, and so does the
// picture it works on.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "Platform/Image/BoxFilter.h"
#include "Platform/Image/ColorCube.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Curves.h"
#include "Platform/Image/Gradients.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Resample.h"
#include "TestSupport/KeySensitivity.h"

namespace vesk::image {
namespace {

using P = std::vector<double>;
using vesk::test::KeyCase;

// Built once and shared by every case, so each node differs from its neighbour only by the
// parameter being varied.
const Image& source() {
    static const Image img = test::picture(48, 32);
    return img;
}

// Nine values, three control points of r, g, b. The first is fixed at 0 and the last at 1, so only
// the middle point and the domain bounds vary.
CurveTable table(const P& p) {
    CurveTable t;
    t.rgb = {0, 0, 0, float(p[0]), float(p[1]), float(p[2]), 1, 1, 1};
    t.domainMin = float(p[3]);
    t.domainMax = float(p[4]);
    return t;
}

// A 2×2×2 cube with red varying fastest and each entry holding its own coordinates.
ColorCube cube(double corner) {
    std::vector<float> rgba;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) rgba.insert(rgba.end(), {float(r), float(g), float(b), 1});
    // Entry 7 is the (1, 1, 1) corner, and offset 4 × 7 is its red component, so `corner` moves
    // one value of the table.
    rgba[4 * 7] = float(corner);
    return *ColorCube::make(2, std::move(rgba));
}

TEST(NodeKey, EveryParameterOfEveryStageChangesTheKey) {
    const Image& in = source();
    const KeyCase cases[] = {
        {"exposure", {0.5}, [&](const P& p) { return exposure(in, p[0]); }},
        {"colour matrix", P(20, 0.25),
         [&](const P& p) {
             ColorMatrix m;
             // Matrix entries take p[0..15] and the bias takes p[16..19], so every one of the
             // twenty numbers feeds the stage.
             for (std::size_t i = 0; i < 16; ++i) m.m[i] = float(p[i]);
             for (std::size_t i = 0; i < 4; ++i) m.bias[i] = float(p[16 + i]);
             return colorMatrix(in, m);
         }},
        {"colour clamp",
         {0, 0, 0, 0, 1, 1, 1, 1},
         [&](const P& p) {
             return colorClamp(in, {float(p[0]), float(p[1]), float(p[2]), float(p[3])},
                               {float(p[4]), float(p[5]), float(p[6]), float(p[7])});
         }},
        {"curves",
         {0.6, 0.5, 0.4, 0, 1, 0},
         [&](const P& p) { return curves(in, table(p), p[5] == 0 ? Encoding::srgb : Encoding::linear); }},
        {"colour cube",
         {0.8, 0},
         [&](const P& p) { return colorCube(in, cube(p[0]), p[1] == 0 ? Encoding::srgb : Encoding::linear); }},
        {"gaussian", {1.5}, [&](const P& p) { return gaussianBlur(in, p[0]); }},
        {"wide gaussian",
         {9, 0, 0},
         [&](const P& p) { return clampedGaussianBlur(in.transformed(Affine::translation(p[1], p[2])), p[0]); },
         {0.5, 1, 1}},
        {"grey blur on planes",
         {5, 0, 0},
         [&](const P& p) { return clampedGaussianBlurOfGrey(in.transformed(Affine::translation(p[1], p[2])), p[0]); },
         {0.5, 1, 1}},
        {"box blur", {2}, [&](const P& p) { return boxBlur(in, int(p[0])); }, {1}},
        {"separable boxes",
         {2, 3},
         [&](const P& p) {
             return detail::separableBoxes(in, {int(p[0]), int(p[1])});
         },
         {1, 1}},
        {"unsharp mask", {1.5, 0.5}, [&](const P& p) { return unsharpMask(in, p[0], p[1]); }},
        {"dissolve", {0.5}, [&](const P& p) { return dissolve(in, colorInvert(in), p[0]); }},
        {"area scale", {0.5, 0.25}, [&](const P& p) { return areaScale(in, p[0], p[1]); }},
        {"lanczos", {0.5, 1}, [&](const P& p) { return lanczosScale(in, p[0], p[1]); }},
        {"affine",
         {1, 0.1, 0.2, 1, 3, 4},
         [&](const P& p) {
             return in.transformed(Affine{p[0], p[1], p[2], p[3], p[4], p[5]});
         }},
        {"crop",
         {2, 3, 20, 10},
         [&](const P& p) {
             return in.cropped(Rect{p[0], p[1], p[2], p[3]});
         },
         {1, 1, 1, 1}},
        {"radial gradient",
         {10, 12, 2, 9, 0.25, 0.75},
         [&](const P& p) {
             return radialGradient(p[0], p[1], p[2], p[3], Rgba{float(p[4]), 0, 0, 1}, Rgba{0, float(p[5]), 0, 1});
         }},
        {"constant",
         {0.25, 0.5, 0.75, 1},
         [&](const P& p) {
             return Image::constant(Rgba{float(p[0]), float(p[1]), float(p[2]), float(p[3])});
         },
         {0.125, 0.125, 0.125, -0.5}},
    };
    // Each case is handed to the shared helper, which checks that every one of its parameters
    // changes the node's key.
    for (const KeyCase& c : cases) vesk::test::expectEveryParameterChangesTheKey(c);
}

// The picture below a stage is part of its key: the same stage over another picture, or
// over the same picture moved, is another node.
TEST(NodeKey, TheInputIsPartOfTheKey) {
    // Three inputs: the picture itself, a different picture of the same size, and the same picture
    // moved by one pixel.
    const Image a = source(), b = colorInvert(source()), moved = source().transformed(Affine::translation(1, 0));
    for (const auto& stage : std::vector<std::function<Image(const Image&)>>{
             [](const Image& i) { return exposure(i, 0.5); },
             [](const Image& i) { return gaussianBlur(i, 2); },
             [](const Image& i) { return i.clampedToExtent(); },
             [](const Image& i) { return i.cached(); },
         }) {
        // Same stage, different pixels underneath: the digests must differ.
        EXPECT_NE(stage(a).digest(), stage(b).digest());
        // Same pixels at another position must also give another digest, so position is part of
        // the input's key.
        EXPECT_NE(stage(a).digest(), stage(moved).digest());
    }
}

// Negative and positive zero render alike and share a key; the typed helper keeps apart
// values a plain byte hash would mix up (a flag and a number, a list and its length).
TEST(NodeKey, KeysFollowValuesNotSpellings) {
    const NodePtr n = source().node();
    // Both zeros compare equal, so the key must not depend on the sign bit.
    EXPECT_EQ(nodeKey("k", n, 0.0), nodeKey("k", n, -0.0));
    // 0.5 is exact in float and double, so the two widths must hash to the same key.
    EXPECT_EQ(nodeKey("k", n, 0.5f), nodeKey("k", n, 0.5));
    // Both lists flatten to the numbers 1, 2. They differ only if a list's length is keyed along
    // with its elements.
    EXPECT_NE(nodeKey("k", n, std::vector<int>{1, 2}), nodeKey("k", n, std::vector<int>{1}, 2));
    // An empty optional and one holding 0.0 must not collide.
    EXPECT_NE(nodeKey("k", n, std::optional<double>{}), nodeKey("k", n, std::optional<double>{0.0}));
    // The name given as first argument is part of the key.
    EXPECT_NE(nodeKey("k", n, 1), nodeKey("j", n, 1));
}

} // namespace
} // namespace vesk::image
