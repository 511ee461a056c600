#pragma once
// A small bounded cache of colour-cube data keyed by the setting a cube was built from.
// Each cube stage (the develop chain's HSL, grading and curve cubes, the mask kernels'
// defringe and range cubes) keeps one process-wide instance of capacity 8, so repeated
// renders with an unchanged stage (another slider moving, before/after, tiles of one
// image) reuse the cube instead of visiting every lattice point again.
//
// Eviction is first in, first out: a hit neither moves nor refreshes a key. The mutex
// is held only for the lookup and for the insertion with its eviction, never while a
// cube is built, so two threads that miss on one key both build it; the first to
// insert wins, and every caller, the losing builder too, gets that first cube.
//
// The generator is handed the key it is cached under, so a cube can only ever depend on
// the key and never on which caller happened to build it first.
//
// With at most a handful of entries a linear scan by equality is as fast as hashing and
// cannot disagree with it; a key that is not equal to itself (a NaN field) simply never
// hits, and eviction by position keeps the cache bounded even then.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Engine/Color/CubeData.h"

namespace vesk {

// The mask kernels keep their cubes as bare entry arrays (four floats per lattice point,
// red fastest), which their row loops read directly.
using SharedCube = std::shared_ptr<const std::vector<float>>;

// The largest cube any caller may ask for: 64³ entries of four floats are 4 MiB.
inline constexpr int kMaxCubeSize = 64;

// `Cube` is what a generator returns: CubeData, or a bare entry array.
template <typename Key, typename Cube = CubeData> class CubeDataCache {
public:
    using Shared = std::shared_ptr<const Cube>;

    // `capacity` must be above 0; 0 is taken as 1.
    explicit CubeDataCache(std::size_t capacity = 8) : capacity_(capacity > 0 ? capacity : 1) {}

    CubeDataCache(const CubeDataCache&) = delete;
    CubeDataCache& operator=(const CubeDataCache&) = delete;

    // The cube for `key`: the cached one, or `generate(key)` built outside the lock on a
    // miss and then inserted unless another caller inserted it meanwhile.
    template <typename Generate> Shared data(const Key& key, Generate&& generate) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = findLocked(key); it != entries_.end()) return it->second;
            ++builds_;
        }
        auto built = std::make_shared<const Cube>(generate(key));
        std::lock_guard lock(mutex_);
        if (auto it = findLocked(key); it != entries_.end()) return it->second;
        entries_.emplace_back(key, built);
        while (entries_.size() > capacity_) entries_.pop_front();
        return built;
    }

    // The same for a builder that already holds its key.
    template <typename Build> Shared cube(const Key& key, Build&& build) {
        return data(key, [&](const Key&) { return build(); });
    }

    // The cached cube for `key`, or nothing; changes nothing.
    Shared lookup(const Key& key) const {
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

    // How many cubes this cache has built so far (misses, racing builders included).
    std::int64_t computations() const {
        std::lock_guard lock(mutex_);
        return builds_;
    }

private:
    using Entries = std::deque<std::pair<Key, Shared>>;

    typename Entries::const_iterator findLocked(const Key& key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.first == key; });
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    Entries entries_; // insertion order, oldest first
    std::int64_t builds_ = 0;
};

} // namespace vesk
