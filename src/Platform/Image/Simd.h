#pragma once
// The one home of the engine's vector code and of the run-time choice of instruction set.
//
// The build targets the plain x86-64 set; wider paths are chosen at run time, here and
// only here. Every vector path has a scalar twin, and the scalar code is the definition:
// a vector path computes each lane with exactly the float operations of the scalar code
// (multiplies and adds stay separate: no fused multiply-add), takes the same branches for
// NaN, negative zero and out-of-range values, and so gives the same bits.
//
// One switch turns every vector path off: VESK_SIMD=off in the environment (read once),
// or a ScopedVectorBits in a test. Then hasAvx2() and every other check here say no and
// the scalar loops run.
//
// A block loads eight RGBA pixels and turns them into four vectors, one per channel,
// computes each channel and turns them back. The pixel order inside the vectors is
// permuted, the same way for every channel, and undone by the store.

#include <cstddef>
#include <cstring>
#include <utility>

#include "Platform/Image/Color.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_SIMD_AVX2 1
#include <immintrin.h>
#define VESK_AVX2 __attribute__((target("avx2")))
#define VESK_AVX512 __attribute__((target("avx512f")))
#else
#define VESK_SIMD_AVX2 0
#endif

namespace vesk::image::detail {

// The widest vectors the vector paths may use, in bits: 512, 256, 128 (the plain x86-64
// set) or 0 (none: the scalar loops only). The lower of the processor's own, the
// environment's (0 with VESK_SIMD=off) and the limit set below.
int vectorBits();
// Caps the width for later renders (512 lifts the cap). Every width gives the same bits.
// For tests and measurements; the environment's switch still wins.
void limitVectorBits(int bits);

// The test hook: vector paths capped at `bits` (0: scalar only) while it lives.
class ScopedVectorBits {
public:
    explicit ScopedVectorBits(int bits);
    ~ScopedVectorBits();
    ScopedVectorBits(const ScopedVectorBits&) = delete;
    ScopedVectorBits& operator=(const ScopedVectorBits&) = delete;

private:
    int previous_;
};

// Whether hand-written vector paths of the plain x86-64 set may run.
inline bool vectorsOn() { return vectorBits() >= 128; }
inline bool hasAvx2() { return vectorBits() >= 256; }
inline bool hasAvx512() { return vectorBits() >= 512; }

// Runs Loop(args...), a plain loop the compiler vectorises (declared always_inline), in
// a build for AVX2 when hasAvx2() says so and in the plain build otherwise. Both do the
// same float operations (no fused multiply-adds), so they give the same bits.
#if VESK_SIMD_AVX2
template <auto Loop, typename... Args> VESK_AVX2 void runLoopAvx2(Args&&... args) { Loop(std::forward<Args>(args)...); }
#endif
template <auto Loop, typename... Args> void runLoop(Args&&... args) {
#if VESK_SIMD_AVX2
    if (hasAvx2()) return runLoopAvx2<Loop>(std::forward<Args>(args)...);
#endif
    Loop(std::forward<Args>(args)...);
}

// One RGBA pixel or one entry of an RGBA cube as four lanes, in any build: each lane
// does the scalar arithmetic of its channel, so the four channels come out with the
// bits of one channel at a time.
typedef float PixelLanes __attribute__((vector_size(16)));

inline PixelLanes loadPixelLanes(const float* p) {
    PixelLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The trilinear blend of the eight entries around one cell of an RGBA cube: `corner` is
// the cell's lowest entry, the next entry along the first axis lies 4 floats on, along
// the second `sg` and along the third `sb`; f0, f1, f2 weigh the upper entries. Along
// the first axis, then the second, then the third.
inline PixelLanes cubeCellLerp(const float* corner, std::size_t sg, std::size_t sb, float f0, float f1, float f2) {
    const float* q = corner + sb;
    const PixelLanes p0 = loadPixelLanes(corner), p1 = loadPixelLanes(corner + 4), p2 = loadPixelLanes(corner + sg),
                     p3 = loadPixelLanes(corner + sg + 4);
    const PixelLanes q0 = loadPixelLanes(q), q1 = loadPixelLanes(q + 4), q2 = loadPixelLanes(q + sg),
                     q3 = loadPixelLanes(q + sg + 4);
    const PixelLanes c00 = p0 + (p1 - p0) * f0;
    const PixelLanes c10 = p2 + (p3 - p2) * f0;
    const PixelLanes c01 = q0 + (q1 - q0) * f0;
    const PixelLanes c11 = q2 + (q3 - q2) * f0;
    const PixelLanes c0 = c00 + (c10 - c00) * f1;
    const PixelLanes c1 = c01 + (c11 - c01) * f1;
    return c0 + (c1 - c0) * f2;
}

#if VESK_SIMD_AVX2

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

// The same eight pixels with pixel k in lane k of each channel, for loops whose
// results leave per pixel (weights, bytes) rather than as a block.
VESK_AVX2 inline Block8 loadBlockInOrder(const float* p) {
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                 v3 = _mm256_loadu_ps(p + 24);
    // Pixels 0 and 4, 1 and 5, 2 and 6, 3 and 7 side by side, then a 4 × 4 transpose per half.
    const __m256 u0 = _mm256_permute2f128_ps(v0, v2, 0x20), u1 = _mm256_permute2f128_ps(v0, v2, 0x31);
    const __m256 u2 = _mm256_permute2f128_ps(v1, v3, 0x20), u3 = _mm256_permute2f128_ps(v1, v3, 0x31);
    const __m256 t0 = _mm256_unpacklo_ps(u0, u1), t1 = _mm256_unpackhi_ps(u0, u1);
    const __m256 t2 = _mm256_unpacklo_ps(u2, u3), t3 = _mm256_unpackhi_ps(u2, u3);
    return {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xee), _mm256_shuffle_ps(t1, t3, 0x44),
            _mm256_shuffle_ps(t1, t3, 0xee)};
}

// Undoes loadBlockInOrder: lane k of each channel back to pixel k.
VESK_AVX2 inline void storeBlockInOrder(float* p, const Block8& v) {
    const __m256 t0 = _mm256_unpacklo_ps(v.r, v.g), t1 = _mm256_unpackhi_ps(v.r, v.g);
    const __m256 t2 = _mm256_unpacklo_ps(v.b, v.a), t3 = _mm256_unpackhi_ps(v.b, v.a);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(u0, u1, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
    _mm256_storeu_ps(p + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
    _mm256_storeu_ps(p + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
}

// True when all eight alphas are exactly 1 (opaque pixels skip unpremultiplying).
VESK_AVX2 inline bool allOpaque(const Block8& v) {
    return _mm256_movemask_ps(_mm256_cmp_ps(v.a, _mm256_set1_ps(1.0f), _CMP_EQ_OQ)) == 0xff;
}

// Every lane set: the starting mask of lanes still on the fast case.
VESK_AVX2 inline __m256 allLanes() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
// True when every lane of the mask is set.
VESK_AVX2 inline bool allSet(__m256 mask) { return _mm256_movemask_ps(mask) == 0xff; }

// a > 0 ? 1 / a : 0, lane by lane (NaN to 0), as the scalar code straightens colour
// (1 / 1 is 1 exactly, so opaque lanes need no case of their own).
VESK_AVX2 inline __m256 reciprocalOrZero(__m256 a) {
    return _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ), _mm256_div_ps(_mm256_set1_ps(1.0f), a));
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

// std::clamp(v, lo, hi) lane by lane: v < lo gives lo, hi < v gives hi, anything else
// (NaN, either zero) stays v. Not max_ps / min_ps, which treat NaN and signed zeros
// otherwise.
VESK_AVX2 inline __m256 clampLanes(__m256 v, __m256 lo, __m256 hi) {
    const __m256 low = _mm256_blendv_ps(v, lo, _mm256_cmp_ps(v, lo, _CMP_LT_OQ));
    return _mm256_blendv_ps(low, hi, _mm256_cmp_ps(hi, v, _CMP_LT_OQ));
}

// t[i[k]] and t[i[k] + 1] for the eight lanes: neighbouring table entries fetched as
// one 64-bit element each, half the loads of two separate gathers.
VESK_AVX2 inline void gatherPairs(const float* t, __m256i i, __m256& lo, __m256& hi) {
    const auto* base = reinterpret_cast<const double*>(t);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi32(-1)), none = _mm256_setzero_pd();
    const __m256 g0 = _mm256_castpd_ps(_mm256_mask_i32gather_pd(none, base, _mm256_castsi256_si128(i), all, 4));
    const __m256 g1 = _mm256_castpd_ps(_mm256_mask_i32gather_pd(none, base, _mm256_extracti128_si256(i, 1), all, 4));
    // g0 = a0 b0 a1 b1 | a2 b2 a3 b3, g1 = a4 b4 a5 b5 | a6 b6 a7 b7.
    lo = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0))),
                                                _MM_SHUFFLE(3, 1, 2, 0)));
    hi = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1))),
                                                _MM_SHUFFLE(3, 1, 2, 0)));
}

