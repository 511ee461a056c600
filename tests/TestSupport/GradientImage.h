#pragma once
// A smooth, opaque picture in linear light, for tests that need pixels but no file.

#include <algorithm>
#include <cmath>
#include <memory>

#include "Platform/Image/Image.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::test {

// A smooth, opaque picture of w × h in linear light.
inline image::Image gradientImage(int w, int h) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buffer->at(x, y);
            p[0] = float(x) / float(std::max(1, w - 1));
            p[1] = float(y) / float(std::max(1, h - 1));
            p[2] = 0.5f + 0.4f * std::sin(float(x + y) * 0.3f);
            p[3] = 1;
        }
    return image::Image::fromBuffer(buffer);
}

} // namespace vesk::test
