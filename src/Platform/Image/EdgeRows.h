#pragma once
// Where a pass over whole rows reads beyond a picture's edges: the edge repeats, as it
// does for the image graph's kernels behind Image::clampedToExtent(). The one home of that
// rule for the row passes of the decoders, so that their kernels have no edge case.

#include <algorithm>
#include <cstddef>

#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Plane.h"

namespace vesk::image {

// Row y of a picture `height` rows tall (or column y of one that wide), as a kernel that
// reads beyond the edges sees it: the nearest one inside.
inline int edgeRow(int y, int height) { return std::clamp(y, 0, height - 1); }

// The window of rows y − reach ... y + reach a kernel reads around row y, the edge rows
// repeated beyond the picture: out[k] = rowAt(edgeRow(y + k − reach, height)).
template <class RowAt, class Row> void edgeRows(int y, int reach, int height, const RowAt& rowAt, Row* out) {
    for (int k = 0; k <= 2 * reach; ++k) out[k] = rowAt(edgeRow(y + k - reach, height));
}

// Runs a kernel over columns 0 ... width − 1 of `Count` single-channel rows, when it
// reads `reach` columns on either side of each column it writes: `span(in, origin, x0,
// x1)` writes columns x0 ... x1 − 1, reading column x of row k at in[k][x − origin], for
// x from x0 − reach to x1 + reach − 1. The inner columns run on `rows` as they are
// (origin 0); the first and last `reach` columns on copies extended by their edge column
// (extendedRow), so the kernel itself never meets an edge.
template <int Count, class Span>
void overExtendedColumns(const float* const (&rows)[Count], int width, int reach, const Span& span) {
    if (width <= 0) return;
    const int inner0 = std::min(reach, width), inner1 = std::max(inner0, width - reach);
    if (inner1 > inner0) span(rows, 0, inner0, inner1);
    auto edge = [&](int x0, int x1) {
        if (x0 >= x1) return;
        const int lo = x0 - reach, n = x1 - x0 + 2 * reach;
        thread_local ScratchVector<float> copies;
        const auto room = copies.lease(std::size_t(Count) * std::size_t(n));
        const float* extended[Count];
        for (int k = 0; k < Count; ++k) {
            float* copy = room.data() + std::size_t(k) * std::size_t(n);
            extendedRow(rows[k], 0, 0, width, lo, lo + n, copy);
            extended[k] = copy;
        }
        span(extended, lo, x0, x1);
    };
    edge(0, inner0);
    edge(inner1, width);
}

} // namespace vesk::image