// A table over a float's bit pattern, entry k for the bits low + (k << Shift),
// interpolated on the bits below Shift: `rel` holds each lane's bits - low, `keep` the
// lanes inside the table (the others read entry 0, their results are not used). Within
// one entry the float grows linearly with its bit pattern.
template <int Shift> VESK_AVX2 inline __m256 bitTableLerp(const float* table, __m256i rel, __m256i keep) {
    const __m256i idx = _mm256_and_si256(_mm256_srli_epi32(rel, Shift), keep);
    const __m256 w = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(rel, _mm256_set1_epi32((1 << Shift) - 1))),
                                   _mm256_set1_ps(1.0f / float(1u << Shift)));
    __m256 a, b;
    gatherPairs(table, idx, a, b);
    return lerp(a, b, w);
}

// srgbEncodeFast on eight values: the table inside 2^-9 ... 16 (index and weight from the
// bit pattern), 12.92 v below. Lanes that need the exact curve (negative, NaN, 16 and
// above) clear `ok`.
VESK_AVX2 inline __m256 encode8(__m256 v, __m256& ok) {
    const __m256 knee = _mm256_set1_ps(0.0031308f);
    const __m256 onTable =
        _mm256_and_ps(_mm256_cmp_ps(v, knee, _CMP_GE_OQ), _mm256_cmp_ps(v, _mm256_set1_ps(kEncodeMax), _CMP_LT_OQ));
    const __m256 linear =
        _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GE_OQ), _mm256_cmp_ps(v, knee, _CMP_LT_OQ));
    ok = _mm256_and_ps(ok, _mm256_or_ps(onTable, linear));
    const __m256i rel = _mm256_sub_epi32(_mm256_castps_si256(v), _mm256_set1_epi32(int(kEncodeLowBits)));
    const __m256 table = bitTableLerp<kEncodeShift>(srgbEncodeTable, rel, _mm256_castps_si256(onTable));
    return _mm256_blendv_ps(_mm256_mul_ps(_mm256_set1_ps(12.92f), v), table, onTable);
}

