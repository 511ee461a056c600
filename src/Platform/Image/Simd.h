#pragma once
// Internal to the point stages: eight-pixel blocks with 256-bit vectors, for machines
// that have them (checked once at run time; the build targets the plain x86-64 set).
//
// A block loads eight RGBA pixels and turns them into four vectors, one per channel,
// computes each channel with exactly the float operations of the stage's scalar code
// (multiplies and adds stay separate: no fused multiply-add, so the results are the
// same bits) and turns them back. The pixel order inside the vectors is permuted, the
// same way for every channel, and undone by the store.

#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_SIMD_AVX2 1
#include <immintrin.h>
#define VESK_AVX2 __attribute__((target("avx2")))
#else
#define VESK_SIMD_AVX2 0
#endif

namespace vesk::image::detail {

#if VESK_SIMD_AVX2

inline bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

struct Block8 {
    __m256 r, g, b, a;
};

VESK_AVX2 inline Block8 loadBlock(const float* p) {
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                 v3 = _mm256_loadu_ps(p + 24);
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1), t1 = _mm256_unpackhi_ps(v0, v1);
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3), t3 = _mm256_unpackhi_ps(v2, v3);
    return {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xee), _mm256_shuffle_ps(t1, t3, 0x44),
            _mm256_shuffle_ps(t1, t3, 0xee)};
}

VESK_AVX2 inline void storeBlock(float* p, const Block8& v) {
    const __m256 t0 = _mm256_unpacklo_ps(v.r, v.g), t1 = _mm256_unpacklo_ps(v.b, v.a);
    const __m256 t2 = _mm256_unpackhi_ps(v.r, v.g), t3 = _mm256_unpackhi_ps(v.b, v.a);
    _mm256_storeu_ps(p, _mm256_shuffle_ps(t0, t1, 0x44));
    _mm256_storeu_ps(p + 8, _mm256_shuffle_ps(t0, t1, 0xee));
    _mm256_storeu_ps(p + 16, _mm256_shuffle_ps(t2, t3, 0x44));
    _mm256_storeu_ps(p + 24, _mm256_shuffle_ps(t2, t3, 0xee));
}

// True when all eight alphas are exactly 1 (opaque pixels skip unpremultiplying).
VESK_AVX2 inline bool allOpaque(const Block8& v) {
    return _mm256_movemask_ps(_mm256_cmp_ps(v.a, _mm256_set1_ps(1.0f), _CMP_EQ_OQ)) == 0xff;
}

// a + (b - a) * w, as the scalar interpolations write it.
VESK_AVX2 inline __m256 lerp(__m256 a, __m256 b, __m256 w) {
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), w));
}

// x > 0 ? (x < hi ? x : hi) : 0, NaN to 0, as the scalar table lookups clamp.
VESK_AVX2 inline __m256 clampTo(__m256 x, __m256 hi) {
    const __m256 inner = _mm256_blendv_ps(hi, x, _mm256_cmp_ps(x, hi, _CMP_LT_OQ));
    return _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ), inner);
}

#endif

} // namespace vesk::image::detail
