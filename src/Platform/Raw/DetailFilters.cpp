#include "Platform/Raw/DetailFilters.h"

#include "Platform/Foundation/FloatStorage.h"
#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/EdgeRows.h"
#include "Platform/Image/FreshMemory.h"
#include "Platform/Image/InPlaceBands.h"
#include "Platform/Image/Luma.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Passes.h"
#include "Platform/Image/Plane.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

namespace vesk::raw {

namespace {

// Float storage left uninitialised: every plane here is written in full before it is
// read. Planes from 4 MiB up ask for huge pages.
class FloatStore {
public:
    explicit FloatStore(std::size_t n) : data_(memory::allocateFloats(n, std::size_t(4) << 20)), size_(n) {}
    float& operator[](std::size_t i) { return data_.get()[i]; }
    const float& operator[](std::size_t i) const { return data_.get()[i]; }
    std::size_t size() const { return size_; }
    float* data() { return data_.get(); }

private:
    std::unique_ptr<float, memory::FreeFloats> data_;
    std::size_t size_;
};

using image::Plane;

// A w × h plane whose values are not set yet.
Plane makePlane(int w, int h) { return Plane(image::IRect(0, 0, w, h)); }

// x^p for positive floats, from a table over the float's bit pattern: 256 entries per
// octave from 2^-24 to 2^8, linear between entries. Within an octave the float grows
// linearly with its bits, so this interpolates on x; the relative error stays below
// 1e-6. std::pow outside that range. Sharpening needs two powers per pixel, and the
// library call was the most expensive part of a default decode.
class PowTable {
public:
    explicit PowTable(float p) : p_(p), table_(kEntries + 1) {
        for (std::uint32_t i = 0; i <= kEntries; ++i) {
            const std::uint32_t bits = kLowBits + (i << kShift);
            float x;
            std::memcpy(&x, &bits, 4);
            table_[i] = float(std::pow(double(x), double(p)));
        }
    }
    float operator()(float x) const {
        if (!(x >= kLow && x < kHigh)) return std::pow(x, p_);
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        const std::uint32_t rel = bits - kLowBits;
        const std::uint32_t i = rel >> kShift;
        const float w = float(rel & ((1u << kShift) - 1)) * (1.0f / float(1u << kShift));
        return table_[i] + (table_[i + 1] - table_[i]) * w;
    }

private:
    static constexpr std::uint32_t kLowBits = 103u << 23; // 2^-24
    static constexpr int kShift = 23 - 8;                 // 8 mantissa bits index an entry
    static constexpr std::uint32_t kEntries = 32u << 8;   // 32 octaves up to 2^8
    static constexpr float kLow = 0x1p-24f, kHigh = 0x1p8f;
    float p_;
    std::vector<float> table_;
};

float signedSqrt(float v) { return v < 0 ? -std::sqrt(-v) : std::sqrt(v); }
float signedSquare(float v) { return v < 0 ? -v * v : v * v; }

// exp(−t) for t in 0 ... kRangeLimit, sampled finely: the range weights of the
// bilateral filter without an exp per neighbour.
class NegativeExp {
public:
    static constexpr float kLimit = 16.0f;
    static constexpr int kSteps = 4096;
    NegativeExp() : table_(kSteps + 2) {
        for (int i = 0; i <= kSteps + 1; ++i) table_[i] = std::exp(-kLimit * float(i) / kSteps);
    }
    float operator()(float t) const {
        if (!(t < kLimit)) return 0.0f;
        const float f = t * (kSteps / kLimit);
        const int i = int(f);
        return table_[i] + (table_[i + 1] - table_[i]) * (f - float(i));
    }

private:
    std::vector<float> table_;
};

// The 5 × 5 bilateral filter of a plane, one output row at a time.
class Bilateral {
public:
    static constexpr int R = 2; // rows and columns reached on each side

    Bilateral(float rangeSigma, float spatialSigma) : inv_(1.0f / (2 * rangeSigma * rangeSigma)) {
        for (int dy = -R; dy <= R; ++dy)
            for (int dx = -R; dx <= R; ++dx)
                spatial_[dy + R][dx + R] = std::exp(-float(dx * dx + dy * dy) / (2 * spatialSigma * spatialSigma));
    }

    // Columns x0 ... x1 − 1 of one output row; `rows[k]`, the input row k − R rows away,
    // holds column x at x − origin, for R columns beyond those written.
    void span(const float* const* rows, int origin, int x0, int x1, float* out) const {
        static const NegativeExp negativeExp;
        for (int x = x0; x < x1; ++x) {
            const float c = rows[R][x - origin];
            float sum = 0, weights = 0;
            for (int dy = 0; dy <= 2 * R; ++dy) {
                const float* around = rows[dy] + (x - origin);
                for (int dx = -R; dx <= R; ++dx) {
                    const float v = around[dx];
                    const float d = v - c;
                    const float w = spatial_[dy][dx + R] * negativeExp(d * d * inv_);
                    sum += w * v;
                    weights += w;
                }
            }
            out[x] = sum / weights;
        }
    }

    // Row y of a plane `height` rows tall, each row `width` wide, as `rowAt(j)` gives
    // row j; its edges repeat beyond it.
    template <class RowAt> void row(int y, int width, int height, const RowAt& rowAt, float* out) const {
        const float* rows[2 * R + 1];
        image::edgeRows(y, R, height, rowAt, rows);
        image::overExtendedColumns(
            rows, width, R, [&](const float* const* in, int origin, int x0, int x1) { span(in, origin, x0, x1, out); });
    }

private:
    float spatial_[2 * R + 1][2 * R + 1];
    float inv_;
};

std::vector<float> gaussianKernel(float sigma) {
    int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(2 * r + 1);
    float total = 0;
    for (int i = -r; i <= r; ++i) total += k[i + r] = std::exp(-float(i * i) / (2 * sigma * sigma));
    for (float& w : k) w /= total;
    return k;
}

} // namespace

namespace {

// One row of a half-resolution average (2 × 2 blocks, a last odd row or column
// alone) from the two full-resolution rows it covers.
void halveRow(const float* top, const float* bottom, int width, float* out) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
        const int x0 = 2 * x, x1 = image::edgeRow(2 * x + 1, width);
        out[x] = 0.25f * (top[x0] + top[x1] + bottom[x0] + bottom[x1]);
    }
}

