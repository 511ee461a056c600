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

namespace {

// Rows four at a time: each row's running sum is one long chain of dependent additions,
// and four side by side keep the adder busy. The rows are copied first, so each is
// blurred in place.
constexpr int kBoxRowsAtOnce = 4;

void boxBlurRowGroup(float* const* rows, int count, int w, int r) {
    const float norm = 1.0f / float(2 * r + 1);
    thread_local ScratchVector<float> rowCopies;
    const auto room = rowCopies.lease(std::size_t(count) * w);
    const float* in[kBoxRowsAtOnce];
    float* out[kBoxRowsAtOnce];
    for (int j = 0; j < kBoxRowsAtOnce; ++j) { // a short group repeats its last row
        const int k = std::min(j, count - 1);
        out[j] = rows[k];
        in[j] = room.data() + std::size_t(k) * w;
    }
    for (int j = 0; j < count; ++j) std::copy_n(out[j], w, room.data() + std::size_t(j) * w);
    double sum[kBoxRowsAtOnce] = {};
    for (int k = -r; k <= r; ++k) {
        const int x = std::clamp(k, 0, w - 1);
        for (int j = 0; j < kBoxRowsAtOnce; ++j) sum[j] += in[j][x];
    }
    for (int x = 0; x < w; ++x) {
        const int add = std::min(x + r + 1, w - 1), remove = std::max(x - r, 0);
        for (int j = 0; j < kBoxRowsAtOnce; ++j) {
            out[j][x] = float(sum[j]) * norm;
            sum[j] += in[j][add] - in[j][remove];
        }
    }
}

// The pieces of one pass over several planes: `perPlane(plane)` pieces each, numbered
// plane after plane.
template <class Count> struct PlanePieces {
    std::vector<int> first; // the first piece of each plane, and the total last

    PlanePieces(std::span<Plane* const> planes, const Count& perPlane) : first(planes.size() + 1, 0) {
        for (std::size_t i = 0; i < planes.size(); ++i) first[i + 1] = first[i] + perPlane(*planes[i]);
    }
    int total() const { return first.back(); }
    // The plane of piece `k` and the piece's number within it.
    std::pair<std::size_t, int> at(int k) const {
        const std::size_t i = std::size_t(std::upper_bound(first.begin(), first.end(), k) - first.begin()) - 1;
        return {i, k - first[i]};
    }
};

} // namespace

void boxBlurRows(float* const* rows, int count, int width, int r) {
    if (r <= 0 || width <= 0) return;
    for (int i = 0; i < count; i += kBoxRowsAtOnce)
        boxBlurRowGroup(rows + i, std::min(kBoxRowsAtOnce, count - i), width, r);
}

void boxBlurAlongRows(std::span<Plane* const> planes, int r) {
    if (r <= 0) return;
    const PlanePieces pieces(planes, [](const Plane& p) {
        return p.width() > 0 ? (p.height() + kBoxRowsAtOnce - 1) / kBoxRowsAtOnce : 0;
    });
    forEachItem(pieces.total(), [&](int k) {
        const auto [i, group] = pieces.at(k);
        Plane& p = *planes[i];
        const int y0 = group * kBoxRowsAtOnce, count = std::min(kBoxRowsAtOnce, p.height() - y0);
        float* rows[kBoxRowsAtOnce];
        for (int j = 0; j < count; ++j) rows[j] = p.row(p.rect.y0 + y0 + j);
        boxBlurRowGroup(rows, count, p.width(), r);
    });
}

void boxBlurAlongColumns(std::span<Plane* const> planes, int r) {
    if (r <= 0) return;
    const float norm = 1.0f / float(2 * r + 1);
    // Each piece sweeps down a block of columns with one running sum per column, so
    // memory is read row by row. A row is overwritten once its sum is out; the rows the
    // sums still take off again (the last r + 1, the first row repeated above) are kept
    // in a ring beside them.
    constexpr int kBlock = 64; // narrow enough that every thread gets blocks
    const PlanePieces pieces(
        planes, [](const Plane& p) { return p.height() > 0 ? (p.width() + kBlock - 1) / kBlock : 0; });
    forEachItem(pieces.total(), [&](int k) {
        const auto [i, block] = pieces.at(k);
        Plane& p = *planes[i];
        const int w = p.width(), h = p.height(), top = p.rect.y0;
        const int x0 = block * kBlock, x1 = std::min(w, x0 + kBlock), n = x1 - x0;
        const std::size_t ringRows = std::size_t(r) + 1;
        thread_local ScratchVector<double> columnSums;
        thread_local ScratchVector<float> ringValues;
        const auto room = columnSums.lease(std::size_t(n));
        const auto ringRoom = ringValues.lease(ringRows * std::size_t(n));
        double* sums = room.data();
        float* ring = ringRoom.data();
        std::fill_n(sums, n, 0.0);
        for (int k = -r; k <= r; ++k) {
            const float* row = p.row(top + std::clamp(k, 0, h - 1)) + x0;
            for (int x = 0; x < n; ++x) sums[x] += row[x];
        }
        for (int y = 0; y < h; ++y) {
            const int add = std::min(y + r + 1, h - 1), remove = std::max(y - r, 0);
            float* dst = p.row(top + y) + x0;
            float* kept = ring + std::size_t(y) % ringRows * std::size_t(n);
            std::copy_n(dst, n, kept);
            for (int x = 0; x < n; ++x) dst[x] = float(sums[x]) * norm;
            // Past the last row the sums are not read again (and the row added would be
            // one already overwritten).
            if (y + 1 == h) break;
            const float* added = p.row(top + add) + x0;
            const float* removed = ring + std::size_t(remove) % ringRows * std::size_t(n);
            for (int x = 0; x < n; ++x) sums[x] += added[x] - removed[x];
        }
    });
}

void boxBlurPlane(Plane& p, int r) {
    Plane* const one[] = {&p};
    boxBlurAlongRows(one, r);
    boxBlurAlongColumns(one, r);
}

} // namespace vesk::image
