#pragma once
// An owned rectangle of 32-bit float RGBA pixels: linear light, sRGB primaries,
// unclamped, alpha not premultiplied unless a producer says otherwise. Rows run from
// the top of the picture down (row 0 is the top row), the layout every decoder
// produces; the image graph places a buffer into its own bottom-left pixel frame when
// it wraps one as a source.

#include <cstddef>
#include <memory>

#include "Platform/Foundation/FloatStorage.h"

namespace vesk::image {

struct PixelBuffer {
    int width = 0;
    int height = 0;
    memory::FloatVector pixels; // width * height * 4 floats, row-major, top row first; resize(n) leaves new ones unset

    PixelBuffer() = default;
    PixelBuffer(int w, int h)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0.0f) {}

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::size_t rowFloats() const { return static_cast<std::size_t>(width) * 4; }
    float* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * rowFloats(); }
    const float* row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * rowFloats(); }
    float* at(int x, int y) { return row(y) + static_cast<std::size_t>(x) * 4; }
    const float* at(int x, int y) const { return row(y) + static_cast<std::size_t>(x) * 4; }
};

using SharedPixelBuffer = std::shared_ptr<const PixelBuffer>;

} // namespace vesk::image