// Bilinear sampling of a half-resolution plane at the centres of full-resolution
// pixels. The horizontal positions are the same for every row, so they are worked out
// once per image.
struct Upsampler {
    struct Tap {
        int x0, x1;
        float ax;
    };
    std::vector<Tap> columns;

    Upsampler(int fullWidth, const Plane& h) : columns(std::size_t(fullWidth)) {
        for (int x = 0; x < fullWidth; ++x) {
            const float fx = std::clamp((x + 0.5f) * 0.5f - 0.5f, 0.0f, float(h.width() - 1));
            const int x0 = int(fx);
            columns[std::size_t(x)] = {x0, image::edgeRow(x0 + 1, h.width()), fx - float(x0)};
        }
    }

    // Row `row` of the half-resolution plane, widened to full resolution.
    void widen(const Plane& h, int row, float* dst) const {
        const float* r = h.row(row);
        for (std::size_t x = 0; x < columns.size(); ++x) {
            const Tap& t = columns[x];
            dst[x] = r[t.x0] + (r[t.x1] - r[t.x0]) * t.ax;
        }
    }

    // The last two widened rows of one plane: consecutive full-resolution rows mostly
    // fall between the same two half-resolution rows.
    class Rows {
    public:
        const float* get(const Upsampler& u, const Plane& h, int row, int keep) {
            for (Slot& s : slots_)
                if (s.row == row) return s.values.data();
            Slot& s = slots_[0].row == keep ? slots_[1] : slots_[0];
            s.row = row;
            s.values.resize(u.columns.size());
            u.widen(h, row, s.values.data());
            return s.values.data();
        }

    private:
        struct Slot {
            int row = -1;
            std::vector<float> values;
        };
        Slot slots_[2];
    };

    // Samples row y of the full-resolution image into dst; `rows` must serve this
    // plane only.
    void row(const Plane& h, int y, Rows& rows, float* dst) const {
        const float fy = std::clamp((y + 0.5f) * 0.5f - 0.5f, 0.0f, float(h.height() - 1));
        const int y0 = int(fy), y1 = image::edgeRow(y0 + 1, h.height());
        const float ay = fy - float(y0);
        const float* top = rows.get(*this, h, y0, y1);
        const float* bottom = rows.get(*this, h, y1, y0);
        for (std::size_t x = 0; x < columns.size(); ++x) dst[x] = top[x] + (bottom[x] - top[x]) * ay;
    }
};

} // namespace

namespace {

// A w × h plane, from `ready` (planes lent by a DetailScratch) when it has one.
Plane takePlane(std::vector<Plane>* ready, int w, int h) {
    if (ready && !ready->empty() && ready->back().width() == w && ready->back().height() == h) {
        Plane p = std::move(ready->back());
        ready->pop_back();
        return p;
    }
    return makePlane(w, h);
}

const PowTable& encodeGamma() {
    static const PowTable table(1.0f / 2.2f);
    return table;
}

const PowTable& decodeGamma() {
    static const PowTable table(2.2f);
    return table;
}

// Camera RGB split into the root of luminance and the two colour differences; without
// the root (`withRoot` false, `root` unused) for a pass that reads only the differences.
template <bool withRoot>
void splitRowInto(const float* r, const float* g, const float* b, int w, float* root, float* cr, float* cb) {
    for (int x = 0; x < w; ++x) {
        const float Y = (r[x] + 2 * g[x] + b[x]) * 0.25f;
        if constexpr (withRoot) root[x] = signedSqrt(Y);
        cr[x] = r[x] - Y;
        cb[x] = b[x] - Y;
    }
}

void splitRow(const float* r, const float* g, const float* b, int w, float* root, float* cr, float* cb) {
    splitRowInto<true>(r, g, b, w, root, cr, cb);
}

// Noise reduction. Its luminance filter reaches two rows, its colour blur far more: the
// colour differences are smoothed at half resolution over the whole image, once
// (readWhole or readHalves); finishRow then writes one noise-reduced row from the
// root and difference rows at that row (and, with luminance noise reduction, the
// filter's rows around it).
//
// The whole-image form keeps its full-size rows (root, the two differences and the
// smoothed root, w floats each) in the rows of the image it will write: an RGBA row has
// room for all four, and the image's memory is needed anyway, so noise reduction makes
// no full-size memory of its own.
class NoiseReducer {
public:
    NoiseReducer(int w, int h, float luminanceAmount, float colorAmount, float pixelScale)
        : w_(w), h_(h), luma_(luminanceAmount > 0 && w > 0 && h > 0), chroma_(colorAmount > 0 && w > 0 && h > 0),
          bilateral_(0.05f * std::min(luminanceAmount, 2.0f), std::max(0.5f, 1.5f * pixelScale)) {
        if (luma_) lumaBlend_ = std::min(std::min(luminanceAmount, 2.0f), 1.0f);
        if (chroma_) {
            const float a = std::min(colorAmount, 2.0f);
            chromaBlend_ = std::min(a, 1.0f);
            const int r = std::max(1, int(std::lround((1 + 7 * a) * pixelScale)));
            halfRadius_ = std::max(1, (r + 1) / 2);
        }
    }

