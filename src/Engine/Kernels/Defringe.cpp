#include "Engine/Kernels/Defringe.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Engine/Kernels/CheckedInt.h"
#include "Engine/Kernels/CoverageMath.h"
#include "Platform/Image/Simd.h"

#if VESK_SIMD_AVX2
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk {

using namespace maskmath;

namespace {

double s01(double t) {
    t = clamp01(t);
    return t * t * (3 - 2 * t);
}

double hueChannel(double p, double q, double t) {
    t -= std::floor(t);
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

void defringeColor(double R, double G, double B, double purple, double green, double out[3]) {
    out[0] = R, out[1] = G, out[2] = B;
    double M = std::max({R, G, B}), m = std::min({R, G, B}), delta = M - m;
    if (!(delta > 0)) return;
    double L = (M + m) / 2;
    double S = L > 0.5 ? delta / (2 - M - m) : delta / (M + m);
    if (!(S > 0)) return;
    double H;
    if (R == M)
        H = (G - B) / delta + (G < B ? 6 : 0);
    else if (G == M)
        H = (B - R) / delta + 2;
    else
        H = (R - G) / delta + 4;
    H *= 60;
    H = std::fmod(H, 360.0);
    if (H < 0) H += 360;
    double a = std::max(purple * purpleFringeWeight(H), green * greenFringeWeight(H));
    if (!(a > 0)) return;
    double S2 = S * (1 - std::min(a, 1.0));
    if (!(S2 > 0)) {
        out[0] = out[1] = out[2] = L;
        return;
    }
    double q = L < 0.5 ? L * (1 + S2) : L + S2 - L * S2;
    double p = 2 * L - q;
    double h = H / 360;
    out[0] = hueChannel(p, q, h + 1.0 / 3);
    out[1] = hueChannel(p, q, h);
    out[2] = hueChannel(p, q, h - 1.0 / 3);
}

} // namespace

double purpleFringeWeight(double H) { return std::min(1 - s01((H - 300) / 30), s01((H - 240) / 30)); }
double greenFringeWeight(double H) { return std::min(1 - s01((H - 150) / 30), s01((H - 60) / 30)); }

std::vector<float> defringeCubeData(double purple, double green, int size) {
    const int n = std::clamp(size, 2, kMaxCubeSize);
    const double d = n - 1;
    std::vector<float> data;
    data.reserve(std::size_t(n) * n * n * 4);
    double c[3];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                defringeColor(k / d, j / d, i / d, purple, green, c);
                data.insert(data.end(), {float(c[0]), float(c[1]), float(c[2]), 1.0f});
            }
    return data;
}

DefringeKey defringeKey(double purple, double green) {
    return {checkedToInt<int>(clamp01(purple) * 100, Rounding::nearest, 0, 100, 0),
            checkedToInt<int>(clamp01(green) * 100, Rounding::nearest, 0, 100, 0)};
}

DefringeCubeCache& DefringeCubeCache::shared() {
    static DefringeCubeCache cache(8);
    return cache;
}

SharedCube DefringeCubeCache::cube(const DefringeKey& key) {
    return cache_.cube(key, [&] { return defringeCubeData(key.purple / 100.0, key.green / 100.0, kDefringeCubeSize); });
}

image::IRect edgeRegionOfInterest(const image::IRect& region, const PixelRect& extent) {
    image::IRect pixels = pixelRegion(extent);
    image::IRect inside = region.intersected(pixels);
    return inside.isEmpty() ? image::IRect{} : inside.outset(1, 1).intersected(pixels);
}

namespace {

// Per-thread scratch rows, grown on demand and kept: the kernels run once per tile and
// would otherwise allocate every time.
float* scratchFloats(std::vector<float>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// Values of a single-channel row `row` (its first value at column `first`) over the
// columns x0 ... x1 − 1 with the columns lo ... hi − 1 extended (a column outside reads
// the nearest inside one), into `dst`.
void extendedRow(const float* row, int first, int lo, int hi, int x0, int x1, float* dst) {
    int x = x0;
    for (; x < x1 && x < lo; ++x)
        *dst++ = row[lo - first];
    const int mid = std::min(x1, hi);
    if (mid > x) {
        std::copy(row + (x - first), row + (mid - first), dst);
        dst += mid - x;
        x = mid;
    }
    for (; x < x1; ++x)
        *dst++ = row[hi - 1 - first];
}

// Pixels of `src` row y over the columns x0 ... x1 − 1, the edges of `pixels` extended
// (a column outside reads the nearest inside one), RGBA into `dst`. `src` must hold the
// columns x0 ... x1 − 1 clamped into `pixels`.
void extendedRgbaRow(const image::TileView& src, const image::IRect& pixels, int y, int x0, int x1, float* dst) {
    const int lo = pixels.x0, hi = pixels.x1 - 1;
    int x = x0;
    float* d = dst;
    for (; x < x1 && x < lo; ++x, d += 4)
        std::copy(src.at(lo, y), src.at(lo, y) + 4, d);
    const int mid = std::min(x1, hi + 1);
    if (mid > x) {
        std::copy(src.at(x, y), src.at(x, y) + std::ptrdiff_t(mid - x) * 4, d);
        d += std::ptrdiff_t(mid - x) * 4;
        x = mid;
    }
    for (; x < x1; ++x, d += 4)
        std::copy(src.at(hi, y), src.at(hi, y) + 4, d);
}

} // namespace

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
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int k = 0; k < n; ++k) {
            const __m256 wk = _mm256_set1_ps(weights[k]);
            const float* r = rows[k] + i;
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(wk, _mm256_loadu_ps(r)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 8)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 16)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(wk, _mm256_loadu_ps(r + 24)));
        }
        _mm256_storeu_ps(out + i, s0);
        _mm256_storeu_ps(out + i + 8, s1);
        _mm256_storeu_ps(out + i + 16, s2);
        _mm256_storeu_ps(out + i + 24, s3);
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

