#pragma once
// Large pixel buffers made quickly. A new float RGBA buffer of a full-size photograph
// is hundreds of megabytes of fresh memory: zero-filling it page by page on one core
// costs a page fault every 4 KiB and can take longer than the decode that fills it.
// Here the memory is mapped fresh on transparent huge pages (one fault per 2 MiB where
// the kernel grants them), so it holds zeros already, and is faulted in on every core.
// The pixels are the same zeros PixelBuffer(w, h) gives. Header only, like PixelBuffer:
// the readers use it without the image graph.

#include <atomic>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/FreshMemory.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::image {

// A zero-filled width × height buffer. `abandoned` (may be null): once it reads true,
// the work left is skipped and an empty buffer comes back, for a caller that no longer
// wants it. Throws std::bad_alloc like PixelBuffer(w, h).
inline PixelBuffer makeFreshPixels(int width, int height, const std::atomic<bool>* abandoned = nullptr) {
    if (width <= 0 || height <= 0) return PixelBuffer(width, height);
    const std::size_t total = std::size_t(width) * std::size_t(height) * 4;
    // Below the size the pixels' allocator maps fresh from the system, a buffer is made
    // the ordinary way: the set-up would cost more than it saves.
    if (total * sizeof(float) < memory::kMappedFrom) return PixelBuffer(width, height);
    PixelBuffer buffer;
    buffer.pixels.resize(total); // zeros: the storage is mapped fresh
    image::prefaultFresh(buffer.pixels.data(), total * sizeof(float), abandoned);
    if (abandoned && abandoned->load()) return PixelBuffer();
    buffer.width = width;
    buffer.height = height;
    return buffer;
}

} // namespace vesk::image
