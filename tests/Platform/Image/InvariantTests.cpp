// Invariants over every filter: the pixels never depend on the tile size, the thread
// count or the region asked for.

#include <functional>
#include <limits>
#include <string>

#include "ImageTestSupport.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/ColorCube.h"
#include "Platform/Image/Curves.h"
#include "Platform/Image/Gradients.h"
#include "Platform/Image/Orientation.h"
#include "Platform/Image/Resample.h"

namespace vesk::image {
namespace {

// A named pipeline that is built on top of whatever input image the test passes in.
struct Filter {
    std::string name;
    std::function<Image(const Image&)> build;
};

std::vector<Filter> filters() {
    // A 97x61 picture shifted by (11, 7) only partly overlaps the input, so the two-input stages
    // see areas where just one side has pixels.
    const Image other = test::picture(97, 61).transformed(Affine::translation(11, 7));
    // A 90x80 mask whose extent differs from the input's, so masked stages meet areas without any
    // mask.
    const Image mask = maximumComponent(test::picture(120, 80)).cropped({0, 0, 90, 80});
    return {
        {"source", [](const Image& i) { return i; }},
        {"crop",
         [](const Image& i) {
             // Fractional crop edges test the pixel-centre rule at tile and region seams.
             return i.cropped({10.5, 8, 70.25, 50});
         }},
        {"translate", [](const Image& i) { return i.translated(13, -9); }},
        {"subpixelTransform", [](const Image& i) { return i.transformed(Affine::translation(3.25, 1.5)); }},
        {"rotate", [](const Image& i) { return i.transformed(Affine::rotation(0.3)); }},
        {"quarterTurn", [](const Image& i) { return i.transformed(Affine::quarterTurns(1)); }},
        {"clampCrop",
         [](const Image& i) {
             // The crop reaches 40 and 30 pixels past the left and bottom edges, so edge clamping
             // is rendered in those areas.
             return i.clampedToExtent().cropped({-40, -30, 220, 160});
         }},
        {"exposure", [](const Image& i) { return exposure(i, 0.7); }},
        {"matrix",
         [](const Image& i) {
             // Nine coefficients, one 3x3 matrix over red, green and blue.
             return colorMatrix(i, ColorMatrix::rgb({0.9f, 0.1f, 0, 0.2f, 0.7f, 0.1f, 0, 0.3f, 0.8f}));
         }},
        {"encode", [](const Image& i) { return srgbDecoded(exposure(srgbEncoded(i), 0.1)); }},
        {"invert", [](const Image& i) { return colorInvert(i); }},
        {"sourceOver", [other](const Image& i) { return other.composited(i); }},
        {"blendWithMask", [other, mask](const Image& i) { return blendWithMask(exposure(i, 1), i, mask); }},
        {"multiply", [other](const Image& i) { return blend(BlendMode::multiply, other, i); }},
        {"luminosity", [other](const Image& i) { return blend(BlendMode::luminosity, other, i); }},
        {"dissolve", [other](const Image& i) { return dissolve(i, other, 0.3); }},
        {"gaussSmall", [](const Image& i) { return gaussianBlur(i.clampedToExtent(), 1.7).cropped(i.extent()); }},
        {"gaussLarge", [](const Image& i) { return gaussianBlur(i.clampedToExtent(), 40).cropped(i.extent()); }},
        {"gaussUnclamped", [](const Image& i) { return gaussianBlur(i, 6); }},
        {"box", [](const Image& i) { return boxBlur(i, 5); }},
        {"unsharp", [](const Image& i) { return unsharpMask(i, 25, 0.8); }},
        {"cached", [](const Image& i) { return exposure(exposure(i, 0.5).cached(), -0.2); }},
        {"cachedUnderBlur", [](const Image& i) { return gaussianBlur(exposure(i, 0.5).cached(), 5); }},
        {"tableStages",
         [](const Image& i) {
             // A 3x3x3 cube: 27 entries of four floats, with red varying fastest because it is the
             // innermost loop.
             std::vector<float> cube;
             for (int b = 0; b < 3; ++b)
                 for (int g = 0; g < 3; ++g)
                     for (int r = 0; r < 3; ++r) cube.insert(cube.end(), {0.5f * g, 0.5f * r, 0.25f * (b + r), 1});
             const CurveTable t{{0, 0.1f, 0, 0.6f, 0.5f, 0.7f, 1, 0.9f, 1}, 0, 1};
             // A cube, then curves, then a cube again, so that several table stages follow one
             // another in the same graph.
             return colorCube(curves(colorCube(i, *ColorCube::make(3, cube)), t), *ColorCube::make(3, cube));
         }},
        {"lanczos", [](const Image& i) { return lanczosScale(i, 0.37, 1.3); }},
        {"areaScale", [](const Image& i) { return areaScale(i, 0.5, 0.3); }},
        {"orient", [](const Image& i) { return orient(i, 3, true); }},
        {"gradientBlend",
         [](const Image& i) {
             // A gradient cropped to the input's extent serves as the mask between the inverted
             // and the plain input.
             const Image g = radialGradient(60, 50, 5, 70, {1, 1, 1, 1}, {0, 0, 0, 1}).cropped(i.extent());
             return blendWithMask(colorInvert(i), i, g);
         }},
    };
}

// One render setup: the tile side and the thread count passed to RenderSettings.
struct Schedule {
    int tile;
    int threads;
};

TEST(ImageInvariants, PixelsDoNotDependOnTilesThreadsOrRegion) {
    const Image input = test::picture(160, 120, /*alpha=*/true);
    // Every other schedule must reproduce this render bit for bit.
    RenderContext reference(RenderSettings{256, 0});
    for (const Filter& f : filters()) {
        SCOPED_TRACE(f.name);
        const Image img = f.build(input);
        IRect whole = RenderContext::wholeRegion(img);
        // When wholeRegion is empty, the input's pixel bounds are rendered instead, so every
        // filter is still compared over real pixels.
        if (whole.isEmpty()) whole = pixelBounds(input.extent());
        const PixelBuffer expected = test::render(reference, img, whole);
        // None of the tile sides 16, 48 and 100 divides both 160 and 120, so partial tiles occur
        // at the edges.
        for (Schedule s : {Schedule{16, 1}, Schedule{48, 3}, Schedule{100, 0}}) {
            RenderContext ctx(RenderSettings{s.tile, s.threads});
            EXPECT_TRUE(test::sameBits(test::render(ctx, img, whole), expected)) << "tile " << s.tile;
        }
        // A region inside equals the same region of the whole render.
        const IRect part = IRect{whole.x0 + 17, whole.y0 + 9, whole.x0 + 17 + 41, whole.y0 + 9 + 33}.intersected(whole);
        const PixelBuffer region = test::render(reference, img, part);
        bool same = true;
        // planePixel maps plane coordinates into each buffer, whose rows run top first. The loops
        // stop at the first difference.
        for (int y = part.y0; y < part.y1 && same; ++y)
            for (int x = part.x0; x < part.x1 && same; ++x)
                same = std::memcmp(test::planePixel(region, part, x, y), test::planePixel(expected, whole, x, y),
                                   4 * sizeof(float)) == 0;
        EXPECT_TRUE(same) << "region render differs from the whole render";
    }
}

// A render handed over in strips gives renderFloat's pixels whatever the strip height
// (one row, an odd height, a tile's height, more than the picture), in order, with the
// filters that read neighbours across the seams among them.
TEST(ImageInvariants, StripRendersEqualTheWholeRender) {
    const Image input = test::picture(150, 97, /*alpha=*/true);
    // Tiles of 48 split 150x97 unevenly, so strips and tiles have seams in different places.
    RenderContext ctx(RenderSettings{48, 3});
    for (const Filter& f : filters()) {
        SCOPED_TRACE(f.name);
        const Image img = f.build(input);
        IRect whole = RenderContext::wholeRegion(img);
        if (whole.isEmpty()) whole = pixelBounds(input.extent());
        for (AlphaMode alpha : {AlphaMode::Straight, AlphaMode::Premultiplied}) {
            const PixelBuffer expected = *ctx.renderFloat(img, whole, alpha);
            for (int rows : {1, 7, 64, 1000}) {
                PixelBuffer got(whole.width(), whole.height());
                int next = 0;
                auto r = ctx.renderStrips(
                    img, whole, rows,
                    [&](int firstRow, const PixelBuffer& strip) {
                        EXPECT_EQ(firstRow, next);
                        // Every strip is full-height except the last. For 97 rows in strips of 7,
                        // that is 13 strips of 7 and then one of 6.
                        EXPECT_EQ(strip.height, std::min(rows, whole.height() - firstRow));
                        // Each strip is copied to its own first row, so strips that arrived out of
                        // order or overlapped would break the bitwise match.
                        std::memcpy(got.row(firstRow), strip.pixels.data(), strip.pixels.size() * sizeof(float));
                        next += strip.height;
                        // The callback returns true for every strip.
                        return true;
                    },
                    alpha);
                ASSERT_TRUE(r) << renderErrorName(r.error());
                // The strips together must cover every row exactly once.
                EXPECT_EQ(next, whole.height());
                EXPECT_TRUE(test::sameBits(got, expected)) << "strips of " << rows << " rows";
            }
        }
    }
}

// Rows of point stages run in blocks of several pixels where they can and pixel by
// pixel elsewhere; both must give the same bits. Each pixel rendered alone (a region of
// one pixel) is compared with the same pixel of a whole render, on values that take
// every path: in range, on the edges of the tables, beyond them, negative, NaN and
// infinite, opaque and not.
TEST(ImageInvariants, PointStagesDoNotDependOnRowLength) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> special{-0.5f, -0.001f, 0,     1e-4f, 0.002f, 0.0031308f, 0.01f, 0.2f, 0.5f, 0.999f,
                                     1,     1.5f,    1.99f, 2.5f,  15.9f,  16,         40,    nan,  inf,  -inf};
    // Each of the 45 columns meets every one of the 20 special values at least twice, in several
    // channels.
    const int w = 45, h = 5;
    auto buf = std::make_shared<PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buf->at(x, y);
            const float t = float(x) / float(w - 1);
            // Row 0: smooth values inside every table; row 1: special values; row 2: smooth,
            // one translucent pixel in eleven; rows 3 and 4: all kinds of alpha.
            const float a = y <= 1   ? 1.0f
                            : y == 2 ? (x % 11 == 5 ? 0.5f : 1.0f)
                                     : float((x * 7 + y) % 6) / 4.0f - 0.25f;
            const float r = y == 1 || y == 4 ? special[std::size_t(x) % special.size()] : 0.001f + 1.9f * t;
            // The special values are picked with strides x, x * 7 and x * 3 + 1 in the three
            // channels, so each pixel mixes different kinds.
            p[0] = r, p[1] = y == 1 ? special[std::size_t(x * 7) % special.size()] : 1.0f - 0.9f * t;
            p[2] = y == 1 ? special[std::size_t(x * 3 + 1) % special.size()] : 0.3f + 0.5f * t * t, p[3] = a;
            // Row 4 keeps its raw special values without premultiplying, so colour can exceed
            // alpha.
            if (a != 1.0f && y != 4) p[0] *= a, p[1] *= a, p[2] *= a;
        }
    std::vector<float> cubeData;
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r)
                cubeData.insert(cubeData.end(), {0.2f * g + 0.01f * b, 0.25f * r, 0.2f * b * b / 4, 0.5f});
    const ColorCube cube = *ColorCube::make(5, cubeData);
    const CurveTable unit{{0, 0.1f, 0, 0.6f, 0.5f, 0.7f, 1, 0.9f, 1, 0.3f, 0.2f, 0.1f}, 0, 1};
    // The same curve over the domain -0.5 to 2, so that values beyond 0 to 1 still land inside the
    // table.
    const CurveTable wide{{0, 0.1f, 0, 0.6f, 0.5f, 0.7f, 1, 0.9f, 1}, -0.5f, 2.0f};
    const ColorMatrix rgb = ColorMatrix::rgb({1.1f, -0.05f, -0.05f, -0.02f, 1.04f, -0.02f, -0.03f, -0.03f, 1.06f});
    const ColorMatrix general =
        ColorMatrix::fromVectors({0.9f, 0.1f, 0, 0}, {0, 1, 0, 0}, {0, 0.2f, 0.8f, 0}, {0, 0, 0, 1}, {0.01f, 0, 0, 0});
    const std::vector<Filter> stages{
        {"straightSource", [](const Image& i) { return i; }},
        {"exposure", [](const Image& i) { return exposure(i, 0.7); }},
        {"matrix", [rgb](const Image& i) { return colorMatrix(i, rgb); }},
        {"matrixWithBias", [general](const Image& i) { return colorMatrix(i, general); }},
        {"clampUnit",
         [](const Image& i) {
             return colorClamp(i, {0, 0, 0, 0}, {1, 1, 1, 1});
         }},
        {"clampWide",
         [](const Image& i) {
             return colorClamp(i, {-1, 0.1f, 0, 0.2f}, {4, 4, 0.9f, 1});
         }},
        {"encode", [](const Image& i) { return srgbEncoded(i); }},
        {"decode", [](const Image& i) { return srgbDecoded(i); }},
        {"curves", [unit](const Image& i) { return curves(i, unit); }},
        {"curvesLinear", [unit](const Image& i) { return curves(i, unit, Encoding::linear); }},
        {"curvesWideDomain", [wide](const Image& i) { return curves(i, wide, Encoding::linear); }},
        {"cube", [cube](const Image& i) { return colorCube(i, cube); }},
        {"cubeLinear", [cube](const Image& i) { return colorCube(i, cube, Encoding::linear); }},
    };
    // A single thread and 256-pixel tiles: the whole 45x5 render is one tile, and its rows are
    // long enough for blocks.
    RenderContext ctx(RenderSettings{256, 1});
    for (const bool straightSource : {false, true}) {
        const Image input = Image::fromBuffer(buf, straightSource ? AlphaMode::Straight : AlphaMode::Premultiplied);
        for (const Filter& f : stages) {
            // On a premultiplied source this stage would repeat the source unchanged, so it runs
            // only on the straight source.
            if (f.name == "straightSource" && !straightSource) continue;
            for (const AlphaMode mode : {AlphaMode::Premultiplied, AlphaMode::Straight}) {
                SCOPED_TRACE(f.name + (straightSource ? " on a straight source" : "") +
                             (mode == AlphaMode::Straight ? ", straight output" : ""));
                const Image img = f.build(input);
                const IRect whole{0, 0, w, h};
                // Float and 8-bit output (which converts blocks of pixels at a time too).
                auto all = ctx.renderFloat(img, whole, mode);
                auto bytes = ctx.renderRgba8(img, whole, mode);
                ASSERT_TRUE(all && bytes);
                int differing = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const IRect pixel{x, y, x + 1, y + 1};
                        auto one = ctx.renderFloat(img, pixel, mode);
                        auto oneByte = ctx.renderRgba8(img, pixel, mode);
                        ASSERT_TRUE(one && oneByte);
                        // The 8-bit buffer also runs top first: plane row y is buffer row h - 1 -
                        // y, four bytes per pixel.
                        const std::uint8_t* b =
                            bytes->pixels.data() + (std::size_t(h - 1 - y) * w + std::size_t(x)) * 4;
                        // Only the first differing pixel is reported, but differing counts them
                        // all.
                        if ((std::memcmp(one->pixels.data(), test::planePixel(*all, whole, x, y), 4 * sizeof(float)) !=
                                 0 ||
                             std::memcmp(oneByte->pixels.data(), b, 4) != 0) &&
                            differing++ == 0)
                            ADD_FAILURE() << "pixel " << x << "," << y << " differs";
                    }
                EXPECT_EQ(differing, 0);
            }
        }
    }
}

