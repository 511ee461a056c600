#include "Engine/Lens/FringeMask.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "Engine/Kernels/CheckedInt.h"
#include "Engine/Kernels/CoverageMath.h"
#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Simd.h"

#if VESK_SIMD_AVX2
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

using namespace maskmath;

image::IRect edgeRegionOfInterest(const image::IRect& region, const PixelRect& extent) {
    image::IRect pixels = pixelRegion(extent);
    image::IRect inside = region.intersected(pixels);
    return inside.isEmpty() ? image::IRect{} : inside.outset(1, 1).intersected(pixels);
}

#if VESK_SIMD_AVX2
namespace {

// The edge strengths of one row from the vertical sums V of the three channels (columns
// x0 − 1 ... x1) and the horizontal sums of the rows below and above: the steps of the
// portable loop in renderFringeEdges, four pixels at a time with all three channels in
// registers. Returns how many pixels it wrote (whole groups of four).
VESK_AVX2 int edgeRowAvx2(const float* const (&vs)[3], const float* const (&below)[3], const float* const (&above)[3],
                          int w, float* row) {
    int i = 0;
    for (; i + 4 <= w; i += 4) {
        __m256d largest = _mm256_setzero_pd();
        for (int c = 0; c < 3; ++c) {
            const __m256d gx = _mm256_cvtps_pd(_mm_sub_ps(_mm_loadu_ps(vs[c] + i + 2), _mm_loadu_ps(vs[c] + i)));
            const __m256d gy = _mm256_cvtps_pd(_mm_sub_ps(_mm_loadu_ps(above[c] + i), _mm_loadu_ps(below[c] + i)));
            const __m256d g2 = _mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy));
            largest = _mm256_blendv_pd(largest, g2, _mm256_cmp_pd(g2, largest, _CMP_GT_OQ));
        }
        // The largest is +0 or above (never NaN): the root of +0 is +0, what the portable
        // loop writes there. × 0.25 is exactly ÷ 4.
        const __m256d r = _mm256_mul_pd(_mm256_mul_pd(_mm256_sqrt_pd(largest), _mm256_set1_pd(0.25)),
                                        _mm256_set1_pd(kDefringeEdgeIntensity));
        _mm_storeu_ps(row + i, _mm256_cvtpd_ps(r));
    }
    return i;
}

// out[i] = (…((0 + w[0] × rows[0][i]) + w[1] × rows[1][i]) + …) + w[n − 1] × rows[n − 1][i], for
// i in 0 ... count − 1: the sums of the portable tap-by-tap loops, in their order, eight
// pixels at a time with the sum kept in a register. Returns how many it wrote.
VESK_AVX2 std::size_t weightedSumsAvx2(const float* const* rows, const float* weights, int n, std::size_t count,
                                       float* out) {
    std::size_t i = 0;
    // Four runs of eight side by side: each sum is a chain of dependent additions, and
    // independent chains keep the adders busy.
    for (; i + 32 <= count; i += 32) {
        __m256 s[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int k = 0; k < n; ++k) {
            const __m256 wk = _mm256_set1_ps(weights[k]);
            for (int j = 0; j < 4; ++j)
                s[j] = _mm256_add_ps(s[j], _mm256_mul_ps(wk, _mm256_loadu_ps(rows[k] + i + 8 * j)));
        }
        for (int j = 0; j < 4; ++j) _mm256_storeu_ps(out + i + 8 * j, s[j]);
    }
    for (; i + 8 <= count; i += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (int k = 0; k < n; ++k)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_set1_ps(weights[k]), _mm256_loadu_ps(rows[k] + i)));
        _mm256_storeu_ps(out + i, sum);
    }
    return i;
}

} // namespace

#endif

