#pragma once
// A smooth, opaque colour ramp written as a JPEG: a small real image file for tests that
// decode and develop. Header-only, so only tests that use it link the JPEG encoder.

#include <string>

#include "Platform/Image/PixelBuffer.h"
#include "Platform/ImageIO/JpegEncoder.h"
#include "TestSupport/TempDir.h"

namespace vesk::test {

inline std::filesystem::path writeRampJpeg(const TempDir& dir, const std::string& name, int w, int h,
                                           float blue = 0.25f) {
    image::PixelBuffer buffer(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = buffer.at(x, y);
            p[0] = 0.05f + 0.6f * float(x) / float(w);
            p[1] = 0.05f + 0.5f * float(y) / float(h);
            p[2] = blue;
            p[3] = 1;
        }
    auto jpeg = imageio::encodeJpeg(buffer, 0.95);
    EXPECT_TRUE(jpeg.hasValue());
    return dir.write(name, jpeg.hasValue() ? *jpeg : std::string());
}

} // namespace vesk::test