// A brush mask is thousands of gradient dabs folded together by maximum; the fold may
// run through either input. Such graphs evaluate in one fused pass with a constant
// number of row registers, and equal the maximum over all dabs.
TEST(ImageInvariants, DeepMaskAccumulatorsEvaluate) {
    // 3000 dabs in a 96x64 extent, so the folded graph is thousands of stages deep.
    const Rect extent{0, 0, 96, 64};
    const int dabs = 3000;
    // Centres fall in x 5 to 94 and y 4 to 63, inside the extent.
    auto dabCentre = [](int k) { return std::pair{5.0 + (k * 37) % 90, 4.0 + (k * 53) % 60}; };
    for (bool accumulatorFirst : {true, false}) {
        // The fold starts from opaque black, so every pixel has a value before any dab.
        Image acc = Image::constant({0, 0, 0, 1}).cropped(extent);
        for (int k = 0; k < dabs; ++k) {
            auto [cx, cy] = dabCentre(k);
            const Image dab = radialGradient(cx, cy, 1, 3, {1, 1, 1, 1}, {0, 0, 0, 1}).cropped(extent);
            // Each run puts the accumulator on the other side of the maximum.
            acc = accumulatorFirst ? blend(BlendMode::maximum, dab, acc) : blend(BlendMode::maximum, acc, dab);
        }
        // One thread with 32-pixel tiles against 256-pixel tiles with 0 threads. The two must
        // agree bitwise.
        RenderContext one(RenderSettings{32, 1}), many(RenderSettings{256, 0});
        const PixelBuffer a = test::render(one, acc, pixelBounds(extent));
        EXPECT_TRUE(test::sameBits(a, test::render(many, acc, pixelBounds(extent))));
        for (auto [x, y] : {std::pair{5, 4}, {40, 30}, {95, 63}, {0, 0}}) {
            double expect = 0;
            for (int k = 0; k < dabs; ++k) {
                auto [cx, cy] = dabCentre(k);
                // The gradient is 1 out to radius 1 and falls linearly to 0 at radius 3: t =
                // (distance - 1) / 2, clamped to 0 to 1. At pixel (5, 4), centre (5.5, 4.5), dab 0
                // at (5, 4) is about 0.71 away, so t = 0 and the value is 1.
                const double t = std::clamp((std::hypot(x + 0.5 - cx, y + 0.5 - cy) - 1) / 2, 0.0, 1.0);
                expect = std::max(expect, 1 - t);
            }
            // Only red is checked. The dabs are white on black, so red is the gradient value.
            EXPECT_NEAR(test::planePixel(a, pixelBounds(extent), x, y)[0], expect, 1e-6) << x << "," << y;
        }
    }
}

} // namespace
} // namespace vesk::image