namespace {

// A source row (RGBA, columns x0 − 1 ... x1, pw = x1 − x0 + 2 of them) split into its three
// colour planes, then each plane's horizontal sums H over x0 ... x1 − 1 (see EdgeRows).
// A plain loop that vectorises, run through runLoop.
[[gnu::always_inline]] inline void splitRow(const float* px, std::size_t pw, float* planes) {
    const std::size_t w = pw - 2;
    float* r = planes;
    float* g = planes + pw;
    float* b = planes + 2 * pw;
    for (std::size_t i = 0; i < pw; ++i) {
        r[i] = px[4 * i];
        g[i] = px[4 * i + 1];
        b[i] = px[4 * i + 2];
    }
    for (int c = 0; c < 3; ++c) {
        const float* plane = planes + std::size_t(c) * pw;
        float* h = planes + 3 * pw + std::size_t(c) * w;
        for (std::size_t i = 0; i < w; ++i) h[i] = (plane[i] + 2 * plane[i + 1]) + plane[i + 2];
    }
}

// One row of edge strengths from the split rows below, at and above it (see EdgeRows),
// `vs` holding 3 × pw floats for the vertical sums and `largest` w doubles.
// A plain loop that vectorises, run through runLoop.
[[gnu::always_inline]] inline void edgeRow(const float* below, const float* here, const float* above, std::size_t pw,
                                           float* vs, double* largest, float* row) {
    const int w = int(pw) - 2;
    // V per channel, then the squares in double (exact for float sums), the largest of
    // the three channels (NaN never wins: the running value only moves up on a true
    // comparison), then one root per pixel.
    const float* vsOf[3];
    const float* hbOf[3];
    const float* haOf[3];
    for (int c = 0; c < 3; ++c) {
        const float *r0 = below + std::size_t(c) * pw, *r1 = here + std::size_t(c) * pw,
                    *r2 = above + std::size_t(c) * pw;
        float* v = vs + std::size_t(c) * pw;
        for (std::size_t i = 0; i < pw; ++i) v[i] = (r0[i] + 2 * r1[i]) + r2[i];
        vsOf[c] = v;
        hbOf[c] = below + 3 * pw + std::size_t(c) * std::size_t(w);
        haOf[c] = above + 3 * pw + std::size_t(c) * std::size_t(w);
    }
#if VESK_SIMD_AVX2
    const int done = image::detail::hasAvx2() ? edgeRowAvx2(vsOf, hbOf, haOf, w, row) : 0;
#else
    const int done = 0;
#endif
    for (int i = done; i < w; ++i) largest[i] = 0;
    for (int c = 0; c < 3; ++c) {
        for (int i = done; i < w; ++i) {
            // The differences in single precision, as the 3 × 3 sums are stored.
            const double gx = double(vsOf[c][i + 2] - vsOf[c][i]);
            const double gy = double(haOf[c][i] - hbOf[c][i]);
            const double g2 = gx * gx + gy * gy;
            largest[i] = g2 > largest[i] ? g2 : largest[i];
        }
    }
    int i = done;
#if defined(__SSE2__)
    // Two roots at a time (the values are 0 or positive, so no error cases).
    if (image::detail::vectorsOn())
        for (; i + 2 <= w; i += 2) {
            const __m128d r = _mm_sqrt_pd(_mm_loadu_pd(largest + i));
            double both[2];
            _mm_storeu_pd(both, r);
            row[i] = largest[i] > 0 ? float(both[0] / 4 * kDefringeEdgeIntensity) : 0.0f;
            row[i + 1] = largest[i + 1] > 0 ? float(both[1] / 4 * kDefringeEdgeIntensity) : 0.0f;
        }
#endif
    for (; i < w; ++i) row[i] = largest[i] > 0 ? float(std::sqrt(largest[i]) / 4 * kDefringeEdgeIntensity) : 0.0f;
}

// Edge strength rows over the columns x0 ... x1 − 1 (within `pixels`), one at a time.
//
// The Sobel sums split into a vertical smoothing per column and a horizontal one per
// row, each kept in the very order of the 3 × 3 formula: with
//   V(x) = (p(x, y−1) + 2 p(x, y)) + p(x, y+1),   H_y(x) = (p(x−1, y) + 2 p(x, y)) + p(x+1, y),
// gx = V(x+1) − V(x−1) and gy = H_{y+1}(x) − H_{y−1}(x), the same floats as summing the
// neighbours pixel by pixel. Each source row is split into its three colour planes (the
// edge pixels extended) and its H computed once, kept in a ring of three rows; everything
// else runs along plain arrays. Per-thread scratch: one at a time per thread.
ScratchVector<float>& floatScratch() {
    thread_local ScratchVector<float> scratch;
    return scratch;
}
ScratchVector<double>& wideScratch() {
    thread_local ScratchVector<double> scratch;
    return scratch;
}

class EdgeRows {
public:
    // `source(yy)` gives a view holding row yy over the columns x0 − 1 ... x1 clamped into
    // `pixels`, valid until the next call.
    using Source = std::function<image::TileView(int yy)>;

