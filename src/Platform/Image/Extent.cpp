/*
 * Implements the set operations on continuous extents and the conversion from extents to
 * whole-pixel regions. A null operand short-circuits each operation. Infinite rectangles pass
 * through insetBy and integral unchanged, because their edges are huge finite numbers. Every
 * conversion from double to int goes through clampEdge, so far edges become ±IRect::kFar instead
 * of overflowing an int.
 */
#include "Platform/Image/Extent.h"

namespace vesk::image {

namespace {
// Converts an edge coordinate to a pixel index, saturating at the far bounds.
int clampEdge(double v) {
    // The negated comparison also sends NaN to -kFar. Values at or beyond kFar saturate, and the
    // cast truncates, which is exact because every caller rounds with floor or ceil first.
    if (!(v > -IRect::kFar)) return -IRect::kFar; // also NaN
    if (v >= IRect::kFar) return IRect::kFar;
    return static_cast<int>(v);
}
} // namespace

Rect Rect::intersected(const Rect& o) const {
    if (isNull() || o.isNull()) return null();
    const double l = std::max(minX(), o.minX()), b = std::max(minY(), o.minY());
    const double r = std::min(maxX(), o.maxX()), t = std::min(maxY(), o.maxY());
    // Rectangles that only touch (r == l) count as disjoint and give null, never a zero-width
    // rectangle.
    if (!(r > l) || !(t > b)) return null();
    return {l, b, r - l, t - b};
}

Rect Rect::united(const Rect& o) const {
    if (isNull()) return o;
    if (o.isNull()) return *this;
    const double l = std::min(minX(), o.minX()), b = std::min(minY(), o.minY());
    const double r = std::max(maxX(), o.maxX()), t = std::max(maxY(), o.maxY());
    return {l, b, r - l, t - b};
}

bool Rect::contains(const Rect& o) const {
    if (o.isNull()) return true;
    if (isNull()) return false;
    return o.minX() >= minX() && o.minY() >= minY() && o.maxX() <= maxX() && o.maxY() <= maxY();
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isNull() || isInfinite()) return *this;
    // A positive d moves each edge inwards: {0, 0, 10, 4} with (1, 1) gives {1, 1, 8, 2}, while
    // (3, 3) leaves a height of -2 and so gives null.
    Rect r{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    return r.isNull() ? null() : r;
}

Rect Rect::integral() const {
    if (isNull() || isInfinite()) return *this;
    const double l = std::floor(minX()), b = std::floor(minY());
    return {l, b, std::ceil(maxX()) - l, std::ceil(maxY()) - b};
}

IRect IRect::outset(int dx, int dy) const {
    if (isEmpty()) return *this;
    // Widened to long long so that x0 - dx cannot overflow an int before it is clamped to ±kFar.
    auto sat = [](long long v) { return int(std::clamp<long long>(v, -kFar, kFar)); };
    return {sat((long long)x0 - dx), sat((long long)y0 - dy), sat((long long)x1 + dx), sat((long long)y1 + dy)};
}

IRect pixelBounds(const Rect& e) {
    if (e.isNull()) return {};
    // Pixel i is inside when minX <= i + 0.5 < maxX, that is ceil(minX - 0.5) <= i < ceil(maxX - 0.5).
    IRect r{clampEdge(std::ceil(e.minX() - 0.5)), clampEdge(std::ceil(e.minY() - 0.5)),
            clampEdge(std::ceil(e.maxX() - 0.5)), clampEdge(std::ceil(e.maxY() - 0.5))};
    // A sliver between two pixel centres rounds to an empty span. For {0.6, 0, 0.3, 1}, ceil(0.1)
    // = ceil(0.4) = 1, and the canonical IRect{} is returned.
    return r.isEmpty() ? IRect{} : r;
}

IRect coveringPixels(const Rect& e) {
    if (e.isNull()) return {};
    // Rounds outwards: {0.2, 0, 1.6, 1} spans floor(0.2) = 0 to ceil(1.8) = 2, so it covers pixels
    // 0 and 1.
    IRect r{clampEdge(std::floor(e.minX())), clampEdge(std::floor(e.minY())), clampEdge(std::ceil(e.maxX())),
            clampEdge(std::ceil(e.maxY()))};
    return r.isEmpty() ? IRect{} : r;
}

} // namespace vesk::image
