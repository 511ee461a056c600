#include "Platform/Image/BoxFilter.h"

#include <numeric>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::image::detail {

namespace {

// ---- the fixed-point domain ----
// Values are rounded to multiples of 2^-23 (clamped to +-4096) and held as
// integer-valued doubles. Sums of them are exact, so a running sum gives the same
// result wherever it starts: a pixel never depends on the tile it is computed in. Each
// pass rounds its means back into the domain; only the last converts to float.
constexpr double kFix = 8388608.0;            // 2^23
constexpr double kFixLimit = 4096.0;          // 2^12: sums of up to 2^18 values stay below 2^53
constexpr double kMagic = 6755399441055744.0; // 1.5 * 2^52: (x + kMagic) - kMagic rounds x

inline double roundFixed(double x) { return (x + kMagic) - kMagic; }

// Branch-free (each select is one max/min instruction, which maps NaN to the second
// operand) so that loops over a row vectorise; NaN counts as 0.
inline double toFixed(float v) {
    const double x = double(v);
    const double pos = x > 0.0 ? x : 0.0, neg = x < 0.0 ? x : 0.0;
    const double c = (pos < kFixLimit ? pos : kFixLimit) + (neg > -kFixLimit ? neg : -kFixLimit);
    return roundFixed(c * kFix);
}

// ---- row loops, kept as separate functions: the vectoriser handles them best alone ----

void toFixedRow(const float* src, double* dst, std::size_t n) {
    std::size_t q = 0;
#if defined(__SSE2__)
    // toFixed two values at a time: max(x, 0) and min(x, 0) are its selects exactly (NaN
    // takes the second operand), the clamps likewise. Written as scalars, the compiler
    // leaves this loop unvectorised.
    const __m128d zero = _mm_setzero_pd(), hi = _mm_set1_pd(kFixLimit), lo = _mm_set1_pd(-kFixLimit);
    const __m128d fix = _mm_set1_pd(kFix), magic = _mm_set1_pd(kMagic);
    for (; q + 4 <= n; q += 4) {
        const __m128 v = _mm_loadu_ps(src + q);
        for (int half = 0; half < 2; ++half) {
            const __m128d x = _mm_cvtps_pd(half ? _mm_movehl_ps(v, v) : v);
            const __m128d c = _mm_add_pd(_mm_min_pd(_mm_max_pd(x, zero), hi), _mm_max_pd(_mm_min_pd(x, zero), lo));
            _mm_storeu_pd(dst + q + 2 * half, _mm_sub_pd(_mm_add_pd(_mm_mul_pd(c, fix), magic), magic));
        }
    }
#endif
    for (; q < n; ++q) dst[q] = toFixed(src[q]);
}
void toFloatRow(const double* src, float* dst, std::size_t n) {
    for (std::size_t q = 0; q < n; ++q) dst[q] = float(src[q] * (1.0 / kFix));
}
void addRow(double* sum, const double* add, std::size_t n) {
    for (std::size_t q = 0; q < n; ++q) sum[q] += add[q];
}
void meanRow(const double* sum, double inv, double* dst, std::size_t n) {
    for (std::size_t q = 0; q < n; ++q) dst[q] = roundFixed(sum[q] * inv);
}
void meanRowToFloat(const double* sum, double inv, float* dst, std::size_t n) {
    for (std::size_t q = 0; q < n; ++q) dst[q] = float(roundFixed(sum[q] * inv) * (1.0 / kFix));
}
// Slides the running sum by one row (adds `add`, drops `sub`) and writes the means, in
// one sweep over the sums.
void slideMeanRow(double* sum, const double* add, const double* sub, double inv, double* dst, std::size_t n) {
    for (std::size_t q = 0; q < n; ++q) {
        const double v = sum[q] + (add[q] - sub[q]);
        sum[q] = v;
        dst[q] = roundFixed(v * inv);
    }
}
void slideMeanRowToFloat(double* sum, const double* add, const double* sub, double inv, float* dst, std::size_t n) {
    for (std::size_t q = 0; q < n; ++q) {
        const double v = sum[q] + (add[q] - sub[q]);
        sum[q] = v;
        dst[q] = float(roundFixed(v * inv) * (1.0 / kFix));
    }
}

// One box pass along a row: src holds n + 2r pixels (columns x - r ...), dst receives
// n means, all in the fixed domain.
void boxRow(const double* src, double* dst, int n, int r) {
    const double inv = 1.0 / double(2 * r + 1);
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int k = 0; k <= 2 * r; ++k) {
        s0 += src[4 * k], s1 += src[4 * k + 1], s2 += src[4 * k + 2], s3 += src[4 * k + 3];
    }
    for (int i = 0;; ++i) {
        double* d = dst + 4 * i;
        d[0] = roundFixed(s0 * inv), d[1] = roundFixed(s1 * inv), d[2] = roundFixed(s2 * inv),
        d[3] = roundFixed(s3 * inv);
        if (i + 1 == n) break;
        const double* a = src + 4 * (i + 2 * r + 1);
        const double* b = src + 4 * i;
        s0 += a[0] - b[0], s1 += a[1] - b[1], s2 += a[2] - b[2], s3 += a[3] - b[3];
    }
}

