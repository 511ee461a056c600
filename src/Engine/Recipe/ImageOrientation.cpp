/*
 * Maps points, drags, rectangles, sizes and aspect ratios between the unoriented image and the
 * displayed one, and reads and writes the orientation's JSON. displayedPoint mirrors first and
 * then turns; croppedPoint and croppedDelta undo the turns first and mirror last, the reverse
 * order. Each quarter-turn step is one std::exchange that turns the coordinates within unit space.
 */
#include "Engine/Recipe/ImageOrientation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk {

namespace {
bool finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }
} // namespace

NormPoint ImageOrientation::displayedPoint(const NormPoint& p) const {
    if (isIdentity() || !finite(p.x, p.y)) return p;
    double x = p.x;
    double y = p.y;
    if (mirrored_) x = 1 - x;
    // One clockwise turn maps (x, y) to (1 - y, x): with one turn (0.2, 0.1) becomes (0.9, 0.2).
    for (int i = 0; i < quarterTurns_; ++i) y = std::exchange(x, 1 - y);
    return {x, y};
}

NormPoint ImageOrientation::croppedPoint(const NormPoint& displayed) const {
    if (isIdentity() || !finite(displayed.x, displayed.y)) return displayed;
    double x = displayed.x;
    double y = displayed.y;
    // The inverse turn maps (x, y) to (y, 1 - x): (0.9, 0.2) goes back to (0.2, 0.1).
    for (int i = 0; i < quarterTurns_; ++i) x = std::exchange(y, 1 - x);
    if (mirrored_) x = 1 - x;
    return {x, y};
}

SizeF ImageOrientation::croppedDelta(const SizeF& displayed) const {
    if (isIdentity() || !finite(displayed.width, displayed.height)) return displayed;
    double dx = displayed.width;
    double dy = displayed.height;
    // The same turn without the translation: a drag of (0.1, 0) under one turn becomes (0, -0.1).
    for (int i = 0; i < quarterTurns_; ++i) dx = std::exchange(dy, -dx);
    if (mirrored_) dx = -dx;
    return {dx, dy};
}

NormRect ImageOrientation::displayedRect(const NormRect& r) const {
    if (isIdentity()) return r;
    NormPoint a = displayedPoint(NormPoint(r.x, r.y));
    NormPoint b = displayedPoint(NormPoint(r.x + r.w, r.y + r.h));
    // min and abs rebuild a proper rectangle, since a turn or mirror can change which corner is
    // the minimum.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
}

RectF ImageOrientation::displayedPaneRect(const NormRect& r, const RectF& view) const {
    // A non-finite view gives an empty rectangle at the origin; a non-finite mapped rectangle
    // collapses to zero size at the view's corner.
    if (!finite(view.x, view.y) || !finite(view.width, view.height)) return {};
    NormRect d = displayedRect(r);
    if (!finite(d.x, d.y) || !finite(d.w, d.h)) return {view.x, view.y, 0, 0};
    return {view.x + d.x * view.width, view.y + d.y * view.height, d.w * view.width, d.h * view.height};
}

IntSize ImageOrientation::displayedSize(std::int64_t width, std::int64_t height) const {
    return swapsAxes() ? IntSize{height, width} : IntSize{width, height};
}

SizeF ImageOrientation::croppedSize(const SizeF& displayed) const {
    return swapsAxes() ? SizeF{displayed.height, displayed.width} : displayed;
}

double ImageOrientation::swappingAspect(double ratio) const {
    if (swapsAxes() && std::isfinite(ratio) && ratio != 0) return 1 / ratio;
    return ratio;
}

Json ImageOrientation::toJson() const { return Json{{"quarterTurns", quarterTurns_}, {"mirrored", mirrored_}}; }

Decoded<ImageOrientation> ImageOrientation::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("an orientation must be an object");
    std::int64_t turns = 0;
    if (const Json* t = jsonread::member(v, "quarterTurns")) {
        if (auto n = jsonread::integer(*t)) turns = *n;
    }
    bool mirrored = false;
    jsonread::lenientBool(v, "mirrored", mirrored);
    return ImageOrientation(turns, mirrored);
}

} // namespace vesk
