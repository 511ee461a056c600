/*
 * Builds a radial gradient as an infinite image stage with no inputs. Both end colours are
 * premultiplied into GradientParams, and radialRow fills each requested row from those parameters
 * alone. For every pixel it measures the pixel centre's distance from the centre, maps that to a
 * weight from 0 to 1, and mixes the two colours linearly. With AVX2 present, runs of four pixels
 * go through radialBlocks, and the scalar loop finishes the rest.
 */
#include "Platform/Image/Gradients.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Simd.h"

#include <array>
#include <cmath>

namespace vesk::image {

namespace {

struct GradientParams {
    double cx = 0, cy = 0, r0 = 0, r1 = 0;
    std::array<float, 4> c0{}, c1{};
    auto keyFields() const { return std::tie(cx, cy, r0, r1, c0, c1); }
};

// Colour times alpha, alpha kept: {1, 0.5, 0, 0.5} becomes {0.5, 0.25, 0, 0.5}.
std::array<float, 4> premultiplied(const Rgba& c) { return {c.r * c.a, c.g * c.a, c.b * c.a, c.a}; }

// The gradient's weight at distance r from the centre, 0 inside radius0, 1 beyond radius1
// (NaN as 0).
inline float radialWeight(const GradientParams& p, double r) {
    // A ramp when radius1 exceeds radius0: with r0 = 10, r1 = 20 and r = 15, t = 0.5. Otherwise
    // the weight steps at r0, where a NaN distance compares false and gives 1.
    const double t = p.r1 > p.r0 ? (r - p.r0) / (p.r1 - p.r0) : (r < p.r0 ? 0.0 : 1.0);
    // The comparisons are false for NaN, so a NaN t falls through to 0.
    return float(t > 0 ? (t < 1 ? t : 1.0) : 0.0);
}

void radialPixels(const GradientParams& p, float* d, int n, int x0, double py) {
    for (int i = 0; i < n; ++i) {
        // Distances run from pixel centres: pixel x sits at x + 0.5.
        const double px = x0 + i + 0.5 - p.cx;
        const float k = radialWeight(p, std::sqrt(px * px + py * py));
        for (int c = 0; c < 4; ++c)
            d[4 * i + c] = p.c0[std::size_t(c)] + (p.c1[std::size_t(c)] - p.c0[std::size_t(c)]) * k;
    }
}

#if VESK_SIMD_AVX2
// radialPixels four pixels at a time: the distances in double lanes (a vector square root
// is as exactly rounded as the scalar one), then one pixel's four channels a vector.
// Returns the pixels done.
VESK_AVX2 int radialBlocks(const GradientParams& p, float* d, int n, int x0, double py) {
    const __m256d half = _mm256_set1_pd(0.5), cx = _mm256_set1_pd(p.cx), pyy = _mm256_set1_pd(py * py);
    const __m256d r0 = _mm256_set1_pd(p.r0), span = _mm256_set1_pd(p.r1 - p.r0), one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd();
    const bool ramp = p.r1 > p.r0;
    const __m128 c0 = _mm_loadu_ps(p.c0.data()), dc = _mm_sub_ps(_mm_loadu_ps(p.c1.data()), c0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // The lanes' integer x positions, converted exactly to doubles on the next line.
        const __m128i xs = _mm_add_epi32(_mm_set1_epi32(x0 + i), _mm_setr_epi32(0, 1, 2, 3));
        const __m256d px = _mm256_sub_pd(_mm256_add_pd(_mm256_cvtepi32_pd(xs), half), cx);
        const __m256d r = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(px, px), pyy));
        __m256d t;
        if (ramp)
            t = _mm256_div_pd(_mm256_sub_pd(r, r0), span);
        else // r < r0 ? 0 : 1, NaN to 1
            t = _mm256_andnot_pd(_mm256_cmp_pd(r, r0, _CMP_LT_OQ), one);
        // Clamps in two steps: this keeps t only where t < 1, so NaN becomes 1. The AND then
        // zeroes lanes where t > 0 fails, so NaN ends at 0, as in the scalar path.
        const __m256d inner = _mm256_blendv_pd(one, t, _mm256_cmp_pd(t, one, _CMP_LT_OQ));
        const __m128 k = _mm256_cvtpd_ps(_mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GT_OQ), inner));
        float* o = d + 4 * i;
        // Each shuffle spreads one lane's weight over the four channels, and each store writes one
        // whole pixel.
        _mm_storeu_ps(o, _mm_add_ps(c0, _mm_mul_ps(dc, _mm_shuffle_ps(k, k, 0x00))));
        _mm_storeu_ps(o + 4, _mm_add_ps(c0, _mm_mul_ps(dc, _mm_shuffle_ps(k, k, 0x55))));
        _mm_storeu_ps(o + 8, _mm_add_ps(c0, _mm_mul_ps(dc, _mm_shuffle_ps(k, k, 0xaa))));
        _mm_storeu_ps(o + 12, _mm_add_ps(c0, _mm_mul_ps(dc, _mm_shuffle_ps(k, k, 0xff))));
    }
    // A multiple of four no greater than n: for n = 10 it is 8, and radialRow does the last 2.
    return i;
}
#endif

void radialRow(const void* pp, float* d, const float* const*, int n, int x0, int y) {
    const auto& p = *static_cast<const GradientParams*>(pp);
    // The row's vertical offset from the centre, measured at the pixel centre and shared by the
    // whole row.
    const double py = y + 0.5 - p.cy;
    int i = 0;
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) i = radialBlocks(p, d, n, x0, py);
#endif
    radialPixels(p, d + 4 * i, n - i, x0 + i, py);
}

} // namespace

Image radialGradient(double cx, double cy, double radius0, double radius1, const Rgba& colour0, const Rgba& colour1) {
    const GradientParams p{cx, cy, radius0, radius1, premultiplied(colour0), premultiplied(colour1)};
    // No inputs and an infinite extent: callers crop the result.
    return Image(pointNode("radialGradient", {}, Rect::infinite(), p, {radialRow}));
}

} // namespace vesk::image
