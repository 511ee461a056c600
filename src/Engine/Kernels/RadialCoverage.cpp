#include "Engine/Kernels/RadialCoverage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Engine/Kernels/CoverageMath.h"
#include "Platform/Image/Simd.h"

namespace vesk {

using namespace maskmath;

namespace {

// A semi-axis as a fraction of one side: at least 0.0001 of it (also for NaN), and no
// larger than the diagonal, beyond which the ellipse already covers every pixel.
double semiAxis(double fraction, double side, double diagonal) {
    double f = fraction >= 0.0001 ? fraction : 0.0001;
    double r = f * side;
    return r < diagonal ? r : diagonal;
}

} // namespace

namespace {

// One row of the ellipse: everything the pixel arithmetic needs besides x.
struct EllipseRow {
    double cx, ax, bx, uy0, vy0, r1, outer2, span;
    // 1 / span when that is exact (span a power of two, as for the default feather of
    // 0.5): the ramp's division is then the same as this multiplication, bit for bit,
    // since both round the same real number. 0 otherwise.
    double exactInverseSpan;
    bool inverted, shapeOnly;
    // The unit-circle coordinates of pixel x, with exactly the operations of the pixel loops.
    double u(int x) const { return ax * (x + 0.5 - cx) + uy0; }
    double v(int x) const { return bx * (x + 0.5 - cx) + vy0; }
};

#if VESK_SIMD_AVX2
// Four pixels at a time, with exactly the double operations of ellipsePixels (no fused
// multiply-add; the root and the division are the correctly rounded ones). Fills row[x]
// for x from xa in steps of four below xb and returns where it stopped.
template <bool ExactInverse> VESK_AVX2 int ellipseRowAvx2(float* row, int xa, int xb, const EllipseRow& e) {
    const __m256d cx = _mm256_set1_pd(e.cx), ax = _mm256_set1_pd(e.ax), bx = _mm256_set1_pd(e.bx),
                  uy0 = _mm256_set1_pd(e.uy0), vy0 = _mm256_set1_pd(e.vy0), r1 = _mm256_set1_pd(e.r1),
                  outer2 = _mm256_set1_pd(e.outer2), span = _mm256_set1_pd(ExactInverse ? e.exactInverseSpan : e.span),
                  one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd(), four = _mm256_set1_pd(4.0);
    int x = xa;
    // Pixel centres x + 0.5, stepped exactly by whole numbers.
    __m256d px = _mm256_add_pd(_mm256_setr_pd(x, x + 1, x + 2, x + 3), _mm256_set1_pd(0.5));
    for (; x + 4 <= xb; x += 4, px = _mm256_add_pd(px, four)) {
        const __m256d dx = _mm256_sub_pd(px, cx);
        const __m256d ux = _mm256_add_pd(_mm256_mul_pd(ax, dx), uy0), uy = _mm256_add_pd(_mm256_mul_pd(bx, dx), vy0);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(ux, ux), _mm256_mul_pd(uy, uy));
        const __m256d above = _mm256_sub_pd(r1, _mm256_sqrt_pd(d2));
        const __m256d ramp = ExactInverse ? _mm256_mul_pd(above, span) : _mm256_div_pd(above, span);
        // clamp01: x > 0 ? (x < 1 ? x : 1) : 0, NaN to 0.
        const __m256d below = _mm256_blendv_pd(one, ramp, _mm256_cmp_pd(ramp, one, _CMP_LT_OQ));
        __m256d c = _mm256_and_pd(below, _mm256_cmp_pd(ramp, zero, _CMP_GT_OQ));
        c = _mm256_blendv_pd(c, zero, _mm256_cmp_pd(d2, outer2, _CMP_NLT_UQ)); // !(d2 < outer2)
        c = _mm256_blendv_pd(c, one, _mm256_cmp_pd(d2, one, _CMP_LE_OQ));
        if (e.inverted) c = _mm256_sub_pd(one, c);
        _mm_storeu_ps(row + x, _mm256_cvtpd_ps(c));
    }
    return x;
}
#endif

// The defining pixel loop over row[xa, xb). The squared distance is compared with the
// ramp's ends first, so the root is only taken inside the feather.
void ellipsePixels(float* row, int xa, int xb, const EllipseRow& e) {
    int x = xa;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2())
        x = e.exactInverseSpan != 0 ? ellipseRowAvx2<true>(row, xa, xb, e) : ellipseRowAvx2<false>(row, xa, xb, e);
#endif
    for (; x < xb; ++x) {
        const double ux = e.u(x), uy = e.v(x);
        const double d2 = ux * ux + uy * uy;
        double c;
        if (d2 <= 1.0)
            c = 1;
        else if (!(d2 < e.outer2))
            c = 0;
        else
            c = clamp01((e.r1 - std::sqrt(d2)) / e.span);
        row[x] = float(e.inverted ? 1 - c : c);
    }
}

