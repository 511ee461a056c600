#include "Engine/Kernels/BrushCoverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Engine/Kernels/CheckedInt.h"
#include "Engine/Kernels/CoverageMath.h"
#include "Platform/Image/Simd.h"

namespace vesk {

using namespace maskmath;

std::vector<PixelPoint> polylineSamples(const std::vector<NormPoint>& points, double spacingPx,
                                        const PixelRect& extent) {
    std::vector<PixelPoint> pts;
    pts.reserve(points.size());
    for (const NormPoint& n : points) {
        PixelPoint p = toPixel(n, extent);
        if (std::isfinite(p.x) && std::isfinite(p.y)) pts.push_back(p);
    }
    if (pts.size() < 2) return pts;

    double total = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        double d = std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
        if (std::isfinite(d)) total += d;
    }
    double s = std::max({spacingPx, total / maxSamplesPerStroke, 0.001});
    if (std::isnan(s)) s = 0.001;

    std::vector<PixelPoint> out;
    out.push_back(pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const PixelPoint a = pts[i - 1], b = pts[i];
        double d = std::hypot(b.x - a.x, b.y - a.y);
        if (!std::isfinite(d)) continue;
        int k = checkedCount<int>(d / s, maxSamplesPerSegment);
        for (int j = 1; j <= k; ++j) {
            double t = double(j) / k;
            // The last sample is the segment's end exactly.
            out.push_back(j == k ? b : PixelPoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
    }
    return out;
}

std::vector<PixelPoint> limitDabCentres(std::vector<PixelPoint> centres) {
    const std::size_t n = centres.size();
    if (n <= std::size_t(maxDabsPerStroke)) return centres;
    std::vector<PixelPoint> kept;
    kept.reserve(maxDabsPerStroke);
    const double step = double(n) / maxDabsPerStroke;
    for (int j = 0; j < maxDabsPerStroke; ++j) {
        auto index = checkedToInt<std::int64_t>(step * j, Rounding::down, 0, std::int64_t(n) - 1, 0);
        kept.push_back(centres[std::size_t(index)]);
    }
    return kept;
}

std::optional<StrokeDabs> strokeDabs(const BrushStroke& stroke, const PixelRect& extent) {
    if (!(extent.width > 0) || !(extent.height > 0)) return std::nullopt;
    double m = std::min(extent.width, extent.height);
    double rPx = stroke.radius > 0 ? stroke.radius * m : 0;
    // Beyond the diagonal a dab already covers the whole extent.
    rPx = std::min(rPx, std::hypot(extent.width, extent.height));
    if (!(rPx > 0) || stroke.points.empty()) return std::nullopt;
    double h = clamp01(stroke.hardness);

    StrokeDabs dabs;
    dabs.innerRadius = std::max(h * rPx, 0.0);
    dabs.outerRadius = std::max(rPx, dabs.innerRadius + 0.001);
    dabs.centres = limitDabCentres(polylineSamples(stroke.points, std::max(0.25 * rPx, 1.0), extent));
    return dabs;
}

BrushCoverage BrushCoverage::fromBrush(const BrushMask& mask, const PixelRect& extent, std::stop_token stop) {
    BrushCoverage c;
    c.pixels_ = pixelRegion(extent);
    c.inverted_ = mask.inverted;
    if (c.pixels_.isEmpty()) return c;

    // Saturating: a far-reaching extent must not overflow the budget.
    const std::int64_t area = c.pixels_.area();
    const std::int64_t areaBudget = area > std::numeric_limits<std::int64_t>::max() / dabAreaBudget
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : area * dabAreaBudget;
    std::int64_t areaUsed = 0;
    for (const BrushStroke& stroke : mask.strokes) {
        if (stop.stop_requested()) {
            c.stopped_ = true;
            break;
        }
        if (c.budgetExhausted_) break;
        std::optional<StrokeDabs> dabs = strokeDabs(stroke, extent);
        if (!dabs) continue;
        c.strokeStarts_.push_back(c.dabs_.size());
        c.strokeBoxes_.emplace_back();
        const double r = dabs->outerRadius;
        for (const PixelPoint& p : dabs->centres) {
            image::IRect box = centresWithin(p.x - r, p.y - r, p.x + r, p.y + r).intersected(c.pixels_);
            if (box.isEmpty()) continue;
            if (c.dabs_.size() >= maxDabsPerMask || box.area() > areaBudget - areaUsed) {
                c.budgetExhausted_ = true;
                break;
            }
            areaUsed += box.area();
            c.dabs_.push_back({p.x, p.y, dabs->innerRadius, dabs->outerRadius, box});
            c.strokeBoxes_.back() = c.strokeBoxes_.back().united(box);
        }
    }
    return c;
}

namespace {

constexpr float kFar = std::numeric_limits<float>::infinity();

// One stroke's ramp: r0sq and r1sq the squared radii, `span` the ramp's width.
struct StrokeRamp {
    float r1, r0sq, r1sq, span;
};

#if VESK_SIMD_AVX2
// Eight pixels at a time, with exactly the float operations of the scalar loops below
// (no fused multiply-add); the conversions of x are the same round-to-nearest ones.
VESK_AVX2 inline __m256 nearest8(const float* m, __m256i xs, __m256 centre, __m256 dy2) {
    const __m256 dx = _mm256_add_ps(_mm256_cvtepi32_ps(xs), centre);
    const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), dy2);
    // std::min(m, d2): d2 where d2 < m, else m.
    return _mm256_min_ps(d2, _mm256_loadu_ps(m));
}

// The first n of eight lanes.
VESK_AVX2 inline __m256i firstLanes(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The rows of one dab's box (`box` within `region`; `m` is the region's distances,
// `w` floats a row), the last few pixels of each row through masked loads and stores.
VESK_AVX2 void lowerToDabAvx2(float* m, int w, const image::IRect& region, const image::IRect& box, double cx,
                              double cy) {
    const __m256 centre = _mm256_set1_ps(float(0.5 - cx));
    const __m256i eight = _mm256_set1_epi32(8);
    const __m256i first = _mm256_add_epi32(_mm256_set1_epi32(box.x0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const int whole = box.x0 + (box.width() & ~7);
    const __m256i lanes = firstLanes(box.x1 - whole);
    for (int y = box.y0; y < box.y1; ++y) {
        const double dy = y + 0.5 - cy;
        const __m256 d = _mm256_set1_ps(float(dy * dy));
        float* row = m + std::ptrdiff_t(y - region.y0) * w - region.x0;
        __m256i xs = first;
        for (int x = box.x0; x < whole; x += 8, xs = _mm256_add_epi32(xs, eight))
            _mm256_storeu_ps(row + x, nearest8(row + x, xs, centre, d));
        if (whole < box.x1) {
            const __m256 dx = _mm256_add_ps(_mm256_cvtepi32_ps(xs), centre);
            const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), d);
            _mm256_maskstore_ps(row + whole, lanes, _mm256_min_ps(d2, _mm256_maskload_ps(row + whole, lanes)));
        }
    }
}

// The ramp of eight nearest distances raised into eight coverage values.
VESK_AVX2 inline __m256 ramp8(__m256 d2, __m256 cur, const StrokeRamp& k) {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 ramp = _mm256_div_ps(_mm256_sub_ps(_mm256_set1_ps(k.r1), _mm256_sqrt_ps(d2)), _mm256_set1_ps(k.span));
    const __m256 v = _mm256_blendv_ps(image::detail::clampLanes(ramp, zero, one), one,
                                      _mm256_cmp_ps(d2, _mm256_set1_ps(k.r0sq), _CMP_LE_OQ));
    // Raised where !(d2 >= r1sq), !(cur >= 1) and v > cur.
    const __m256 raise = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(d2, _mm256_set1_ps(k.r1sq), _CMP_NGE_UQ), _mm256_cmp_ps(cur, one, _CMP_NGE_UQ)),
        _mm256_cmp_ps(v, cur, _CMP_GT_OQ));
    return _mm256_blendv_ps(cur, v, raise);
}

