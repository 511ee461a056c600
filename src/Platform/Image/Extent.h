#pragma once
// Rectangles of the image plane. The plane is continuous, with the develop engine's
// convention: origin at the bottom left, x to the right, y upwards, units of pixels.
// Pixel (i, j) is the unit square [i, i+1) x [j, j+1); its sample sits at its centre.
//
// `Rect` is an extent: finite, infinite (a constant colour, a clamped image) or null
// (the empty image). `IRect` is a whole-pixel region, the unit of rendering: regions
// are always finite except the bounds of an infinite extent.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk::image {

struct Rect {
    double x = 0;     // left edge (minX)
    double y = 0;     // bottom edge (minY)
    double width = 0; // a null rectangle has width or height <= 0 (or NaN)
    double height = 0;

    constexpr Rect() = default;
    constexpr Rect(double x_, double y_, double w_, double h_) : x(x_), y(y_), width(w_), height(h_) {}

    // Edges at or beyond this distance count as infinitely far. Infinite rectangles use
    // huge finite numbers, so that their arithmetic stays finite.
    static constexpr double kInfiniteEdge = 1e299;

    static Rect null() { return {}; }
    // The whole plane, an infinite rectangle.
    static Rect infinite() { return {-1e300, -1e300, 2e300, 2e300}; }

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }

    // Null: no area (a zero, negative or NaN size).
    bool isNull() const { return !(width > 0) || !(height > 0); }
    // Infinite: some edge lies at infinity (a half-plane counts as infinite too).
    bool isInfinite() const {
        return !isNull() && (!(x > -kInfiniteEdge) || !(y > -kInfiniteEdge) || !(maxX() < kInfiniteEdge) ||
                             !(maxY() < kInfiniteEdge));
    }
    bool isFinite() const { return !isNull() && !isInfinite(); }

    Rect intersected(const Rect& o) const;
    Rect united(const Rect& o) const;
    bool contains(const Rect& o) const;
    // Grown by d on every side (shrunk for negative d); null stays null, infinite stays infinite.
    Rect insetBy(double dx, double dy) const;
    // The smallest rectangle with whole-number edges that contains this one.
    Rect integral() const;

    friend bool operator==(const Rect& a, const Rect& b) {
        if (a.isNull() && b.isNull()) return true;
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

// A half-open whole-pixel region [x0, x1) x [y0, y1). Empty when x1 <= x0 or y1 <= y0.
struct IRect {
    // Bounds of an infinite extent: large enough for any image, small enough that
    // widths and heights of any region fit an int.
    static constexpr int kFar = 1 << 29;

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    constexpr IRect() = default;
    constexpr IRect(int ax0, int ay0, int ax1, int ay1) : x0(ax0), y0(ay0), x1(ax1), y1(ay1) {}
    static constexpr IRect fromSize(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }
    static constexpr IRect everything() { return {-kFar, -kFar, kFar, kFar}; }

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    std::int64_t area() const { return isEmpty() ? 0 : std::int64_t(width()) * height(); }
    bool isFar() const { return x0 <= -kFar || y0 <= -kFar || x1 >= kFar || y1 >= kFar; }

    IRect intersected(const IRect& o) const {
        IRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r.isEmpty() ? IRect{} : r;
    }
    // Bounding box of both (an empty operand is ignored).
    IRect united(const IRect& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    bool contains(const IRect& o) const {
        return o.isEmpty() || (!isEmpty() && o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1);
    }
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    // Grown by d pixels on every side (saturating at the far bounds).
    IRect outset(int dx, int dy) const;
    Rect toRect() const { return {double(x0), double(y0), double(width()), double(height())}; }

    friend bool operator==(const IRect& a, const IRect& b) {
        if (a.isEmpty() && b.isEmpty()) return true;
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    }
};

// The pixels of an extent: those whose centre lies inside it (left and bottom edges
// inclusive, right and top exclusive). A whole-number rectangle gives exactly its own
// pixels; a fractional edge keeps a pixel when more than half of it (or exactly half,
// at the left and bottom) lies inside. Infinite edges map to IRect::kFar.
IRect pixelBounds(const Rect& extent);

// Whole pixels that a continuous rectangle touches at all (rounded outwards).
IRect coveringPixels(const Rect& r);

} // namespace vesk::image
