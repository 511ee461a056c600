#pragma once
// Resolution-independent positions: fractions of the width and height of the image
// extent that consumes them, origin at the top left, y growing downwards. Neither type
// clamps; consumers decide what values outside 0...1 mean.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <tuple>

#include "Engine/Recipe/Hashing.h"
#include "Engine/Recipe/JsonReading.h"

namespace vesk {

struct NormPoint {
    double x = 0;
    double y = 0;
    std::int64_t decodeLossCount = 0; // never written

    NormPoint() = default;
    NormPoint(double x_, double y_) : x(x_), y(y_) {}

    static NormPoint center() { return {0.5, 0.5}; }

    void clearDecodeLossMetadata() { decodeLossCount = 0; }

    // What a render reads of it, for a node's cache key (not the counter).
    auto keyFields() const { return std::tie(x, y); }

    // Equality includes the counter; hashing does not.
    friend bool operator==(const NormPoint& a, const NormPoint& b) {
        return a.x == b.x && a.y == b.y && a.decodeLossCount == b.decodeLossCount;
    }

    Json toJson() const;
    // Fails only when `v` is not an object; damaged coordinates become 0 and count 1.
    static Decoded<NormPoint> fromJson(const Json& v);
};

struct NormRect {
    double x = 0;
    double y = 0;
    double w = 1;
    double h = 1;

    NormRect() = default;
    NormRect(double x_, double y_, double w_, double h_) : x(x_), y(y_), w(w_), h(h_) {}

    static NormRect full() { return {0, 0, 1, 1}; }

    friend bool operator==(const NormRect&, const NormRect&) = default;

    Json toJson() const;
    // All four keys must be present numbers; values are taken unchanged.
    static Decoded<NormRect> fromJson(const Json& v);
};

// The develop engine's pixel frame: origin at the bottom left of the extent, y up.
struct PixelPoint {
    double x = 0;
    double y = 0;
};

struct PixelRect {
    double x = 0; // left
    double y = 0; // bottom
    double width = 0;
    double height = 0;
};

// Maps stored coordinates into an extent (minX, minY, width, height) of the pixel frame.
PixelPoint toPixel(const NormPoint& p, const PixelRect& extent);
PixelRect toPixel(const NormRect& r, const PixelRect& extent);

} // namespace vesk

template <> struct std::hash<vesk::NormPoint> {
    std::size_t operator()(const vesk::NormPoint& p) const noexcept {
        std::size_t seed = 0;
        vesk::hashing::combine(seed, p.x);
        vesk::hashing::combine(seed, p.y);
        return seed;
    }
};
