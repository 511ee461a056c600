#pragma once
// The load cache of creative LUTs. The chain asks for the recipe's LUT on every render,
// so a repeat load within one second costs a map lookup, after that one stat of the
// file, and the file is read and parsed again only when it changed.
//
// An entry remembers the file's identity when it was read (device, inode, size and
// modification time to the nanosecond), so an edited or replaced file is read again.
// The cache keeps at most `byteBudget` bytes of tables and evicts the least recently
// used ones beyond that; a table larger than the whole budget is returned but not kept.
// A failed load leaves no entry behind (an older entry for the path is dropped), so a
// missing or invalid file is tried again on every load.
//
// The mutex is held only for lookups and stores, never while a file is read or parsed;
// two threads may read the same file at once and the later store wins.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Engine/Color/CubeLUT.h"

namespace vesk {

class CubeLUTCache {
public:
    static constexpr std::size_t defaultByteBudget = 128u * 1024 * 1024;
    static constexpr double recheckInterval = 1.0; // seconds a checked entry is trusted

    // Seconds on a monotonic clock; tests pass a virtual one.
    using Clock = std::function<double()>;

    explicit CubeLUTCache(std::size_t byteBudget = defaultByteBudget, Clock clock = {});

    CubeLUTCache(const CubeLUTCache&) = delete;
    CubeLUTCache& operator=(const CubeLUTCache&) = delete;

    // The process-wide cache the develop chain uses.
    static CubeLUTCache& shared();

    // The table at `path` (absolute, regular file; see CubeLUT::fromFile).
    Expected<std::shared_ptr<const CubeLUT>, CubeLUT::LoadError> load(const std::string& path);

    bool contains(const std::string& path) const;
    std::size_t entryCount() const;
    std::size_t byteCount() const;
    // The cached paths from most to least recently used.
    std::vector<std::string> pathsByRecency() const;

    // The identity of a file as far as the cache cares.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeSeconds = 0;
        std::int64_t mtimeNanoseconds = 0;

        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };

private:
    struct Entry {
        std::string path;
        FileIdentity identity;
        std::shared_ptr<const CubeLUT> lut;
        double checkedAt = 0;
    };
    using Entries = std::list<Entry>; // most recently used first

    void touchLocked(Entries::iterator it);
    void eraseLocked(const std::string& path);

    const std::size_t byteBudget_;
    Clock clock_;
    mutable std::mutex mutex_;
    Entries entries_;
    std::unordered_map<std::string, Entries::iterator> byPath_;
    std::size_t bytes_ = 0;
};

} // namespace vesk
