#pragma once
// Internal to the render context: large pixel buffers (whole stages, cache entries) kept
// for reuse. Buffers that size are mapped fresh from the system on every allocation, and
// touching them the first time costs page faults on every render; the pool keeps a few
// idle ones within a byte budget instead.

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Image/Tile.h"

namespace vesk::image::detail {

class BufferPool : public std::enable_shared_from_this<BufferPool> {
public:
    explicit BufferPool(std::size_t budgetBytes) : budget_(budgetBytes) {}

    // A buffer over `rect` (contents undefined). It returns to the pool when the last
    // reference goes, if the idle budget allows; the pool outlives its buffers.
    std::shared_ptr<TileBuffer> acquire(const IRect& rect);
    std::size_t idleBytes() const;
    // Drops every idle buffer (buffers in use return to the pool as before).
    void clear();

private:
    void release(TileBuffer* buffer);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TileBuffer>> idle_;
    std::size_t budget_;
    std::size_t idleBytes_ = 0;
};

} // namespace vesk::image::detail
