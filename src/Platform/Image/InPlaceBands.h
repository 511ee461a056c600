#pragma once
// A pass that finishes a picture's rows in place, band by band, where finishing a band
// also reads the rows within `reach` beyond it as they were before the pass: the rows of
// the bands beside it, which those overwrite. The scheduler picks the bands and which
// rows a neighbour still needs; the filter copies those rows aside, once, before any
// band runs, and reads a row beyond its band from its copy. So a filter that works in
// place keeps no band bookkeeping of its own, and its pixels do not depend on the bands.

#include <algorithm>
#include <cstddef>

#include "Platform/Image/Passes.h"

namespace vesk::image {

class InPlaceBands {
public:
    // Over rows 0 ... rows − 1; `reach` (0 or more) must stay below half a band.
    InPlaceBands(int rows, int reach)
        : rows_(std::max(0, rows)), reach_(std::max(0, reach)),
          boundaries_(reach_ > 0 && rows_ > 0 ? (rows_ - 1) / kBandRows : 0) {}

    // The rows of one band (the last may be shorter): what a band's own working memory
    // is made for.
    static constexpr int bandRows() { return kBandRows; }
    int reach() const { return reach_; }
    // How many rows are copied aside: every row within `reach` of a band boundary.
    std::size_t keptRows() const { return std::size_t(boundaries_) * 2 * std::size_t(reach_); }

    // copy(y, slot) for every row a neighbouring band reads beyond itself, each with a
    // slot of its own below keptRows(); rows in parallel.
    template <typename F> void keep(const F& copy) const {
        forEachItem(int(keptRows()), [&](int i) {
            const int y = (i / (2 * reach_) + 1) * kBandRows - reach_ + i % (2 * reach_);
            if (y < rows_) copy(y, std::size_t(i));
        });
    }
    // The slot of row y's copy, for a band that reads row y beyond itself.
    std::size_t slotOf(int y) const {
        const int band = (y + reach_) / kBandRows;
        return std::size_t(band - 1) * 2 * std::size_t(reach_) + std::size_t(y - band * kBandRows + reach_);
    }

    // band(y0, y1) for every band, one band per task, in parallel: it finishes rows
    // y0 ... y1 − 1 in place, reading the rows beyond them within `reach` from their
    // copies.
    template <typename F> void run(const F& band) const { forEachBand(0, rows_, kBandRows, band); }

private:
    static constexpr int kBandRows = 64;
    int rows_, reach_, boundaries_;
};

} // namespace vesk::image
