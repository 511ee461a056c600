#pragma once
// Uninitialised float storage for large pixel planes, which their owners write in full
// before reading: zero-filling first would cost a single-threaded pass and all its page
// faults. From `hugePagesFrom` bytes up the storage is 2 MiB-aligned and asks for
// transparent huge pages (only a hint: ordinary pages when refused), so a fresh plane
// costs one page fault per 2 MiB instead of per 4 KiB, and giving it back is quick.

#include <atomic>
#include <cstddef>
#include <memory>

namespace vesk::memory {

// Throws std::bad_alloc like new; release with FreeFloats.
float* allocateFloats(std::size_t count, std::size_t hugePagesFrom);

struct FreeFloats {
    void operator()(float* p) const noexcept;
};

// Float storage mapped from the system and unmapped when released, for large blocks
// that come and go while a picture is worked on (bands made on demand): memory from the
// allocator would stay scattered over its per-thread pools once given back. Huge pages
// are asked for from 2 MiB up. Contents start zero. Throws std::bad_alloc.
struct UnmapFloats {
    std::size_t bytes = 0;
    void operator()(float* p) const noexcept;
};
using MappedFloats = std::unique_ptr<float, UnmapFloats>;
MappedFloats mapFloats(std::size_t count);

// For fresh memory about to be filled in full (a zero fill, a decode): asks for huge
// pages over [begin, begin + bytes) and faults the pages in from every core, so the fill
// that follows is a plain memory pass instead of a page fault per 4 KiB on one thread.
// What the memory holds stays as it is; nothing outside the range is touched. Huge pages
// are only a hint: where the kernel refuses them, ordinary pages are faulted in. Once
// `abandoned` (may be null) reads true, the chunks not yet done are skipped.
void prefaultFresh(void* begin, std::size_t bytes, const std::atomic<bool>* abandoned = nullptr);

} // namespace vesk::memory
