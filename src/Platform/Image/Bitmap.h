#pragma once
// Rendered bitmaps in the interchange formats of the system. Rows run from the top of
// the rendered region down (row 0 is the top row), without gaps between rows.

#include <cstdint>
#include <vector>

namespace vesk::image {

// `Channels` values of type T a pixel: pixels holds width * height * Channels of them.
template <typename T, int Channels> struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<T> pixels;
};

// 8-bit RGBA, sRGB-encoded; alpha premultiplied or straight as the render asked.
using Rgba8Bitmap = Bitmap<std::uint8_t, 4>;
// 16-bit RGB, sRGB-encoded, no alpha (for TIFF).
using Rgb16Bitmap = Bitmap<std::uint16_t, 3>;
// 8-bit grey, linear (masks are never colour-converted): the red channel times 255.
using Grey8Bitmap = Bitmap<std::uint8_t, 1>;

} // namespace vesk::image
