#pragma once
// Uninitialised float storage for large pixel planes, which their owners write in full
// before reading: zero-filling first would cost a single-threaded pass and all its page
// faults. From `hugePagesFrom` bytes up the storage is 2 MiB-aligned and asks for
// transparent huge pages (only a hint: ordinary pages when refused), so a fresh plane
// costs one page fault per 2 MiB instead of per 4 KiB, and giving it back is quick.

#include <cstddef>

namespace vesk::memory {

// Throws std::bad_alloc like new; release with FreeFloats.
float* allocateFloats(std::size_t count, std::size_t hugePagesFrom);

struct FreeFloats {
    void operator()(float* p) const noexcept;
};

} // namespace vesk::memory
