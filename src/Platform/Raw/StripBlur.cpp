#include "Platform/Raw/StripBlur.h"

#include <algorithm>

#include <tbb/collaborative_call_once.h>

#include "Platform/Image/Passes.h"

namespace vesk::raw {

namespace {

// The rows kept of a blur along the rows, which the column sums read: only the rows
// the sums still add or remove, reused in turn.
class RowRing {
public:
    RowRing(int width, int rows) : width_(width), rows_(rows), values_(std::size_t(width) * std::size_t(rows)) {}
    float* row(int y) { return values_.data() + std::size_t(y % rows_) * std::size_t(width_); }

private:
    int width_, rows_;
    memory::FloatVector values_;
};

// Rows y0 ... y1 − 1 of every plane blurred along the rows into `out(plane, y)`, a group
// of rows at a time (the same row pass as image::boxBlurPlane).
template <typename Out>
void blurAlongRows(const std::vector<image::Plane*>& planes, int y0, int y1, int r, const Out& out) {
    constexpr int kRows = image::kBoxBlurRowGroup;
    const int groups = (y1 - y0 + kRows - 1) / kRows;
    if (groups <= 0) return;
    image::forEachItem(groups * int(planes.size()), [&](int item) {
        const std::size_t plane = std::size_t(item / groups);
        const image::Plane& in = *planes[plane];
        const int w = in.width();
        const int a = y0 + (item % groups) * kRows, rows = std::min(kRows, y1 - a);
        const float* src[kRows];
        float* dst[kRows];
        for (int j = 0; j < kRows; ++j) { // a short last group repeats its last row
            const int y = a + std::min(j, rows - 1);
            src[j] = in.row(y);
            dst[j] = out(plane, y);
        }
        image::boxBlurRowGroup(src, dst, w, r);
    });
}

} // namespace

struct StripBlur::State {
    // One blur's column pass of one plane: the rows blurred along, and a running sum per
    // column carried from one strip to the next.
    struct Columns {
        RowRing along;
        std::vector<double> sums;
    };

    std::vector<image::Plane*> planes;
    int radius, stripRows, width, height;
    std::function<void(int, int)> fill;
    // Per plane: the first blur's column pass, then the second's.
    std::vector<Columns> first, second;
    // Rows filled, rows through the first blur, rows through both.
    int filled = 0, once = 0, twice = 0;
    std::vector<tbb::collaborative_once_flag> made;
    std::atomic<int> strips{0};

    // Rows from..to − 1 of every plane down the columns, from `columns`' rows, in place.
    void blurDownColumns(std::vector<Columns>& columns, int from, int to) {
        const int w = width, h = height, r = radius;
        const float norm = 1.0f / float(2 * r + 1);
        constexpr int kBlock = 64; // narrow enough that every thread gets blocks
        const int blocks = (w + kBlock - 1) / kBlock;
        image::forEachItem(blocks * int(planes.size()), [&](int item) {
            const std::size_t p = std::size_t(item / blocks);
            const int x0 = (item % blocks) * kBlock, x1 = std::min(w, x0 + kBlock);
            RowRing& along = columns[p].along;
            double* sums = columns[p].sums.data();
            for (int y = from; y < to; ++y) {
                if (y == 0) {
                    std::fill(sums + x0, sums + x1, 0.0);
                    for (int k = -r; k <= r; ++k) {
                        const float* row = along.row(std::clamp(k, 0, h - 1));
                        for (int x = x0; x < x1; ++x) sums[x] += row[x];
                    }
                } else {
                    // The sums move one row down: the row below the reach comes in, the
                    // top one leaves.
                    const float* add = along.row(std::min(y + r, h - 1));
                    const float* remove = along.row(std::max(y - 1 - r, 0));
                    for (int x = x0; x < x1; ++x) sums[x] += add[x] - remove[x];
                }
                float* dst = planes[p]->row(y);
                for (int x = x0; x < x1; ++x) dst[x] = float(sums[x]) * norm;
            }
        });
    }

    // Through both blurs down to row `rows`: each stage as far as the next one reads.
    void makeRows(int rows) {
        const int h = height, r = radius;
        const int onceTo = std::min(h, rows + r), fillTo = std::min(h, onceTo + r);
        if (fillTo > filled) {
            fill(filled, fillTo);
            blurAlongRows(planes, filled, fillTo, r, [&](std::size_t p, int y) { return first[p].along.row(y); });
            filled = fillTo;
        }
        if (onceTo > once) {
            blurDownColumns(first, once, onceTo);
            blurAlongRows(planes, once, onceTo, r, [&](std::size_t p, int y) { return second[p].along.row(y); });
            once = onceTo;
        }
        if (rows > twice) {
            blurDownColumns(second, twice, rows);
            twice = rows;
        }
    }
};

StripBlur::StripBlur(std::vector<image::Plane*> planes, int radius, int stripRows, std::function<void(int, int)> fill)
    : s_(std::make_unique<State>()) {
    State& s = *s_;
    s.planes = std::move(planes);
    s.radius = std::max(0, radius);
    s.stripRows = std::max(1, stripRows);
    s.width = s.planes.empty() ? 0 : s.planes.front()->width();
    s.height = s.planes.empty() ? 0 : s.planes.front()->height();
    s.fill = std::move(fill);
    if (s.width <= 0 || s.height <= 0) s.height = 0;
    // A column pass reads rows up to its reach behind the row it makes and up to its reach
    // ahead, and a strip's stages run up to two reaches ahead of its last row.
    const int ringRows = std::min(s.height, s.stripRows + 4 * s.radius + 4);
    for (std::size_t p = 0; p < s.planes.size() && s.height > 0 && s.radius > 0; ++p)
        for (auto* columns : {&s.first, &s.second})
            columns->push_back({RowRing(s.width, ringRows), std::vector<double>(std::size_t(s.width))});
    s.made = std::vector<tbb::collaborative_once_flag>(std::size_t((s.height + s.stripRows - 1) / s.stripRows));
}

StripBlur::~StripBlur() = default;

void StripBlur::ensure(int rows) {
    State& s = *s_;
    rows = std::min(rows, s.height);
    if (rows <= 0) return;
    const int need = (rows + s.stripRows - 1) / s.stripRows;
    // Strips in order: the making of one goes on from where the one before left off.
    for (int k = s.strips.load(std::memory_order_acquire); k < need; ++k)
        tbb::collaborative_call_once(s.made[std::size_t(k)], [&] {
            // The threads waiting for this strip take the rows of its passes.
            const image::SharedWaitScope shared;
            const int to = std::min(s.height, (k + 1) * s.stripRows);
            if (s.radius > 0)
                s.makeRows(to);
            else if (to > s.filled) {
                s.fill(s.filled, to);
                s.filled = to;
            }
            s.strips.store(k + 1, std::memory_order_release);
        });
}

} // namespace vesk::raw
