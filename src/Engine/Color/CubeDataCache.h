#pragma once
// A small bounded cache of colour-cube data keyed by the setting a cube was built from.
// Each cube stage keeps one process-wide instance of capacity 8, so repeated renders
// with an unchanged stage (another slider moving, before/after, tiles of one image)
// reuse the cube instead of visiting 32,768 lattice points again.
//
// Eviction is first in, first out: a hit neither moves nor refreshes a key. The mutex
// is held only for the lookup and for the insertion with its eviction, never while a
// cube is built, so two threads that miss on one key both build it; the first to
// insert wins and the second returns its own, equal, data.
//
// The generator is always handed the key it is cached under, so a cube can only ever
// depend on the key and never on which caller happened to build it first.
//
// With at most a handful of entries a linear scan by equality is as fast as hashing and
// cannot disagree with it; a key that is not equal to itself (a NaN field) simply never
// hits, and eviction by position keeps the cache bounded even then.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Engine/Color/CubeData.h"

namespace vesk {

template <typename Key>
class CubeDataCache {
public:
    // `capacity` must be above 0; 0 is taken as 1.
    explicit CubeDataCache(std::size_t capacity = 8) : capacity_(capacity > 0 ? capacity : 1) {}

    CubeDataCache(const CubeDataCache&) = delete;
    CubeDataCache& operator=(const CubeDataCache&) = delete;

    // The cube for `key`: the cached one, or `generate(key)` (a CubeData) built outside
    // the lock on a miss and then inserted unless another caller inserted it meanwhile.
    template <typename Generate>
    SharedCubeData data(const Key& key, Generate&& generate) {
        if (SharedCubeData hit = lookup(key)) return hit;
        auto built = std::make_shared<const CubeData>(generate(key));
        std::lock_guard lock(mutex_);
        if (findLocked(key) == entries_.end()) {
            entries_.emplace_back(key, built);
            while (entries_.size() > capacity_) entries_.pop_front();
        }
        return built;
    }

    // The cached cube for `key`, or nothing; changes nothing.
    SharedCubeData lookup(const Key& key) const {
        std::lock_guard lock(mutex_);
        auto it = findLocked(key);
        return it == entries_.end() ? nullptr : it->second;
    }

    bool contains(const Key& key) const { return lookup(key) != nullptr; }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    // The keys from oldest to newest insertion.
    std::vector<Key> keys() const {
        std::lock_guard lock(mutex_);
        std::vector<Key> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

    std::size_t capacity() const { return capacity_; }

private:
    using Entries = std::deque<std::pair<Key, SharedCubeData>>;

    typename Entries::const_iterator findLocked(const Key& key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    Entries entries_; // insertion order, oldest first
};

} // namespace vesk