    // The whole-image form: reads the source's rows into the rows of `image` (w_ × h_
    // RGBA, whose pixels are not wanted until finishRow writes them) and smooths them.
    // `source` may read `image` itself if it reads all it needs of a row before handing
    // that row on, and no other row needs it. The colour planes come from `ready` (may
    // be null) where it holds them.
    void readWhole(const RgbRowSource& source, image::PixelBuffer& image,
                   const std::function<std::vector<Plane>*()>& ready = {}) {
        if (!active()) return;
        rows_ = image.pixels.data();
        const int w = w_;
        source([&](int y, const float* r, const float* g, const float* b) {
            splitRow(r, g, b, w, kept(kRoot, y), kept(kCr, y), kept(kCb, y));
        });
        std::vector<Plane>* planes = ready ? ready() : nullptr;
        // The smoothed root luminance is blended in by the final pass rather than by a
        // pass of its own.
        if (luma_) {
            image::forEachRow(h_, [&](int y) {
                bilateral_.row(
                    y, w_, h_, [&](int j) -> const float* { return kept(kRoot, j); }, kept(kSmoothed, y));
            });
        }
        if (chroma_) {
            Plane crHalf = takePlane(planes, halfWidth(), halfHeight()),
                  cbHalf = takePlane(planes, halfWidth(), halfHeight());
            image::forEachRowGroup(crHalf.height(), kHalfRows, [&](int a, int b) {
                halveRows(
                    crHalf, cbHalf, a, b, [&](int y) -> const float* { return kept(kCr, y); },
                    [&](int y) -> const float* { return kept(kCb, y); });
            });
            smoothChroma(std::move(crHalf), std::move(cbHalf));
        }
    }

    // The banded form: keeps only the half-resolution colour planes, read from every
    // row of `source` in bands (nothing when colour noise reduction is off). Gives back
    // the memory its threads split rows in, faulted in and free again, for the bands.
    image::ThreadParts::Block readHalves(const RgbBandSource& source) {
        if (!chroma_) return {};
        Plane crHalf = makePlane(halfWidth(), halfHeight()), cbHalf = makePlane(halfWidth(), halfHeight());
        const int w = w_;
        // Each thread splits its rows into its part of one block on huge pages, faulted in
        // once from every core, rather than into memory of its own faulted in 4 KiB at a
        // time; a group taken on while this thread's part is in use (work stolen while
        // the source demosaicks) splits into room of its own.
        const std::size_t splitFloats = std::size_t(2 * kHalfRows) * std::size_t(w) * 2;
        image::ThreadParts parts(splitFloats);
        image::forEachRowGroup(crHalf.height(), kHalfRows, [&](int a, int b) {
            const int top = 2 * a, bottom = std::min(h_, 2 * b), rows = bottom - top;
            // Only the colour differences: the halves read nothing else.
            thread_local ScratchVector<float> split;
            const auto mine = parts.claim(splitFloats);
            const auto room = split.lease(mine.data() ? 0 : std::size_t(rows) * w * 2);
            float *cr = mine.data() ? mine.data() : room.data(), *cb = cr + std::size_t(rows) * w;
            source(top, bottom, [&](int y, const float* r, const float* g, const float* bl) {
                const std::size_t at = std::size_t(y - top) * w;
                splitRowInto<false>(r, g, bl, w, nullptr, cr + at, cb + at);
            });
            halveRows(
                crHalf, cbHalf, a, b, [&](int y) -> const float* { return cr + std::size_t(y - top) * w; },
                [&](int y) -> const float* { return cb + std::size_t(y - top) * w; });
        });
        smoothChroma(std::move(crHalf), std::move(cbHalf));
        return std::move(parts).block();
    }

    bool active() const { return luma_ || chroma_; }
    bool luma() const { return luma_; }
    bool chroma() const { return chroma_; }
    // The size of the colour planes.
    int halfWidth() const { return (w_ + 1) / 2; }
    int halfHeight() const { return (h_ + 1) / 2; }
    const Bilateral& bilateral() const { return bilateral_; }

    // Working memory of finishRow, for one thread and one NoiseReducer.
    struct RowCache {
        Upsampler::Rows cr, cb;
        std::vector<float> crRow, cbRow, kept;
    };

    // Row y of the image readWhole filled, noise-reduced in place (alpha 1).
    void finishRowInPlace(int y, RowCache& cache) const {
        const float* row = kept(kRoot, y);
        cache.kept.assign(row, row + keptFloats());
        finishKeptRow(y, cache.kept.data(), kept(kRoot, y), cache);
    }

    // Copies the kept rows that the bands of a sweep finishing the image in place read
    // beyond themselves, so that a band can still read the rows of the bands beside it.
    // The copies go to `lent` (may be null) when it holds edgeFloats(bands).
    void keepBandEdges(const image::InPlaceBands& bands, std::optional<FloatStore>* lent = nullptr) {
        const std::size_t rowFloats = keptFloats();
        if (lent && *lent && (*lent)->size() == edgeFloats(bands))
            edges_.emplace(std::move(**lent));
        else
            edges_.emplace(edgeFloats(bands));
        bands.keep(
            [&](int y, std::size_t slot) { std::copy_n(kept(kRoot, y), rowFloats, &(*edges_)[slot * rowFloats]); });
    }

    std::size_t edgeFloats(const image::InPlaceBands& bands) const {
        return std::max<std::size_t>(1, active() ? bands.keptRows() * keptFloats() : 0);
    }

    // Row y, noise-reduced, into RGBA pixels (alpha 1), from the copies keepBandEdges
    // made: for a band that reads y beyond itself.
    void finishEdgeRow(const image::InPlaceBands& bands, int y, float* p, RowCache& cache) const {
        finishKeptRow(y, &(*edges_)[bands.slotOf(y) * keptFloats()], p, cache);
    }

