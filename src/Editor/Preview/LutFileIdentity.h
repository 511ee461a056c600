#pragma once
// What identifies the content of a LUT file without reading it: its device, inode,
// size and modification and change times. A path alone does not: the user can save a
// new LUT over the old file, and a cache keyed only by the path would keep serving
// the old look.

#include <cstdint>
#include <string>

namespace vesk {

struct LutFileIdentity {
    bool exists = false; // false: the file could not be examined; every other field is 0
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // nanoseconds since the epoch
    std::int64_t changedNs = 0;

    // Examines the file at `path` (following links, as opening it would).
    static LutFileIdentity of(const std::string& path);

    friend bool operator==(const LutFileIdentity&, const LutFileIdentity&) = default;
};

} // namespace vesk