// The row loops below vectorise; built for AVX2 too where the processor has it (the
// same float operations either way, so the same bits).
#define VESK_ROW_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define VESK_ROW_LOOPS
#endif

namespace {

// A source row (RGBA, columns x0 − 1 ... x1, pw = x1 − x0 + 2 of them) split into its three
// colour planes, then each plane's horizontal sums H over x0 ... x1 − 1 (see EdgeRows).
VESK_ROW_LOOPS
void splitRow(const float* px, std::size_t pw, float* planes) {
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
        for (std::size_t i = 0; i < w; ++i)
            h[i] = (plane[i] + 2 * plane[i + 1]) + plane[i + 2];
    }
}

// One row of edge strengths from the split rows below, at and above it (see EdgeRows),
// `vs` holding 3 × pw floats for the vertical sums and `largest` w doubles.
VESK_ROW_LOOPS
void edgeRow(const float* below, const float* here, const float* above, std::size_t pw, float* vs, double* largest,
             float* row) {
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
        for (std::size_t i = 0; i < pw; ++i)
            v[i] = (r0[i] + 2 * r1[i]) + r2[i];
        vsOf[c] = v;
        hbOf[c] = below + 3 * pw + std::size_t(c) * std::size_t(w);
        haOf[c] = above + 3 * pw + std::size_t(c) * std::size_t(w);
    }
#if VESK_SIMD_AVX2
    const int done = image::detail::hasAvx2() ? edgeRowAvx2(vsOf, hbOf, haOf, w, row) : 0;
#else
    const int done = 0;
#endif
    for (int i = done; i < w; ++i)
        largest[i] = 0;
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
    for (; i + 2 <= w; i += 2) {
        const __m128d r = _mm_sqrt_pd(_mm_loadu_pd(largest + i));
        double both[2];
        _mm_storeu_pd(both, r);
        row[i] = largest[i] > 0 ? float(both[0] / 4 * kDefringeEdgeIntensity) : 0.0f;
        row[i + 1] = largest[i + 1] > 0 ? float(both[1] / 4 * kDefringeEdgeIntensity) : 0.0f;
    }
#endif
    for (; i < w; ++i)
        row[i] = largest[i] > 0 ? float(std::sqrt(largest[i]) / 4 * kDefringeEdgeIntensity) : 0.0f;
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
class EdgeRows {
  public:
    // `source(yy)` gives a view holding row yy over the columns x0 − 1 ... x1 clamped into
    // `pixels`, valid until the next call.
    using Source = std::function<image::TileView(int yy)>;

    EdgeRows(const image::IRect& pixels, int x0, int x1)
        : pixels_(pixels), x0_(x0), x1_(x1), pw_(std::size_t(x1 - x0) + 2), perRow_(3 * pw_ + 3 * (pw_ - 2)) {
        thread_local std::vector<float> scratch;
        thread_local std::vector<double> wideScratch;
        buf_ = scratchFloats(scratch, 3 * perRow_ + 4 * pw_ + 3 * pw_);
        if (wideScratch.size() < pw_) wideScratch.resize(pw_);
        largest_ = wideScratch.data();
    }

