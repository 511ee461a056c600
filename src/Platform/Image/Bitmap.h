#pragma once
// Rendered bitmaps in the interchange formats of the system. Rows run from the top of
// the rendered region down (row 0 is the top row), without gaps between rows.

#include <cstdint>
#include <vector>

namespace vesk::image {

// 8-bit RGBA, sRGB-encoded; alpha premultiplied or straight as the render asked.
struct Rgba8Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4
};

// 16-bit RGB, sRGB-encoded, no alpha (for TIFF).
struct Rgb16Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels; // width * height * 3
};

// 8-bit grey, linear (masks are never colour-converted): the red channel times 255.
struct Grey8Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height
};

} // namespace vesk::image
