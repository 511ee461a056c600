#include "Engine/MaskRender/MaskSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/Kernels/BrushCoverage.h"
#include "Engine/Kernels/LinearCoverage.h"
#include "Engine/Kernels/RadialCoverage.h"
#include "Engine/Kernels/PixelRegions.h"

namespace vesk {

namespace {

// Pixels the kernels can reach beyond a shape's exact edge are covered by this margin,
// so rounding in the kernels never puts a non-zero pixel outside the support.
constexpr double kMargin = 2;

// [x0, x1] × [y0, y1] grown by the margin, rounded out to whole pixels and clipped to the
// extent; the whole extent when any edge is not finite.
image::Rect box(double x0, double y0, double x1, double y1, const image::Rect& e) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return e;
    if (!(x1 >= x0) || !(y1 >= y0)) return image::Rect::null();
    const double l = std::floor(x0 - kMargin), b = std::floor(y0 - kMargin);
    const double r = std::ceil(x1 + kMargin), t = std::ceil(y1 + kMargin);
    const image::Rect grown = image::Rect(l, b, r - l, t - b).intersected(e);
    return grown.isNull() ? image::Rect::null() : grown;
}

image::Rect radialSupport(const RadialMask& mask, const image::Rect& e) {
    if (mask.inverted) return e;
    const EllipseCoverage c = EllipseCoverage::fromRadial(mask, toPixelRect(e));
    if (c.pixels.isEmpty()) return image::Rect::null();
    // The outer ellipse (semi-axes radius1 × rx, radius1 × ry) turned by the rotation.
    const double cs = std::cos(c.rotationRadians), sn = std::sin(c.rotationRadians);
    const double ax = c.radius1 * c.rx, ay = c.radius1 * c.ry;
    const double hw = std::hypot(ax * cs, ay * sn), hh = std::hypot(ax * sn, ay * cs);
    return box(c.cx - hw, c.cy - hh, c.cx + hw, c.cy + hh, e);
}

image::Rect brushSupport(const BrushMask& mask, const image::Rect& e) {
    if (mask.inverted) return e;
    const BrushCoverage c = BrushCoverage::fromBrush(mask, toPixelRect(e));
    if (c.stopped()) return e;
    image::IRect u;
    for (const BrushDab& d : c.dabs()) u = u.united(d.box);
    if (u.isEmpty()) return image::Rect::null();
    return box(u.x0, u.y0, u.x1, u.y1, e);
}

image::Rect linearSupport(const LinearMask& mask, const image::Rect& e) {
    if (mask.inverted) return e;
    const LinearCoverage c = LinearCoverage::fromLinear(mask, toPixelRect(e));
    if (!(c.length > 0) || !std::isfinite(c.ux) || !std::isfinite(c.uy) || !std::isfinite(c.x0) || !std::isfinite(c.y0))
        return e;
    // Coverage is non-zero only where (p − start) · u < length: clip the extent's
    // rectangle to that half-plane (with the margin) and take its bounding box.
    const double limit = c.length + kMargin;
    auto side = [&](double x, double y) { return (x - c.x0) * c.ux + (y - c.y0) * c.uy - limit; };
    const double xs[4] = {e.minX(), e.maxX(), e.maxX(), e.minX()};
    const double ys[4] = {e.minY(), e.minY(), e.maxY(), e.maxY()};
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto add = [&](double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        const double si = side(xs[i], ys[i]), sj = side(xs[j], ys[j]);
        if (si <= 0) add(xs[i], ys[i]);
        if ((si < 0 && sj > 0) || (si > 0 && sj < 0)) {
            const double t = si / (si - sj);
            add(xs[i] + t * (xs[j] - xs[i]), ys[i] + t * (ys[j] - ys[i]));
        }
    }
    if (!(x1 >= x0)) return image::Rect::null();
    return box(x0, y0, x1, y1, e);
}

} // namespace

image::Rect maskTermSupport(const MaskSpec& spec, const image::Rect& extent) {
    if (extent.isNull() || extent.isInfinite()) return extent;
    if (const auto* r = spec.get<RadialMask>()) return radialSupport(*r, extent);
    if (const auto* b = spec.get<BrushMask>()) return brushSupport(*b, extent);
    if (const auto* l = spec.get<LinearMask>()) return linearSupport(*l, extent);
    // Range and vision masks depend on pixels: anywhere in the extent.
    return extent;
}

image::Rect localMaskSupport(const LocalAdjustment& local, const image::Rect& extent) {
    if (extent.isNull() || extent.isInfinite()) return extent;
    const std::vector<MaskTerm> terms = local.maskTerms();
    if (terms.empty()) return extent;
    image::Rect s;
    bool first = true;
    for (const MaskTerm& term : terms) {
        const image::Rect t = maskTermSupport(term.spec, extent);
        if (first) {
            s = t;
            first = false;
            continue;
        }
        switch (term.op.value_or(MaskOp::union_)) {
        case MaskOp::union_:
            s = s.isNull() ? t : (t.isNull() ? s : s.united(t));
            break;
        case MaskOp::intersect:
            s = s.intersected(t);
            break;
        case MaskOp::subtract:
            break;
        }
        if (s.isNull()) s = image::Rect::null();
    }
    return s;
}

} // namespace vesk
