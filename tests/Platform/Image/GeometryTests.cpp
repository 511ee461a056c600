// Extents, pixel bounds, crop, transform, clamp and orientation.

#include "ImageTestSupport.h"
#include "Platform/Image/Orientation.h"

namespace vesk::image {
namespace {

// IRect lists x0, y0, x1, y1, and a pixel is kept when its centre lies inside the rectangle. For
// example, {0.6, 0.4, 2, 2} spans x 0.6 to 2.6, which holds centres 1.5 and 2.5, so x runs 1 to 3.
// It spans y 0.4 to 2.4, which holds centres 0.5 and 1.5, so y runs 0 to 2. A height of 0.2 at y
// 10 misses the centre 10.5, so that case is empty.
TEST(Extent, PixelBoundsKeepPixelsWhoseCentreIsInside) {
    struct Case {
        Rect r;
        IRect expected;
    };
    for (const Case& c :
         {Case{{0, 0, 4, 3}, {0, 0, 4, 3}}, Case{{0.5, 0.5, 2, 2}, {0, 0, 2, 2}}, Case{{0.6, 0.4, 2, 2}, {1, 0, 3, 2}},
          Case{{-2.5, 10, 5.5, 0.2}, {}}, Case{{0, 0, 0, 5}, {}}}) {
        EXPECT_EQ(pixelBounds(c.r), c.expected) << c.r.x << "," << c.r.y << " " << c.r.width << "x" << c.r.height;
    }
    // An infinite rectangle has no finite pixel bounds, and the result is expected to report isFar
    // instead.
    EXPECT_TRUE(pixelBounds(Rect::infinite()).isFar());
    // coveringPixels keeps every pixel the rectangle touches, not just the centres inside it. Here
    // x 0.6 to 2.6 touches pixels 0 to 2, and y 0.4 to 2.4 touches pixels 0 to 2, giving 0 to 3 on
    // both axes.
    EXPECT_EQ(coveringPixels({0.6, 0.4, 2, 2}), (IRect{0, 0, 3, 3}));
}

TEST(Extent, NullInfiniteAndIntersections) {
    EXPECT_TRUE(Rect::null().isNull());
    EXPECT_TRUE(Rect::infinite().isInfinite());
    EXPECT_FALSE(Rect(0, 0, 1, 1).isInfinite());
    EXPECT_EQ(Rect::infinite().intersected({1, 2, 3, 4}), Rect(1, 2, 3, 4));
    EXPECT_TRUE(Rect(0, 0, 1, 1).intersected({2, 2, 1, 1}).isNull());
    // The union is the bounding box of both rectangles: (0, 0) to (3, 3).
    EXPECT_EQ(Rect(0, 0, 1, 1).united({2, 2, 1, 1}), Rect(0, 0, 3, 3));
    EXPECT_TRUE(Affine::rotation(0.5).apply(Rect::infinite()).isInfinite());
    // A counter-clockwise quarter turn maps (x, y) to (-y, x). The y range 0 to 200 becomes x -200
    // to 0, and the x range 0 to 300 becomes y 0 to 300.
    EXPECT_EQ(Affine::quarterTurns(1).apply(Rect(0, 0, 300, 200)), Rect(-200, 0, 200, 300));
}

TEST(ImageGeometry, ExtentsOfCropTransformAndClamp) {
    const Image img = test::picture(40, 30);
    EXPECT_EQ(img.extent(), Rect(0, 0, 40, 30));
    // The crop is intersected with the 40x30 extent: x 10 to 40 and y 5 to 30 give 30x25.
    EXPECT_EQ(img.cropped({10, 5, 100, 100}).extent(), Rect(10, 5, 30, 25));
    EXPECT_TRUE(img.cropped({100, 100, 5, 5}).isEmpty());
    EXPECT_EQ(img.translated(2.5, -1).extent(), Rect(2.5, -1, 40, 30));
    EXPECT_EQ(img.transformed(Affine::scale(0.5, 2)).extent(), Rect(0, 0, 20, 60));
    EXPECT_TRUE(img.clampedToExtent().isInfinite());
    // Clamping makes the extent infinite, so a later crop keeps the crop rectangle exactly, even
    // where it reaches past the picture.
    EXPECT_EQ(img.clampedToExtent().cropped({-5, -5, 50, 40}).extent(), Rect(-5, -5, 50, 40));
    EXPECT_TRUE(Image::constant({1, 0, 0, 1}).isInfinite());
    EXPECT_TRUE(Image().isEmpty());
    EXPECT_TRUE(img.transformed(Affine::scale(0, 1)).isEmpty()); // singular
}

// isSameAs checks that the very same image comes back, not merely one with equal pixels.
TEST(ImageGeometry, StagesThatChangeNothingReturnTheirInput) {
    const Image img = test::picture(40, 30);
    EXPECT_TRUE(img.cropped({-1, -1, 50, 50}).isSameAs(img));
    EXPECT_TRUE(img.transformed(Affine::identity()).isSameAs(img));
    EXPECT_TRUE(img.translated(3, 4).translated(-3, -4).isSameAs(img)); // transforms merge
    EXPECT_TRUE(orient(img, 0, false).isSameAs(img));
    // Four quarter turns are a full turn and are expected to give back the input itself.
    EXPECT_TRUE(orient(img, 4, false).isSameAs(img));
    const Image clamped = img.clampedToExtent();
    EXPECT_TRUE(clamped.clampedToExtent().isSameAs(clamped));
    EXPECT_TRUE(Image::constant({1, 1, 1, 1}).clampedToExtent().isInfinite());
    const Image cached = img.cached();
    EXPECT_TRUE(cached.cached().isSameAs(cached));
}

// Each case gives an output pixel (x, y) and the source plane pixel (sx, sy) it must equal. For
// the mirror, the output centre (-1.5, 6.5) maps back to (1.5, 6.5), which is source pixel (1, 6).
// Clamped samples take the nearest edge pixel.
TEST(ImageGeometry, PixelsMoveWhereTheTransformSays) {
    RenderContext ctx;
    const auto src = test::makePicture(12, 9);
    const Image img = Image::fromBuffer(src);
    // Plane pixel (x, y) of the source is buffer pixel (x, 8 - y).
    auto source = [&](int x, int y) { return src->at(x, 8 - y); };
    struct Case {
        const char* name;
        Image image;
        int x, y, sx, sy;
    };
    const Case cases[] = {
        {"translate", img.translated(5, -3), 7, 2, 2, 5},
        {"quarter turn ccw", img.transformed(Affine::quarterTurns(1)), -3, 4, 4, 2},
        {"mirror", img.transformed(Affine::scale(-1, 1)), -2, 6, 1, 6},
        {"clamp left-below", img.clampedToExtent(), -7, -2, 0, 0},
        {"clamp right", img.clampedToExtent(), 30, 5, 11, 5},
    };
    for (const Case& c : cases) {
        // A one-pixel region, so out.pixels[0..3] are that pixel's channels.
        const IRect px{c.x, c.y, c.x + 1, c.y + 1};
        const PixelBuffer out = test::render(ctx, c.image, px);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(out.pixels[std::size_t(k)], source(c.sx, c.sy)[k]) << c.name << " channel " << k;
    }
}

TEST(ImageGeometry, SubpixelTransformsInterpolateBilinearly) {
    RenderContext ctx;
    const auto src = test::makePicture(12, 9);
    const Image img = Image::fromBuffer(src).transformed(Affine::translation(0.25, 0.5));
    // Output centre (5.5, 4.5) samples input (5.25, 4.0): between columns 4 and 5, rows 3 and 4.
    const PixelBuffer out = test::render(ctx, img, {5, 4, 6, 5});
    auto at = [&](int x, int y, int c) { return double(src->at(x, 8 - y)[c]); };
    for (int c = 0; c < 3; ++c) {
        // Column 5's centre (5.5) is 0.25 from 5.25 and column 4's (4.5) is 0.75 away, so the
        // weights are 0.75 and 0.25. Input y 4.0 lies midway between row centres 3.5 and 4.5,
        // giving 0.5 each.
        const double expect =
            0.5 * (0.25 * at(4, 3, c) + 0.75 * at(5, 3, c)) + 0.5 * (0.25 * at(4, 4, c) + 0.75 * at(5, 4, c));
        EXPECT_NEAR(out.pixels[std::size_t(c)], expect, 1e-6);
    }
}

TEST(ImageGeometry, CropKeepsPixelCentresInside) {
    RenderContext ctx;
    const Image img = Image::constant({1, 1, 1, 1}).cropped({0.4, 0, 2.2, 1});
    const PixelBuffer out = test::render(ctx, img, {0, 0, 4, 1});
    // Centres 0.5, 1.5 and 2.5 lie in [0.4, 2.6); 3.5 does not.
    EXPECT_EQ(out.at(0, 0)[3], 1.0f);
    EXPECT_EQ(out.at(2, 0)[3], 1.0f);
    // Channel 3 is alpha. The premultiplied output outside the crop is transparent.
    EXPECT_EQ(out.at(3, 0)[3], 0.0f);
}

TEST(Orientation, TurnsMirrorsAndKeepsTheOrigin) {
    RenderContext ctx;
    const auto src = test::makePicture(300, 200);
    const Image img = Image::fromBuffer(src).translated(10, 20);
    const Image turned = orient(img, 1, false);
    // The turn keeps the origin (10, 20) and swaps the sides, giving 200 wide and 300 high.
    EXPECT_EQ(turned.extent(), Rect(10, 20, 200, 300));
    auto top = [&](const Image& i) {
        auto r = ctx.renderFloat(i, RenderContext::wholeRegion(i));
        return std::move(*r);
    };
    const PixelBuffer t = top(turned);
    // Top-left of the turned picture is the source's bottom-left.
    EXPECT_EQ(std::memcmp(t.at(0, 0), src->at(0, 199), 16), 0);
    EXPECT_EQ(std::memcmp(t.at(199, 0), src->at(0, 0), 16), 0); // top-right is the source's top-left
    const PixelBuffer m = top(orient(img, 0, true));
    // Mirroring alone sends the source's top-right pixel (299, 0) to the top-left.
    EXPECT_EQ(std::memcmp(m.at(0, 0), src->at(299, 0), 16), 0);
    const PixelBuffer both = top(orient(img, -1, true)); // -1 normalises to 3 turns
    EXPECT_EQ(orient(img, -1, true).extent(), Rect(10, 20, 200, 300));
    // Mirror, then three clockwise turns (the orientation's point mapping): the source's
    // top-left stays at the top-left, its top-right goes to the bottom-left.
    EXPECT_EQ(std::memcmp(both.at(0, 0), src->at(0, 0), 16), 0);
    EXPECT_EQ(std::memcmp(both.at(0, 299), src->at(299, 0), 16), 0);
    // Turning an infinite image keeps it infinite.
    EXPECT_TRUE(orient(Image::constant({1, 1, 1, 1}), 1, false).isInfinite());
}

} // namespace
} // namespace vesk::image