    EdgeRows(const image::IRect& pixels, int x0, int x1)
        : pixels_(pixels), x0_(x0), x1_(x1), pw_(std::size_t(x1 - x0) + 2), perRow_(3 * pw_ + 3 * (pw_ - 2)),
          room_(floatScratch().lease(3 * perRow_ + 4 * pw_ + 3 * pw_)), wideRoom_(wideScratch().lease(pw_)),
          buf_(room_.data()), largest_(wideRoom_.data()) {}

    // Row y (within the rows of `pixels`) into `out`.
    void row(int y, const Source& source, float* out) {
        const float* planesOf[3]; // rows y − 1, y, y + 1, the edges extended
        for (int j = 0; j < 3; ++j) planesOf[j] = split(std::clamp(y + j - 1, pixels_.y0, pixels_.y1 - 1), source);
        image::detail::runLoop<edgeRow>(planesOf[0], planesOf[1], planesOf[2], pw_, buf_ + 3 * perRow_ + 4 * pw_,
                                        largest_, out);
    }

private:
    const float* split(int yy, const Source& source) {
        for (int k = 0; k < 3; ++k)
            if (ringRow_[k] == yy) return buf_ + std::size_t(k) * perRow_;
        const int slot = nextSlot_;
        nextSlot_ = (nextSlot_ + 1) % 3;
        ringRow_[slot] = yy;
        float* planes = buf_ + std::size_t(slot) * perRow_;
        const image::TileView src = source(yy);
        const float* px;
        if (x0_ > pixels_.x0 && x1_ < pixels_.x1) {
            px = src.at(x0_ - 1, yy);
        } else {
            float* rgba = buf_ + 3 * perRow_; // one extended source row, interleaved
            image::copyRowEdgeExtended(src, yy, pixels_.x0, pixels_.x1, x0_ - 1, x1_ + 1, rgba);
            px = rgba;
        }
        image::detail::runLoop<splitRow>(px, pw_, planes);
        return planes;
    }

    image::IRect pixels_;
    int x0_, x1_;
    std::size_t pw_, perRow_; // columns x0 − 1 ... x1; floats per ring row (planes, then H)
    ScratchVector<float>::Lease room_;
    ScratchVector<double>::Lease wideRoom_;
    float* buf_;
    double* largest_;
    int ringRow_[3] = {INT_MIN, INT_MIN, INT_MIN}; // rows held (none yet)
    int nextSlot_ = 0;
};

} // namespace

void renderFringeEdges(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                       std::ptrdiff_t rowStride) {
    const image::IRect pixels = pixelRegion(extent);
    const image::IRect inside = zeroOutside(pixels, region, out, rowStride, 1);
    if (inside.isEmpty()) return;
    EdgeRows edges(pixels, inside.x0, inside.x1);
    const EdgeRows::Source source = [&](int) { return src; };
    for (int y = inside.y0; y < inside.y1; ++y)
        edges.row(y, source, out + std::ptrdiff_t(y - region.y0) * rowStride + (inside.x0 - region.x0));
}

image::IRect dilationRegionOfInterest(const image::IRect& region, const PixelRect& extent) {
    image::IRect pixels = pixelRegion(extent);
    image::IRect inside = region.intersected(pixels);
    int reach = checkedToInt<int>(kDefringeEdgeDilate, Rounding::down, 0, 16, 0);
    return inside.isEmpty() ? image::IRect{} : inside.outset(reach, reach).intersected(pixels);
}

