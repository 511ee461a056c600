#pragma once
// Whole-pixel regions of the develop engine's pixel frame (origin at the bottom left of
// the plane, y up) and plain views onto pixel memory covering them. Pixel (i, j) is the
// unit square [i, i+1) x [j, j+1); its sample sits at its centre (i + 0.5, j + 0.5).
// Buffers store rows bottom-up: row 0 is the region's lowest y, strides count floats.
//
// These are the currency of the mask, lens and spot region functions, which fill
// exactly the region they are asked for, so a tiled renderer can call them per tile.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

// A half-open region [x0, x1) x [y0, y1); empty when x1 <= x0 or y1 <= y0.
struct RegionRect {
    // Bounds that any image fits in and whose widths still fit an int.
    static constexpr int kFar = 1 << 29;

    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    int width() const { return isEmpty() ? 0 : x1 - x0; }
    int height() const { return isEmpty() ? 0 : y1 - y0; }
    bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
    std::int64_t area() const { return std::int64_t(width()) * height(); }
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool contains(const RegionRect& o) const {
        return o.isEmpty() || (!isEmpty() && o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1);
    }

    RegionRect intersected(const RegionRect& o) const {
        RegionRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r.isEmpty() ? RegionRect{} : r;
    }
    // Bounding box of both; an empty operand is ignored.
    RegionRect united(const RegionRect& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    // Grown by d pixels on every side (shrunk for negative d), saturating at kFar.
    RegionRect outset(int d) const;
    // Moved by whole pixels, saturating at kFar.
    RegionRect translated(int dx, int dy) const;

    friend bool operator==(const RegionRect& a, const RegionRect& b) {
        if (a.isEmpty() && b.isEmpty()) return true;
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    }
};

// The pixels of an extent: those whose centre lies inside it (left and bottom edges
// inclusive). Empty for an extent without area or with a non-finite edge.
RegionRect pixelRegion(const PixelRect& extent);

// Every pixel a continuous rectangle [x0, x1) x [y0, y1) touches (rounded outwards),
// clamped to +-kFar; empty when it has no area or a NaN edge.
RegionRect coveringRegion(double x0, double y0, double x1, double y1);

// Pixels whose centres lie within the closed box [x0, x1] x [y0, y1].
RegionRect centresWithin(double x0, double y0, double x1, double y1);

// Zeroes the pixels of `region` (an output buffer of `channels` floats a pixel, rows
// `rowStride` floats apart) that lie outside `keep`: the kernels' pixels beyond the
// extent.
void zeroOutside(const RegionRect& keep, const RegionRect& region, float* out, std::ptrdiff_t rowStride,
                 int channels);

// Read-only RGBA float pixels (4 floats per pixel) covering `rect`.
struct RgbaView {
    const float* base = nullptr; // pixel (rect.x0, rect.y0)
    RegionRect rect;
    std::ptrdiff_t stride = 0; // floats per row

    const float* at(int x, int y) const {
        return base + std::ptrdiff_t(y - rect.y0) * stride + std::ptrdiff_t(x - rect.x0) * 4;
    }
};

// Read-only single-channel pixels covering `rect`.
struct CoverageView {
    const float* base = nullptr; // pixel (rect.x0, rect.y0)
    RegionRect rect;
    std::ptrdiff_t stride = 0; // floats per row

    float at(int x, int y) const { return base[std::ptrdiff_t(y - rect.y0) * stride + std::ptrdiff_t(x - rect.x0)]; }
};

} // namespace vesk
