#include "Engine/Masks/RadialCoverage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Engine/Masks/CoverageMath.h"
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

#if VESK_SIMD_AVX2
namespace {

struct EllipseRow {
    double cx, ax, ay, bx, by, uy0, vy0, r1, outer2, span;
};

// Four pixels at a time, with exactly the double operations of the pixel loop in
// EllipseCoverage::render (no fused multiply-add; the root and the division are the
// correctly rounded ones). Fills row[x] for x from xa in steps of four below xb and
// returns where it stopped.
VESK_AVX2 int ellipseRowAvx2(float* row, int xa, int xb, const EllipseRow& e, bool inverted) {
    const __m256d half = _mm256_set1_pd(0.5), cx = _mm256_set1_pd(e.cx), ax = _mm256_set1_pd(e.ax),
                  bx = _mm256_set1_pd(e.bx), uy0 = _mm256_set1_pd(e.uy0), vy0 = _mm256_set1_pd(e.vy0),
                  r1 = _mm256_set1_pd(e.r1), outer2 = _mm256_set1_pd(e.outer2), span = _mm256_set1_pd(e.span),
                  one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    int x = xa;
    for (; x + 4 <= xb; x += 4) {
        const __m256d px = _mm256_add_pd(_mm256_setr_pd(x, x + 1, x + 2, x + 3), half);
        const __m256d dx = _mm256_sub_pd(px, cx);
        const __m256d ux = _mm256_add_pd(_mm256_mul_pd(ax, dx), uy0), uy = _mm256_add_pd(_mm256_mul_pd(bx, dx), vy0);
        const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(ux, ux), _mm256_mul_pd(uy, uy));
        const __m256d ramp = _mm256_div_pd(_mm256_sub_pd(r1, _mm256_sqrt_pd(d2)), span);
        // clamp01: x > 0 ? (x < 1 ? x : 1) : 0, NaN to 0.
        const __m256d below = _mm256_blendv_pd(one, ramp, _mm256_cmp_pd(ramp, one, _CMP_LT_OQ));
        __m256d c = _mm256_and_pd(below, _mm256_cmp_pd(ramp, zero, _CMP_GT_OQ));
        c = _mm256_blendv_pd(c, zero, _mm256_cmp_pd(d2, outer2, _CMP_NLT_UQ)); // !(d2 < outer2)
        c = _mm256_blendv_pd(c, one, _mm256_cmp_pd(d2, one, _CMP_LE_OQ));
        if (inverted) c = _mm256_sub_pd(one, c);
        _mm_storeu_ps(row + x, _mm256_cvtpd_ps(c));
    }
    return x;
}

} // namespace
#endif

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

void EllipseCoverage::render(const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    if (region.isEmpty()) return;
    const double cs = std::cos(rotationRadians), sn = std::sin(rotationRadians);
    // The rotation and the semi-axes folded into one matrix: no division per pixel. The
    // squared distance is compared with the ramp's ends first, so the root is only taken
    // inside the feather.
    const double ax = cs / rx, ay = sn / rx, bx = -sn / ry, by = cs / ry;
    const double r1 = radius1, inner2 = 1.0, outer2 = r1 * r1;
    const double span = r1 - 1.0;
    const float inside = inverted ? 0.0f : 1.0f, outside = inverted ? 1.0f : 0.0f;
    zeroOutside(pixels, region, out, rowStride, 1);
    const RegionRect covered = region.intersected(pixels);
    const int xa = covered.x0, xb = covered.x1;
    for (int y = covered.y0; y < covered.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        const double dy = y + 0.5 - cy;
        const double uy0 = ay * dy, vy0 = by * dy;
        int x = xa;
#if VESK_SIMD_AVX2
        if (image::detail::hasAvx2())
            x = ellipseRowAvx2(row - region.x0, xa, xb, {cx, ax, ay, bx, by, uy0, vy0, r1, outer2, span}, inverted);
#endif
        for (; x < xb; ++x) {
            const double dx = x + 0.5 - cx;
            const double ux = ax * dx + uy0, uy = bx * dx + vy0;
            const double d2 = ux * ux + uy * uy;
            float v;
            if (d2 <= inner2) v = inside;
            else if (!(d2 < outer2)) v = outside;
            else {
                const double c = clamp01((r1 - std::sqrt(d2)) / span);
                v = float(inverted ? 1 - c : c);
            }
            row[x - region.x0] = v;
        }
    }
}

void renderRadialCoverage(const RadialMask& mask, const PixelRect& extent, const RegionRect& region, float* out,
                          std::ptrdiff_t rowStride) {
    EllipseCoverage::fromRadial(mask, extent).render(region, out, rowStride);
}

} // namespace vesk