namespace {

// The disc of the dilation as centred row runs: offset row dy spans |dx| <= halfWidth.
struct DiscRuns {
    int reach = 0;
    std::vector<int> widths;          // distinct half widths, ascending
    std::vector<std::size_t> widthOf; // per dy + reach: index into widths
};

const DiscRuns& dilationDisc() {
    static const DiscRuns disc = [] {
        DiscRuns d;
        d.reach = checkedToInt<int>(kDefringeEdgeDilate, Rounding::down, 0, 16, 0);
        const double r2 = kDefringeEdgeDilate * kDefringeEdgeDilate;
        std::vector<int> perRow;
        for (int dy = -d.reach; dy <= d.reach; ++dy) {
            int h = 0;
            while (h + 1 <= d.reach && (h + 1) * (h + 1) + dy * dy <= r2) ++h;
            perRow.push_back(h);
        }
        d.widths = perRow;
        std::sort(d.widths.begin(), d.widths.end());
        d.widths.erase(std::unique(d.widths.begin(), d.widths.end()), d.widths.end());
        for (int h : perRow)
            d.widthOf.push_back(std::size_t(std::find(d.widths.begin(), d.widths.end(), h) - d.widths.begin()));
        return d;
    }();
    return disc;
}

// The larger of two values that are neither NaN nor negative zero.
inline float larger(float a, float b) { return a > b ? a : b; }

} // namespace

namespace {

// The run maxima of source row yy over the columns x0 ... x1 − 1 (see renderFringeDilation):
// row wi of `runs` (x1 − x0 values each) holds the runs of half width disc.widths[wi].
// `padA` and `padB` hold x1 − x0 + 2 × the largest half width values each.
// A plain loop that vectorises, run through runLoop.
[[gnu::always_inline]] inline void rowRuns(const image::PlaneView& src, const image::IRect& pixels, int yy, int x0,
                                           int x1, const DiscRuns& disc, float* padA, float* padB, float* runs) {
    const int maxWidth = disc.widths.back();
    const std::size_t w = std::size_t(x1 - x0);
    const std::size_t pw = w + 2 * std::size_t(maxWidth);
    const int lo = std::max(x0 - maxWidth, pixels.x0);
    image::extendedRow(&src.base[std::ptrdiff_t(yy - src.rect.y0) * src.stride + (lo - src.rect.x0)], lo, pixels.x0,
                       pixels.x1, x0 - maxWidth, x1 + maxWidth, padA);
    for (std::size_t i = 0; i < pw; ++i) padA[i] = padA[i] > 0 ? padA[i] : 0.0f;
    std::size_t wi = 0;
    if (disc.widths[0] == 0) {
        std::copy(padA + maxWidth, padA + maxWidth + w, runs);
        wi = 1;
    }
    // Run maxima of half width h at padded index i, valid for i in [h, pw − h): the
    // three runs of half width h − 1 centred at i − 1, i and i + 1 cover i − h ... i + h.
    float* cur = padA;
    float* next = padB;
    for (int h = 1; h < maxWidth; ++h) {
        for (std::size_t i = std::size_t(h); i + std::size_t(h) < pw; ++i)
            next[i] = larger(larger(cur[i - 1], cur[i]), cur[i + 1]);
        std::swap(cur, next);
        if (disc.widths[wi] == h) {
            std::copy(cur + maxWidth, cur + maxWidth + w, runs + wi * w);
            ++wi;
        }
    }
    // The widest runs, valid exactly over the w columns, straight into their row.
    if (maxWidth == 0) return;
    float* widest = runs + wi * w;
    for (std::size_t j = 0; j < w; ++j)
        widest[j] = larger(larger(cur[j + maxWidth - 1], cur[j + maxWidth]), cur[j + maxWidth + 1]);
}

// One dilated row: the largest of the runs `taps[0 ... n − 1]` (w values each), in
// that order.
// A plain loop that vectorises, run through runLoop.
[[gnu::always_inline]] inline void dilatedRow(const float* const* taps, int n, std::size_t w, float* row) {
    std::copy(taps[0], taps[0] + w, row);
    for (int t = 1; t < n; ++t) {
        const float* tp = taps[t];
        for (std::size_t i = 0; i < w; ++i) row[i] = larger(row[i], tp[i]);
    }
}

} // namespace

