#include "Platform/Image/BoxFilter.h"
#include "Platform/Image/NodeKey.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <type_traits>

#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Simd.h"

namespace vesk::image::detail {

namespace {

// ---- the fixed-point domain ----
// Values are rounded to multiples of 2^-23 (clamped to +-4096) and held as
// integer-valued doubles. Sums of them are exact, so a running sum gives the same
// result wherever it starts and in whatever order it adds: a pixel never depends on the
// tile it is computed in. Each pass rounds its means back into the domain; only the
// last converts to float.
constexpr double kFix = 8388608.0;            // 2^23
constexpr double kFixLimit = 4096.0;          // 2^12: sums of up to 2^18 values stay below 2^53
constexpr double kMagic = 6755399441055744.0; // 1.5 * 2^52: (x + kMagic) - kMagic rounds x

// One pixel (four channels) as a vector, or two pixels side by side. The kernels below
// are written once on these and compiled for the plain x86-64 set and, where the
// processor has them, for 256-bit and 512-bit vectors. Only adds, subtracts, multiplies,
// compares and conversions appear, never a fused multiply-add, so every build gives the
// same bits. The helpers are internal and always inlined, so how such vectors would be
// passed between functions without wide registers never matters.
#pragma GCC diagnostic ignored "-Wpsabi"
// The 512-bit build's instruction set includes fused multiply-adds; a mean rounded as
// (sum * inv + magic) - magic must round the product first, as the other builds do.
#pragma GCC optimize("fp-contract=off")
using Px = double __attribute__((vector_size(32), aligned(32)));
using Px2 = double __attribute__((vector_size(64), aligned(32), may_alias));
template <typename V> constexpr int kPixels = int(sizeof(V) / sizeof(Px));
template <int Pixels> struct FloatVector;
template <> struct FloatVector<1> { using type = float __attribute__((vector_size(16))); };
template <> struct FloatVector<2> { using type = float __attribute__((vector_size(32))); };
template <typename V> using FloatsOf = typename FloatVector<kPixels<V>>::type;

#define VESK_BOX_INLINE inline __attribute__((always_inline))

template <typename V = Px> VESK_BOX_INLINE V splat(double v) { return V{} + v; }
template <typename V> VESK_BOX_INLINE V roundFixed(const V& x) { return (x + kMagic) - kMagic; }

// Branch-free clamp (NaN counts as 0), then rounding into the domain.
template <typename V> VESK_BOX_INLINE V toFixed(const V& x) {
    const V zero = splat<V>(0.0), hi = splat<V>(kFixLimit), lo = splat<V>(-kFixLimit);
    const V pos = x > zero ? x : zero, neg = x < zero ? x : zero;
    const V c = (pos < hi ? pos : hi) + (neg > lo ? neg : lo);
    return roundFixed(c * kFix);
}
// Consecutive floats into the domain. (Converted lane by lane: the compiler makes one
// vector conversion of that, for each instruction set.)
template <typename V = Px> VESK_BOX_INLINE V toFixed(const float* p) {
    V x;
    for (int i = 0; i < 4 * kPixels<V>; ++i) x[i] = double(p[i]);
    return toFixed(x);
}

template <bool Stream, typename V> VESK_BOX_INLINE void storeFloat(float* p, const V& v) {
    const FloatsOf<V> f = __builtin_convertvector(v * (1.0 / kFix), FloatsOf<V>);
#if VESK_SIMD_AVX2
    if constexpr (Stream) {
        for (int i = 0; i < kPixels<V>; ++i) {
            __m128 part;
            __builtin_memcpy(&part, reinterpret_cast<const char*>(&f) + 16 * i, 16);
            _mm_stream_ps(p + 4 * i, part);
        }
        return;
    }
#endif
    __builtin_memcpy(p, &f, sizeof f);
}

// Final results go to large buffers that the next stage reads long after: stores that
// bypass the cache spare reading each line before it is written. Only whole cache lines
// are streamed; the partial lines at a row's ends (shared with neighbouring tiles) are
// stored normally. Small outputs stay cached.
constexpr std::size_t kStreamBytes = std::size_t(32) << 20;
struct StreamSplit {
    int a = 0, b = 0; // pixels [a, b) of the row are streamed
};
StreamSplit streamSplit(const float* row, int n, bool stream) {
    if (!stream || n <= 0) return {n, n};
    const auto addr = reinterpret_cast<std::uintptr_t>(row);
    if (addr % 16) return {n, n};
    const std::uintptr_t first = (addr + 63) & ~std::uintptr_t(63),
                         last = (addr + std::uintptr_t(n) * 16) & ~std::uintptr_t(63);
    if (last <= first) return {n, n};
    return {int((first - addr) / 16), int((last - addr) / 16)};
}

// ---- the cascade ----
// A pass's window sum moves one step by adding the arriving value and dropping the one
// 2r + 1 steps older (the first full window drops nothing).

constexpr int kMaxPasses = 3;

// ---- along rows: one pass over the whole row at a time (of one row, or of two rows side
// by side in a wider vector) ----
// Each pass reads the row of its predecessor's means from a buffer and drops the value
// leaving its window straight from there. Carrying every pass along one pixel at a time
// would chain some thirty dependent operations per step, more than the processor keeps in
// flight; a pass alone chains a handful and the steps overlap.

// The n + 2 reach input pixels of a row (columns x - reach ...): `left` repeats of the
// pixel at leftEdge, the pixels from src on, then repeats of the pixel at rightEdge up
// to the total (edges of a clamped image, read without copying them out).
struct RowJob {
    const float* src;
    const float* leftEdge;
    const float* rightEdge;
    int left, inside;
    float* dst;                      // n pixels
    std::ptrdiff_t srcNext, dstNext; // floats to the second row, for two at a time
    int n;
    int passes;
    const int* radii;
    Px* work; // room for two rows of n + 2 reach vectors
    bool stream;
};

// The rows' pixels i as one vector (V holds one pixel of each row).
template <typename V> VESK_BOX_INLINE V loadRows(const float* p, std::ptrdiff_t next) {
    if constexpr (kPixels<V> == 1) {
        (void)next;
        return toFixed<V>(p);
    } else {
        V x;
        for (int i = 0; i < 4; ++i) x[i] = double(p[i]), x[i + 4] = double(p[next + i]);
        return toFixed(x);
    }
}

template <bool Stream, typename V> VESK_BOX_INLINE void storeRows(float* p, std::ptrdiff_t next, const V& v) {
    if constexpr (kPixels<V> == 1) {
        (void)next;
        storeFloat<Stream>(p, v);
    } else {
        const Px lo{v[0], v[1], v[2], v[3]}, hi{v[4], v[5], v[6], v[7]};
        storeFloat<Stream>(p, lo);
        storeFloat<Stream>(p + next, hi);
    }
}

// The means of the m windows of 2r + 1 values in in[0, m + 2r): emit(i, mean) for each i.
template <typename V, typename Emit>
VESK_BOX_INLINE void boxLine(const V* in, int m, int r, double inv, const Emit& emit) {
    const V scale = splat<V>(inv);
    V sum = splat<V>(0.0);
    for (int i = 0; i < 2 * r; ++i) sum += in[i];
    if (m <= 0) return;
    sum += in[2 * r];
    emit(0, roundFixed(sum * scale));
    // Two steps at a time, the running sum gaining both differences at once: the
    // loop-carried chain is one add per two pixels. The sums are exact, so adding in
    // another order gives the same values.
    int i = 1;
    for (; i + 1 < m; i += 2) {
        const V d0 = in[i + 2 * r] - in[i - 1], d1 = in[i + 1 + 2 * r] - in[i];
        const V first = sum + d0;
        sum += d0 + d1;
        emit(i, roundFixed(first * scale));
        emit(i + 1, roundFixed(sum * scale));
    }
    if (i < m) {
        sum += in[i + 2 * r] - in[i - 1];
        emit(i, roundFixed(sum * scale));
    }
}

// The K passes of a cascade along one line: `a` holds the n + 2 reach values in the
// domain, `b` as much room. Every pass but the last goes into the other buffer, the last
// to emit(i, mean) for i < n. (`a` and `b` are overwritten.)
template <typename V, int K, typename Emit>
VESK_BOX_INLINE void cascadeLine(V* a, V* b, int n, const int* radii, const Emit& emit) {
    int m = n;
    for (int k = 0; k < K; ++k) m += 2 * radii[k];
    for (int k = 0; k + 1 < K; ++k) {
        const int r = radii[k];
        m -= 2 * r;
        boxLine(a, m, r, 1.0 / double(2 * r + 1), [b](int i, const V& v) __attribute__((always_inline)) { b[i] = v; });
        std::swap(a, b);
    }
    const int r = radii[K - 1];
    boxLine(a, n, r, 1.0 / double(2 * r + 1), emit);
}

template <typename V, int K> VESK_BOX_INLINE void boxRowCascade(const RowJob& job) {
    int reach = 0;
    for (int k = 0; k < K; ++k) reach += job.radii[k];
    const int total = job.n + 2 * reach;
    V* a = reinterpret_cast<V*>(job.work);
    V* b = a + total;
    // The row taken into the domain, its edge pixels repeated.
    {
        const int left = std::min(job.left, total), inside = std::min(job.inside, total - left);
        const V l = left > 0 ? loadRows<V>(job.leftEdge, job.srcNext) : V{};
        for (int i = 0; i < left; ++i) a[i] = l;
        for (int i = 0; i < inside; ++i) a[left + i] = loadRows<V>(job.src + 4 * i, job.srcNext);
        const V rr = left + inside < total ? loadRows<V>(job.rightEdge, job.srcNext) : V{};
        for (int i = left + inside; i < total; ++i) a[i] = rr;
    }
    StreamSplit split = streamSplit(job.dst, job.n, job.stream);
    if constexpr (kPixels < V >> 1) {
        const StreamSplit second = streamSplit(job.dst + job.dstNext, job.n, job.stream);
        if (second.a != split.a || second.b != split.b) split = {job.n, job.n};
    }
    float* d = job.dst;
    const std::ptrdiff_t next = job.dstNext;
    cascadeLine<V, K>(a, b, job.n, job.radii, [&](int i, const V& v) __attribute__((always_inline)) {
        if (i >= split.a && i < split.b)
            storeRows<true>(d + 4 * i, next, v);
        else
            storeRows<false>(d + 4 * i, next, v);
    });
}

// Calls cascade(k) with k the number of passes (one to three) as a constant.
template <typename Cascade> VESK_BOX_INLINE void withPasses(int passes, const Cascade& cascade) {
    if (passes == 1)
        cascade(std::integral_constant<int, 1>{});
    else if (passes == 2)
        cascade(std::integral_constant<int, 2>{});
    else
        cascade(std::integral_constant<int, 3>{});
}

template <typename V> VESK_BOX_INLINE void boxRowDispatch(const RowJob& job) {
    withPasses(
        job.passes, [&](auto k) __attribute__((always_inline)) { boxRowCascade<V, decltype(k)::value>(job); });
}

// ---- down columns: one input row at a time, the sums are a row of their own ----

struct ColumnJob {
    const float* src; // the input row
    float* dst;       // the output row, when the last pass emits
    int n;            // pixels in a row
    int passes;
    int full; // passes that emit; pass `full` (if any) fills
    Px* sum[kMaxPasses];
    Px* slot[kMaxPasses]; // each pass's ring row for the arriving row
    Px* row;              // the means of the row between passes
    double inv[kMaxPasses];
    bool stream;
};

template <typename V> VESK_BOX_INLINE V loadUnaligned(const Px* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <typename V> VESK_BOX_INLINE void storeUnaligned(Px* p, const V& v) { __builtin_memcpy(p, &v, sizeof v); }

// The vertical cascade's input is the horizontal one's output: means on the grid stored
// as floats. A float of a grid value within the domain is a grid value again (below 1 its
// 24 bits hold the value exactly, from 1 on its step is a multiple of the grid's), so it
// only needs scaling, neither clamping nor rounding.
template <typename V> VESK_BOX_INLINE V fromGrid(const float* p) {
    V x;
    for (int i = 0; i < 4 * kPixels<V>; ++i) x[i] = double(p[i]);
    return x * kFix;
}

// Pass k over pixels [x0, x1) of the row, V at a time: the first pass takes the input
// row, the others the row of means their predecessor left in job.row; the last emits.
template <typename V, int K, int E, int k, bool Stream>
VESK_BOX_INLINE void boxColumnPass(const ColumnJob& job, int x0, int x1) {
    constexpr int step = kPixels<V>;
    const V inv = splat<V>(job.inv[k]);
    // A ring row holds n pixels, so for odd widths the rows after the first are aligned
    // to one pixel only: read and write them as unaligned vectors.
    Px *slot = job.slot[k], *sum = job.sum[k], *row = job.row;
    for (int x = x0; x < x1; x += step) {
        const V v = k == 0 ? fromGrid<V>(job.src + 4 * x) : loadUnaligned<V>(row + x);
        const V old = loadUnaligned<V>(slot + x);
        storeUnaligned(slot + x, v);
        if constexpr (k == E) {
            storeUnaligned(sum + x, loadUnaligned<V>(sum + x) + v);
        } else {
            const V s = loadUnaligned<V>(sum + x) + (v - old);
            storeUnaligned(sum + x, s);
            const V mean = roundFixed(s * inv);
            if constexpr (k + 1 == K)
                storeFloat<Stream>(job.dst + 4 * x, mean);
            else
                storeUnaligned(row + x, mean);
        }
    }
}

// Pixels [x0, x1) of the row through passes [0, E] (all of them once full), one pass at
// a time across the row: a pass alone chains few operations, so the pixels overlap.
template <typename V, int K, int E, bool Stream>
VESK_BOX_INLINE void boxColumnSpan(const ColumnJob& job, int x0, int x1) {
    boxColumnPass<V, K, E, 0, Stream>(job, x0, x1);
    if constexpr (K > 1 && E >= 1) boxColumnPass<V, K, E, 1, Stream>(job, x0, x1);
    if constexpr (K > 2 && E >= 2) boxColumnPass<V, K, E, 2, Stream>(job, x0, x1);
}

template <typename V, int K, int E, bool Stream>
VESK_BOX_INLINE void boxColumnPixels(const ColumnJob& job, int x0, int x1) {
    const int pairs = (x1 - x0) / kPixels<V> * kPixels<V>;
    boxColumnSpan<V, K, E, Stream>(job, x0, x0 + pairs);
    if constexpr (kPixels < V >> 1) boxColumnSpan<Px, K, E, Stream>(job, x0 + pairs, x1);
}

template <typename V, int K, int E> VESK_BOX_INLINE void boxColumnRow(const ColumnJob& job) {
    if constexpr (E == K) {
        const StreamSplit split = streamSplit(job.dst, job.n, job.stream);
        boxColumnPixels<V, K, E, false>(job, 0, split.a);
        boxColumnPixels<V, K, E, true>(job, split.a, split.b);
        boxColumnPixels<V, K, E, false>(job, split.b, job.n);
    } else {
        boxColumnPixels<V, K, E, false>(job, 0, job.n);
    }
}

template <typename V, int K> VESK_BOX_INLINE void boxColumnCascade(const ColumnJob& job) {
    if (job.full >= K)
        boxColumnRow<V, K, K>(job);
    else if (job.full == 0)
        boxColumnRow<V, K, 0>(job);
    else if constexpr (K > 2)
        job.full == 1 ? boxColumnRow<V, K, 1>(job) : boxColumnRow<V, K, 2>(job);
    else if constexpr (K > 1)
        boxColumnRow<V, K, 1>(job);
}

template <typename V> VESK_BOX_INLINE void boxColumnDispatch(const ColumnJob& job) {
    withPasses(
        job.passes, [&](auto k) __attribute__((always_inline)) { boxColumnCascade<V, decltype(k)::value>(job); });
}

// A whole strip: every input row of it, top to bottom.
struct StripJob {
    TileView in;
    TileSpan out;
    int x0, n;          // the strip's columns
    int firstRow, rows; // input rows [firstRow, firstRow + rows)
    int rowLo, rowHi;   // input rows outside [rowLo, rowHi) read the nearest edge row
    int outRow0;        // the output row of the first full window
    int passes;
    int fillEnd[kMaxPasses + 1]; // input rows after which pass k is full
    Px* sum[kMaxPasses];
    Px* ring[kMaxPasses];
    int ringRows[kMaxPasses];
    Px* row; // n pixels: the means between passes
    double inv[kMaxPasses];
    bool stream;
    // Where set, input row y is rowOf(rowContext, y), made when asked for (in order of
    // the rows the strip reads), instead of read from `in`.
    const float* (*rowOf)(void*, int) = nullptr;
    void* rowContext = nullptr;
};

template <typename V> VESK_BOX_INLINE void boxColumnStrip(const StripJob& strip) {
    constexpr int kAhead = 6; // rows of the strip lie a stride apart: help the prefetcher
    const std::size_t rowBytes = std::size_t(strip.n) * 4 * sizeof(float);
    auto inputRow = [&](int t) {
        const int y = std::clamp(strip.firstRow + t, strip.rowLo, strip.rowHi - 1);
        return strip.rowOf ? strip.rowOf(strip.rowContext, y) : strip.in.at(strip.x0, y);
    };
    ColumnJob job{};
    job.n = strip.n;
    job.passes = strip.passes;
    job.stream = strip.stream;
    job.row = strip.row;
    int slot[kMaxPasses] = {};
    for (int k = 0; k < strip.passes; ++k) job.sum[k] = strip.sum[k], job.inv[k] = strip.inv[k];
    for (int t = 0; t < strip.rows; ++t) {
        if (!strip.rowOf && t + kAhead < strip.rows) {
            const char* next = reinterpret_cast<const char*>(inputRow(t + kAhead));
            for (std::size_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(next + b);
        }
        int full = 0;
        while (full < strip.passes && t >= strip.fillEnd[full + 1]) ++full;
        job.full = full;
        job.src = inputRow(t);
        job.dst = full == strip.passes ? strip.out.at(strip.x0, strip.outRow0 + t - strip.fillEnd[full]) : nullptr;
        for (int k = 0; k <= std::min(full, strip.passes - 1); ++k) {
            job.slot[k] = strip.ring[k] + std::size_t(slot[k]) * std::size_t(strip.n);
            slot[k] = slot[k] + 1 == strip.ringRows[k] ? 0 : slot[k] + 1;
        }
        boxColumnDispatch<V>(job);
    }
}

// ---- the builds of the kernels ----

void boxRowPlain(const RowJob& job) { boxRowDispatch<Px>(job); }
void boxColumnPlain(const StripJob& job) { boxColumnStrip<Px>(job); }

#if VESK_SIMD_AVX2
VESK_AVX2 void boxRowAvx2(const RowJob& job) { boxRowDispatch<Px>(job); }
VESK_AVX512 void boxRowPairAvx512(const RowJob& job) { boxRowDispatch<Px2>(job); }
VESK_AVX2 void boxColumnAvx2(const StripJob& job) { boxColumnStrip<Px>(job); }
VESK_AVX512 void boxColumnAvx512(const StripJob& job) { boxColumnStrip<Px2>(job); }
#endif

enum class Isa { plain, avx2, avx512 };

Isa kernelIsa() {
    if (hasAvx512()) return Isa::avx512;
    if (hasAvx2()) return Isa::avx2;
    return Isa::plain;
}

// Rows [y0, y1) of the output over columns [x0, x0 + job.n): two at a time where the
// vectors hold two pixels. With `edges`, the input is an image that repeats its edge
// pixels outside those bounds (read in place); otherwise it covers the reach itself.
void boxRows(Isa isa, RowJob job, const TileView& in, const TileSpan& out, int x0, int y0, int y1, int reach,
             const std::optional<IRect>& edges) {
    const int first = x0 - reach, total = job.n + 2 * reach;
    job.dstNext = std::ptrdiff_t(out.stride);
    auto setRows = [&](int y, int rowsAtOnce) {
        job.dst = out.at(x0, y);
        if (!edges) {
            job.src = in.at(first, y);
            job.srcNext = std::ptrdiff_t(in.stride);
            job.left = 0, job.inside = total, job.rightEdge = nullptr;
            return;
        }
        const IRect& b = *edges;
        const int sy = std::clamp(y, b.y0, b.y1 - 1), sy2 = std::clamp(y + rowsAtOnce - 1, b.y0, b.y1 - 1);
        job.srcNext = in.row(sy2) - in.row(sy);
        job.left = std::clamp(b.x0 - first, 0, total);
        job.inside = std::clamp(b.x1 - (first + job.left), 0, total - job.left);
        job.leftEdge = in.at(b.x0, sy);
        job.src = job.inside > 0 ? in.at(first + job.left, sy) : job.leftEdge;
        job.rightEdge = job.left + job.inside < total ? in.at(b.x1 - 1, sy) : nullptr;
    };
    int y = y0;
#if VESK_SIMD_AVX2
    if (isa == Isa::avx512)
        for (; y + 2 <= y1; y += 2) {
            setRows(y, 2);
            boxRowPairAvx512(job);
        }
#endif
    for (; y < y1; ++y) {
        setRows(y, 1);
#if VESK_SIMD_AVX2
        if (isa != Isa::plain) {
            boxRowAvx2(job);
            continue;
        }
#endif
        boxRowPlain(job);
    }
}

void boxColumns(Isa isa, const StripJob& job) {
#if VESK_SIMD_AVX2
    if (isa == Isa::avx512) return boxColumnAvx512(job);
    if (isa == Isa::avx2) return boxColumnAvx2(job);
#endif
    (void)isa;
    boxColumnPlain(job);
}

void streamFence() {
#if VESK_SIMD_AVX2
    _mm_sfence(); // streamed stores are visible before the tile counts as done
#endif
}

// Room for n pixels in per-thread scratch, aligned for whole-vector loads of the widest
// vectors (two pixels: the row buffers hold such vectors back to back): lease
// pixelRoom(n) doubles and start at alignedPixels of them. (A vector type used as a
// template argument loses the alignment its declaration lowers, hence doubles and a
// constant here.)
constexpr std::size_t kScratchAlign = 64;
constexpr std::size_t pixelRoom(std::size_t n) { return 4 * n + kScratchAlign / sizeof(double); }
Px* alignedPixels(double* room) {
    auto addr = reinterpret_cast<std::uintptr_t>(room);
    addr = (addr + kScratchAlign - 1) & ~std::uintptr_t(kScratchAlign - 1);
    return reinterpret_cast<Px*>(addr);
}

// A row range [y0, y1) outside which the input's rows repeat its first and last rows.
struct RowRange {
    int y0, y1;
    int clamp(int y) const { return y < y0 ? y0 : (y >= y1 ? y1 - 1 : y); }
};

// Whether this output looks like a large buffer (a whole stage) rather than a tile.
bool largeOutput(const TileSpan& out, int rows) {
    const auto rowFloats = std::size_t(std::abs(std::ptrdiff_t(out.stride))); // windows may step backwards
    return rowFloats * sizeof(float) * std::size_t(std::max(rows, 0)) >= kStreamBytes;
}

// The cascades of one set of radii over a region: along rows (the input the reach either
// side, or an image repeating its edge pixels beyond `edges`), down columns, or both.
struct Boxes {
    const std::vector<int>& radii;
    int reach;
    std::optional<RowRange> rows; // rows repeated beyond, for the vertical cascade
    std::optional<IRect> edges;   // edges repeated beyond, for the horizontal cascade

    void horizontal(const IRect& region, const TileView& in, const TileSpan& out, bool stream) const {
        // Two rows of vectors of up to two pixels each.
        const std::size_t rowPixels = std::size_t(region.width()) + 2 * std::size_t(reach);
        thread_local ScratchVector<double> workScratch;
        const auto workRoom = workScratch.lease(pixelRoom(4 * rowPixels));
        RowJob job{};
        job.n = region.width();
        job.passes = int(radii.size());
        job.radii = radii.data();
        job.work = alignedPixels(workRoom.data());
        job.stream = stream;
        boxRows(kernelIsa(), job, in, out, region.x0, region.y0, region.y1, reach, edges);
        if (job.stream) streamFence();
    }

    // The vertical cascade streams down the strip: each input row is read once, and each
    // pass keeps a ring of the rows its window still needs. Input rows come from `in`,
    // or from rowOf when set.
    void vertical(const IRect& region, const TileView& in, const TileSpan& out,
                  const float* (*rowOf)(void*, int) = nullptr, void* rowContext = nullptr) const {
        const int w = region.width();
        const int passes = int(radii.size());
        std::size_t total = std::size_t(w); // the row between passes
        for (int r : radii) total += std::size_t(w) * std::size_t(2 * r + 2);
        thread_local ScratchVector<double> storeScratch;
        const auto storeRoom = storeScratch.lease(pixelRoom(total));
        Px* mem = alignedPixels(storeRoom.data());
        StripJob job{};
        job.in = in;
        job.out = out;
        job.x0 = region.x0;
        job.n = w;
        job.firstRow = region.y0 - reach;
        job.rows = region.height() + 2 * reach;
        job.rowLo = rows ? rows->y0 : std::numeric_limits<int>::min();
        job.rowHi = rows ? rows->y1 : std::numeric_limits<int>::max();
        job.outRow0 = region.y0;
        job.passes = passes;
        job.stream = largeOutput(out, region.height());
        job.rowOf = rowOf;
        job.rowContext = rowContext;
        for (int k = 0; k < passes; ++k) {
            job.fillEnd[k + 1] = job.fillEnd[k] + 2 * radii[std::size_t(k)];
            job.ringRows[k] = 2 * radii[std::size_t(k)] + 1;
            job.inv[k] = 1.0 / double(job.ringRows[k]);
            job.sum[k] = mem;
            std::fill(mem, mem + w, splat(0.0));
            mem += w;
            job.ring[k] = mem;
            mem += std::size_t(w) * std::size_t(job.ringRows[k]);
            std::fill(mem - w, mem, splat(0.0)); // the first full window drops nothing
        }
        job.row = mem;
        boxColumns(kernelIsa(), job);
        if (job.stream) streamFence();
    }

    // Both: each input row through the horizontal cascade just before the vertical one
    // takes it, so the horizontal result of a tile is never stored whole (its rows and
    // the vertical rings stay in cache).
    void both(const IRect& region, const TileView& in, const TileSpan& out) const {
        const int w = region.width();
        thread_local ScratchVector<float> rowScratch;
        const auto rowRoom = rowScratch.lease(std::size_t(w) * 4);
        struct Source {
            const Boxes* boxes;
            const IRect* region;
            const TileView* in;
            float* row;
            int last;
        } source{this, &region, &in, rowRoom.data(), std::numeric_limits<int>::min()};
        auto rowOf = [](void* context, int y) -> const float* {
            Source& c = *static_cast<Source*>(context);
            if (y != c.last) { // rows repeated beyond the edges come again in a run
                const IRect row{c.region->x0, y, c.region->x1, y + 1};
                c.boxes->horizontal(row, *c.in, TileSpan{c.row, row, std::size_t(row.width()) * 4}, false);
                c.last = y;
            }
            return c.row;
        };
        vertical(region, in, out, rowOf, &source);
    }
};

// ---- single channels: the same cascades over planes ----
// A grey picture (red = green = blue in every pixel) blurs to a grey picture: its blur is
// that of its red plane and of its alpha plane. Each plane goes through the steps the
// interleaved cascades take for one channel of a clamped picture (into the domain, the
// passes along rows, a float, the passes down columns, a float), so it comes out with
// their bits; the sums are exact, so the order in which lanes are taken never matters.
// Along rows a vector's lanes are neighbouring rows of the plane, each lane's window
// running along its own row; down columns they are neighbouring columns.

struct PlaneJob {
    TileView in; // the picture; rows and columns beyond `b` repeat its edge ones
    IRect b;     // the picture's bounds
    int channel; // the channel that is the plane
    int x0, y0;  // the output region's corner
    int w, h;    // and size
    int passes;
    const int* radii;
    int reach;
    int r0, rows;      // the picture's rows [r0, r0 + rows) that the region reads
    std::size_t pitch; // floats per row of the planes below: w rounded up to whole vectors
    float* horizontal; // those rows after the passes along rows
    float* out;        // h rows, the result
    Px* line;          // room for two lines of max(w, h) + 2 reach of the widest vectors
};

template <typename V, int K> VESK_BOX_INLINE void planeRows(const PlaneJob& job) {
    constexpr int lanes = 4 * kPixels<V>;
    const int total = job.w + 2 * job.reach;
    V* a = reinterpret_cast<V*>(job.line);
    V* b = a + total;
    for (int j = 0; j < job.rows; j += lanes) {
        const float* src[lanes];
        float* dst[lanes];
        for (int k = 0; k < lanes; ++k) { // lanes past the last row repeat it
            const int row = std::min(j + k, job.rows - 1);
            src[k] = job.in.row(job.r0 + row) + job.channel;
            dst[k] = job.horizontal + std::size_t(row) * job.pitch;
        }
        for (int i = 0; i < total; ++i) {
            const std::ptrdiff_t x = std::clamp(job.x0 - job.reach + i, job.b.x0, job.b.x1 - 1) - job.in.rect.x0;
            V v;
            for (int k = 0; k < lanes; ++k) v[k] = double(src[k][4 * x]);
            a[i] = toFixed(v);
        }
        cascadeLine<V, K>(a, b, job.w, job.radii, [&](int i, const V& v) __attribute__((always_inline)) {
            const FloatsOf<V> f = __builtin_convertvector(v * (1.0 / kFix), FloatsOf<V>);
            for (int k = 0; k < lanes; ++k) dst[k][i] = f[k];
        });
    }
    for (int j = 0; j < job.rows; ++j) { // the columns that only fill the last vector
        float* row = job.horizontal + std::size_t(j) * job.pitch;
        std::fill(row + job.w, row + job.pitch, 0.0f);
    }
}

template <typename V, int K> VESK_BOX_INLINE void planeColumns(const PlaneJob& job) {
    constexpr int lanes = 4 * kPixels<V>;
    const int total = job.h + 2 * job.reach;
    V* a = reinterpret_cast<V*>(job.line);
    V* b = a + total;
    for (int x = 0; x < job.w; x += lanes) {
        for (int t = 0; t < total; ++t) {
            const int row = std::clamp(job.y0 - job.reach + t, job.b.y0, job.b.y1 - 1) - job.r0;
            a[t] = fromGrid<V>(job.horizontal + std::size_t(row) * job.pitch + std::size_t(x));
        }
        float* d = job.out + std::size_t(x);
        const std::size_t pitch = job.pitch;
        cascadeLine<V, K>(a, b, job.h, job.radii, [d, pitch](int i, const V& v) __attribute__((always_inline)) {
            storeFloat<false>(d + std::size_t(i) * pitch, v);
        });
    }
}

template <typename V> VESK_BOX_INLINE void planeCascade(const PlaneJob& job) {
    withPasses(
        job.passes, [&](auto k) __attribute__((always_inline)) {
            planeRows<V, decltype(k)::value>(job);
            planeColumns<V, decltype(k)::value>(job);
        });
}

void planeCascadePlain(const PlaneJob& job) { planeCascade<Px>(job); }
#if VESK_SIMD_AVX2
VESK_AVX2 void planeCascadeAvx2(const PlaneJob& job) { planeCascade<Px>(job); }
VESK_AVX512 void planeCascadeAvx512(const PlaneJob& job) { planeCascade<Px2>(job); }
#endif

void planeCascade(Isa isa, const PlaneJob& job) {
#if VESK_SIMD_AVX2
    if (isa == Isa::avx512) return planeCascadeAvx512(job);
    if (isa == Isa::avx2) return planeCascadeAvx2(job);
#endif
    (void)isa;
    planeCascadePlain(job);
}

// The blur of a grey picture clamped to its bounds, within the tiles of its consumer,
// whatever its reach: a plane costs a quarter of the four channels, so reading the reach
// around each tile again costs less than a pass node's whole-picture strips would save.
class GreyBoxBlurNode final : public Node {
public:
    GreyBoxBlurNode(const NodePtr& input, std::vector<int> radii, const IRect& edges)
        : Node("greyBoxBlur", NodeRole::General, {input}, Rect::infinite(),
               nodeKey("greyBoxBlurClamped", input, radii)),
          radii_(std::move(radii)), reach_(std::accumulate(radii_.begin(), radii_.end(), 0)), edges_(edges) {}

    IRect inputRegion(std::size_t, const IRect& out) const override {
        const IRect& b = edges_;
        return {std::clamp(out.x0 - reach_, b.x0, b.x1 - 1), std::clamp(out.y0 - reach_, b.y0, b.y1 - 1),
                std::clamp(out.x1 - 1 + reach_, b.x0, b.x1 - 1) + 1,
                std::clamp(out.y1 - 1 + reach_, b.y0, b.y1 - 1) + 1};
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const IRect read = inputRegion(0, region);
        PlaneJob job{};
        job.in = in[0];
        job.b = edges_;
        job.x0 = region.x0, job.y0 = region.y0;
        job.w = region.width(), job.h = region.height();
        job.passes = int(radii_.size());
        job.radii = radii_.data();
        job.reach = reach_;
        job.r0 = read.y0, job.rows = read.height();
        job.pitch = (std::size_t(job.w) + 7) & ~std::size_t(7);
        // Where every alpha the blur reads is one and the same number (1, or what an earlier
        // blur made of 1), every alpha it gives is that number in the domain: a window of
        // equal values sums exactly to (2 r + 1) times the value, and its mean rounds back to
        // it (the sum's error is far below half a step), in every pass.
        const float first = in[0].at(read.x0, read.y0)[3];
        bool uniform = true;
        for (int y = read.y0; y < read.y1 && uniform; ++y)
            runLoop<sameAlpha>(uniform, in[0].at(read.x0, y), first, read.width());
        const float constantAlpha = float(toFixed(splat(double(first)))[0] * (1.0 / kFix));
        const std::size_t planeFloats = job.pitch * std::size_t(job.h);
        thread_local ScratchVector<float> planeScratch;
        const auto planes = planeScratch.lease(job.pitch * std::size_t(job.rows) + 2 * planeFloats);
        job.horizontal = planes.data();
        float* grey = job.horizontal + job.pitch * std::size_t(job.rows);
        float* alpha = grey + planeFloats;
        const std::size_t lineVectors = 2 * (std::size_t(std::max(job.w, job.h)) + 2 * std::size_t(reach_));
        thread_local ScratchVector<double> lineScratch;
        const auto lineRoom = lineScratch.lease(pixelRoom(2 * lineVectors)); // two pixels a vector at most
        job.line = alignedPixels(lineRoom.data());
        const Isa isa = kernelIsa();
        job.channel = 0, job.out = grey;
        planeCascade(isa, job);
        if (!uniform) {
            job.channel = 3, job.out = alpha;
            planeCascade(isa, job);
        }
        for (int y = region.y0; y < region.y1; ++y) {
            const std::size_t row = std::size_t(y - region.y0) * job.pitch;
            if (uniform)
                runLoop<greyPixels>(out.at(region.x0, y), grey + row, nullptr, constantAlpha, job.w);
            else
                runLoop<greyPixels>(out.at(region.x0, y), grey + row, alpha + row, 0.0f, job.w);
        }
    }

private:
    // Whether the n pixels' alphas all equal `value` (never where either is NaN).
    [[gnu::always_inline]] static inline void sameAlpha(bool& same, const float* p, float value, int n) {
        int equal = 1;
        for (int i = 0; i < n; ++i) equal &= p[4 * i + 3] == value;
        same = equal;
    }
    // Pixels (g, g, g, a) from the planes, or with alpha `constant` where there is no plane a.
    [[gnu::always_inline]] static inline void greyPixels(float* d, const float* g, const float* a, float constant,
                                                         int n) {
        if (a)
            for (int i = 0; i < n; ++i) d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = g[i], d[4 * i + 3] = a[i];
        else
            for (int i = 0; i < n; ++i) d[4 * i] = d[4 * i + 1] = d[4 * i + 2] = g[i], d[4 * i + 3] = constant;
    }
    std::vector<int> radii_;
    int reach_;
    IRect edges_;
};

// Up to this reach both cascades of a blur are one node, computed a tile at a time (a
// tile of 256 then reads at most 1.3 times its area, within which the render context
// computes an input within each tile). Wider blurs keep an axis each, so that a blur
// computed whole runs each on the strips it prefers.
constexpr int kBothAxesReach = 17;

class BoxBlurNode final : public Node {
public:
    // `edges`: the input is an image whose edge pixels the blur repeats beyond these
    // bounds (the blur stands for itself over that image clamped to its extent).
    BoxBlurNode(const NodePtr& input, std::vector<int> radii, std::optional<IRect> edges)
        : Node("boxBlur", NodeRole::General, {input},
               (edges ? Rect::infinite() : input->extent())
                   .insetBy(-std::accumulate(radii.begin(), radii.end(), 0),
                            -std::accumulate(radii.begin(), radii.end(), 0)),
               nodeKey(edges ? "boxBlurClamped" : "boxBlur", input, radii)),
          radii_(std::move(radii)), reach_(std::accumulate(radii_.begin(), radii_.end(), 0)), edges_(edges) {}

    IRect inputRegion(std::size_t, const IRect& out) const override {
        if (!edges_) return out.outset(reach_, reach_);
        const IRect& b = *edges_;
        return {std::clamp(out.x0 - reach_, b.x0, b.x1 - 1), std::clamp(out.y0 - reach_, b.y0, b.y1 - 1),
                std::clamp(out.x1 - 1 + reach_, b.x0, b.x1 - 1) + 1,
                std::clamp(out.y1 - 1 + reach_, b.y0, b.y1 - 1) + 1};
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        std::optional<RowRange> rows;
        if (edges_) rows = RowRange{edges_->y0, edges_->y1};
        Boxes{radii_, reach_, rows, edges_}.both(region, in[0], out);
    }

private:
    std::vector<int> radii_;
    int reach_;
    std::optional<IRect> edges_;
};

class BoxPassNode final : public Node {
public:
    // `edges`: the input is an image whose edge pixels the pass repeats beyond these
    // bounds (the pass stands for itself over that image clamped to its extent).
    BoxPassNode(const NodePtr& input, bool horizontal, std::vector<int> radii,
                std::optional<RowRange> repeatedRows = std::nullopt, std::optional<IRect> edges = std::nullopt)
        : Node(horizontal ? "boxPassH" : "boxPassV", NodeRole::General, {input},
               grown(edges ? Rect::infinite() : input->extent(), horizontal,
                     std::accumulate(radii.begin(), radii.end(), 0)),
               digestOf(input, horizontal, radii, edges.has_value())),
          horizontal_(horizontal), radii_(std::move(radii)), reach_(std::accumulate(radii_.begin(), radii_.end(), 0)),
          rows_(repeatedRows), edges_(edges) {}

    Tiling preferredTiling() const override { return horizontal_ ? Tiling::rows : Tiling::columns; }
    // Down a column the cascade reads each input row before it writes the output row
    // its reach above it, and never reads a row again once that row is written, so over
    // the whole column of rows it repeats (where it asks for just the region) it may
    // write over its input.
    int inPlaceInput() const override { return !horizontal_ && rows_ ? 0 : -1; }

    IRect inputRegion(std::size_t, const IRect& out) const override {
        if (horizontal_ && edges_) {
            const IRect& b = *edges_;
            return {std::clamp(out.x0 - reach_, b.x0, b.x1 - 1), std::clamp(out.y0, b.y0, b.y1 - 1),
                    std::clamp(out.x1 - 1 + reach_, b.x0, b.x1 - 1) + 1, std::clamp(out.y1 - 1, b.y0, b.y1 - 1) + 1};
        }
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
    static Digest digestOf(const NodePtr& input, bool horizontal, const std::vector<int>& radii, bool edges) {
        return nodeKey(horizontal ? (edges ? "boxPassHClamped" : "boxPassH") : "boxPassV", input, radii);
    }

    void renderRows(const IRect& region, const TileView& in, const TileSpan& out) const {
        // Row bands of a whole stage, which is as tall as the rows the vertical pass reads.
        const IRect& b = inputs()[0]->bounds();
        const bool stream = largeOutput(out, rows_ ? rows_->y1 - rows_->y0 : b.isFar() ? region.height() : b.height());
        Boxes{radii_, reach_, rows_, edges_}.horizontal(region, in, out, stream);
    }

    void renderColumns(const IRect& region, const TileView& in, const TileSpan& out) const {
        Boxes{radii_, reach_, rows_, edges_}.vertical(region, in, out);
    }

    bool horizontal_;
    std::vector<int> radii_;
    int reach_;
    // Rows beyond these repeat the edge rows: the vertical pass reads the edge row's
    // results instead, the horizontal pass only computes these.
    std::optional<RowRange> rows_;
    std::optional<IRect> edges_;
};

} // namespace

Image separableBoxesOfGrey(const Image& image, const std::vector<int>& radii) {
    if (radii.empty() || radii.size() > std::size_t(kMaxPasses)) return separableBoxes(image, radii);
    NodePtr inner = image.node()->clampedSource();
    if (!inner || inner->bounds().isEmpty()) return separableBoxes(image, radii);
    const IRect b = inner->bounds();
    // A source read through a pass-through stage, as separableBoxes plans it.
    if (inner->inputs().empty()) inner = plainPointNode("boxSource", {inner}, inner->extent(), nullptr);
    return Image(std::make_shared<GreyBoxBlurNode>(inner, radii, b));
}

Image separableBoxes(const Image& image, const std::vector<int>& radii) {
    if (radii.empty()) return image;
    if (radii.size() > std::size_t(kMaxPasses)) { // never asked for: successive cascades
        const Image first = separableBoxes(image, {radii.begin(), radii.begin() + kMaxPasses});
        return separableBoxes(first, {radii.begin() + kMaxPasses, radii.end()});
    }
    // Blurring a clamped image is the common case (every wide blur of a photo). Above and
    // below the photo its rows repeat the edge rows, so the horizontal pass gives the
    // edge rows' results there too: the vertical pass reads those instead, and the
    // horizontal pass only runs over the photo's own rows. The horizontal pass also
    // reads the photo itself and repeats its edge pixels, rather than a clamped copy of
    // it. The pixels are the same.
    const NodePtr& node = image.node();
    if (NodePtr inner = node->clampedSource(); inner && !inner->bounds().isEmpty()) {
        const IRect b = inner->bounds();
        if (inner->inputs().empty()) {
            // A source read through a pass-through stage: planned like the clamp it stands
            // for (its pixels are worth keeping whole for the pass), computed in the same
            // sweep as the source.
            inner = plainPointNode("boxSource", {inner}, inner->extent(), nullptr);
        }
        if (std::accumulate(radii.begin(), radii.end(), 0) <= kBothAxesReach)
            return Image(std::make_shared<BoxBlurNode>(inner, radii, b));
        const RowRange rows{b.y0, b.y1};
        const NodePtr h = std::make_shared<BoxPassNode>(inner, true, radii, rows, b);
        return Image(std::make_shared<BoxPassNode>(h, false, radii, rows));
    }
    if (std::accumulate(radii.begin(), radii.end(), 0) <= kBothAxesReach)
        return Image(std::make_shared<BoxBlurNode>(node, radii, std::nullopt));
    const NodePtr h = std::make_shared<BoxPassNode>(node, true, radii);
    return Image(std::make_shared<BoxPassNode>(h, false, radii));
}

} // namespace vesk::image::detail