    // Row y (within the rows of `pixels`) into `out`.
    void row(int y, const Source& source, float* out) {
        const float* planesOf[3]; // rows y − 1, y, y + 1, the edges extended
        for (int j = 0; j < 3; ++j)
            planesOf[j] = split(std::clamp(y + j - 1, pixels_.y0, pixels_.y1 - 1), source);
        edgeRow(planesOf[0], planesOf[1], planesOf[2], pw_, buf_ + 3 * perRow_ + 4 * pw_, largest_, out);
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
            extendedRgbaRow(src, pixels_, yy, x0_ - 1, x1_ + 1, rgba);
            px = rgba;
        }
        splitRow(px, pw_, planes);
        return planes;
    }

    image::IRect pixels_;
    int x0_, x1_;
    std::size_t pw_, perRow_; // columns x0 − 1 ... x1; floats per ring row (planes, then H)
    float* buf_;
    double* largest_;
    int ringRow_[3] = {INT_MIN, INT_MIN, INT_MIN}; // rows held (none yet)
    int nextSlot_ = 0;
};

} // namespace

void renderFringeEdges(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                       std::ptrdiff_t rowStride) {
    const image::IRect pixels = pixelRegion(extent);
    const image::IRect inside = region.intersected(pixels);
    zeroOutside(inside, region, out, rowStride, 1);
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
            while (h + 1 <= d.reach && (h + 1) * (h + 1) + dy * dy <= r2)
                ++h;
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
VESK_ROW_LOOPS
void rowRuns(const image::PlaneView& src, const image::IRect& pixels, int yy, int x0, int x1, const DiscRuns& disc,
             float* padA, float* padB, float* runs) {
    const int maxWidth = disc.widths.back();
    const std::size_t w = std::size_t(x1 - x0);
    const std::size_t pw = w + 2 * std::size_t(maxWidth);
    const int lo = std::max(x0 - maxWidth, pixels.x0);
    extendedRow(&src.base[std::ptrdiff_t(yy - src.rect.y0) * src.stride + (lo - src.rect.x0)], lo, pixels.x0, pixels.x1,
                x0 - maxWidth, x1 + maxWidth, padA);
    for (std::size_t i = 0; i < pw; ++i)
        padA[i] = padA[i] > 0 ? padA[i] : 0.0f;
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
VESK_ROW_LOOPS
void dilatedRow(const float* const* taps, int n, std::size_t w, float* row) {
    std::copy(taps[0], taps[0] + w, row);
    for (int t = 1; t < n; ++t) {
        const float* tp = taps[t];
        for (std::size_t i = 0; i < w; ++i)
            row[i] = larger(row[i], tp[i]);
    }
}

} // namespace

void renderFringeDilation(const image::PlaneView& src, const PixelRect& extent, const image::IRect& region, float* out,
                          std::ptrdiff_t rowStride) {
    const image::IRect pixels = pixelRegion(extent);
    const image::IRect inside = region.intersected(pixels);
    zeroOutside(inside, region, out, rowStride, 1);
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
    thread_local std::vector<float> scratch;
    float* buf = scratchFloats(scratch, std::size_t(rowsHi - rowsLo) * nw * w + 2 * pw);
    float* runs = buf + 2 * pw;
    auto runRow = [&](int yy, std::size_t wi) { return runs + (std::size_t(yy - rowsLo) * nw + wi) * w; };
    for (int yy = rowsLo; yy < rowsHi; ++yy)
        rowRuns(src, pixels, yy, inside.x0, inside.x1, disc, buf, buf + pw, runRow(yy, 0));
    const float* taps[2 * 16 + 1];
    for (int y = inside.y0; y < inside.y1; ++y) {
        for (int dy = -reach; dy <= reach; ++dy)
            taps[dy + reach] =
                runRow(std::clamp(y + dy, pixels.y0, pixels.y1 - 1), disc.widthOf[std::size_t(dy + reach)]);
        dilatedRow(taps, 2 * reach + 1, w, out + std::ptrdiff_t(y - region.y0) * rowStride + (inside.x0 - region.x0));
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

// The feather's sampled Gaussian (standard deviation kDefringeMaskFeather, reach
// 3 sigma rounded up), normalised in double and stored as floats.
struct FeatherKernel {
    float weights[2 * kDefringeFeatherReach + 1];
    FeatherKernel() {
        const double sigma = kDefringeMaskFeather;
        double total = 0;
        for (int k = -kDefringeFeatherReach; k <= kDefringeFeatherReach; ++k)
            total += weights[k + kDefringeFeatherReach] = float(std::exp(-double(k) * k / (2 * sigma * sigma)));
        for (float& wgt : weights)
            wgt = float(wgt / total);
    }
};

} // namespace

namespace {

// out[i] = the sum over k of weights[k] × rows[k][i], tap by tap from 0 with the taps in
// order (the image layer's order for its small Gaussian).
VESK_ROW_LOOPS
void weightedSums(const float* const* rows, const float* weights, int n, std::size_t count, float* out) {
#if VESK_SIMD_AVX2
    const std::size_t done = image::detail::hasAvx2() ? weightedSumsAvx2(rows, weights, n, count, out) : 0;
#else
    const std::size_t done = 0;
#endif
    std::fill(out + done, out + count, 0.0f);
    for (int k = 0; k < n; ++k) {
        const float wk = weights[k];
        const float* sk = rows[k];
        for (std::size_t i = done; i < count; ++i)
            out[i] += wk * sk[i];
    }
}

} // namespace

void renderFringeMask(const image::TileView& src, const PixelRect& extent, const image::IRect& region, float* out,
                      std::ptrdiff_t rowStride) {
    const image::IRect inside = region.intersected(pixelRegion(extent));
    zeroOutside(inside, region, out, rowStride, 1);
    streamFringeMask(
        extent, region, [&](int) { return src; },
        [&](int y, const float* values) {
            std::copy(values, values + inside.width(),
                      out + std::ptrdiff_t(y - region.y0) * rowStride + (inside.x0 - region.x0));
        });
}

void streamFringeMask(const PixelRect& extent, const image::IRect& region, const std::function<image::TileView(int)>& sourceRow,
                      const std::function<void(int, const float*)>& maskRow) {
    static_assert(kDefringeFeatherReach == int(3 * kDefringeMaskFeather + 0.999999), "the feather reaches 3 sigma");
    static const FeatherKernel feather;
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
    thread_local std::vector<float> ringBuf;
    const DiscRuns& disc = dilationDisc();
    const int reach = disc.reach, runTaps = 2 * reach + 1, maxWidth = disc.widths.back();
    const std::size_t dw = std::size_t(dilated.width()), nw = disc.widths.size();
    const std::size_t runPad = dw + 2 * std::size_t(maxWidth);
    const std::size_t w = std::size_t(inside.width()), pw = w + 2 * r;
    const int runsLo = edgeArea.y0, runsHi = edgeArea.y1;
    const std::size_t ew = std::size_t(edgeArea.width());
    float* ring =
        scratchFloats(ringBuf, std::size_t(runTaps) * nw * dw + 2 * runPad + pw + std::size_t(taps) * w + ew + w);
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
            rowRuns(edgeView, pixels, runsDone, dilated.x0, dilated.x1, disc, padA, padB, runsOf(runsDone));
        }
        const float* runRows[2 * 16 + 1];
        for (int dy = -reach; dy <= reach; ++dy)
            runRows[dy + reach] =
                runsOf(std::clamp(yy + dy, pixels.y0, pixels.y1 - 1)) + disc.widthOf[std::size_t(dy + reach)] * dw;
        // The dilated row straight into its place in the padded row, then the edges
        // extended (the columns of `dilated` are those of the padded row within the extent).
        const std::size_t lead = std::size_t(dilated.x0 - (inside.x0 - r));
        dilatedRow(runRows, runTaps, dw, padded + lead);
        std::fill(padded, padded + lead, padded[lead]);
        std::fill(padded + lead + dw, padded + pw, padded[lead + dw - 1]);
        const float* rows[taps];
        for (int k = 0; k < taps; ++k)
            rows[k] = padded + k;
        weightedSums(rows, feather.weights, taps, w, acrossOf(yy));
        for (; next < inside.y1 && std::min(next + r, pixels.y1 - 1) <= yy; ++next) {
            for (int k = 0; k < taps; ++k)
                rows[k] = acrossOf(std::clamp(next - r + k, pixels.y0, pixels.y1 - 1));
            weightedSums(rows, feather.weights, taps, w, maskRowBuf);
            maskRow(next, maskRowBuf);
        }
    }
}

