#include "Platform/Image/Plane.h"

#include <algorithm>

namespace vesk::image {

Plane Plane::fromRed(const TileView& tile, const IRect& area) {
    Plane p;
    p.rect = area;
    p.data.assign(std::size_t(area.area()), 0.0f);
    const IRect have = area.intersected(tile.rect);
    for (int y = have.y0; y < have.y1; ++y) {
        float* row = p.data.data() + std::ptrdiff_t(y - area.y0) * area.width();
        const float* src = tile.at(have.x0, y);
        for (int x = have.x0; x < have.x1; ++x) row[x - area.x0] = src[std::ptrdiff_t(x - have.x0) * 4];
    }
    return p;
}

void extendedRow(const float* row, int first, int lo, int hi, int x0, int x1, float* dst) {
    int x = x0;
    for (; x < x1 && x < lo; ++x) *dst++ = row[lo - first];
    const int mid = std::min(x1, hi);
    if (mid > x) {
        std::copy(row + (x - first), row + (mid - first), dst);
        dst += mid - x;
        x = mid;
    }
    for (; x < x1; ++x) *dst++ = row[hi - 1 - first];
}

void writeGrey(const float* plane, std::ptrdiff_t stride, const IRect& region, const TileSpan& out) {
    for (int y = region.y0; y < region.y1; ++y) {
        const float* c = plane + std::ptrdiff_t(y - region.y0) * stride;
        float* d = out.at(region.x0, y);
        for (int x = 0; x < region.width(); ++x) {
            d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = c[x];
            d[4 * x + 3] = 1.0f;
        }
    }
}

} // namespace vesk::image
