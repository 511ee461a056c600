#pragma once
// Large pixel buffers made quickly. A new float RGBA buffer of a full-size photograph
// is hundreds of megabytes of fresh memory: zero-filling it page by page on one core
// costs a page fault every 4 KiB and can take longer than the decode that fills it.
// Here the memory is mapped fresh on transparent huge pages (one fault per 2 MiB where
// the kernel grants them), so it holds zeros already, and is faulted in on every core.
// The pixels are the same zeros PixelBuffer(w, h) gives.

#include <atomic>

#include "Platform/Image/PixelBuffer.h"

namespace vesk::imageio {

// A zero-filled width × height buffer. `abandoned` (may be null): once it reads true,
// the work left is skipped and an empty buffer comes back, for a caller that no longer
// wants it. Throws std::bad_alloc like PixelBuffer(w, h).
image::PixelBuffer makeFreshPixels(int width, int height, const std::atomic<bool>* abandoned = nullptr);

} // namespace vesk::imageio
