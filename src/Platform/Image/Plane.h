#pragma once
// Single-channel float pixels (coverage, masks, edge strength) over a whole-pixel
// region, in the same frame and row order as tiles: rows bottom-up, coordinates
// absolute plane pixels. Grey images of the graph carry such a plane in their red
// channel; kernels that work on one channel read and write planes instead.

#include <cstddef>
#include <span>
#include <vector>

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Image/Extent.h"
#include "Platform/Image/Tile.h"

namespace vesk::image {

// A read-only window onto single-channel pixels.
struct PlaneView {
    const float* base = nullptr; // pixel (rect.x0, rect.y0)
    IRect rect;
    std::ptrdiff_t stride = 0; // floats per row

    const float* row(int y) const { return base + std::ptrdiff_t(y - rect.y0) * stride; }
    float at(int x, int y) const { return row(y)[x - rect.x0]; }
};

// Owned single-channel pixels of a region, rows packed.
struct Plane {
    IRect rect;
    // Values made without one are left unset (see DefaultInitAllocator): a plane that is
    // written in full before it is read pays no zero-fill.
    memory::FloatVector data;

    Plane() = default;
    // Pixels of `area`, not yet set.
    explicit Plane(const IRect& area) : rect(area), data(std::size_t(area.area())) {}
    // The red channel of `tile` over `area` (0 where the tile has no pixels).
    static Plane fromRed(const TileView& tile, const IRect& area);
    PlaneView view() const { return {data.data(), rect, rect.width()}; }
    int width() const { return rect.width(); }
    int height() const { return rect.height(); }
    float* row(int y) { return data.data() + std::ptrdiff_t(y - rect.y0) * rect.width(); }
    const float* row(int y) const { return data.data() + std::ptrdiff_t(y - rect.y0) * rect.width(); }
};

// One box blur pass over a whole plane, along rows then columns, with radius `radius`
// and the edges repeated outward, in place: besides the plane it takes only a few rows
// per thread. Running sums are kept in double, unrounded, so a long row stays exact to
// float precision; unlike the tiled box cascade of the image graph, whose sums live in a
// fixed-point domain so that a pixel never depends on its tile, this one needs the whole
// plane at once. Rows and column blocks run in parallel; the result does not depend on
// the thread count.
void boxBlurPlane(Plane& plane, int radius);

// boxBlurPlane's two passes on their own, each over several planes at once: the planes
// share one pass's wait for its last piece instead of waiting once each.
void boxBlurAlongRows(std::span<Plane* const> planes, int radius);
void boxBlurAlongColumns(std::span<Plane* const> planes, int radius);

// The pass along rows of `count` rows `width` wide, each in place, as boxBlurPlane gives
// every row whatever rows it is blurred beside: for a caller that makes a plane's rows
// in groups and blurs each group while it is still in the cache.
void boxBlurRows(float* const* rows, int count, int width, int radius);

// Values of a single-channel row `row` (its first value at column `first`) over the
// columns x0 ... x1 − 1 with the columns lo ... hi − 1 extended (a column outside reads
// the nearest inside one), into `dst`.
void extendedRow(const float* row, int first, int lo, int hi, int x0, int x1, float* dst);

// Writes a plane (rows `stride` floats apart, starting at region's first pixel) over
// `region` of `out` as opaque grey (v, v, v, 1).
void writeGrey(const float* plane, std::ptrdiff_t stride, const IRect& region, const TileSpan& out);

} // namespace vesk::image