std::optional<Defringe> Defringe::make(double purple, double green, const PixelRect& extent, DefringeCubeCache& cache) {
    double p = clamp01(purple), g = clamp01(green);
    if (p == 0 && g == 0) return std::nullopt;
    Defringe d;
    d.pixels_ = pixelRegion(extent);
    if (d.pixels_.isEmpty()) return std::nullopt;
    d.key_ = defringeKey(p, g);
    d.cube_ = cache.cube(d.key_);
    return d;
}

namespace {

// Four lanes of a cube entry (red, green, blue, alpha), or the three colour channels of
// one pixel; each lane does the scalar arithmetic of its channel, so the results are the
// same bits as one channel at a time.
typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t Ints __attribute__((vector_size(16)));
typedef std::uint32_t Words __attribute__((vector_size(16)));

inline Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The image layer's fast sRGB encode on three lanes at once, for lanes within 0 ... 16
// (the caller checks): the table below 2^-9 is never read there, the linear toe is.
// Lanes on the toe index entry 0, so that nothing outside the table is read (−0 has the
// sign bit set, and its bit pattern would point far past the end).
inline Lanes encodeLanes(Lanes v) {
    using namespace image::detail;
    // Unsigned, so that the negative patterns wrap instead of overflowing.
    Words bits;
    std::memcpy(&bits, &v, sizeof bits);
    const Words rel = bits - kEncodeLowBits;
    const Words idx = (rel >> kEncodeShift) & Words(v >= 0.0031308f);
    const Lanes w =
        __builtin_convertvector(rel & ((1 << kEncodeShift) - 1), Lanes) * (1.0f / float(1u << kEncodeShift));
    const float* t = srgbEncodeTable;
    const Lanes lo = {t[idx[0]], t[idx[1]], t[idx[2]], 0.0f};
    const Lanes hi = {t[idx[0] + 1], t[idx[1] + 1], t[idx[2] + 1], 0.0f};
    const Lanes table = lo + (hi - lo) * w;
    return v < 0.0031308f ? 12.92f * v : table;
}

// The fast decode on three lanes within 0 ... 2 (the caller checks).
inline Lanes decodeLanes(Lanes e) {
    using namespace image::detail;
    const Lanes f = e * float(kDecodeSteps);
    const Ints i = __builtin_convertvector(f, Ints);
    const Lanes w = f - __builtin_convertvector(i, Lanes);
    const float* t = srgbDecodeTable;
    const Lanes lo = {t[i[0]], t[i[1]], t[i[2]], 0.0f};
    const Lanes hi = {t[i[0] + 1], t[i[1] + 1], t[i[2] + 1], 0.0f};
    return lo + (hi - lo) * w;
}

inline bool allOf3(const Ints& m) { return (m[0] & m[1] & m[2]) != 0; }

} // namespace

