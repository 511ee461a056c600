#pragma once
// A small first-in-first-out cache of colour-cube data shared by every render thread.
// The lock is held only to look up and to insert, never while a cube is computed, so
// two threads that miss on the same key may both compute it; the first stored cube
// stays and is what later lookups get. A hit does not refresh a key's place. Keys are
// compared with ==, so a key that is not equal to itself (a NaN inside) never hits and
// only costs a recomputation.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk {

using SharedCube = std::shared_ptr<const std::vector<float>>;

// The largest cube any caller may ask for: 64³ entries of four floats are 4 MiB.
inline constexpr int kMaxCubeSize = 64;

template <typename Key> class FifoCubeCache {
  public:
    explicit FifoCubeCache(std::size_t capacity = 8) : capacity_(capacity) {}

    // The cached cube of `key`, or `compute()` stored under it.
    template <typename Compute> SharedCube cube(const Key& key, Compute&& compute) {
        {
            std::lock_guard lock(mutex_);
            if (SharedCube hit = find(key)) return hit;
            ++computations_;
        }
        SharedCube data = std::make_shared<const std::vector<float>>(compute());
        std::lock_guard lock(mutex_);
        if (SharedCube stored = find(key)) return stored;
        entries_.emplace_back(key, data);
        while (entries_.size() > capacity_)
            entries_.pop_front();
        return data;
    }

    // How many cubes this cache has computed so far.
    std::int64_t computations() const {
        std::lock_guard lock(mutex_);
        return computations_;
    }

  private:
    SharedCube find(const Key& key) const {
        for (const auto& [k, data] : entries_)
            if (k == key) return data;
        return nullptr;
    }

    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::pair<Key, SharedCube>> entries_;
    std::int64_t computations_ = 0;
};

} // namespace vesk