// row[xa, xb) with whole spans inside the ellipse or beyond its feather filled at once.
// The bounds come from the pixel arithmetic itself, so they hold bit for bit: u(x) is
// a chain of correctly rounded additions and multiplications by constants, hence
// monotonic in x, so u·u falls and then rises along the row (its largest value on a
// span is at one of the span's ends, and its smallest too when u keeps its sign there);
// the same holds for v·v, and the rounded sum is monotonic in both. So if the larger
// ends' sum is at most 1, every pixel between is inside; if the smaller ends' sum reaches
// the outer radius, every pixel is beyond it. A span that may hold both kinds and
// ramp pixels is halved, down to pixel work.
void ellipseSpans(float* row, int xa, int xb, const EllipseRow& e) {
    const auto judge = [&e](int a, int b) -> SpanVerdict {
        const double ua = e.u(a), ub = e.u(b - 1), va = e.v(a), vb = e.v(b - 1);
        const double fa = ua * ua, fb = ub * ub, ga = va * va, gb = vb * vb;
        const double most = std::max(fa, fb) + std::max(ga, gb);
        const bool uKeepsSign = (ua >= 0 && ub >= 0) || (ua <= 0 && ub <= 0);
        const bool vKeepsSign = (va >= 0 && vb >= 0) || (va <= 0 && vb <= 0);
        const double least = (uKeepsSign ? std::min(fa, fb) : 0.0) + (vKeepsSign ? std::min(ga, gb) : 0.0);
        if (most <= 1.0) return {e.inverted ? 0.0f : 1.0f};
        if (least >= e.outer2) return {e.inverted ? 1.0f : 0.0f};
        // Within the feather throughout, or NaN ends (which say nothing about the pixels
        // between): pixel work.
        const bool allRamp = least > 1.0 && most < e.outer2;
        return {std::nullopt, allRamp || std::isnan(most) || std::isnan(least)};
    };
    fillSpans(row, xa, xb, judge, [&e](float* r, int a, int b) {
        e.shapeOnly ? std::fill(r + a, r + b, kRampPlaceholder) : ellipsePixels(r, a, b, e);
    });
}

} // namespace

EllipseCoverage EllipseCoverage::fromRadial(const RadialMask& mask, const PixelRect& e) {
    EllipseCoverage c;
    c.pixels = pixelRegion(e);
    c.inverted = mask.inverted;
    if (c.pixels.isEmpty()) return c;
    double diagonal = std::hypot(e.width, e.height);
    c.rx = semiAxis(mask.radiusX, e.width, diagonal);
    c.ry = semiAxis(mask.radiusY, e.height, diagonal);
    PixelPoint p = toPixel(mask.center, e);
    c.cx = p.x;
    c.cy = p.y;
    c.radius1 = 1 + (mask.feather >= 0.001 ? mask.feather : 0.001);
    c.rotationRadians = -mask.rotationDegrees * std::numbers::pi / 180;
    return c;
}

double EllipseCoverage::valueAt(double x, double y) const {
    double dx = x - cx, dy = y - cy;
    // Undo the rotation, then the scale.
    double cs = std::cos(rotationRadians), sn = std::sin(rotationRadians);
    double ux = (cs * dx + sn * dy) / rx;
    double uy = (-sn * dx + cs * dy) / ry;
    return radialRamp(std::sqrt(ux * ux + uy * uy), 1.0, radius1);
}

void EllipseCoverage::render(const image::IRect& region, float* out, std::ptrdiff_t rowStride, bool shapeOnly) const {
    if (region.isEmpty()) return;
    const double cs = std::cos(rotationRadians), sn = std::sin(rotationRadians);
    // The rotation and the semi-axes folded into one matrix: no division per pixel.
    const double ax = cs / rx, ay = sn / rx, bx = -sn / ry, by = cs / ry;
    const double r1 = radius1, outer2 = r1 * r1;
    const double span = r1 - 1.0;
    int exponent = 0;
    const bool powerOfTwo = std::frexp(span, &exponent) == 0.5 && std::isnormal(1 / span);
    const double exactInverseSpan = powerOfTwo ? 1 / span : 0;
    const image::IRect covered = zeroOutside(pixels, region, out, rowStride, 1);
    if (covered.isEmpty()) return;
    for (int y = covered.y0; y < covered.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride - region.x0;
        const double dy = y + 0.5 - cy;
        ellipseSpans(row, covered.x0, covered.x1,
                     {cx, ax, bx, ay * dy, by * dy, r1, outer2, span, exactInverseSpan, inverted, shapeOnly});
    }
}

} // namespace vesk