// The cube lookup of an encoded colour (lanes 0 ... 2), trilinear; the result encoded.
inline Lanes Defringe::lookupEncoded(const Lanes& e) const {
    constexpr int n = kDefringeCubeSize;
    // Each encoded channel is clamped into 0...1 before it becomes an index (NaN fails
    // both tests and reads 0).
    const Lanes clamped = e > 0.0f ? (e < 1.0f ? e : Lanes{} + 1.0f) : Lanes{};
    const Lanes p = clamped * float(n - 1);
    Ints i = __builtin_convertvector(p, Ints);
    i = i < n - 2 ? i : Ints{} + (n - 2);
    const Lanes f = p - __builtin_convertvector(i, Lanes);
    constexpr std::size_t sg = std::size_t(n) * 4, sb = sg * n;
    const float* c = cube_->data() + std::size_t((i[2] * n + i[1]) * n + i[0]) * 4;
    const float* q = c + sb;
    const Lanes p0 = loadLanes(c), p1 = loadLanes(c + 4), p2 = loadLanes(c + sg), p3 = loadLanes(c + sg + 4);
    const Lanes q0 = loadLanes(q), q1 = loadLanes(q + 4), q2 = loadLanes(q + sg), q3 = loadLanes(q + sg + 4);
    const float f0 = f[0], f1 = f[1], f2 = f[2];
    const Lanes c00 = p0 + (p1 - p0) * f0;
    const Lanes c10 = p2 + (p3 - p2) * f0;
    const Lanes c01 = q0 + (q1 - q0) * f0;
    const Lanes c11 = q2 + (q3 - q2) * f0;
    const Lanes c0 = c00 + (c10 - c00) * f1;
    const Lanes c1 = c01 + (c11 - c01) * f1;
    return c0 + (c1 - c0) * f2;
}

inline Lanes Defringe::mapLanes(const Lanes& rgb) const {
    // Lanes the tables cover take the vector path; anything else (negative, very bright,
    // NaN) goes through the scalar curve one channel at a time.
    const Ints encodable = (rgb >= 0.0f) & (rgb < image::detail::kEncodeMax);
    Lanes e;
    if (allOf3(encodable)) {
        e = encodeLanes(rgb);
    } else {
        e = Lanes{srgbEncodeFast(rgb[0]), srgbEncodeFast(rgb[1]), srgbEncodeFast(rgb[2]), 0.0f};
    }
    const Lanes m = lookupEncoded(e);
    const Ints decodable = (m >= 0.0f) & (m < image::detail::kDecodeMax);
    if (allOf3(decodable)) return decodeLanes(m);
    return Lanes{srgbDecodeFast(m[0]), srgbDecodeFast(m[1]), srgbDecodeFast(m[2]), 0.0f};
}