// The whole of [xa, xb), the last few pixels through masked loads and stores.
VESK_AVX2 void rampRowAvx2(float* m, float* row, int xa, int xb, const StrokeRamp& k) {
    const __m256 far = _mm256_set1_ps(kFar);
    int x = xa;
    for (; x + 8 <= xb; x += 8) {
        const __m256 d2 = _mm256_loadu_ps(m + x);
        // Untouched pixels stay as they are.
        if (image::detail::allSet(_mm256_cmp_ps(d2, far, _CMP_EQ_OQ))) continue;
        _mm256_storeu_ps(m + x, far);
        _mm256_storeu_ps(row + x, ramp8(d2, _mm256_loadu_ps(row + x), k));
    }
    if (x < xb) {
        const __m256i lanes = firstLanes(xb - x);
        const __m256 d2 = _mm256_maskload_ps(m + x, lanes);
        _mm256_maskstore_ps(m + x, lanes, far);
        _mm256_maskstore_ps(row + x, lanes, ramp8(d2, _mm256_maskload_ps(row + x, lanes), k));
    }
}
#endif

// Lowers each distance of the dab's box (within the region) to the distance from the
// dab's centre: m[x] ← min(m[x], squared distance).
void lowerToDab(float* m, int w, const image::IRect& region, const image::IRect& box, double cx, double cy) {
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) {
        lowerToDabAvx2(m, w, region, box, cx, cy);
        return;
    }
