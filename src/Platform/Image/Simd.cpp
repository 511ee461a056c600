#include "Platform/Image/Simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vesk::image::detail {

namespace {

int processorBits() {
#if VESK_SIMD_AVX2
    if (__builtin_cpu_supports("avx512f")) return 512;
    if (__builtin_cpu_supports("avx2")) return 256;
    return 128;
#else
    return 0;
#endif
}

// The processor's width, or 0 when the environment switches the vector paths off.
int startBits() {
    const char* v = std::getenv("VESK_SIMD");
    return v && std::strcmp(v, "off") == 0 ? 0 : processorBits();
}

// Read once, on first use, so a test's override and the environment meet in one place.
int available() {
    static const int bits = startBits();
    return bits;
}

std::atomic<int> limit{512};

} // namespace

int vectorBits() {
    const int cap = limit.load(std::memory_order_relaxed);
    const int bits = available();
    return cap < bits ? cap : bits;
}

void limitVectorBits(int bits) { limit.store(bits, std::memory_order_relaxed); }

ScopedVectorBits::ScopedVectorBits(int bits) : previous_(limit.exchange(bits, std::memory_order_relaxed)) {}
ScopedVectorBits::~ScopedVectorBits() { limit.store(previous_, std::memory_order_relaxed); }

} // namespace vesk::image::detail
