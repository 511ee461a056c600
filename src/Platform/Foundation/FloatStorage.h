#pragma once
// Uninitialised float storage for large pixel planes, which their owners write in full
// before reading: zero-filling first would cost a single-threaded pass and all its page
// faults. From `hugePagesFrom` bytes up the storage is 2 MiB-aligned and asks for
// transparent huge pages (only a hint: ordinary pages when refused), so a fresh plane
// costs one page fault per 2 MiB instead of per 4 KiB, and giving it back is quick.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::memory {

// `bytes` rounded up to whole 2 MiB pages, mapped from the system 2 MiB-aligned and with
// huge pages asked for (only a hint), so that no part of it is faulted in 4 KiB at a time.
// Contents start zero. Throws std::bad_alloc; give back with unmapHugePages(p, bytes).
void* mapHugePages(std::size_t bytes);
void unmapHugePages(void* p, std::size_t bytes) noexcept;

// From this size up, DefaultInitAllocator maps its storage with mapHugePages.
constexpr std::size_t kMappedFrom = std::size_t(16) << 20;

// From `bytes` up, the C allocator maps every block fresh from the system and unmaps it
// when freed. Left alone, it raises that threshold after the first large block is freed
// (up to 32 MiB), and blocks of a few megabytes (render strips, encoder rows) then stay
// in its heaps, fragmented, so a long run of large renders creeps upwards from one
// picture to the next. Process-wide; a long batch calls it before it starts.
void pinMappingThreshold(std::size_t bytes = std::size_t(4) << 20) noexcept;

// Gives the pages of the blocks freed into the C allocator's heaps back to the system (the
// blocks stay the allocator's to hand out again, faulted in afresh). For a long run of
// large pictures with no batch of its own (a folder stepped through in the editor): the
// blocks of a few megabytes each picture frees are placed anew for the next one, and the
// heaps, holding the holes between, would creep up by gigabytes before they levelled off.
// Costs a few milliseconds with gigabytes of heap; call it off the interface thread.
void giveBackFreedHeapMemory() noexcept;

// The standard allocator, except that a container's elements made without a value are
// default-initialised: growing a vector of floats leaves the new floats unset instead of
// zero-filling them on one thread, for buffers whose owner writes them in full anyway.
// (Storage from kMappedFrom bytes up is fresh from the system, so it does hold zeros.)
// Elements made from a value are made as usual.
template <class T> struct DefaultInitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = DefaultInitAllocator<U>; };
    DefaultInitAllocator() = default;
    template <class U> DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    T* allocate(std::size_t n) {
        if (n * sizeof(T) < kMappedFrom) return std::allocator<T>::allocate(n);
        return static_cast<T*>(mapHugePages(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kMappedFrom) return std::allocator<T>::deallocate(p, n);
        unmapHugePages(p, n * sizeof(T));
    }
};
using FloatVector = std::vector<float, DefaultInitAllocator<float>>;

// Empties `v` and gives it room for `count` floats mapped fresh on whole 2 MiB-aligned
// huge pages, as from kMappedFrom up, however few `count` is: for a buffer of a few MiB
// filled again and again (a render strip), which the allocator would place anywhere, so
// that it got huge pages only where it happened to cover 2 MiB whole and a page fault
// per 4 KiB elsewhere. The room reserved is kMappedFrom bytes at least; only the pages
// written are ever backed.
void reserveOnHugePages(FloatVector& v, std::size_t count);

// Throws std::bad_alloc like new; release with FreeFloats.
float* allocateFloats(std::size_t count, std::size_t hugePagesFrom);

struct FreeFloats {
    void operator()(float* p) const noexcept;
};

// Float storage mapped from the system and unmapped when released, for large blocks
// that come and go while a picture is worked on (bands made on demand): memory from the
// allocator would stay scattered over its per-thread pools once given back. From 2 MiB
// up it is mapped as mapHugePages maps (whole huge pages, 2 MiB-aligned, huge pages asked
// for), so `bytes` of its deleter may exceed what was asked. Contents start zero. Throws
// std::bad_alloc.
struct UnmapFloats {
    std::size_t bytes = 0;
    void operator()(float* p) const noexcept;
};
using MappedFloats = std::unique_ptr<float, UnmapFloats>;
MappedFloats mapFloats(std::size_t count);

// Fresh memory about to be filled in full (a zero fill, a decode) is faulted in ahead,
// piece by piece, so that the fill is a plain memory pass instead of a page fault per
// 4 KiB on one thread. Which thread faults which piece in is the scheduler's business
// (image::prefaultFresh, Platform/Image/FreshMemory.h); here are the pieces and the fault.
struct MemoryPiece {
    std::uintptr_t begin = 0, end = 0;
};
// The pieces [begin, begin + bytes) is faulted in by: four huge pages at a time where it
// spans whole huge pages (which it asks huge pages for, only a hint), and small pieces
// for the ordinary pages before and after them, so that those too spread over the cores.
std::vector<MemoryPiece> faultPieces(void* begin, std::size_t bytes);
// Faults in every page of `piece` by a write that leaves what the memory holds as it is.
void faultIn(const MemoryPiece& piece) noexcept;

} // namespace vesk::memory