void renderFringeDilation(const image::PlaneView& src, const PixelRect& extent, const image::IRect& region, float* out,
                          std::ptrdiff_t rowStride) {
    const image::IRect pixels = pixelRegion(extent);
    const image::IRect inside = zeroOutside(pixels, region, out, rowStride, 1);
    if (inside.isEmpty()) return;
    // The maximum over the disc, with NaN never winning and 0 as the start, is the plain
    // maximum of the values first brought to max(v, 0) (NaN and −0 to +0): the order no
    // longer matters, so each source row's run maxima are found once, growing one pixel
    // per step (a run of half width h + 1 is the larger of the runs of half width h either
    // side), and every output pixel takes the largest of 2 × reach + 1 of them. With the
    // edges extended, a clamped run is the run over edge-padded values, and a clamped row
    // is the edge row.
    const DiscRuns& disc = dilationDisc();
    const int reach = disc.reach, maxWidth = disc.widths.back();
    const int rowsLo = std::max(inside.y0 - reach, pixels.y0), rowsHi = std::min(inside.y1 + reach, pixels.y1);
    const std::size_t w = std::size_t(inside.width()), nw = disc.widths.size();
    const std::size_t pw = w + 2 * std::size_t(maxWidth);
    thread_local ScratchVector<float> scratch;
    const auto room = scratch.lease(std::size_t(rowsHi - rowsLo) * nw * w + 2 * pw);
    float* buf = room.data();
    float* runs = buf + 2 * pw;
    auto runRow = [&](int yy, std::size_t wi) { return runs + (std::size_t(yy - rowsLo) * nw + wi) * w; };
    for (int yy = rowsLo; yy < rowsHi; ++yy)
        image::detail::runLoop<rowRuns>(src, pixels, yy, inside.x0, inside.x1, disc, buf, buf + pw, runRow(yy, 0));
    const float* taps[2 * 16 + 1];
    for (int y = inside.y0; y < inside.y1; ++y) {
        for (int dy = -reach; dy <= reach; ++dy)
            taps[dy + reach] =
                runRow(std::clamp(y + dy, pixels.y0, pixels.y1 - 1), disc.widthOf[std::size_t(dy + reach)]);
        image::detail::runLoop<dilatedRow>(taps, 2 * reach + 1, w,
                                           out + std::ptrdiff_t(y - region.y0) * rowStride + (inside.x0 - region.x0));
    }
}

image::IRect fringeMaskRegionOfInterest(const image::IRect& region, const PixelRect& extent) {
    const image::IRect pixels = pixelRegion(extent);
    const image::IRect inside = region.intersected(pixels);
    if (inside.isEmpty()) return {};
    const int reach = 1 + dilationDisc().reach + kDefringeFeatherReach;
    return inside.outset(reach, reach).intersected(pixels);
}

namespace {

// out[i] = the sum over k of weights[k] × rows[k][i], tap by tap from 0 with the taps in
// order (the image layer's order for its small Gaussian).
// A plain loop that vectorises, run through runLoop.
[[gnu::always_inline]] inline void weightedSums(const float* const* rows, const float* weights, int n,
                                                std::size_t count, float* out) {
#if VESK_SIMD_AVX2
    const std::size_t done = image::detail::hasAvx2() ? weightedSumsAvx2(rows, weights, n, count, out) : 0;
#else
    const std::size_t done = 0;
#endif
    std::fill(out + done, out + count, 0.0f);
    for (int k = 0; k < n; ++k) {
        const float wk = weights[k];
        const float* sk = rows[k];
        for (std::size_t i = done; i < count; ++i) out[i] += wk * sk[i];
    }
}

} // namespace

void renderFringeMask(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                      std::ptrdiff_t rowStride) {
    const image::IRect inside = zeroOutside(pixelRegion(extent), region, out, rowStride, 1);
    streamFringeMask(
        extent, region, [&](int) { return src; },
        [&](int y, const float* values) {
            std::copy(values, values + inside.width(),
                      out + std::ptrdiff_t(y - region.y0) * rowStride + (inside.x0 - region.x0));
        });
}