#endif
    const float toCentre = float(0.5 - cx);
    for (int y = box.y0; y < box.y1; ++y) {
        const double dy = y + 0.5 - cy;
        const float dy2 = float(dy * dy);
        float* row = m + std::ptrdiff_t(y - region.y0) * w - region.x0;
        // The squared distance to the dab's centre, in single precision.
        for (int x = box.x0; x < box.x1; ++x)
            row[x] = std::min(row[x], (float(x) + toCentre) * (float(x) + toCentre) + dy2);
    }
}

// The ramp of the nearest distances over [xa, xb) raised into the row (maximum), and
// the distances reset for the next stroke.
void rampRow(float* m, float* row, int xa, int xb, const StrokeRamp& k) {
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) {
        rampRowAvx2(m, row, xa, xb, k);
        return;
    }
#endif
    for (int x = xa; x < xb; ++x) {
        const float d2 = m[x];
        m[x] = kFar;
        if (d2 >= k.r1sq || row[x] >= 1.0f) continue;
        const float v = d2 <= k.r0sq ? 1.0f : std::clamp((k.r1 - std::sqrt(d2)) / k.span, 0.0f, 1.0f);
        if (v > row[x]) row[x] = v;
    }
}

} // namespace

bool BrushCoverage::render(const image::IRect& region, float* out, std::ptrdiff_t rowStride,
                           std::stop_token stop) const {
    if (region.isEmpty()) return true;
    const int w = region.width(), h = region.height();
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        std::fill(row, row + w, 0.0f);
    }
    // The dabs of one stroke share their radii and their ramp falls with distance, so the
    // maximum of the stroke's dabs at a pixel is the ramp of its nearest dab centre: each
    // dab only lowers a squared distance (a branch-free loop over the rows of its box),
    // and the ramp is taken once per touched pixel.
    // Distances are single precision, each computed from its own pixel and dab alone, so
    // a pixel's value never depends on the region, the tiling or the order of the dabs.
    std::vector<float> nearest;
    std::vector<int> spanLo(static_cast<std::size_t>(h)), spanHi(static_cast<std::size_t>(h));
    for (std::size_t s = 0; s < strokeStarts_.size(); ++s) {
        if (stop.stop_requested()) return false;
        const std::size_t begin = strokeStarts_[s];
        const std::size_t end = s + 1 < strokeStarts_.size() ? strokeStarts_[s + 1] : dabs_.size();
        if (begin == end || strokeBoxes_[s].intersected(region).isEmpty()) continue;
        if (nearest.empty()) nearest.assign(static_cast<std::size_t>(region.area()), kFar);
        std::fill(spanLo.begin(), spanLo.end(), region.x1);
        std::fill(spanHi.begin(), spanHi.end(), region.x0);
        const double r0 = dabs_[begin].innerRadius, r1 = dabs_[begin].outerRadius;
        const double span = r1 - r0;
        const float r1f = float(r1), r0f = float(r0);
        const StrokeRamp ramp{r1f, r0f * r0f, r1f * r1f, float(span)};
        for (std::size_t i = begin; i < end; ++i) {
            const BrushDab& dab = dabs_[i];
            const image::IRect box = dab.box.intersected(region);
            if (box.isEmpty()) continue;
            lowerToDab(nearest.data(), w, region, box, dab.cx, dab.cy);
            for (int r = box.y0 - region.y0; r < box.y1 - region.y0; ++r) {
                spanLo[std::size_t(r)] = std::min(spanLo[std::size_t(r)], box.x0);
                spanHi[std::size_t(r)] = std::max(spanHi[std::size_t(r)], box.x1);
            }
        }
        for (int r = 0; r < h; ++r) {
            if (spanLo[std::size_t(r)] >= spanHi[std::size_t(r)]) continue;
            rampRow(nearest.data() + std::ptrdiff_t(r) * w - region.x0, out + std::ptrdiff_t(r) * rowStride - region.x0,
                    spanLo[std::size_t(r)], spanHi[std::size_t(r)], ramp);
        }
    }
    if (inverted_) invertInside(region, pixels_, out, rowStride);
    return true;
}

} // namespace vesk
