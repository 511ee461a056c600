/*
 * Keeps idle tile buffers for reuse within a byte budget. acquire takes the tightest idle fit or
 * allocates anew, and returns it in a shared_ptr whose deleter hands it back to release. release
 * keeps it only within budget, evicting the oldest idle buffers first.
 */
#include "Platform/Image/BufferPool.h"

namespace vesk::image::detail {

std::shared_ptr<TileBuffer> BufferPool::acquire(const IRect& rect) {
    const std::size_t need = TileBuffer::floatsFor(rect);
    std::unique_ptr<TileBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        // The smallest idle buffer that fits without wasting more than half of it.
        std::size_t best = idle_.size();
        for (std::size_t i = 0; i < idle_.size(); ++i) {
            const std::size_t cap = idle_[i]->capacity();
            // With need 100 floats, capacities 150 and 120 both fit and 120 wins; 250 exceeds
            // twice the need and is skipped.
            if (cap >= need && cap <= 2 * need && (best == idle_.size() || cap < idle_[best]->capacity())) best = i;
        }
        if (best != idle_.size()) {
            buffer = std::move(idle_[best]);
            idle_.erase(idle_.begin() + std::ptrdiff_t(best));
            idleBytes_ -= buffer->capacity() * sizeof(float);
        }
    }
    if (buffer)
        buffer->reshape(rect);
    else
        buffer = std::make_unique<TileBuffer>(rect);
    std::shared_ptr<BufferPool> self = shared_from_this();
    // The deleter captures the pool, so the pool outlives every buffer it hands out.
    return std::shared_ptr<TileBuffer>(buffer.release(), [self](TileBuffer* b) { self->release(b); });
}

void BufferPool::release(TileBuffer* raw) {
    std::unique_ptr<TileBuffer> buffer(raw);
    const std::size_t bytes = buffer->capacity() * sizeof(float);
    std::lock_guard lock(mutex_);
    // A buffer bigger than the whole budget is freed here by the unique_ptr.
    if (bytes > budget_) return;
    // Make room by dropping the oldest idle buffers.
    while (idleBytes_ + bytes > budget_ && !idle_.empty()) {
        idleBytes_ -= idle_.front()->capacity() * sizeof(float);
        idle_.erase(idle_.begin());
    }
    idleBytes_ += bytes;
    idle_.push_back(std::move(buffer));
}

void BufferPool::clear() {
    std::vector<std::unique_ptr<TileBuffer>> dropped;
    {
        std::lock_guard lock(mutex_);
        // The swapped buffers are freed when dropped leaves scope, after the lock is released.
        dropped.swap(idle_);
        idleBytes_ = 0;
    }
}

std::size_t BufferPool::idleBytes() const {
    std::lock_guard lock(mutex_);
    return idleBytes_;
}

} // namespace vesk::image::detail
