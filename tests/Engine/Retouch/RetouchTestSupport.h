#pragma once
// Generated pictures and tiled renders shared by the lens and spot stage tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Engine/Kernels/PixelRegions.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"
#include "TestSupport/TiledRender.h"

namespace vesk::test {

// The pixel at plane position (x, y) of a buffer rendered over `region`.
inline const float* pixelAt(const image::PixelBuffer& buf, const image::IRect& region, int x, int y) {
    return buf.at(x - region.x0, region.y1 - 1 - y);
}

// An opaque picture from a function of the plane pixel (x, y), over (0, 0, w, h).
inline image::Image picture(int w, int h, const std::function<void(int x, int y, float* rgb)>& f) {
    auto buf = std::make_shared<image::PixelBuffer>(w, h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            float* p = buf->at(x, row);
            f(x, h - 1 - row, p);
            p[3] = 1.0f;
        }
    return image::Image::fromBuffer(buf);
}

// Red and green hold the pixel centre's x and y: bilinear reads of it give positions.
inline image::Image positionRamp(int w, int h) {
    return picture(w, h, [](int x, int y, float* p) {
        p[0] = float(x) + 0.5f;
        p[1] = float(y) + 0.5f;
        p[2] = 0.25f;
    });
}

inline image::Image checker(int w, int h) {
    return picture(w, h, [](int x, int y, float* p) {
        p[0] = float(x % 11) / 10.0f;
        p[1] = float(y % 7) / 6.0f;
        p[2] = ((x / 4 + y / 3) % 2) ? 0.9f : 0.15f;
        if ((x / 6) % 3 == 0) p[0] = 0.6f, p[1] = 0.1f, p[2] = 0.8f; // purple bands with edges
    });
}

// Passes its input through and counts the pixels asked of it: what upstream work a
// stage causes.
class CountingNode final : public image::Node {
public:
    CountingNode(const image::Image& input, const image::Digest& digest, std::shared_ptr<std::atomic<long long>> pixels)
        : Node("countingPassThrough", image::NodeRole::General, {input.node()}, input.extent(), digest),
          pixels_(std::move(pixels)) {}
    void render(const image::IRect& region, std::span<const image::TileView> in,
                const image::TileSpan& out) const override {
        *pixels_ += region.area();
        for (int y = region.y0; y < region.y1; ++y)
            std::memcpy(out.at(region.x0, y), in[0].at(region.x0, y), std::size_t(region.width()) * 4 * sizeof(float));
    }

private:
    std::shared_ptr<std::atomic<long long>> pixels_;
};

inline image::Image counting(const image::Image& input, std::shared_ptr<std::atomic<long long>> pixels) {
    image::Hasher h = image::nodeHasher("countingPassThrough", std::span(&input.node(), 1));
    h.add(double(reinterpret_cast<std::uintptr_t>(pixels.get())));
    return image::Image(std::make_shared<CountingNode>(input, h.finish(), std::move(pixels)));
}

} // namespace vesk::test