void Defringe::mapColor(const float* in, float* out) const {
    // Single precision, once per pixel near an edge.
    const Lanes mapped = mapLanes(Lanes{in[0], in[1], in[2], 0.0f});
    for (int c = 0; c < 3; ++c)
        out[c] = mapped[c];
}

#if VESK_SIMD_AVX2
namespace {

// Eight pixels at a time where the processor has AVX2: every lane takes the steps of the
// single-pixel path (the same table entries and float operations, no fused multiply-adds),
// so the results are the same bits.

// Eight interleaved RGBA pixels as four channel vectors, in pixel order.
VESK_AVX2 inline void loadPixels8(const float* p, __m256 (&ch)[4]) {
    const image::detail::Block8 v = image::detail::loadBlockInOrder(p);
    ch[0] = v.r, ch[1] = v.g, ch[2] = v.b, ch[3] = v.a;
}

// One corner of eight cube cells (the entries at `at[k] + add`) as channel vectors: whole
// entries loaded two pixels to a register and transposed, fewer loads than gathers.
VESK_AVX2 inline __m256 loadTwo(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
}

VESK_AVX2 inline void loadCorner8(const float* cube, const std::int32_t* at, int add, __m256 (&ch)[3]) {
    const float* c = cube + add;
    const __m256 x0 = loadTwo(c + at[0], c + at[4]), x1 = loadTwo(c + at[1], c + at[5]);
    const __m256 x2 = loadTwo(c + at[2], c + at[6]), x3 = loadTwo(c + at[3], c + at[7]);
    const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpackhi_ps(x0, x1);
    const __m256 t2 = _mm256_unpacklo_ps(x2, x3), t3 = _mm256_unpackhi_ps(x2, x3);
    ch[0] = _mm256_shuffle_ps(t0, t2, 0x44);
    ch[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
    ch[2] = _mm256_shuffle_ps(t1, t3, 0x44);
}

// The blend of B blocks of eight pixels, side by side so that the processor can overlap
// one block's chain of lookups (encode, cube, decode) with the others'. False, with
// nothing written, when some value is off the fast curves; the caller then goes pixel
// by pixel.
template <int B>
VESK_AVX2 inline __attribute__((always_inline)) bool defringeBlocks(const float* cube, const float* p,
                                                                    const float* maskRow, float* o) {
    using namespace image::detail;
    constexpr int n = kDefringeCubeSize;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 knee = _mm256_set1_ps(0.0031308f);
    __m256 m[B], untouched[B], v[B][4], e[B][3], ok[B];
    for (int k = 0; k < B; ++k) {
        const __m256 mv = _mm256_loadu_ps(maskRow + 8 * k);
        // clamp01 with NaN to 0, as the single-pixel path.
        m[k] = _mm256_and_ps(_mm256_blendv_ps(one, mv, _mm256_cmp_ps(mv, one, _CMP_LT_OQ)),
                             _mm256_cmp_ps(mv, zero, _CMP_GT_OQ));
        untouched[k] = _mm256_cmp_ps(m[k], zero, _CMP_EQ_OQ);
        ok[k] = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    }
    // Away from edges (flat areas) the whole run keeps its pixels.
    bool flat = true;
    for (int k = 0; k < B; ++k)
        flat = flat && _mm256_movemask_ps(untouched[k]) == 0xff;
    if (flat) {
        std::copy(p, p + 32 * B, o);
        return true;
    }
    for (int k = 0; k < B; ++k)
        loadPixels8(p + 32 * k, v[k]);
    for (int k = 0; k < B; ++k)
        for (int c = 0; c < 3; ++c) {
            const __m256 x = v[k][c];
            const __m256 onTable = _mm256_and_ps(_mm256_cmp_ps(x, knee, _CMP_GE_OQ),
                                                 _mm256_cmp_ps(x, _mm256_set1_ps(kEncodeMax), _CMP_LT_OQ));
            const __m256 linear = _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(x, knee, _CMP_LT_OQ));
            ok[k] = _mm256_and_ps(ok[k], _mm256_or_ps(_mm256_or_ps(onTable, linear), untouched[k]));
            const __m256i rel = _mm256_sub_epi32(_mm256_castps_si256(x), _mm256_set1_epi32(int(kEncodeLowBits)));
            const __m256i idx = _mm256_and_si256(_mm256_srli_epi32(rel, kEncodeShift), _mm256_castps_si256(onTable));
            const __m256 w =
                _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(rel, _mm256_set1_epi32((1 << kEncodeShift) - 1))),
                              _mm256_set1_ps(1.0f / float(1u << kEncodeShift)));
            __m256 a, b;
            image::detail::gatherPairs(srgbEncodeTable, idx, a, b);
            e[k][c] = _mm256_blendv_ps(_mm256_mul_ps(_mm256_set1_ps(12.92f), x), image::detail::lerp(a, b, w), onTable);
        }
    // Cube cells: index and weight per channel, as the single-pixel lookup.
    __m256i base[B];
    __m256 f[B][3];
    for (int k = 0; k < B; ++k) {
        __m256i cell[3];
        for (int c = 0; c < 3; ++c) {
            const __m256 x = e[k][c];
            const __m256 clamped = _mm256_and_ps(_mm256_blendv_ps(one, x, _mm256_cmp_ps(x, one, _CMP_LT_OQ)),
                                                 _mm256_cmp_ps(x, zero, _CMP_GT_OQ));
            const __m256 q = _mm256_mul_ps(clamped, _mm256_set1_ps(float(n - 1)));
            cell[c] = _mm256_min_epi32(_mm256_cvttps_epi32(q), _mm256_set1_epi32(n - 2));
            f[k][c] = _mm256_sub_ps(q, _mm256_cvtepi32_ps(cell[c]));
        }
        base[k] = _mm256_slli_epi32(
            _mm256_add_epi32(
                _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cell[2], _mm256_set1_epi32(n)), cell[1]),
                                   _mm256_set1_epi32(n)),
                cell[0]),
            2);
    }
    constexpr int sg = n * 4, sb = sg * n;
    __m256 enc[B][3];
    for (int k = 0; k < B; ++k) {
        alignas(32) std::int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), base[k]);
        __m256 p0[3], p1[3], p2[3], p3[3], q0[3], q1[3], q2[3], q3[3];
        // Neighbouring pixels of smooth areas mostly fall into one cube cell: its eight
        // corners are then read once and spread over the lanes (the same values, so the
        // same results), instead of being gathered pixel by pixel.
        const __m256i first = _mm256_permutevar8x32_epi32(base[k], _mm256_setzero_si256());
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(base[k], first))) == 0xff) {
            const float* c = cube + at[0];
            for (int ch = 0; ch < 3; ++ch) {
                p0[ch] = _mm256_broadcast_ss(c + ch);
                p1[ch] = _mm256_broadcast_ss(c + 4 + ch);
                p2[ch] = _mm256_broadcast_ss(c + sg + ch);
                p3[ch] = _mm256_broadcast_ss(c + sg + 4 + ch);
                q0[ch] = _mm256_broadcast_ss(c + sb + ch);
                q1[ch] = _mm256_broadcast_ss(c + sb + 4 + ch);
                q2[ch] = _mm256_broadcast_ss(c + sb + sg + ch);
                q3[ch] = _mm256_broadcast_ss(c + sb + sg + 4 + ch);
            }
        } else {
            loadCorner8(cube, at, 0, p0);
            loadCorner8(cube, at, 4, p1);
            loadCorner8(cube, at, sg, p2);
            loadCorner8(cube, at, sg + 4, p3);
            loadCorner8(cube, at, sb, q0);
            loadCorner8(cube, at, sb + 4, q1);
            loadCorner8(cube, at, sb + sg, q2);
            loadCorner8(cube, at, sb + sg + 4, q3);
        }
        for (int c = 0; c < 3; ++c) {
            const __m256 c00 = image::detail::lerp(p0[c], p1[c], f[k][0]), c10 = image::detail::lerp(p2[c], p3[c], f[k][0]);
            const __m256 c01 = image::detail::lerp(q0[c], q1[c], f[k][0]), c11 = image::detail::lerp(q2[c], q3[c], f[k][0]);
            const __m256 c0 = image::detail::lerp(c00, c10, f[k][1]), c1 = image::detail::lerp(c01, c11, f[k][1]);
            enc[k][c] = image::detail::lerp(c0, c1, f[k][2]);
        }
    }
    __m256 mapped[B][3];
    for (int k = 0; k < B; ++k)
        for (int c = 0; c < 3; ++c) {
            const __m256 x = enc[k][c];
            const __m256 in = _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ),
                                            _mm256_cmp_ps(x, _mm256_set1_ps(kDecodeMax), _CMP_LT_OQ));
            ok[k] = _mm256_and_ps(ok[k], _mm256_or_ps(in, untouched[k]));
            const __m256 scaled = _mm256_mul_ps(_mm256_and_ps(x, in), _mm256_set1_ps(float(kDecodeSteps)));
            const __m256i idx = _mm256_cvttps_epi32(scaled);
            const __m256 w = _mm256_sub_ps(scaled, _mm256_cvtepi32_ps(idx));
            __m256 a, b;
            image::detail::gatherPairs(srgbDecodeTable, idx, a, b);
            mapped[k][c] = image::detail::lerp(a, b, w);
        }
    for (int k = 0; k < B; ++k)
        if (_mm256_movemask_ps(ok[k]) != 0xff) return false;
    for (int k = 0; k < B; ++k) {
        const __m256 keep = _mm256_sub_ps(one, m[k]);
        __m256 r[4];
        for (int c = 0; c < 3; ++c) {
            const __m256 blended = _mm256_add_ps(_mm256_mul_ps(mapped[k][c], m[k]), _mm256_mul_ps(v[k][c], keep));
            r[c] = _mm256_blendv_ps(blended, v[k][c], untouched[k]);
        }
        r[3] = v[k][3];
        // Back to interleaved pixels: a 4 × 8 transpose.
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        float* d = o + 32 * k;
        _mm256_storeu_ps(d, _mm256_permute2f128_ps(u0, u1, 0x20));
        _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
        _mm256_storeu_ps(d + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
        _mm256_storeu_ps(d + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
    }
    return true;
}

// Pixels 0 ... w − 1 of a row (`p` its pixels, `maskRow` its mask values, `o` the output)
// in runs of three blocks of eight side by side (the chains of lookups are long, and
// three of them overlap best), then two, then one, as long as they stay on the fast
// curves; returns how many it wrote (a multiple of eight), stopping before the first
// block that does not. Inlined here, the blocks' constants stay in registers along the row.
VESK_AVX2 int defringeRun(const float* cube, const float* p, const float* maskRow, float* o, int w) {
    int i = 0;
    for (; i + 24 <= w; i += 24)
        if (!defringeBlocks<3>(cube, p + std::ptrdiff_t(i) * 4, maskRow + i, o + std::ptrdiff_t(i) * 4)) break;
    for (; i + 16 <= w; i += 16)
        if (!defringeBlocks<2>(cube, p + std::ptrdiff_t(i) * 4, maskRow + i, o + std::ptrdiff_t(i) * 4)) break;
    for (; i + 8 <= w; i += 8)
        if (!defringeBlocks<1>(cube, p + std::ptrdiff_t(i) * 4, maskRow + i, o + std::ptrdiff_t(i) * 4)) break;
    return i;
}

} // namespace
#endif