void streamFringeMask(const PixelRect& extent, const image::IRect& region,
                      const std::function<image::TileView(int)>& sourceRow,
                      const std::function<void(int, const float*)>& maskRow) {
    static_assert(kDefringeFeatherReach == int(3 * kDefringeMaskFeather + 0.999999), "the feather reaches 3 sigma");
    // The feather's sampled Gaussian, the image layer's small Gaussian of that sigma.
    static const std::vector<float> feather = image::gaussianWeights(kDefringeMaskFeather, kDefringeFeatherReach);
    const image::IRect pixels = pixelRegion(extent);
    const image::IRect inside = region.intersected(pixels);
    if (inside.isEmpty()) return;
    constexpr int r = kDefringeFeatherReach, taps = 2 * r + 1;
    // Edges over what the dilation reads, the dilation over what the feather reads. Then
    // row by row, each intermediate row kept only as long as it is read, in small rings
    // that stay in cache: an edge row (renderFringeEdges), its runs for the dilation
    // (renderFringeDilation, over the columns of `dilated`), the dilated row, its
    // horizontal feather pass, and once the rows it reaches are there, the vertical pass
    // of an output row. The feather is a horizontal then a vertical pass of the sampled
    // Gaussian with the edges extended, tap by tap (the order of the sums is that of the
    // image layer's small Gaussian, so the mask is the same).
    const image::IRect dilated = inside.outset(r, r).intersected(pixels);
    const image::IRect edgeArea = dilationRegionOfInterest(dilated, extent);
    EdgeRows edges(pixels, edgeArea.x0, edgeArea.x1);
    thread_local ScratchVector<float> ringScratch;
    const DiscRuns& disc = dilationDisc();
    const int reach = disc.reach, runTaps = 2 * reach + 1, maxWidth = disc.widths.back();
    const std::size_t dw = std::size_t(dilated.width()), nw = disc.widths.size();
    const std::size_t runPad = dw + 2 * std::size_t(maxWidth);
    const std::size_t w = std::size_t(inside.width()), pw = w + 2 * r;
    const int runsLo = edgeArea.y0, runsHi = edgeArea.y1;
    const std::size_t ew = std::size_t(edgeArea.width());
    const auto ringRoom =
        ringScratch.lease(std::size_t(runTaps) * nw * dw + 2 * runPad + pw + std::size_t(taps) * w + ew + w);
    float* ring = ringRoom.data();
    float* runs = ring;                                  // runTaps rows of nw runs each
    float* padA = runs + std::size_t(runTaps) * nw * dw; // the dilation's padded rows
    float* padB = padA + runPad;
    float* padded = padB + runPad;         // one dilated row, the edges extended
    float* across = padded + pw;           // taps rows of the horizontal pass
    float* edgeRowBuf = across + taps * w; // one edge row
    float* maskRowBuf = edgeRowBuf + ew;   // one output row
    auto runsOf = [&](int yy) { return runs + std::size_t((yy - runsLo) % runTaps) * nw * dw; };
    auto acrossOf = [&](int yy) { return across + std::size_t((yy - dilated.y0) % taps) * w; };
    int runsDone = runsLo, next = inside.y0;
    for (int yy = dilated.y0; yy < dilated.y1; ++yy) {
        for (; runsDone <= std::min(yy + reach, runsHi - 1); ++runsDone) {
            edges.row(runsDone, sourceRow, edgeRowBuf);
            const image::PlaneView edgeView{edgeRowBuf, image::IRect{edgeArea.x0, runsDone, edgeArea.x1, runsDone + 1},
                                            std::ptrdiff_t(ew)};
            image::detail::runLoop<rowRuns>(edgeView, pixels, runsDone, dilated.x0, dilated.x1, disc, padA, padB,
                                            runsOf(runsDone));
        }
        const float* runRows[2 * 16 + 1];
        for (int dy = -reach; dy <= reach; ++dy)
            runRows[dy + reach] =
                runsOf(std::clamp(yy + dy, pixels.y0, pixels.y1 - 1)) + disc.widthOf[std::size_t(dy + reach)] * dw;
        // The dilated row straight into its place in the padded row, then the edges
        // extended (the columns of `dilated` are those of the padded row within the extent).
        const std::size_t lead = std::size_t(dilated.x0 - (inside.x0 - r));
        image::detail::runLoop<dilatedRow>(runRows, runTaps, dw, padded + lead);
        std::fill(padded, padded + lead, padded[lead]);
        std::fill(padded + lead + dw, padded + pw, padded[lead + dw - 1]);
        const float* rows[taps];
        for (int k = 0; k < taps; ++k) rows[k] = padded + k;
        image::detail::runLoop<weightedSums>(rows, feather.data(), taps, w, acrossOf(yy));
        for (; next < inside.y1 && std::min(next + r, pixels.y1 - 1) <= yy; ++next) {
            for (int k = 0; k < taps; ++k) rows[k] = acrossOf(std::clamp(next - r + k, pixels.y0, pixels.y1 - 1));
            image::detail::runLoop<weightedSums>(rows, feather.data(), taps, w, maskRowBuf);
            maskRow(next, maskRowBuf);
        }
    }
}

} // namespace vesk