    // Row y from its kept values (root, colour differences, and the smoothed root when
    // luminance is reduced, one after the other), which must not be p itself.
    void finishKeptRow(int y, const float* k, float* p, RowCache& cache) const {
        finishRow(y, k, k + w_, k + 2 * w_, luma_ ? k + 3 * w_ : nullptr, p, cache);
    }

    // The same from row y's root, colour differences and smoothed root (luminance
    // noise reduction only).
    void finishRow(int y, const float* root, const float* cr, const float* cb, const float* smooth, float* p,
                   RowCache& cache) const {
        std::vector<float>& crRow = cache.crRow;
        std::vector<float>& cbRow = cache.cbRow;
        if (chroma_) {
            crRow.resize(std::size_t(w_));
            cbRow.resize(std::size_t(w_));
            upsampler_->row(*crSmooth_, y, cache.cr, crRow.data());
            upsampler_->row(*cbSmooth_, y, cache.cb, cbRow.data());
        }
        for (int x = 0; x < w_; ++x, p += 4) {
            float rt = root[x];
            if (luma_) rt += lumaBlend_ * (smooth[x] - rt);
            const float Y = signedSquare(rt);
            float dr = cr[x], db = cb[x];
            if (chroma_) {
                dr += chromaBlend_ * (crRow[std::size_t(x)] - dr);
                db += chromaBlend_ * (cbRow[std::size_t(x)] - db);
            }
            const float r = Y + dr, b = Y + db;
            p[0] = r;
            p[2] = b;
            p[1] = (4 * Y - r - b) * 0.5f;
            p[3] = 1.0f;
        }
    }

private:
    // Where in an image row readWhole keeps each of its rows.
    enum Kept { kRoot, kCr, kCb, kSmoothed };
    float* kept(Kept which, int y) const { return rows_ + std::size_t(y) * 4 * w_ + std::size_t(which) * w_; }
    std::size_t keptFloats() const { return std::size_t(luma_ ? 4 : 3) * w_; }

    // The colour planes are made in groups of this many half-resolution rows.
    static constexpr int kHalfRows = 8;

    // Half-resolution rows a ... b − 1 (at most kHalfRows) of both colour planes, from
    // the full-resolution difference rows `crRow(y)` and `cbRow(y)`; then the first of
    // their box blurs along those rows, while they are still in the cache
    // (smoothChroma does the rest).
    template <class CrRow, class CbRow>
    void halveRows(Plane& crHalf, Plane& cbHalf, int a, int b, const CrRow& crRow, const CbRow& cbRow) const {
        for (int y = a; y < b; ++y) {
            const int y0 = 2 * y, y1 = image::edgeRow(2 * y + 1, h_);
            halveRow(crRow(y0), crRow(y1), w_, crHalf.row(y));
            halveRow(cbRow(y0), cbRow(y1), w_, cbHalf.row(y));
        }
        for (Plane* p : {&crHalf, &cbHalf}) {
            float* rows[kHalfRows];
            for (int y = a; y < b; ++y) rows[y - a] = p->row(y);
            image::boxBlurRows(rows, b - a, p->width(), halfRadius_);
        }
    }

    // Colour noise is coarse: the differences are blurred at half resolution (radius
    // halved), which is four times cheaper and looks the same. Two box blurs, the first
    // one's pass along rows done already (halveRows); each pass over both planes at once.
    void smoothChroma(Plane crHalf, Plane cbHalf) {
        crSmooth_.emplace(std::move(crHalf));
        cbSmooth_.emplace(std::move(cbHalf));
        Plane* const planes[] = {&*crSmooth_, &*cbSmooth_};
        image::boxBlurAlongColumns(planes, halfRadius_);
        image::boxBlurAlongRows(planes, halfRadius_);
        image::boxBlurAlongColumns(planes, halfRadius_);
        upsampler_.emplace(w_, *crSmooth_);
    }

    int w_, h_;
    bool luma_, chroma_;
    Bilateral bilateral_;
    float lumaBlend_ = 0.0f, chromaBlend_ = 0.0f;
    int halfRadius_ = 1;
    float* rows_ = nullptr;
    std::optional<Plane> crSmooth_, cbSmooth_;
    std::optional<Upsampler> upsampler_;
    std::optional<FloatStore> edges_;
};

// Sharpening, row by row: luminanceRow takes a finished row's luminance, encodes it and
// blurs it along the row; applyRow blurs those down the columns and scales the pixels.
// Every blurred value is the same sum, tap by tap in kernel order, as a separable blur
// with clamped coordinates gives.
class Sharpener {
public:
    Sharpener(float amount, float pixelScale)
        : amount_(amount), kernel_(gaussianKernel(std::max(0.5f, 0.8f * pixelScale))),
          radius_(int(kernel_.size() / 2)) {}

    // Rows above and below that applyRow reads.
    int radius() const { return radius_; }

    // The perceptual luminance sharpening works on, of `n` pixels.
    void luminance(const float* p, int n, float* l) const {
        const PowTable& encode = encodeGamma();
        for (int x = 0; x < n; ++x, p += 4) {
            const float Y = image::luma709(p[0], p[1], p[2]);
            l[x] = Y > 0 ? encode(Y) : 0.0f;
        }
    }

    void luminanceRow(const float* p, int w, float* l, float* t) const {
        luminance(p, w, l);
        const float* const rows[1] = {l};
        image::overExtendedColumns(rows, w, radius_, [&](const float* const* in, int origin, int x0, int x1) {
            blurAlongRow(in[0], origin, x0, x1, t);
        });
    }

    // Columns x0 ... x1 − 1 of the row blur of `l`, which holds column x at x − origin:
    // tap by tap along the row, so that the loop runs along the row and vectorises.
    void blurAlongRow(const float* l, int origin, int x0, int x1, float* t) const {
        const int r = radius_;
        const float* k = kernel_.data();
        std::fill(t + x0, t + x1, 0.0f);
        for (int i = -r; i <= r; ++i) {
            const float ki = k[i + r];
            const float* li = l + (i - origin);
            for (int x = x0; x < x1; ++x) t[x] += ki * li[x];
        }
    }

