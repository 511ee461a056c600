#include "Platform/Foundation/FloatStorage.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>
#include <tbb/parallel_for.h>

namespace vesk::memory {

float* allocateFloats(std::size_t count, std::size_t hugePagesFrom) {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const std::size_t bytes = count * sizeof(float);
    void* p = nullptr;
    if (bytes >= hugePagesFrom) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
#if defined(MADV_HUGEPAGE)
        if (p) (void)::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    } else {
        p = std::malloc(std::max<std::size_t>(bytes, 1));
    }
    if (!p) throw std::bad_alloc();
    return static_cast<float*>(p);
}

void FreeFloats::operator()(float* p) const noexcept { std::free(p); }

MappedFloats mapFloats(std::size_t count) {
    const std::size_t bytes = std::max<std::size_t>(count * sizeof(float), 1);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (bytes >= (std::size_t(2) << 20)) (void)::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return MappedFloats(static_cast<float*>(p), UnmapFloats{bytes});
}

void UnmapFloats::operator()(float* p) const noexcept {
    if (p) ::munmap(p, bytes);
}

void prefaultFresh(void* begin, std::size_t bytes, const std::atomic<bool>* abandoned) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const auto first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = (start + bytes) & ~(kHugePage - 1);
    if (last <= first) return;
    char* const base = reinterpret_cast<char*>(first);
    const std::size_t span = last - first;
#if defined(MADV_HUGEPAGE)
    (void)::madvise(base, span, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    constexpr std::size_t kChunk = std::size_t(8) << 20; // four huge pages
    tbb::parallel_for(std::size_t(0), (span + kChunk - 1) / kChunk, [&](std::size_t i) {
        if (abandoned && abandoned->load(std::memory_order_relaxed)) return;
        const std::size_t offset = i * kChunk;
        // Fails harmlessly on kernels before 5.14.
        (void)::madvise(base + offset, std::min(kChunk, span - offset), MADV_POPULATE_WRITE);
    });
#endif
}

} // namespace vesk::memory
