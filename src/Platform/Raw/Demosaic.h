#pragma once
// Demosaicking of a 2×2 Bayer mosaic that is already black-subtracted, scaled to
// 0...1 and white balanced (SensorData.h).
//
// - Full size: Hamilton–Adams green with colour-difference red and blue.
//   Green at a red or blue site is interpolated along the row or the column, whichever
//   changes less: the mean of the two greens plus a quarter of the site colour's
//   second difference, the gradient being |G₋₁ − G₊₁| + |2C − C₋₂ − C₊₂| (the mean of
//   both directions when they tie). Red and blue then follow green: at a green site
//   from the mean difference (colour − green) of the two neighbours of that colour, at
//   a red or blue site from the mean difference of the four diagonal neighbours.
//   Exact on flat fields, on linear ramps (at least three samples away from the
//   border) and on grey edges along rows or columns.
//   Borders mirror the mosaic about the edge sample, which keeps the colour pattern.
// - Half size: 2×2 superpixels (red, mean of the two greens, blue): cheap, no
//   interpolation, (width / 2) × (height / 2) pixels; a last odd row or column is
//   dropped.
// Both run in parallel (oneTBB) and give the same result for any thread count.

#include <array>
#include <atomic>
#include <functional>
#include <vector>

#include "Platform/Image/FreshMemory.h"
#include "Platform/Image/PixelBuffer.h"

namespace vesk::raw {

struct BayerImage {
    int width = 0;
    int height = 0;
    std::vector<float> values; // one sample per site, row-major, top row first
    // Colour (0 red, 1 green, 2 blue) of the site at (x, y): pattern[(y & 1) * 2 + (x & 1)].
    std::array<int, 4> pattern{0, 1, 1, 2};

    int colorAt(int x, int y) const { return pattern[(y & 1) * 2 + (x & 1)]; }
    float at(int x, int y) const { return values[std::size_t(y) * width + x]; }
};

// A mosaic read one row at a time, so that sensor data can be demosaicked without a
// full-size copy in between. `read(y, out)` writes the `width` samples of row y
// (0 ≤ y < height); it is called from several threads at once.
struct BayerRows {
    int width = 0;
    int height = 0;
    std::array<int, 4> pattern{0, 1, 1, 2};
    std::function<void(int y, float* out)> read;

    // The whole mosaic in memory.
    BayerImage toImage() const;
};

// Rows of a BayerImage (which must outlive the result).
BayerRows bayerRowsOf(const BayerImage& mosaic);

// True when the pattern has one red, one blue and two greens.
bool isBayerPattern(const std::array<int, 4>& pattern);

image::PixelBuffer demosaicFullSize(const BayerImage& mosaic);
image::PixelBuffer demosaicFullSize(const BayerRows& mosaic);
image::PixelBuffer demosaicHalfSize(const BayerImage& mosaic);
image::PixelBuffer demosaicHalfSize(const BayerRows& mosaic);

// Receives finished full-size rows: red, green and blue of row y, `width` values each.
// Called from several threads at once, each row exactly once, in no particular order.
using RgbRowSink = std::function<void(int y, const float* r, const float* g, const float* b)>;

// The working memory of a full-size demosaic of rows `width` wide, for each thread of
// the arena it is made in: one block, its pages already touched (in parallel). Made
// ahead, while something else runs, it takes the cost of first touching fresh memory
// out of the demosaic. `abandoned` (may be null): once it reads true, the pages left are
// not touched; a scratch made that way is only for throwing away.
class DemosaicScratch {
public:
    DemosaicScratch() = default;
    explicit DemosaicScratch(int width, const std::atomic<bool>* abandoned = nullptr);

private:
    // This thread's part, when the scratch was made for rows `width` wide and the thread
    // is not already using it (else an empty claim).
    image::ThreadParts::Claim claim(int width) const;
    image::ThreadParts parts_;
    int width_ = 0;
    friend void demosaicFullSizeRows(const BayerRows&, int, int, const RgbRowSink&, const DemosaicScratch*);
};

// The same demosaicking, handing each row to `sink` instead of storing it. `scratch`
// (may be null) lends its memory where it was made for the mosaic's width.
void demosaicFullSize(const BayerRows& mosaic, const RgbRowSink& sink, const DemosaicScratch* scratch = nullptr);
void demosaicHalfSize(const BayerRows& mosaic, const RgbRowSink& sink);
// Full-size rows y0 ... y1 − 1 only (clipped to the mosaic), the same pixels as the
// whole demosaic gives them: each band reads the mosaic rows within reach beyond it.
void demosaicFullSizeRows(const BayerRows& mosaic, int y0, int y1, const RgbRowSink& sink,
                          const DemosaicScratch* scratch = nullptr);

} // namespace vesk::raw
