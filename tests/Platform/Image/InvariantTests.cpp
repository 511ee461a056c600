// Invariants over every filter: the pixels never depend on the tile size, the thread
// count or the region asked for.

#include <functional>
#include <string>

#include "ImageTestSupport.h"
#include "Platform/Image/Color.h"
#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"

namespace vesk::image {
namespace {

struct Filter {
    std::string name;
    std::function<Image(const Image&)> build;
};

std::vector<Filter> filters() {
    const Image other = test::picture(97, 61).transformed(Affine::translation(11, 7));
    const Image mask = maximumComponent(test::picture(120, 80)).cropped({0, 0, 90, 80});
    return {
        {"source", [](const Image& i) { return i; }},
        {"crop", [](const Image& i) { return i.cropped({10.5, 8, 70.25, 50}); }},
        {"translate", [](const Image& i) { return i.translated(13, -9); }},
        {"subpixelTransform", [](const Image& i) { return i.transformed(Affine::translation(3.25, 1.5)); }},
        {"rotate", [](const Image& i) { return i.transformed(Affine::rotation(0.3)); }},
        {"quarterTurn", [](const Image& i) { return i.transformed(Affine::quarterTurns(1)); }},
        {"clampCrop", [](const Image& i) { return i.clampedToExtent().cropped({-40, -30, 220, 160}); }},
        {"exposure", [](const Image& i) { return exposure(i, 0.7); }},
        {"matrix", [](const Image& i) { return colorMatrix(i, ColorMatrix::rgb({0.9f, 0.1f, 0, 0.2f, 0.7f, 0.1f, 0, 0.3f, 0.8f})); }},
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
    };
}

struct Schedule {
    int tile;
    int threads;
};

TEST(ImageInvariants, PixelsDoNotDependOnTilesThreadsOrRegion) {
    const Image input = test::picture(160, 120, /*alpha=*/true);
    RenderContext reference(RenderSettings{256, 0});
    for (const Filter& f : filters()) {
        SCOPED_TRACE(f.name);
        const Image img = f.build(input);
        IRect whole = RenderContext::wholeRegion(img);
        if (whole.isEmpty()) whole = pixelBounds(input.extent());
        const PixelBuffer expected = test::render(reference, img, whole);
        for (Schedule s : {Schedule{16, 1}, Schedule{48, 3}, Schedule{100, 0}}) {
            RenderContext ctx(RenderSettings{s.tile, s.threads});
            EXPECT_TRUE(test::sameBits(test::render(ctx, img, whole), expected)) << "tile " << s.tile;
        }
        // A region inside equals the same region of the whole render.
        const IRect part{whole.x0 + 17, whole.y0 + 9, whole.x0 + 17 + 41, whole.y0 + 9 + 33};
        const PixelBuffer region = test::render(reference, img, part);
        bool same = true;
        for (int y = part.y0; y < part.y1 && same; ++y)
            for (int x = part.x0; x < part.x1 && same; ++x)
                same = std::memcmp(test::planePixel(region, part, x, y), test::planePixel(expected, whole, x, y),
                                   4 * sizeof(float)) == 0;
        EXPECT_TRUE(same) << "region render differs from the whole render";
    }
}

} // namespace
} // namespace vesk::image
