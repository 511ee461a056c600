/*
 * Allocates float buffers so that large ones land on 2 MiB huge pages. Big heap blocks are 2
 * MiB-aligned and advised for huge pages, and mappings of 2 MiB or more are trimmed to an aligned
 * start. faultPieces splits a range for faultIn to touch page by page, and the last two functions
 * tune and trim glibc's heap.
 */
#include "Platform/Foundation/FloatStorage.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

namespace vesk::memory {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
std::size_t hugePagesFor(std::size_t bytes) {
    // Rounds up to whole 2 MiB pages and never below one: 3 MiB gives 4 MiB, and 0 gives 2 MiB.
    return (std::max<std::size_t>(bytes, 1) + kHugePage - 1) & ~(kHugePage - 1);
}

} // namespace

float* allocateFloats(std::size_t count, std::size_t hugePagesFrom) {
    const std::size_t bytes = count * sizeof(float);
    void* p = nullptr;
    if (bytes >= hugePagesFrom) {
        const std::size_t rounded = hugePagesFor(bytes);
        // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding.
        p = std::aligned_alloc(kHugePage, rounded);
#if defined(MADV_HUGEPAGE)
        if (p) (void)::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    } else {
        // At least one byte, since malloc(0) may answer null, which would be taken for failure.
        p = std::malloc(std::max<std::size_t>(bytes, 1));
    }
    if (!p) throw std::bad_alloc();
    return static_cast<float*>(p);
}

void reserveOnHugePages(FloatVector& v, std::size_t count) {
    v = FloatVector();
    v.reserve(std::max(count, kMappedFrom / sizeof(float)));
}

void FreeFloats::operator()(float* p) const noexcept { std::free(p); }

void* mapHugePages(std::size_t bytes) {
    // One extra huge page ensures an aligned start with `length` bytes after it. Example: a start
    // 4 KiB past a boundary and 3 MiB asked give a length of 4 MiB and a span of 6 MiB; 2 MiB less
    // 4 KiB is unmapped before the aligned start and 4 KiB after its end.
    const std::size_t length = hugePagesFor(bytes), span = length + kHugePage;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Mapped a huge page longer than asked, the unaligned ends go back.
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const auto aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    if (start + span > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), start + span - aligned - length);
#if defined(MADV_HUGEPAGE)
    (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void unmapHugePages(void* p, std::size_t bytes) noexcept {
    // `bytes` must be the count given to mapHugePages, so that hugePagesFor unmaps the same
    // length.
    if (p) ::munmap(p, hugePagesFor(bytes));
}

MappedFloats mapFloats(std::size_t count) {
    const std::size_t bytes = std::max<std::size_t>(count * sizeof(float), 1);
    // A mapping the system places anywhere would get huge pages only over the 2 MiB it
    // happens to cover whole, and a page fault per 4 KiB everywhere else.
    if (bytes >= kHugePage)
        return MappedFloats(static_cast<float*>(mapHugePages(bytes)), UnmapFloats{hugePagesFor(bytes)});
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return MappedFloats(static_cast<float*>(p), UnmapFloats{bytes});
}

void UnmapFloats::operator()(float* p) const noexcept {
    if (p) ::munmap(p, bytes);
}

std::vector<MemoryPiece> faultPieces(void* begin, std::size_t bytes) {
    constexpr std::uintptr_t kPage = 4096;
    std::vector<MemoryPiece> pieces;
    if (bytes == 0) return pieces;
    const auto start = reinterpret_cast<std::uintptr_t>(begin), end = start + bytes;
    const auto first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = end & ~(kHugePage - 1);
    auto split = [&](std::uintptr_t a, std::uintptr_t b, std::uintptr_t step) {
        for (; a < b; a = (a + step) & ~(kPage - 1)) pieces.push_back({a, std::min(b, (a + step) & ~(kPage - 1))});
    };
    constexpr std::uintptr_t kPieces = std::uintptr_t(256) << 10, kChunk = std::uintptr_t(8) << 20;
    // An aligned middle goes in 8 MiB pieces and the edges in 256 KiB ones, with each later piece
    // starting on a 4 KiB boundary. Example: a range from 1 MiB to 20 MiB gives four pieces over
    // [1, 2) MiB, then [2, 10), [10, 18) and [18, 20) MiB.
    if (last > first) {
#if defined(MADV_HUGEPAGE)
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
        split(start, first, kPieces);
        split(first, last, kChunk); // four huge pages
        split(last, end, kPieces);
    } else {
        split(start, end, kPieces);
    }
    return pieces;
}

void faultIn(const MemoryPiece& piece) noexcept {
    // A relaxed fetch_or of zero on each 4 KiB page writes without changing any value, so the page
    // faults in as written and the data already there is kept.
    constexpr std::uintptr_t kPage = 4096;
    // Faulting fresh pages in this way costs the kernel markedly less than asking it to
    // populate them (MADV_POPULATE_WRITE), most of all for pages the system has not used
    // for a while.
    for (std::uintptr_t at = piece.begin; at < piece.end; at = (at + kPage) & ~(kPage - 1))
        std::atomic_ref<char>(*reinterpret_cast<char*>(at)).fetch_or(0, std::memory_order_relaxed);
}

void pinMappingThreshold(std::size_t bytes) noexcept {
#if defined(__GLIBC__)
    // glibc rejects a threshold above 32 MiB on 64-bit builds, hence the cap.
    mallopt(M_MMAP_THRESHOLD, int(std::min<std::size_t>(bytes, std::size_t(32) << 20)));
#else
    (void)bytes;
#endif
}

void giveBackFreedHeapMemory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace vesk::memory
