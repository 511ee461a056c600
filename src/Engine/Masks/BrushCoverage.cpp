/*
 * Turns brush strokes given in normalised points into coverage over a pixel region. Each stroke is
 * resampled along its polyline (polylineSamples) and thinned to a dab limit (limitDabCentres).
 * strokeDabs gives it radii from the extent and the hardness. fromBrush gathers every stroke's
 * dabs with their clipped boxes under a count and area budget, recording where each stroke starts.
 * render then fills any region from that list: the nearest dab within a stroke, the maximum across
 * strokes, then the inversion. fromBrush has to run first; renderBrushCoverage does both.
 */
#include "Engine/Masks/BrushCoverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Engine/Masks/CheckedInt.h"
#include "Engine/Masks/CoverageMath.h"

namespace vesk {

using namespace maskmath;

std::vector<PixelPoint> polylineSamples(const std::vector<NormPoint>& points, double spacingPx,
                                        const PixelRect& extent) {
    std::vector<PixelPoint> pts;
    pts.reserve(points.size());
    for (const NormPoint& n : points) {
        PixelPoint p = toPixel(n, extent);
        // Points that map to a non-finite pixel are dropped rather than breaking distances later.
        if (std::isfinite(p.x) && std::isfinite(p.y)) pts.push_back(p);
    }
    // Zero or one point comes back as is: one point is a single dab, none is no dab.
    if (pts.size() < 2) return pts;

    double total = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        double d = std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
        if (std::isfinite(d)) total += d;
    }
    // The spacing is at least the caller's, is widened so the whole length stays within
    // maxSamplesPerStroke, and never falls below 0.001.
    double s = std::max({spacingPx, total / maxSamplesPerStroke, 0.001});
    if (std::isnan(s)) s = 0.001;

    std::vector<PixelPoint> out;
    out.push_back(pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const PixelPoint a = pts[i - 1], b = pts[i];
        double d = std::hypot(b.x - a.x, b.y - a.y);
        if (!std::isfinite(d)) continue;
        // About d / s samples per segment, bounded by maxSamplesPerSegment; when the count is 0
        // the segment adds nothing.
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
    // Even picks by index: with twice the limit, step is 2 and every second centre is kept,
    // starting with the first.
    const double step = double(n) / maxDabsPerStroke;
    for (int j = 0; j < maxDabsPerStroke; ++j) {
        auto index = checkedToInt<std::int64_t>(step * j, Rounding::down, 0, std::int64_t(n) - 1, 0);
        kept.push_back(centres[std::size_t(index)]);
    }
    return kept;
}

std::optional<StrokeDabs> strokeDabs(const BrushStroke& stroke, const PixelRect& extent) {
    if (!(extent.width > 0) || !(extent.height > 0)) return std::nullopt;
    // Radius is a fraction of the shorter side: 0.05 on 4000 × 3000 gives 150 px.
    double m = std::min(extent.width, extent.height);
    double rPx = stroke.radius > 0 ? stroke.radius * m : 0;
    // Beyond the diagonal a dab already covers the whole extent.
    rPx = std::min(rPx, std::hypot(extent.width, extent.height));
    if (!(rPx > 0) || stroke.points.empty()) return std::nullopt;
    double h = clamp01(stroke.hardness);

    StrokeDabs dabs;
    // Hardness 0.6 on 150 px gives inner 90 and outer 150, a 60 px ramp. Hardness 1 gives inner
    // 150 and outer 150.001, so render never divides by a zero span.
    dabs.innerRadius = std::max(h * rPx, 0.0);
    dabs.outerRadius = std::max(rPx, dabs.innerRadius + 0.001);
    // Centres are spaced a quarter radius apart, at least one pixel: 37.5 px for a 150 px radius.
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
        // Once the budget runs out, the later strokes are dropped along with the rest of the
        // current one. The coverage is then partial, as it is when stopped.
        if (c.budgetExhausted_) break;
        std::optional<StrokeDabs> dabs = strokeDabs(stroke, extent);
        if (!dabs) continue;
        // Recorded before the dabs are added; a stroke whose first dab breaks the budget leaves an
        // empty range, which render skips.
        c.strokeStarts_.push_back(c.dabs_.size());
        const double r = dabs->outerRadius;
        for (const PixelPoint& p : dabs->centres) {
            RegionRect box = centresWithin(p.x - r, p.y - r, p.x + r, p.y + r).intersected(c.pixels_);
            if (box.isEmpty()) continue;
            // Limits the number of dabs and the sum of their clipped box areas to dabAreaBudget
            // times the extent's area.
            if (c.dabs_.size() >= maxDabsPerMask || box.area() > areaBudget - areaUsed) {
                c.budgetExhausted_ = true;
                break;
            }
            areaUsed += box.area();
            c.dabs_.push_back({p.x, p.y, dabs->innerRadius, dabs->outerRadius, box});
        }
    }
    return c;
}

