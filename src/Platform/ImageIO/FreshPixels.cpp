#include "Platform/ImageIO/FreshPixels.h"

#include "Platform/Foundation/FloatStorage.h"

namespace vesk::imageio {

image::PixelBuffer makeFreshPixels(int width, int height, const std::atomic<bool>* abandoned) {
    if (width <= 0 || height <= 0) return image::PixelBuffer(width, height);
    const std::size_t total = std::size_t(width) * std::size_t(height) * 4;
    // Below the size the pixels' allocator maps fresh from the system, a buffer is made
    // the ordinary way: the set-up would cost more than it saves.
    if (total * sizeof(float) < memory::kMappedFrom) return image::PixelBuffer(width, height);
    image::PixelBuffer buffer;
    buffer.pixels.resize(total); // zeros: the storage is mapped fresh
    memory::prefaultFresh(buffer.pixels.data(), total * sizeof(float), abandoned);
    if (abandoned && abandoned->load()) return image::PixelBuffer();
    buffer.width = width;
    buffer.height = height;
    return buffer;
}

} // namespace vesk::imageio