    // `t(i)`: the row-blurred luminance of the row i − radius() rows away (the image's
    // edge rows repeated beyond it, image::edgeRow); `column` is working memory of w floats.
    template <class Rows> void applyRow(float* p, int w, const float* l, const Rows& t, float* column) const {
        const PowTable& decode = decodeGamma();
        std::fill_n(column, w, 0.0f);
        for (int i = 0; i <= 2 * radius_; ++i) {
            const float* row = t(i);
            const float weight = kernel_[std::size_t(i)];
            for (int x = 0; x < w; ++x) column[x] += weight * row[x];
        }
        for (int x = 0; x < w; ++x, p += 4) {
            const float v = l[x];
            if (v <= 1e-6f) continue;
            const float sharpened = v + amount_ * (v - column[x]);
            const float ratio = sharpened <= 0 ? 0.0f : std::min(4.0f, decode(sharpened / v));
            p[0] *= ratio;
            p[1] *= ratio;
            p[2] *= ratio;
        }
    }

private:
    float amount_;
    std::vector<float> kernel_;
    int radius_;
};

// Sharpening over a whole image in two sweeps, with full-size planes for the
// luminance and its row blur: `fill(sink)` must call sink(y) for every row once the row
// is final (in parallel, any order).
void sharpenInPlanes(image::PixelBuffer& image, const Sharpener& sharpener, Plane& L, Plane& T,
                     const std::function<void(const std::function<void(int)>&)>& fill) {
    const int w = image.width, h = image.height;
    fill([&](int y) {
        sharpener.luminanceRow(image.row(y), w, &L.data[std::size_t(y) * w], &T.data[std::size_t(y) * w]);
    });
    const int r = sharpener.radius();
    image::forEachRow(h, [&](int y) {
        thread_local ScratchVector<float> column;
        const auto room = column.lease(std::size_t(w));
        auto rowBlur = [&](int i) { return &T.data[std::size_t(image::edgeRow(y + i - r, h)) * w]; };
        sharpener.applyRow(image.row(y), w, &L.data[std::size_t(y) * w], rowBlur, room.data());
    });
}

// Sharpening as a general node over the picture with its edges repeated (a clamp to its
// extent), so every row and column the blur reads beyond a region comes from the
// render context. Rows are the plane's, bottom up; the sums run over them in the order
// of the whole-picture sweep, top first, so the pixels are that sweep's.
class SharpenNode final : public image::Node {
public:
    struct Params {
        float amount, pixelScale;
        auto keyFields() const { return std::tie(amount, pixelScale); }
    };

    SharpenNode(const image::Image& picture, const Params& params)
        : SharpenNode(picture.clampedToExtent().node(), picture.extent(), params) {}

    image::IRect inputRegion(std::size_t, const image::IRect& out) const override {
        return out.outset(sharpener_.radius(), sharpener_.radius());
    }

    void render(const image::IRect& region, std::span<const image::TileView> in,
                const image::TileSpan& out) const override {
        const int r = sharpener_.radius(), w = region.width(), rows = region.height() + 2 * r;
        // Luminance over the rows region.y0 − r ... region.y1 + r − 1, each over the
        // columns region.x0 − r ... region.x1 + r − 1; its blur along the rows over the
        // region's columns; one row of column sums.
        const std::size_t lw = std::size_t(w + 2 * r), tw = std::size_t(w);
        thread_local ScratchVector<float> scratch;
        const auto room = scratch.lease(std::size_t(rows) * (lw + tw) + tw);
        float* L = room.data();
        float* T = L + std::size_t(rows) * lw;
        float* column = T + std::size_t(rows) * tw;
        for (int j = 0; j < rows; ++j) {
            float* l = L + std::size_t(j) * lw;
            sharpener_.luminance(in[0].at(region.x0 - r, region.y0 - r + j), int(lw), l);
            sharpener_.blurAlongRow(l, -r, 0, w, T + std::size_t(j) * tw);
        }
        for (int y = region.y0; y < region.y1; ++y) {
            const int j = y - region.y0 + r;
            float* p = out.at(region.x0, y);
            std::memcpy(p, in[0].at(region.x0, y), tw * 4 * sizeof(float));
            // The blurred rows from the top down: plane row y + r first.
            auto rowBlur = [&](int i) { return T + std::size_t(j + r - i) * tw; };
            sharpener_.applyRow(p, w, L + std::size_t(j) * lw + std::size_t(r), rowBlur, column);
        }
    }

private:
    SharpenNode(const image::NodePtr& clamped, const image::Rect& extent, const Params& params)
        : Node("rawSharpen", image::NodeRole::General, {clamped}, extent,
               image::nodeKey("rawSharpen", clamped, params)),
          sharpener_(params.amount, params.pixelScale) {}

    Sharpener sharpener_;
};

} // namespace

RgbRowSource rowsOf(const image::PixelBuffer& image) {
    return [&image](const RgbRowSink& sink) {
        image::forEachRow(image.height, [&](int y) {
            thread_local ScratchVector<float> channels;
            const std::size_t w = std::size_t(image.width);
            const auto room = channels.lease(3 * w);
            float *r = room.data(), *g = r + w, *b = g + w;
            const float* p = image.row(y);
            for (std::size_t x = 0; x < w; ++x, p += 4) r[x] = p[0], g[x] = p[1], b[x] = p[2];
            sink(y, r, g, b);
        });
    };
}

void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale) {
    reduceNoise(image, luminanceAmount, colorAmount, pixelScale, {});
}

