#include "Platform/Image/Plane.h"

#include <algorithm>

#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Passes.h"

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

void boxBlurPlane(Plane& p, int r, Plane& tmp) {
    if (r <= 0) return;
    const float norm = 1.0f / float(2 * r + 1);
    const int w = p.width(), h = p.height();
    // Rows four at a time: each row's running sum is one long chain of dependent
    // additions, and four side by side keep the adder busy.
    constexpr int kRows = 4;
    forEachRowGroup(h, kRows, [&](int y0, int y1) {
        const int rows = y1 - y0;
        const float* in[kRows];
        float* out[kRows];
        for (int j = 0; j < kRows; ++j) { // a short last group repeats its last row
            const std::size_t y = std::size_t(y0 + std::min(j, rows - 1));
            in[j] = &p.data[y * w];
            out[j] = &tmp.data[y * w];
        }
        double sum[kRows] = {};
        for (int k = -r; k <= r; ++k) {
            const int x = std::clamp(k, 0, w - 1);
            for (int j = 0; j < kRows; ++j) sum[j] += in[j][x];
        }
        for (int x = 0; x < w; ++x) {
            const int add = std::min(x + r + 1, w - 1), remove = std::max(x - r, 0);
            for (int j = 0; j < kRows; ++j) {
                out[j][x] = float(sum[j]) * norm;
                sum[j] += in[j][add] - in[j][remove];
            }
        }
    });
    // The column pass sweeps down blocks of columns with one running sum per column, so
    // memory is read row by row.
    constexpr int kBlock = 64; // narrow enough that every thread gets blocks
    forEachItem((w + kBlock - 1) / kBlock, [&](int block) {
        const int x0 = block * kBlock, x1 = std::min(w, x0 + kBlock);
        thread_local ScratchVector<double> columnSums;
        const auto room = columnSums.lease(std::size_t(x1 - x0));
        double* sums = room.data();
        std::fill_n(sums, x1 - x0, 0.0);
        auto at = [&](int x, int y) { return tmp.data[std::size_t(y) * w + x]; };
        for (int k = -r; k <= r; ++k) {
            const int yy = std::clamp(k, 0, h - 1);
            for (int x = x0; x < x1; ++x) sums[x - x0] += at(x, yy);
        }
        for (int y = 0; y < h; ++y) {
            const int add = std::min(y + r + 1, h - 1), remove = std::max(y - r, 0);
            float* dst = &p.data[std::size_t(y) * w];
            for (int x = x0; x < x1; ++x) {
                dst[x] = float(sums[x - x0]) * norm;
                sums[x - x0] += at(x, add) - at(x, remove);
            }
        }
    });
}

} // namespace vesk::image