bool BrushCoverage::render(const RegionRect& region, float* out, std::ptrdiff_t rowStride, std::stop_token stop) const {
    if (region.isEmpty()) return true;
    const int w = region.width(), h = region.height();
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        // Rows start at 0 because each stroke only raises values (union by maximum).
        std::fill(row, row + w, 0.0f);
    }
    // The dabs of one stroke share their radii and their ramp falls with distance, so the
    // maximum of the stroke's dabs at a pixel is the ramp of its nearest dab centre: each
    // dab only lowers a squared distance (a branch-free loop over the rows of its box),
    // and the ramp is taken once per touched pixel. Distances are single precision,
    // each computed from its own pixel and dab alone, so a pixel's value never depends on
    // the region, the tiling or the order of the dabs.
    constexpr float far = std::numeric_limits<float>::infinity();
    std::vector<float> nearest(static_cast<std::size_t>(region.area()), far);
    // Per row, the x range the current stroke touched, so only those pixels are converted and
    // reset.
    std::vector<int> spanLo(static_cast<std::size_t>(h)), spanHi(static_cast<std::size_t>(h));
    for (std::size_t s = 0; s < strokeStarts_.size(); ++s) {
        if (stop.stop_requested()) return false;
        const std::size_t begin = strokeStarts_[s];
        const std::size_t end = s + 1 < strokeStarts_.size() ? strokeStarts_[s + 1] : dabs_.size();
        if (begin == end) continue;
        std::fill(spanLo.begin(), spanLo.end(), region.x1);
        std::fill(spanHi.begin(), spanHi.end(), region.x0);
        const double r0 = dabs_[begin].innerRadius, r1 = dabs_[begin].outerRadius;
        const double span = r1 - r0;
        for (std::size_t i = begin; i < end; ++i) {
            const BrushDab& dab = dabs_[i];
            const RegionRect box = dab.box.intersected(region);
            if (box.isEmpty()) continue;
            // Adding x gives x + 0.5 − cx, the distance from the pixel's centre.
            const float toCentre = float(0.5 - dab.cx);
            for (int y = box.y0; y < box.y1; ++y) {
                const double dy = y + 0.5 - dab.cy;
                const float dy2 = float(dy * dy);
                // The whole row of the dab's box: pixels outside its disc only meet a
                // distance beyond the outer radius, which changes nothing.
                float* m = nearest.data() + std::ptrdiff_t(y - region.y0) * w - region.x0;
                for (int x = box.x0; x < box.x1; ++x) {
                    const float dx = float(x) + toCentre;
                    m[x] = std::min(m[x], dx * dx + dy2);
                }
                const std::size_t r = std::size_t(y - region.y0);
                spanLo[r] = std::min(spanLo[r], box.x0);
                spanHi[r] = std::max(spanHi[r], box.x1);
            }
        }
        const float r0f = float(r0), r1f = float(r1), r0sq = r0f * r0f, r1sq = r1f * r1f, spanf = float(span);
        for (int r = 0; r < h; ++r) {
            if (spanLo[std::size_t(r)] >= spanHi[std::size_t(r)]) continue;
            float* m = nearest.data() + std::ptrdiff_t(r) * w - region.x0;
            float* row = out + std::ptrdiff_t(r) * rowStride - region.x0;
            for (int x = spanLo[std::size_t(r)]; x < spanHi[std::size_t(r)]; ++x) {
                const float d2 = m[x];
                // Reset while it is read, so the next stroke starts from infinity without
                // refilling the whole buffer.
                m[x] = far;
                if (d2 >= r1sq || row[x] >= 1.0f) continue;
                // For example, with r0 = 90 and r1 = 150, a pixel 120 px from the nearest centre
                // gets (150 − 120) / 60 = 0.5.
                const float v = d2 <= r0sq ? 1.0f : std::clamp((r1f - std::sqrt(d2)) / spanf, 0.0f, 1.0f);
                if (v > row[x]) row[x] = v;
            }
        }
    }
    // Inversion covers only the part of the region inside the extent's pixels; outside it the
    // value stays 0.
    if (inverted_) {
        RegionRect inside = region.intersected(pixels_);
        for (int y = inside.y0; y < inside.y1; ++y) {
            float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
            for (int x = inside.x0; x < inside.x1; ++x)
                row[x - region.x0] = 1.0f - row[x - region.x0];
        }
    }
    return true;
}

void renderBrushCoverage(const BrushMask& mask, const PixelRect& extent, const RegionRect& region, float* out,
                         std::ptrdiff_t rowStride) {
    // Uses fromBrush's default stop token, so the build is not cancelled from here. The result of
    // render is ignored.
    BrushCoverage::fromBrush(mask, extent).render(region, out, rowStride);
}

} // namespace vesk