// srgbDecodeFast on eight values inside the table (0 ... 2); other lanes (negative, NaN,
// 2 and above) clear `ok`.
VESK_AVX2 inline __m256 decode8(__m256 e, __m256& ok) {
    const __m256 in = _mm256_and_ps(_mm256_cmp_ps(e, _mm256_setzero_ps(), _CMP_GE_OQ),
                                    _mm256_cmp_ps(e, _mm256_set1_ps(kDecodeMax), _CMP_LT_OQ));
    ok = _mm256_and_ps(ok, in);
    const __m256 f = _mm256_mul_ps(_mm256_and_ps(e, in), _mm256_set1_ps(float(kDecodeSteps)));
    const __m256i idx = _mm256_cvttps_epi32(f);
    const __m256 w = _mm256_sub_ps(f, _mm256_cvtepi32_ps(idx));
    __m256 a, b;
    gatherPairs(srgbDecodeTable, idx, a, b);
    return lerp(a, b, w);
}

// The lanes of `out` whose bit in `ok` is clear, replaced by scalar(lane of `in`). A row
// computes in vector every lane it can and hands only the others to its scalar code,
// one value each, instead of redoing the whole block pixel by pixel. Each lane keeps
// its own input, so the permuted lane order of loadBlock does not matter.
template <typename Scalar> VESK_AVX2 inline __m256 patchLanes(__m256 out, __m256 in, __m256 ok, Scalar&& scalar) {
    unsigned missing = ~unsigned(_mm256_movemask_ps(ok)) & 0xffu;
    if (missing == 0) return out;
    alignas(32) float o[8], x[8];
    _mm256_store_ps(o, out);
    _mm256_store_ps(x, in);
    for (; missing != 0; missing &= missing - 1) {
        const int k = __builtin_ctz(missing);
        o[k] = scalar(x[k]);
    }
    return _mm256_load_ps(o);
}

// Undoes the lane order of loadBlock for one 32-bit value per pixel (packed 8-bit
// pixels, say): lane k of the result is pixel k.
VESK_AVX2 inline __m256i naturalOrder(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

#endif

} // namespace vesk::image::detail
