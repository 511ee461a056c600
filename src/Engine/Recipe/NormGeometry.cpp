/*
 * Reads and writes normalised points and rectangles, and maps them into the develop engine's pixel
 * frame. A point is lenient and counts damaged coordinates in decodeLossCount. A rectangle needs
 * all four numbers. toPixel flips y, because stored y grows downwards while the pixel frame's
 * origin is at the bottom left.
 */
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

Json NormPoint::toJson() const { return Json{{"x", x}, {"y", y}}; }

Decoded<NormPoint> NormPoint::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a point must be an object");
    NormPoint p;
    jsonread::countedFiniteNumber(v, "x", p.x, p.decodeLossCount);
    jsonread::countedFiniteNumber(v, "y", p.y, p.decodeLossCount);
    return p;
}

Json NormRect::toJson() const { return Json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

Decoded<NormRect> NormRect::fromJson(const Json& v) {
    if (!v.is_object()) return decodeFailure("a rectangle must be an object");
    NormRect r;
    for (auto [key, target] :
         {std::pair{"x", &r.x}, std::pair{"y", &r.y}, std::pair{"w", &r.w}, std::pair{"h", &r.h}}) {
        auto n = jsonread::requiredNumber(v, key);
        if (!n) return unexpected(n.error());
        *target = *n;
    }
    return r;
}

PixelPoint toPixel(const NormPoint& p, const PixelRect& e) {
    // In the extent (0, 0, 1000, 800), the point (0.25, 0.1) maps to x = 250 and y = 800 - 80 =
    // 720.
    return {e.x + p.x * e.width, e.y + e.height - p.y * e.height};
}

PixelRect toPixel(const NormRect& r, const PixelRect& e) {
    // The stored top edge is r.y; the pixel frame's bottom edge comes from r.y + r.h. The
    // rectangle (0.1, 0.2, 0.5, 0.3) in the extent (0, 0, 1000, 800) maps to (100, 400, 500, 240).
    return {e.x + r.x * e.width, e.y + e.height - (r.y + r.h) * e.height, r.w * e.width, r.h * e.height};
}

} // namespace vesk
