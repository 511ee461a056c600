#include "Engine/Kernels/LinearCoverage.h"

#include <algorithm>
#include <cmath>

#include "Engine/Kernels/CoverageMath.h"
#include "Platform/Image/Simd.h"

namespace vesk {

using namespace maskmath;

namespace {

// One row of the band: everything the pixel arithmetic needs besides x.
struct LinearRow {
    double x0, ux, along, length;
    bool inverted, shapeOnly;
    // The position along the band of pixel x, with exactly the operations of the pixel loops.
    double t(int x) const { return ((x + 0.5 - x0) * ux + along) / length; }
    float value(double t) const {
        const double c = std::isnan(t) ? 0 : 1 - clamp01(t);
        return float(inverted ? 1 - c : c);
    }
};

#if VESK_SIMD_AVX2
// Four pixels at a time, with exactly the double operations of linearPixels. Returns
// where it stopped.
VESK_AVX2 int linearRowAvx2(float* row, int xa, int xb, const LinearRow& l) {
    const __m256d start = _mm256_set1_pd(l.x0), dir = _mm256_set1_pd(l.ux), base = _mm256_set1_pd(l.along),
                  len = _mm256_set1_pd(l.length), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd(),
                  four = _mm256_set1_pd(4.0);
    int x = xa;
    // Pixel centres x + 0.5, stepped exactly by whole numbers.
    __m256d px = _mm256_add_pd(_mm256_setr_pd(x, x + 1, x + 2, x + 3), _mm256_set1_pd(0.5));
    for (; x + 4 <= xb; x += 4, px = _mm256_add_pd(px, four)) {
        const __m256d t = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(px, start), dir), base), len);
        // 1 − clamp01(t), and 0 for a t that is not a number.
        const __m256d clamped = _mm256_and_pd(_mm256_blendv_pd(one, t, _mm256_cmp_pd(t, one, _CMP_LT_OQ)),
                                              _mm256_cmp_pd(t, zero, _CMP_GT_OQ));
        __m256d c = _mm256_andnot_pd(_mm256_cmp_pd(t, t, _CMP_UNORD_Q), _mm256_sub_pd(one, clamped));
        if (l.inverted) c = _mm256_sub_pd(one, c);
        _mm_storeu_ps(row + x, _mm256_cvtpd_ps(c));
    }
    return x;
}
#endif

// The defining pixel loop over row[xa, xb).
void linearPixels(float* row, int xa, int xb, const LinearRow& l) {
    int x = xa;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) x = linearRowAvx2(row, xa, xb, l);
#endif
    for (; x < xb; ++x) row[x] = l.value(l.t(x));
}

// row[xa, xb) with whole spans of one value filled at once. t(x) is a chain of correctly
// rounded operations, each monotonic, so it is monotonic in x: when the span's ends
// are both at most 0, or both at least 1, or equal, every pixel between lies there too
// and has the same value as the ends. A span with a ramp end inside is halved, down
// to pixel work.
void linearSpans(float* row, int xa, int xb, const LinearRow& l) {
    const auto judge = [&l](int a, int b) -> SpanVerdict {
        const double ta = l.t(a), tb = l.t(b - 1);
        if ((ta <= 0 && tb <= 0) || (ta >= 1 && tb >= 1) || ta == tb) return {l.value(ta)};
        // Within the ramp throughout, or NaN ends (which say nothing about the pixels
        // between): pixel work.
        const bool allRamp = ta > 0 && ta < 1 && tb > 0 && tb < 1;
        return {std::nullopt, allRamp || std::isnan(ta) || std::isnan(tb)};
    };
    fillSpans(row, xa, xb, judge, [&l](float* r, int a, int b) {
        l.shapeOnly ? std::fill(r + a, r + b, kRampPlaceholder) : linearPixels(r, a, b, l);
    });
}

} // namespace

LinearCoverage LinearCoverage::fromLinear(const LinearMask& mask, const PixelRect& e) {
    LinearCoverage c;
    c.pixels = pixelRegion(e);
    c.inverted = mask.inverted;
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

void LinearCoverage::render(const image::IRect& region, float* out, std::ptrdiff_t rowStride, bool shapeOnly) const {
    const image::IRect inside = zeroOutside(pixels, region, out, rowStride, 1);
    const int xa = inside.x0, xb = inside.x1;
    if (xa >= xb) return;
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride - region.x0;
        if (!(length > 0)) { // no direction: coverage 0 before inversion
            std::fill(row + xa, row + xb, inverted ? 1.0f : 0.0f);
            continue;
        }
        // valueAt's arithmetic, with the row's share computed once.
        linearSpans(row, xa, xb, {x0, ux, (y + 0.5 - y0) * uy, length, inverted, shapeOnly});
    }
}

} // namespace vesk