void Defringe::render(const image::TileView& src, const image::PlaneView& mask, const image::IRect& region, float* out,
                      std::ptrdiff_t rowStride) const {
    const image::IRect inside = region.intersected(pixels_);
#if VESK_SIMD_AVX2
    const bool wide = image::detail::hasAvx2();
#else
    const bool wide = false;
#endif
    zeroOutside(pixels_, region, out, rowStride, 4);
    for (int y = inside.y0; y < inside.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        const float* p = src.at(inside.x0, y);
        const float* mrow = &mask.base[std::ptrdiff_t(y - mask.rect.y0) * mask.stride + (inside.x0 - mask.rect.x0)];
        float* o = row + std::ptrdiff_t(inside.x0 - region.x0) * 4;
        const int w = inside.width();
        int i = 0;
        while (i < w) {
#if VESK_SIMD_AVX2
            if (wide) {
                const int done = defringeRun(cube_->data(), p, mrow + i, o, w - i);
                i += done, p += std::ptrdiff_t(done) * 4, o += std::ptrdiff_t(done) * 4;
                if (i == w) break;
            }
#endif
            const int end = wide ? std::min(w, i + 8) : w;
            for (; i < end; ++i, p += 4, o += 4) {
                const float mv = mrow[i];
                const float m = mv > 0.0f ? (mv < 1.0f ? mv : 1.0f) : 0.0f;
                const Lanes px = loadLanes(p);
                // Away from edges the mask is 0 and the pixel stays exactly as it was.
                if (m == 0.0f) {
                    std::memcpy(o, &px, sizeof px);
                    continue;
                }
                Lanes blended = mapLanes(px) * m + px * (1.0f - m);
                blended[3] = px[3];
                std::memcpy(o, &blended, sizeof blended);
            }
        }
    }
}

} // namespace vesk