template <typename T>
T* scratch(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// A row range [y0, y1) outside which the input's rows repeat its first and last rows.
struct RowRange {
    int y0, y1;
    int clamp(int y) const { return y < y0 ? y0 : (y >= y1 ? y1 - 1 : y); }
};

class BoxPassNode final : public Node {
public:
    BoxPassNode(const NodePtr& input, bool horizontal, std::vector<int> radii,
                std::optional<RowRange> repeatedRows = std::nullopt)
        : Node(horizontal ? "boxPassH" : "boxPassV", NodeRole::General, {input},
               grown(input->extent(), horizontal, std::accumulate(radii.begin(), radii.end(), 0)),
               digestOf(input, horizontal, radii)),
          horizontal_(horizontal), radii_(std::move(radii)), reach_(std::accumulate(radii_.begin(), radii_.end(), 0)),
          rows_(repeatedRows) {}

    Tiling preferredTiling() const override { return horizontal_ ? Tiling::rows : Tiling::columns; }

    IRect inputRegion(std::size_t, const IRect& out) const override {
        if (horizontal_) return out.outset(reach_, 0);
        if (!rows_) return out.outset(0, reach_);
        return {out.x0, rows_->clamp(out.y0 - reach_), out.x1, rows_->clamp(out.y1 - 1 + reach_) + 1};
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        if (horizontal_)
            renderRows(region, in[0], out);
        else
            renderColumns(region, in[0], out);
    }

private:
    static Rect grown(const Rect& e, bool horizontal, int reach) {
        return horizontal ? e.insetBy(-reach, 0) : e.insetBy(0, -reach);
    }
    static Digest digestOf(const NodePtr& input, bool horizontal, const std::vector<int>& radii) {
        Hasher h = nodeHasher(horizontal ? "boxPassH" : "boxPassV", std::span(&input, 1));
        for (int r : radii) h.add(r);
        return h.finish();
    }

    void renderRows(const IRect& region, const TileView& in, const TileSpan& out) const {
        thread_local std::vector<double> bufA, bufB;
        const int w = region.width();
        const std::size_t span = std::size_t(w + 2 * reach_) * 4;
        double* a = scratch(bufA, span);
        double* b = scratch(bufB, span);
        for (int y = region.y0; y < region.y1; ++y) {
            toFixedRow(in.at(region.x0 - reach_, y), a, span);
            double* src = a;
            double* dst = b;
            int remaining = reach_;
            for (int r : radii_) {
                remaining -= r;
                boxRow(src, dst, w + 2 * remaining, r);
                std::swap(src, dst);
            }
            toFloatRow(src, out.at(region.x0, y), std::size_t(w) * 4);
        }
    }

    // The vertical cascade streams down the strip: each input row is read once, and each
    // pass keeps a ring of the rows its window still needs, so the working set stays in
    // cache however tall the strip is.
    void renderColumns(const IRect& region, const TileView& in, const TileSpan& out) const {
        const std::size_t rowFloats = std::size_t(region.width()) * 4;
        const std::size_t passes = radii_.size();
        struct Pass {
            int r = 0;
            double* sum = nullptr;
            double* ring = nullptr; // this pass's input rows, fixed
            std::size_t ringSize = 0;
        };
        thread_local std::vector<double> store;
        std::vector<Pass> ps(passes);
        std::size_t total = 0;
        for (std::size_t k = 0; k < passes; ++k) total += rowFloats * (1 + std::size_t(2 * radii_[k] + 2));
        double* mem = scratch(store, total);
        for (std::size_t k = 0; k < passes; ++k) {
            ps[k].r = radii_[k];
            ps[k].sum = mem;
            std::fill(mem, mem + rowFloats, 0.0);
            mem += rowFloats;
            ps[k].ringSize = std::size_t(2 * radii_[k] + 2);
            ps[k].ring = mem;
            mem += rowFloats * ps[k].ringSize;
        }
        auto sourceRow = [&](int y) { return rows_ ? rows_->clamp(y) : y; };
        auto ringRow = [&](std::size_t k, int j) { return ps[k].ring + std::size_t(j) % ps[k].ringSize * rowFloats; };
        const int firstRow = region.y0 - reach_;
        const int inputRows = region.height() + 2 * reach_;
        constexpr int kAhead = 6; // rows of the strip lie a stride apart: help the prefetcher
        for (int t = 0; t < inputRows; ++t) {
            if (t + kAhead < inputRows) {
                const char* next = reinterpret_cast<const char*>(in.at(region.x0, sourceRow(firstRow + t + kAhead)));
                for (std::size_t b = 0; b < rowFloats * sizeof(float); b += 64) __builtin_prefetch(next + b);
            }
            toFixedRow(in.at(region.x0, sourceRow(firstRow + t)), ringRow(0, t), rowFloats);
            std::size_t k = 0;
            int j = t; // the row of pass k's input that just arrived
            for (;;) {
                Pass& p = ps[k];
                const double* add = ringRow(k, j);
                const bool filling = j <= 2 * p.r;
                if (filling) {
                    addRow(p.sum, add, rowFloats);
                    if (j < 2 * p.r) break;
                }
                const double* sub = filling ? nullptr : ringRow(k, j - 2 * p.r - 1);
                const int o = j - 2 * p.r; // the output row this completes
                const double inv = 1.0 / double(2 * p.r + 1);
                if (k + 1 == passes) {
                    float* d = out.at(region.x0, region.y0 + o);
                    if (filling)
                        meanRowToFloat(p.sum, inv, d, rowFloats);
                    else
                        slideMeanRowToFloat(p.sum, add, sub, inv, d, rowFloats);
                    break;
                }
                double* d = ringRow(k + 1, o);
                if (filling)
                    meanRow(p.sum, inv, d, rowFloats);
                else
                    slideMeanRow(p.sum, add, sub, inv, d, rowFloats);
                ++k;
                j = o;
            }
        }
    }

    bool horizontal_;
    std::vector<int> radii_;
    int reach_;
    std::optional<RowRange> rows_; // vertical pass: rows beyond these repeat, read the edge row
};

} // namespace

Image separableBoxes(const Image& image, const std::vector<int>& radii) {
    const NodePtr h = std::make_shared<BoxPassNode>(image.node(), true, radii);
    // Blurring a clamped image is the common case (every wide blur of a photo). Above and
    // below the photo its rows repeat the edge rows, so the horizontal pass gives the
    // edge rows' results there too: the vertical pass reads those instead, and the
    // horizontal pass only runs over the photo's own rows. The pixels are the same.
    std::optional<RowRange> rows;
    if (image.node()->kind() == "clampToExtent" && !image.node()->inputs().empty()) {
        const IRect& b = image.node()->inputs()[0]->bounds();
        if (!b.isEmpty()) rows = RowRange{b.y0, b.y1};
    }
    return Image(std::make_shared<BoxPassNode>(h, false, radii, rows));
}

} // namespace vesk::image::detail