void reduceNoise(image::PixelBuffer& image, float luminanceAmount, float colorAmount, float pixelScale,
                 const std::function<void(int)>& finishRow) {
    if (image.isEmpty()) return;
    NoiseReducer nr(image.width, image.height, luminanceAmount, colorAmount, pixelScale);
    nr.readWhole(rowsOf(image), image);
    tbb::enumerable_thread_specific<NoiseReducer::RowCache> caches;
    image::forEachRow(image.height, [&](int y) {
        if (nr.active()) nr.finishRowInPlace(y, caches.local());
        if (finishRow) finishRow(y);
    });
}

void sharpen(image::PixelBuffer& image, float amount, float pixelScale) { sharpen(image, amount, pixelScale, {}); }

image::Image sharpened(const image::Image& picture, float amount, float pixelScale) {
    const image::Rect& e = picture.extent();
    if (!(amount > 0) || !e.isFinite() || picture.node()->bounds().isEmpty()) return picture;
    return image::Image(std::make_shared<SharpenNode>(picture, SharpenNode::Params{amount, pixelScale}));
}

void sharpen(image::PixelBuffer& image, float amount, float pixelScale, const std::function<void(int)>& prepareRow) {
    if (image.isEmpty()) return;
    if (!(amount > 0)) {
        if (prepareRow) image::forEachRow(image.height, [&](int y) { prepareRow(y); });
        return;
    }
    Plane L = makePlane(image.width, image.height), T = makePlane(image.width, image.height);
    sharpenInPlanes(image, Sharpener(amount, pixelScale), L, T, [&](const std::function<void(int)>& sink) {
        image::forEachRow(image.height, [&](int y) {
            if (prepareRow) prepareRow(y);
            sink(y);
        });
    });
}

namespace {

// The combined sweep of reduceNoiseAndSharpen finishes the image in place band by band,
// each band with the rows within the blur's reach above and below it.
image::InPlaceBands sweepBands(int height, const Sharpener& sharpener) {
    return image::InPlaceBands(height, sharpener.radius());
}

// The floats one band of that sweep works in: RGBA for the rows beyond the band (its own
// are in the output), luminance and its row blur for all its rows, and one row of
// column sums.
std::size_t bandFloats(int width, int height, int radius) {
    return std::size_t(std::min(height, 2 * radius)) * std::size_t(width) * 4 +
           std::size_t(std::min(height, image::InPlaceBands::bandRows() + 2 * radius)) * std::size_t(width) * 2 +
           std::size_t(width);
}

} // namespace

struct DetailScratch::Planes {
    std::vector<Plane> ready;
    // The copies of the rows at the sweep's band edges.
    std::optional<FloatStore> edges;
    // One band's memory for each thread of the arena.
    image::ThreadParts bands;
};

DetailScratch::DetailScratch() = default;
DetailScratch::DetailScratch(DetailScratch&&) noexcept = default;
DetailScratch& DetailScratch::operator=(DetailScratch&&) noexcept = default;
DetailScratch::~DetailScratch() = default;

DetailScratch::DetailScratch(int width, int height, const DetailAmounts& amounts, const std::atomic<bool>* abandoned)
    : planes_(std::make_unique<Planes>()) {
    if (width <= 0 || height <= 0) return;
    const bool luma = amounts.luminanceNoiseReduction > 0, chroma = amounts.colorNoiseReduction > 0;
    // Noise reduction keeps its full-size rows in the output; sharpening alone needs planes.
    const int count = luma || chroma ? 0 : (amounts.sharpness > 0 ? 2 : 0);
    for (int i = 0; i < count; ++i) planes_->ready.push_back(makePlane(width, height));
    image::forEachRow(height, [&](int y) {
        if (abandoned && abandoned->load(std::memory_order_relaxed)) return;
        for (Plane& p : planes_->ready) std::fill_n(p.row(y), width, 0.0f);
    });
    // Colour noise reduction's two half-size planes and the copies of the rows at the
    // sweep's band edges: a process's first decode would otherwise fault them in while
    // noise reduction reads the picture, on fresh pages that cost most.
    const NoiseReducer nr(width, height, amounts.luminanceNoiseReduction, amounts.colorNoiseReduction,
                          amounts.pixelScale);
    std::vector<std::pair<float*, std::size_t>> fresh;
    if (nr.chroma())
        for (int i = 0; i < 2; ++i) {
            Plane& p = planes_->ready.emplace_back(makePlane(nr.halfWidth(), nr.halfHeight()));
            fresh.emplace_back(p.data.data(), p.data.size());
        }
    if (nr.active() && amounts.sharpness > 0) {
        planes_->edges.emplace(nr.edgeFloats(sweepBands(height, Sharpener(amounts.sharpness, amounts.pixelScale))));
        fresh.emplace_back(planes_->edges->data(), planes_->edges->size());
    }
    for (const auto& [values, floats] : fresh) image::prefaultFresh(values, floats * sizeof(float), abandoned);
    // The band memory of the combined sweep, which a process's first decode would
    // otherwise touch for the first time inside the sweep.
    if ((luma || chroma) && amounts.sharpness > 0) {
        planes_->bands = image::ThreadParts(
            bandFloats(width, height, Sharpener(amounts.sharpness, amounts.pixelScale).radius()), abandoned);
    }
}

