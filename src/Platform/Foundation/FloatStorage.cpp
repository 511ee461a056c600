#include "Platform/Foundation/FloatStorage.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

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

} // namespace vesk::memory
