#pragma once
// A point of a view (in view points, y growing downward) or an unclamped image
// fraction. The canvas geometry works on these plain values; RectF and SizeF come with
// the image orientation.

#include <cmath>

#include "Engine/Recipe/ImageOrientation.h"

namespace vesk {

struct PointF {
    double x = 0;
    double y = 0;

    friend bool operator==(const PointF&, const PointF&) = default;
};

namespace viewmath {

inline bool isFinite(const PointF& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
inline bool isFinite(const SizeF& s) { return std::isfinite(s.width) && std::isfinite(s.height); }

// Width and height finite and above 0.
inline bool hasValidSize(const RectF& r) {
    return std::isfinite(r.width) && std::isfinite(r.height) && r.width > 0 && r.height > 0;
}
// A valid size and a finite origin.
inline bool isValid(const RectF& r) { return hasValidSize(r) && std::isfinite(r.x) && std::isfinite(r.y); }

inline double midX(const RectF& r) { return r.x + r.width / 2; }
inline double midY(const RectF& r) { return r.y + r.height / 2; }
inline double maxX(const RectF& r) { return r.x + r.width; }
inline double maxY(const RectF& r) { return r.y + r.height; }

// The overlap of two rectangles; nothing (all zero) when they do not overlap.
inline bool intersect(const RectF& a, const RectF& b, RectF& out) {
    double x0 = std::fmax(a.x, b.x);
    double y0 = std::fmax(a.y, b.y);
    double x1 = std::fmin(maxX(a), maxX(b));
    double y1 = std::fmin(maxY(a), maxY(b));
    if (!(x1 > x0) || !(y1 > y0)) {
        out = {};
        return false;
    }
    out = {x0, y0, x1 - x0, y1 - y0};
    return true;
}

} // namespace viewmath
} // namespace vesk