void reduceNoiseAndSharpen(int width, int height, const RgbRowSource& source,
                           const std::function<image::PixelBuffer&()>& output, const DetailAmounts& amounts,
                           const RowPass& middleRow, const std::function<DetailScratch*()>& scratch,
                           const std::function<bool()>& noiseReductionOnly) {
    if (width <= 0 || height <= 0) return;
    // The scratch is asked for once, where its memory is first wanted.
    std::optional<DetailScratch::Planes*> lent;
    auto lend = [&]() -> DetailScratch::Planes* {
        if (!lent) {
            DetailScratch* s = scratch ? scratch() : nullptr;
            lent = s ? s->planes_.get() : nullptr;
        }
        return *lent;
    };
    auto ready = [&]() -> std::vector<Plane>* { return lend() ? &lend()->ready : nullptr; };
    NoiseReducer nr(width, height, amounts.luminanceNoiseReduction, amounts.colorNoiseReduction, amounts.pixelScale);
    image::PixelBuffer& image = output();
    nr.readWhole(source, image, ready);
    const bool plain = noiseReductionOnly && noiseReductionOnly();
    const RowPass noPass;
    const RowPass& pass = plain ? noPass : middleRow;
    const bool sharpening = !plain && amounts.sharpness > 0;
    const Sharpener sharpener(amounts.sharpness, amounts.pixelScale);
    if (!nr.active()) {
        // The source's rows go straight into the output, and sharpening takes two
        // sweeps with planes of its own.
        auto fill = [&](const std::function<void(int)>& sink) {
            source([&](int y, const float* r, const float* g, const float* b) {
                float* p = image.row(y);
                for (int x = 0; x < width; ++x, p += 4) {
                    p[0] = r[x];
                    p[1] = g[x];
                    p[2] = b[x];
                    p[3] = 1.0f;
                }
                if (pass) pass(y, image.row(y));
                if (sink) sink(y);
            });
        };
        if (!sharpening) return fill({});
        Plane L = takePlane(ready(), width, height), T = takePlane(ready(), width, height);
        sharpenInPlanes(image, sharpener, L, T, fill);
        return;
    }
    if (!sharpening) {
        tbb::enumerable_thread_specific<NoiseReducer::RowCache> caches;
        image::forEachRow(height, [&](int y) {
            nr.finishRowInPlace(y, caches.local());
            if (pass) pass(y, image.row(y));
        });
        return;
    }
    // Noise reduction's last sweep, the middle pass and all of sharpening in one sweep
    // over bands of rows. A band also works out the rows within the blur's reach
    // above and below it (in its own memory), so each output row is finished once, in
    // place; the rows noise reduction keeps in the output are copied at the band
    // boundaries first, as a band overwrites them.
    const int r = sharpener.radius();
    const image::InPlaceBands bands = sweepBands(height, sharpener);
    nr.keepBandEdges(bands, lend() ? &lend()->edges : nullptr);
    const DetailScratch::Planes* bandMemory = lend();
    const std::size_t w = std::size_t(width);
    struct BandStore {
        std::vector<float> values;
        NoiseReducer::RowCache rows;
    };
    tbb::enumerable_thread_specific<BandStore> stores;
    bands.run([&](int y0, int y1) {
        const int ya = std::max(0, y0 - r), yb = std::min(height, y1 + r);
        BandStore& local = stores.local();
        const int above = y0 - ya, beyond = above + (yb - y1);
        const std::size_t floats = std::size_t(beyond) * w * 4 + std::size_t(yb - ya) * w * 2 + w;
        // RGBA of the rows beyond the band first.
        float* edges = bandMemory ? bandMemory->bands.mine(floats) : nullptr;
        if (!edges) {
            local.values.resize(floats);
            edges = local.values.data();
        }
        float* L = edges + std::size_t(beyond) * w * 4; // luminance, rows ya ... yb − 1
        float* T = L + std::size_t(yb - ya) * w;        // its row blur
        float* column = T + std::size_t(yb - ya) * w;
        for (int y = ya; y < yb; ++y) {
            // The band's own rows are finished where they end up.
            float* p = image.row(y);
            if (y < y0 || y >= y1) {
                p = edges + std::size_t(y < y0 ? y - ya : above + y - y1) * w * 4;
                nr.finishEdgeRow(bands, y, p, local.rows);
            } else {
                nr.finishRowInPlace(y, local.rows);
            }
            if (pass) pass(y, p);
            sharpener.luminanceRow(p, width, L + std::size_t(y - ya) * w, T + std::size_t(y - ya) * w);
        }
        for (int y = y0; y < y1; ++y) {
            auto rowBlur = [&](int i) { return T + std::size_t(image::edgeRow(y + i - r, height) - ya) * w; };
            sharpener.applyRow(image.row(y), width, L + std::size_t(y - ya) * w, rowBlur, column);
        }
    });
}

struct DetailBands::State {
    State(int w, int h, RgbBandSource rows, RowPass middle, const DetailAmounts& amounts)
        : width(std::max(0, w)), height(std::max(0, h)), source(std::move(rows)), middleRow(std::move(middle)),
          nr(w, h, amounts.luminanceNoiseReduction, amounts.colorNoiseReduction, amounts.pixelScale),
          sharpening(amounts.sharpness > 0), sharpener(amounts.sharpness, amounts.pixelScale) {}

    int width, height;
    RgbBandSource source;
    RowPass middleRow;
    NoiseReducer nr;
    bool sharpening;
    Sharpener sharpener;
    // Working memory of finished band renders, for the next ones: there are never more
    // than the renders that ran at once. Made fresh for every band, it would cost page
    // faults each time, and the allocator may keep what is given back scattered. The
    // first may be memory the colour planes' reading was done with.
    struct Store {
        std::shared_ptr<float> floats;
        std::size_t count = 0;
    };
    std::mutex spareMutex;
    std::vector<Store> spare;

    Store take(std::size_t floats) {
        {
            std::lock_guard lock(spareMutex);
            for (auto it = spare.begin(); it != spare.end(); ++it)
                if (it->count >= floats) {
                    Store store = std::move(*it);
                    spare.erase(it);
                    return store;
                }
        }
        memory::MappedFloats mapped = memory::mapFloats(floats);
        const memory::UnmapFloats unmap = mapped.get_deleter();
        return {std::shared_ptr<float>(mapped.release(), unmap), unmap.bytes / sizeof(float)};
    }
    void giveBack(Store store) {
        if (!store.floats) return;
        std::lock_guard lock(spareMutex);
        spare.push_back(std::move(store));
    }
};

