#include "Platform/ImageIO/FreshPixels.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <tbb/parallel_for.h>

namespace vesk::imageio {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// Below this a buffer is made the ordinary way: the set-up would cost more than it saves.
constexpr std::size_t kFreshFrom = std::size_t(16) << 20;

// Huge pages and page tables for the reserved, not yet used bytes [begin, end). Only
// hints to the kernel: where it refuses, the zero fill faults the pages in as usual.
void prepare(char* begin, char* end, const std::atomic<bool>* abandoned) {
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
    if (last <= first) return;
    char* const base = reinterpret_cast<char*>(first);
    const std::size_t bytes = last - first;
#if defined(MADV_HUGEPAGE)
    (void)::madvise(base, bytes, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    constexpr std::size_t kChunk = std::size_t(8) << 20; // four huge pages
    const std::size_t chunks = (bytes + kChunk - 1) / kChunk;
    tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t i) {
        if (abandoned && abandoned->load(std::memory_order_relaxed)) return;
        const std::size_t offset = i * kChunk;
        // Fails harmlessly on kernels before 5.14.
        (void)::madvise(base + offset, std::min(kChunk, bytes - offset), MADV_POPULATE_WRITE);
    });
#endif
}

} // namespace

image::PixelBuffer makeFreshPixels(int width, int height, const std::atomic<bool>* abandoned) {
    if (width <= 0 || height <= 0) return image::PixelBuffer(width, height);
    const std::size_t total = std::size_t(width) * std::size_t(height) * 4;
    if (total * sizeof(float) < kFreshFrom) return image::PixelBuffer(width, height);
    image::PixelBuffer buffer;
    buffer.pixels.reserve(total);
    char* const begin = reinterpret_cast<char*>(buffer.pixels.data());
    prepare(begin, begin + total * sizeof(float), abandoned);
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
