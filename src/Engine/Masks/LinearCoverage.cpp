/*
 * Computes linear gradient coverage: 1 at the start point, falling to 0 at the end along the
 * start-to-end direction, constant across it, and optionally inverted. fromLinear converts the
 * mask's points to pixels and stores a unit direction and a length. valueAt and render evaluate
 * the same formula. render works row by row with the row's share precomputed, and four pixels at a
 * time where AVX2 is available.
 */
#include "Engine/Masks/LinearCoverage.h"

#include <algorithm>
#include <cmath>

#include "Engine/Masks/CoverageMath.h"
#include "Platform/Image/Simd.h"

namespace vesk {

using namespace maskmath;

#if VESK_SIMD_AVX2
namespace {

// Four pixels at a time, with exactly the double operations of the pixel loop in
// LinearCoverage::render. Returns where it stopped.
VESK_AVX2 int linearRowAvx2(float* row, int xa, int xb, double x0, double ux, double along, double length,
                            bool inverted) {
    const __m256d half = _mm256_set1_pd(0.5), start = _mm256_set1_pd(x0), dir = _mm256_set1_pd(ux),
                  base = _mm256_set1_pd(along), len = _mm256_set1_pd(length), one = _mm256_set1_pd(1.0),
                  zero = _mm256_setzero_pd();
    int x = xa;
    for (; x + 4 <= xb; x += 4) {
        const __m256d px = _mm256_add_pd(_mm256_setr_pd(x, x + 1, x + 2, x + 3), half);
        const __m256d t = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(px, start), dir), base), len);
        // 1 − clamp01(t), and 0 for a t that is not a number.
        const __m256d clamped = _mm256_and_pd(_mm256_blendv_pd(one, t, _mm256_cmp_pd(t, one, _CMP_LT_OQ)),
                                              _mm256_cmp_pd(t, zero, _CMP_GT_OQ));
        // A NaN t fails both ordered compares, which leaves clamped at 0 and 1 − 0 = 1. Masking
        // with the unordered test turns that lane back to 0.
        __m256d c = _mm256_andnot_pd(_mm256_cmp_pd(t, t, _CMP_UNORD_Q), _mm256_sub_pd(one, clamped));
        if (inverted) c = _mm256_sub_pd(one, c);
        // Doubles are narrowed to four floats and stored unaligned. The caller passes row shifted
        // back by region.x0, so x indexes it directly.
        _mm_storeu_ps(row + x, _mm256_cvtpd_ps(c));
    }
    return x;
}

} // namespace
#endif

LinearCoverage LinearCoverage::fromLinear(const LinearMask& mask, const PixelRect& e) {
    LinearCoverage c;
    c.pixels = pixelRegion(e);
    c.inverted = mask.inverted;
    // An empty extent or a degenerate line returns before length is set. valueAt and render treat
    // a length not above 0 as having no direction.
    if (c.pixels.isEmpty()) return c;
    PixelPoint p0 = toPixel(mask.start, e), p1 = toPixel(mask.end, e);
    double dx = p1.x - p0.x, dy = p1.y - p0.y;
    // hypot keeps far-apart points from overflowing a squared length.
    double len = std::hypot(dx, dy);
    if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !(len > 0) || !std::isfinite(len)) return c;
    c.x0 = p0.x;
    c.y0 = p0.y;
    c.ux = dx / len;
    c.uy = dy / len;
    c.length = len;
    return c;
}

double LinearCoverage::valueAt(double x, double y) const {
    if (!(length > 0)) return 0;
    double t = ((x - x0) * ux + (y - y0) * uy) / length;
    if (std::isnan(t)) return 0;
    return 1 - clamp01(t);
}

void LinearCoverage::render(const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    zeroOutside(pixels, region, out, rowStride, 1);
    const RegionRect inside = region.intersected(pixels);
    const int xa = inside.x0, xb = inside.x1;
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        if (!(length > 0)) { // no direction: coverage 0 before inversion
            std::fill(row + (xa - region.x0), row + (xb - region.x0), inverted ? 1.0f : 0.0f);
            continue;
        }
        // valueAt's arithmetic, with the row's share computed once.
        const double along = (y + 0.5 - y0) * uy;
        int x = xa;
#if VESK_SIMD_AVX2
        // The vector loop returns the first x it did not fill, and the scalar loop finishes the
        // remaining zero to three pixels.
        if (image::detail::hasAvx2()) x = linearRowAvx2(row - region.x0, xa, xb, x0, ux, along, length, inverted);
#endif
        for (; x < xb; ++x) {
            // Example: start x 10, direction (1, 0), length 100. Pixel 59 has centre 59.5, so t =
            // 0.495 and coverage is 0.505.
            const double t = ((x + 0.5 - x0) * ux + along) / length;
            const double c = std::isnan(t) ? 0 : 1 - clamp01(t);
            row[x - region.x0] = float(inverted ? 1 - c : c);
        }
    }
}

void renderLinearCoverage(const LinearMask& mask, const PixelRect& extent, const RegionRect& region, float* out,
                          std::ptrdiff_t rowStride) {
    LinearCoverage::fromLinear(mask, extent).render(region, out, rowStride);
}

} // namespace vesk