DetailBands::DetailBands(int width, int height, RgbBandSource source, const DetailAmounts& amounts, RowPass middleRow)
    : s_(std::make_unique<State>(width, height, std::move(source), std::move(middleRow), amounts)) {
    image::ThreadParts::Block split = s_->nr.readHalves(s_->source);
    s_->giveBack({std::shared_ptr<float>(split.floats.release(), memory::FreeFloats()), split.count});
}

DetailBands::~DetailBands() = default;

void DetailBands::releaseWorkingMemory() const {
    std::lock_guard lock(s_->spareMutex);
    s_->spare.clear();
}

int DetailBands::width() const { return s_->width; }
int DetailBands::height() const { return s_->height; }

void DetailBands::render(int y0, int y1, float* out, std::ptrdiff_t stride) const {
    State& s = *s_;
    const int width = s.width, height = s.height;
    y0 = std::max(0, y0), y1 = std::min(height, y1);
    if (width <= 0 || y0 >= y1) return;
    const std::size_t w = std::size_t(width);
    // Sharpening reads its blur's reach of rows beyond the band, and the luminance
    // filter two more beyond those: they are worked out here again, as the whole image
    // would give them.
    const int r = s.sharpening ? s.sharpener.radius() : 0;
    const int ya = std::max(0, y0 - r), yb = std::min(height, y1 + r);
    const bool reducing = s.nr.active();
    const int reach = s.nr.luma() ? Bilateral::R : 0;
    const int da = reducing ? std::max(0, ya - reach) : ya, db = reducing ? std::min(height, yb + reach) : yb;
    // Noise reduction's rows (root, the two differences and, with luminance noise
    // reduction, the smoothed root: w floats each) are kept, as in the whole-image form,
    // in the RGBA rows they end up in, which have room for all four: the band's own in
    // the output, the sharpening margin's in the margin. Only the rows the luminance
    // filter reads beyond the margin keep theirs in memory of their own.
    const std::size_t sharpRows = s.sharpening ? std::size_t(yb - ya) : 0;
    const std::size_t marginRows = std::size_t((y0 - ya) + (yb - y1));
    // Asked for as if no reach were cut off by the picture's edge: the first band, at the
    // top, then leaves memory every band of its height fits in (asked for at its own
    // size, it was too small for them and one more lease was mapped fresh).
    const std::size_t reachRows = std::size_t(2 * r), rows = std::size_t(y1 - y0);
    const std::size_t leaseFloats = w * (4 * (reducing ? std::size_t(2 * reach) : 0) +
                                         2 * (s.sharpening ? rows + reachRows : 0) + 4 * reachRows);
    struct Lease {
        State& s;
        State::Store store;
        ~Lease() { s.giveBack(std::move(store)); }
    } lease{s, s.take(leaseFloats)};
    float* L = lease.store.floats.get(); // luminance, rows ya ... yb − 1
    float* T = L + sharpRows * w;        // its row blur
    float* margin = T + sharpRows * w;   // RGBA of the rows beyond the band
    float* keptBeyond = margin + marginRows * w * 4;
    auto pixels = [&](int y) {
        if (y >= y0 && y < y1) return out + std::ptrdiff_t(y - y0) * stride;
        return margin + std::size_t(y < y0 ? y - ya : (y0 - ya) + (y - y1)) * w * 4;
    };
    // Row y's kept values: root, then the differences, then the smoothed root.
    auto kept = [&](int y) {
        if (y >= ya && y < yb) return pixels(y);
        return keptBeyond + std::size_t(y < ya ? y - da : (ya - da) + (y - yb)) * w * 4;
    };
    if (reducing) {
        s.source(da, db, [&](int y, const float* rr, const float* g, const float* b) {
            float* k = kept(y);
            splitRow(rr, g, b, width, k, k + w, k + 2 * w);
        });
        // The smoothed root of every row first: finishing a row overwrites its root,
        // which the filter reads from the rows around it.
        if (s.nr.luma())
            image::forEachRow(ya, yb, [&](int y) {
                s.nr.bilateral().row(
                    y, width, height, [&](int j) -> const float* { return kept(j); }, kept(y) + 3 * w);
            });
    } else {
        s.source(ya, yb, [&](int y, const float* rr, const float* g, const float* b) {
            float* p = pixels(y);
            for (int x = 0; x < width; ++x, p += 4) {
                p[0] = rr[x];
                p[1] = g[x];
                p[2] = b[x];
                p[3] = 1.0f;
            }
        });
    }
    struct RowStore {
        NoiseReducer::RowCache rows;
        std::vector<float> column;
    };
    tbb::enumerable_thread_specific<RowStore> stores;
    const std::size_t keptFloats = (s.nr.luma() ? 4 : 3) * w;
    image::forEachRow(ya, yb, [&](int y) {
        float* p = pixels(y);
        if (reducing) {
            NoiseReducer::RowCache& cache = stores.local().rows;
            const float* k = kept(y);
            if (k == p) {
                // The row's kept values are about to be overwritten by its pixels.
                cache.kept.assign(k, k + keptFloats);
                k = cache.kept.data();
            }
            s.nr.finishKeptRow(y, k, p, cache);
        }
        if (s.middleRow) s.middleRow(y, p);
        if (s.sharpening) s.sharpener.luminanceRow(p, width, L + std::size_t(y - ya) * w, T + std::size_t(y - ya) * w);
    });
    if (!s.sharpening) return;
    image::forEachRow(y0, y1, [&](int y) {
        std::vector<float>& column = stores.local().column;
        column.resize(w);
        auto rowBlur = [&](int i) { return T + std::size_t(image::edgeRow(y + i - r, height) - ya) * w; };
        s.sharpener.applyRow(pixels(y), width, L + std::size_t(y - ya) * w, rowBlur, column.data());
    });
}

} // namespace vesk::raw
