#include "Platform/ImageIO/FreshPixels.h"

#include <algorithm>

#include "Platform/Foundation/FloatStorage.h"

namespace vesk::imageio {

namespace {

// Below this a buffer is made the ordinary way: the set-up would cost more than it saves.
constexpr std::size_t kFreshFrom = std::size_t(16) << 20;

} // namespace

image::PixelBuffer makeFreshPixels(int width, int height, const std::atomic<bool>* abandoned) {
    if (width <= 0 || height <= 0) return image::PixelBuffer(width, height);
    const std::size_t total = std::size_t(width) * std::size_t(height) * 4;
    if (total * sizeof(float) < kFreshFrom) return image::PixelBuffer(width, height);
    image::PixelBuffer buffer;
    buffer.pixels.reserve(total);
    memory::prefaultFresh(buffer.pixels.data(), total * sizeof(float), abandoned);
    // Filled a slice at a time, so that a caller that gives up does not wait for it all.
    constexpr std::size_t kSlice = std::size_t(1) << 22;
    while (buffer.pixels.size() < total) {
        if (abandoned && abandoned->load()) return image::PixelBuffer();
        buffer.pixels.resize(std::min(total, buffer.pixels.size() + kSlice));
    }
    buffer.width = width;
    buffer.height = height;
    return buffer;
}

} // namespace vesk::imageio
