#include "Engine/Kernels/RangeSelectivity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "Engine/Kernels/CheckedInt.h"
#include "Engine/Kernels/CoverageMath.h"
#include "Platform/Image/Simd.h"

namespace vesk {

using namespace maskmath;

double effectiveSmoothness(double smoothness) { return smoothness > 0.001 ? smoothness : 0.001; }

double luminanceWeight(double L, double lo, double hi, double smoothness) {
    const double s = effectiveSmoothness(smoothness);
    // When the ramp width vanishes next to the edge in floating point, the ramp is a step.
    double a = (lo - s == lo) ? (L < lo - s ? 0.0 : 1.0) : smoothstep(lo - s, lo, L);
    double b = (hi + s == hi) ? (L < hi ? 0.0 : 1.0) : smoothstep(hi, hi + s, L);
    return clamp01(a * (1 - b));
}

double colorWeight(double r, double g, double b, const NormColor& t, double tolerance, double smoothness) {
    const double s = effectiveSmoothness(smoothness);
    double yp = luma709(r, g, b) + 0.001;
    double yt = luma709(t.r, t.g, t.b) + 0.001;
    double d =
        std::sqrt(std::pow(r / yp - t.r / yt, 2) + std::pow(g / yp - t.g / yt, 2) + std::pow(b / yp - t.b / yt, 2));
    if (tolerance + s == tolerance) return d < tolerance ? 1.0 : 0.0;
    return clamp01(1 - smoothstep(tolerance, tolerance + s, d));
}

double rangeWeight(const RangeMaskSpec& spec, double r, double g, double b) {
    double lo = std::min(spec.luminanceLow, spec.luminanceHigh);
    double hi = std::max(spec.luminanceLow, spec.luminanceHigh);
    double w = luminanceWeight(luma709(r, g, b), lo, hi, spec.smoothness);
    if (spec.colorEnabled && spec.colorTarget)
        w *= colorWeight(r, g, b, *spec.colorTarget, spec.colorTolerance, spec.smoothness);
    return clamp01(w);
}

std::vector<float> rangeCubeData(const RangeMaskSpec& spec, int size) {
    const int n = std::clamp(size, 2, kMaxCubeSize);
    std::vector<float> data;
    data.reserve(std::size_t(n) * n * n * 4);
    for (int bi = 0; bi < n; ++bi)
        for (int gi = 0; gi < n; ++gi)
            for (int ri = 0; ri < n; ++ri) {
                float w = float(rangeWeight(spec, double(ri) / (n - 1), double(gi) / (n - 1), double(bi) / (n - 1)));
                data.insert(data.end(), {w, w, w, 1.0f});
            }
    return data;
}

namespace {

// One axis of a cube lookup: the cell along it and the position inside. The channel is
// clamped into 0...1 before it becomes an index (NaN fails both tests and reads 0).
inline void axisStep(float v, int& i0, float& f) {
    constexpr int n = RangeCube::cubeSize;
    const float p = (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * float(n - 1);
    const int i = int(p);
    i0 = i < n - 2 ? i : n - 2;
    f = p - float(i0);
}

// Trilinear interpolation in the weight cube, in single precision: this runs once per
// pixel of every range mask.
inline float weightAt(const float* cube, float r, float g, float b) {
    constexpr int n = RangeCube::cubeSize;
    int ri, gi, bi;
    float fr, fg, fb;
    axisStep(r, ri, fr);
    axisStep(g, gi, fg);
    axisStep(b, bi, fb);
    const float* p = cube + std::size_t((bi * n + gi) * n + ri);
    constexpr std::size_t sg = std::size_t(n), sb = sg * n;
    const float c00 = p[0] + (p[1] - p[0]) * fr;
    const float c10 = p[sg] + (p[sg + 1] - p[sg]) * fr;
    const float c01 = p[sb] + (p[sb + 1] - p[sb]) * fr;
    const float c11 = p[sb + sg] + (p[sb + sg + 1] - p[sb + sg]) * fr;
    const float c0 = c00 + (c10 - c00) * fg;
    const float c1 = c01 + (c11 - c01) * fg;
    return c0 + (c1 - c0) * fb;
}

// A cached cube holds the weights (red fastest), then a table over the cells, then a
// flag. A cell is indexed like its first corner (the last point of each axis starts no
// cell). A cell is flat when its eight corners hold the same weight v, finite and not
// −0: every point inside it then weighs exactly v, since each interpolation computes
// v + (v − v) × f = v + 0 with f in 0...1.
// - extents: for a flat cell the largest m such that the m × m × m cells starting at it
//   are all flat with its weight; 0 for any other cell or index;
// - the flag: 1 when every weight lies in +0...1, so that interpolations stay there too,
//   never −0 or NaN, and a mask value of ±0 times any lookup keeps its bits.
constexpr int kSize = RangeCube::cubeSize;
constexpr std::size_t kCubePoints = std::size_t(kSize) * kSize * kSize;
constexpr std::size_t kExtentsAt = kCubePoints, kFlagAt = 2 * kCubePoints, kCachedSize = kFlagAt + 1;

void fillExtents(const float* w, float* extents) {
    constexpr std::size_t sg = std::size_t(kSize), sb = sg * kSize;
    constexpr std::size_t offsets[] = {1, sg, sg + 1, sb, sb + 1, sb + sg, sb + sg + 1};
    std::fill(extents, extents + kCubePoints, 0.0f);
    // From the far corner down, so that the neighbours' extents are known: the cube of
    // m + 1 cells at a flat cell is flat with its weight when the seven cubes of m cells
    // at its neighbours further along the axes are flat. Their weights agree: each of
    // those neighbours shares the corner one step along every axis with the cell. The
    // last point of an axis starts no cell and keeps 0.
    for (int bi = kSize - 2; bi >= 0; --bi)
        for (int gi = kSize - 2; gi >= 0; --gi)
            for (int ri = kSize - 2; ri >= 0; --ri) {
                const std::size_t i = (std::size_t(bi) * kSize + std::size_t(gi)) * kSize + std::size_t(ri);
                const float v = w[i];
                if (!std::isfinite(v) || (v == 0.0f && std::signbit(v))) continue;
                bool flat = true;
                for (std::size_t o : offsets)
                    flat = flat && std::bit_cast<std::uint32_t>(w[i + o]) == std::bit_cast<std::uint32_t>(v);
                if (!flat) continue;
                float m = extents[i + 1];
                for (std::size_t o : offsets) m = std::min(m, extents[i + o]);
                extents[i] = m + 1.0f;
            }
}

bool weightsWithinUnit(const float* w) {
    return std::all_of(w, w + kCubePoints, [](float v) { return v >= 0.0f && v <= 1.0f && !std::signbit(v); });
}

} // namespace

RangeCubeCache& RangeCubeCache::shared() {
    static RangeCubeCache cache(8);
    return cache;
}

SharedCube RangeCubeCache::cube(const RangeMaskSpec& spec) {
    // The lookups only need the weight: one float per grid point keeps the whole cube in
    // a quarter of the cache lines. The cell table and the flag that follow the weights
    // are made here too, once per cube rather than once per render.
    return cache_.cube(spec, [&] {
        const std::vector<float> rgba = rangeCubeData(spec, RangeCube::cubeSize);
        std::vector<float> data(kCachedSize);
        for (std::size_t i = 0; i < kCubePoints; ++i) data[i] = rgba[4 * i];
        fillExtents(data.data(), data.data() + kExtentsAt);
        data[kFlagAt] = weightsWithinUnit(data.data()) ? 1.0f : 0.0f;
        return data;
    });
}

std::optional<RangeCube> RangeCube::make(const RangeMaskSpec& spec, RangeCubeCache& cache) {
    if (spec.isNeutral()) return std::nullopt;
    RangeCube cube;
    cube.cube_ = cache.cube(spec);
    return cube;
}

float RangeCube::lookupFast(float r, float g, float b) const { return weightAt(cube_->data(), r, g, b); }

namespace {

inline float encodedWeight(const float* cube, const float* px) {
    return weightAt(cube, srgbEncodeFast(px[0]), srgbEncodeFast(px[1]), srgbEncodeFast(px[2]));
}

#if VESK_SIMD_AVX2
// Eight pixels at a time: the per-pixel work is three encodes and a trilinear cube read,
// all table lookups. Neighbouring table entries are fetched as pairs (one 64-bit gather
// element each), which halves the loads. Multiplications and additions stay separate
// (no fused multiply-add), so every lane computes exactly what the scalar code does.

VESK_AVX2 inline void axis8(__m256 v, __m256i& i0, __m256& f) {
    constexpr int n = RangeCube::cubeSize;
    // max/min with the value first: they return their second operand unless the first
    // compares greater (less), so NaN and −0 become +0, as in the scalar clamp.
    const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    const __m256 p = _mm256_mul_ps(c, _mm256_set1_ps(float(n - 1)));
    i0 = _mm256_min_epi32(_mm256_cvttps_epi32(p), _mm256_set1_epi32(n - 2));
    f = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i0));
}

// The range of cell indices along one axis that the linear values of each encode-table
// bucket can reach (the bucket as srgbEncodeFast forms it from the float's bits, the
// values below the table joining the first): what the pixel loop's encode and axis
// steps give. Within a bucket the encoded value moves one way with the value (it is
// 12.92 v, or a + (b - a) × w with w growing, each step rounded monotonically), so its
// ends bound it, once on each side of the knee; a running minimum from the top and a
// running maximum from the bottom make the bounds hold for all buckets between two
// values as well, whatever the table does across buckets.
struct AxisBrackets {
    static constexpr int buckets = int((0x41800000u - image::detail::kEncodeLowBits) >> image::detail::kEncodeShift);
    static_assert(std::bit_cast<std::uint32_t>(image::detail::kEncodeMax) == 0x41800000u);
    std::uint8_t lo[buckets];
    std::uint8_t hi[buckets];
    // From where on a linear value's cell is at least c (atLeast[c]), and below which it
    // is at most c (below[c]): the first bucket whose lower bracket reaches c, the first
    // whose upper bracket passes it (16, the table's end, when none does).
    float atLeast[kSize], below[kSize];

    static int cellOf(float linear) {
        int i0;
        float f;
        axisStep(image::srgbEncodeFast(linear), i0, f);
        return i0;
    }

    AxisBrackets() {
        constexpr float knee = 0.0031308f;
        for (int b = 0; b < buckets; ++b) {
            const std::uint32_t first =
                image::detail::kEncodeLowBits + (std::uint32_t(b) << image::detail::kEncodeShift);
            const std::uint32_t last = first + (1u << image::detail::kEncodeShift) - 1;
            int l = cellOf(std::bit_cast<float>(first)), h = cellOf(std::bit_cast<float>(last));
            if (b == 0) l = std::min(l, cellOf(0.0f));
            const std::uint32_t k = std::bit_cast<std::uint32_t>(knee);
            if (k > first && k <= last) {
                const int below = cellOf(std::bit_cast<float>(k - 1)), at = cellOf(knee);
                l = std::min({l, below, at});
                h = std::max({h, below, at});
            }
            lo[b] = std::uint8_t(std::min(l, h));
            hi[b] = std::uint8_t(std::max(l, h));
        }
        for (int b = buckets - 2; b >= 0; --b) lo[b] = std::min(lo[b], lo[b + 1]);
        for (int b = 1; b < buckets; ++b) hi[b] = std::max(hi[b], hi[b - 1]);
        auto start = [](std::ptrdiff_t b) {
            return b == 0 ? 0.0f
                          : std::bit_cast<float>(image::detail::kEncodeLowBits +
                                                 (std::uint32_t(b) << image::detail::kEncodeShift));
        };
        for (int c = 0; c < kSize; ++c) {
            atLeast[c] = start(std::lower_bound(lo, lo + buckets, c) - lo);
            below[c] = start(std::upper_bound(hi, hi + buckets, c) - hi);
        }
    }
};

const AxisBrackets& axisBrackets() {
    static const AxisBrackets brackets;
    return brackets;
}

// What the eight pixels at `px` can reach, per channel, from their lowest and highest
// values: the cube cells (as the brackets bound them) and the encode-table entries of
// the values on the table (from the knee up; those below it are encoded without one).
struct BlockBounds {
    int cellLo[3], cellHi[3];
    int entryLo[3], entryHi[3];
    __m256 ends; // the lowest values in lanes 0 to 2, the highest in lanes 4 to 6
};

// The lowest values of the eight pixels at `px` in lanes 0 to 2 and the highest in lanes
// 4 to 6; false when a colour value is NaN.
VESK_AVX2 inline bool blockEnds(const float* px, __m256& ends) {
    const __m256 v0 = _mm256_loadu_ps(px), v1 = _mm256_loadu_ps(px + 8), v2 = _mm256_loadu_ps(px + 16),
                 v3 = _mm256_loadu_ps(px + 24);
    // Each vector holds two pixels: red, green and blue are lanes 0 to 2 and 4 to 6.
    const __m256 nan = _mm256_or_ps(_mm256_cmp_ps(v0, v1, _CMP_UNORD_Q), _mm256_cmp_ps(v2, v3, _CMP_UNORD_Q));
    if (_mm256_movemask_ps(nan) & 0x77) return false;
    __m256 lo = _mm256_min_ps(_mm256_min_ps(v0, v1), _mm256_min_ps(v2, v3));
    __m256 hi = _mm256_max_ps(_mm256_max_ps(v0, v1), _mm256_max_ps(v2, v3));
    lo = _mm256_min_ps(lo, _mm256_permute2f128_ps(lo, lo, 1));
    hi = _mm256_max_ps(hi, _mm256_permute2f128_ps(hi, hi, 1));
    ends = _mm256_blend_ps(lo, hi, 0xf0);
    return true;
}

// Whether ends (as blockEnds gives them) lie at or above the lanes 0 to 2 of `from` and
// below its lanes 4 to 6.
VESK_AVX2 inline bool endsWithin(__m256 ends, __m256 from) {
    return ((_mm256_movemask_ps(_mm256_cmp_ps(ends, from, _CMP_GE_OQ)) & 0x07) |
            (_mm256_movemask_ps(_mm256_cmp_ps(ends, from, _CMP_LT_OQ)) & 0x70)) == 0x77;
}

// The block's bounds from its ends; false when a value is off the encode's fast path
// (below 0, from 16 up), which leaves the block to the per-lane checks.
VESK_AVX2 inline bool blockBounds(__m256 ends, const AxisBrackets& brackets, BlockBounds& bounds) {
    using namespace image::detail;
    if (!endsWithin(ends, _mm256_setr_ps(0, 0, 0, 0, kEncodeMax, kEncodeMax, kEncodeMax, 0))) return false;
    // The bucket of each end; −0 is taken as 0, values below the table as its first bucket.
    const __m256i bits = _mm256_and_si256(_mm256_castps_si256(ends), _mm256_set1_epi32(0x7fffffff));
    const __m256i bucket = _mm256_max_epi32(
        _mm256_srai_epi32(_mm256_sub_epi32(bits, _mm256_set1_epi32(int(kEncodeLowBits))), kEncodeShift),
        _mm256_setzero_si256());
    alignas(32) std::int32_t b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), bucket);
    for (int c = 0; c < 3; ++c) {
        bounds.cellLo[c] = brackets.lo[b[c]];
        bounds.cellHi[c] = brackets.hi[b[c + 4]];
    }
    bounds.ends = ends;
    return true;
}

// The encode-table entries of a block whose cell bounds are set, for blocks that need them.
VESK_AVX2 inline void entryBounds(BlockBounds& bounds) {
    using namespace image::detail;
    const __m256 onTable = _mm256_max_ps(bounds.ends, _mm256_set1_ps(0.0031308f));
    const __m256i entry = _mm256_srli_epi32(
        _mm256_sub_epi32(_mm256_castps_si256(onTable), _mm256_set1_epi32(int(kEncodeLowBits))), kEncodeShift);
    alignas(32) std::int32_t e[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(e), entry);
    for (int c = 0; c < 3; ++c) {
        bounds.entryLo[c] = e[c];
        bounds.entryHi[c] = e[c + 4];
    }
}

// A cube of flat cells and the linear values whose cells it holds: `from` gives, per
// channel, the lowest value in lanes 0 to 2 and the end in lanes 4 to 6 (at first no
// value at all). A block whose values all lie there weighs `value` at every pixel, as
// each lane's interpolation inside a flat cell gives; neighbouring blocks mostly do.
struct FlatRun {
    __m256 from;
    float value;
};

// True, with the weight in `run`, when the block's cells all lie in one cube of flat
// cells, whose value each of its pixels then gets from the full lookup.
VESK_AVX2 inline bool flatBlock(const float* cube, const BlockBounds& bounds, const AxisBrackets& brackets,
                                FlatRun& run) {
    const int span = std::max({bounds.cellHi[0] - bounds.cellLo[0], bounds.cellHi[1] - bounds.cellLo[1],
                               bounds.cellHi[2] - bounds.cellLo[2]});
    const std::size_t cell =
        (std::size_t(bounds.cellLo[2]) * kSize + std::size_t(bounds.cellLo[1])) * kSize + std::size_t(bounds.cellLo[0]);
    const float extent = cube[kExtentsAt + cell];
    if (!(float(span) < extent)) return false;
    const int last = int(extent) - 1;
    const int* c = bounds.cellLo;
    run.from = _mm256_setr_ps(brackets.atLeast[c[0]], brackets.atLeast[c[1]], brackets.atLeast[c[2]], 0,
                              brackets.below[c[0] + last], brackets.below[c[1] + last], brackets.below[c[2] + last], 0);
    run.value = cube[cell];
    return true;
}

// Neighbouring pixels mostly need a few neighbouring table entries. When eight (or
// sixteen) entries in a row hold all that a block needs (each lane's entry and the next:
// the lanes' own entries lie within seven, or fifteen, in a row), they are loaded at once
// and each lane takes its own from them: the values a gather would fetch, at a fraction
// of its cost. Cells along red mostly stay within eight; encode-table entries of grainy
// pixels often spread further.
constexpr int kCellWindow = 8, kEntryWindow = 16;
// The last start of a window along the encode table (whose entries the fast path reads
// up to the one after its last bucket) and along a row of the cube.
constexpr int kLastEntryWindow = AxisBrackets::buckets + 1 - kEntryWindow;
constexpr int kLastCellWindow = kSize - kCellWindow;

// t[i] and t[i + 1] for each lane from the Width entries of t starting at `first`, which
// hold both for every lane that counts.
template <int Width> VESK_AVX2 inline void fromWindow(const float* t, int first, __m256i i, __m256& lo, __m256& hi) {
    const __m256i d = _mm256_sub_epi32(i, _mm256_set1_epi32(first)), d1 = _mm256_add_epi32(d, _mm256_set1_epi32(1));
    const __m256 window = _mm256_loadu_ps(t + first);
    lo = _mm256_permutevar8x32_ps(window, d);
    hi = _mm256_permutevar8x32_ps(window, d1);
    if constexpr (Width == 16) {
        // Offsets from eight on (bit 3 set) take the second eight entries.
        const __m256 next = _mm256_loadu_ps(t + first + 8);
        lo = _mm256_blendv_ps(lo, _mm256_permutevar8x32_ps(next, d), _mm256_castsi256_ps(_mm256_slli_epi32(d, 28)));
        hi = _mm256_blendv_ps(hi, _mm256_permutevar8x32_ps(next, d1), _mm256_castsi256_ps(_mm256_slli_epi32(d1, 28)));
    }
}

// srgbEncodeFast on eight values of one channel, all in 0...16 (no NaN): encode8, with
// the table values taken from one window when the channel's entries lie within
// `entryLo` to `entryHi`.
VESK_AVX2 inline __m256 encodeBounded(__m256 v, int entryLo, int entryHi) {
    using namespace image::detail;
    if (entryHi - entryLo >= kEntryWindow - 1) {
        __m256 ok = allLanes();
        return encode8(v, ok);
    }
    const __m256 onTable = _mm256_cmp_ps(v, _mm256_set1_ps(0.0031308f), _CMP_GE_OQ);
    const __m256i rel = _mm256_sub_epi32(_mm256_castps_si256(v), _mm256_set1_epi32(int(kEncodeLowBits)));
    const __m256i idx = _mm256_and_si256(_mm256_srli_epi32(rel, kEncodeShift), _mm256_castps_si256(onTable));
    const __m256 w =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(rel, _mm256_set1_epi32((1 << kEncodeShift) - 1))),
                      _mm256_set1_ps(1.0f / float(1u << kEncodeShift)));
    // Lanes below the knee take whatever the window gives: the blend drops it.
    __m256 a, b;
    fromWindow<kEntryWindow>(srgbEncodeTable, std::min(entryLo, kLastEntryWindow), idx, a, b);
    return _mm256_blendv_ps(_mm256_mul_ps(_mm256_set1_ps(12.92f), v), lerp(a, b, w), onTable);
}

// The trilinear read of eight encoded colours, lane by lane what weightAt computes. When
// `bounds` put the block within two cells along green and two along blue (the brackets
// bound every lane's cell) and a line of at most seven along red, the rows of corners
// the lanes need, three by three at most, are loaded as windows and interpolated along
// red, and each lane takes its four rows from them; otherwise the corners are gathered
// per pixel.
VESK_AVX2 inline __m256 cubeBlock(const float* cube, __m256 r, __m256 g, __m256 b, const BlockBounds* bounds) {
    using namespace image::detail;
    constexpr int sg = kSize, sb = kSize * kSize;
    __m256i ri, gi, bi;
    __m256 fr, fg, fb;
    axis8(r, ri, fr);
    axis8(g, gi, fg);
    axis8(b, bi, fb);
    // The red interpolations along the four rows of corners (green and blue offsets 00, 10,
    // 01 and 11).
    __m256 a0, a1, c[4];
    const int spanG = bounds ? bounds->cellHi[1] - bounds->cellLo[1] : 2;
    const int spanB = bounds ? bounds->cellHi[2] - bounds->cellLo[2] : 2;
    if (spanG <= 1 && spanB <= 1 && bounds->cellHi[0] - bounds->cellLo[0] < kCellWindow - 1) {
        const int first = std::min(bounds->cellLo[0], kLastCellWindow);
        const float* row = cube + std::size_t((bounds->cellLo[2] * kSize + bounds->cellLo[1]) * kSize);
        __m256 v[3][3]; // by blue, then green offset from the block's first cell
        for (int jb = 0; jb <= spanB + 1; ++jb)
            for (int jg = 0; jg <= spanG + 1; ++jg) {
                fromWindow<kCellWindow>(row + jb * sb + jg * sg, first, ri, a0, a1);
                v[jb][jg] = lerp(a0, a1, fr);
            }
        // The lanes one cell further along green, and along blue, than the block's first.
        const __m256 upG = _mm256_castsi256_ps(_mm256_cmpgt_epi32(gi, _mm256_set1_epi32(bounds->cellLo[1])));
        const __m256 upB = _mm256_castsi256_ps(_mm256_cmpgt_epi32(bi, _mm256_set1_epi32(bounds->cellLo[2])));
        // GCC cannot see that the reads below stay inside the rows the loads above filled.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
        for (int k = 0; k < 4; ++k) {
            const int dg = k & 1, db = k >> 1;
            const __m256 near = spanG ? _mm256_blendv_ps(v[db][dg], v[db][dg + 1], upG) : v[db][dg];
            c[k] = near;
            if (!spanB) continue; // the row one cell further along blue was not loaded
            const __m256 far = spanG ? _mm256_blendv_ps(v[db + 1][dg], v[db + 1][dg + 1], upG) : v[db + 1][dg];
            c[k] = _mm256_blendv_ps(near, far, upB);
        }
#pragma GCC diagnostic pop
    } else {
        constexpr int rows[4] = {0, sg, sb, sb + sg};
        const __m256i base =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(bi, _mm256_set1_epi32(kSize)), gi),
                                                _mm256_set1_epi32(kSize)),
                             ri);
        for (int k = 0; k < 4; ++k) {
            gatherPairs(cube + rows[k], base, a0, a1);
            c[k] = lerp(a0, a1, fr);
        }
    }
    return lerp(lerp(c[0], c[1], fg), lerp(c[2], c[3], fg), fb);
}

template <bool Multiply> VESK_AVX2 inline void store8(float* out, __m256 w) {
    if constexpr (Multiply)
        _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_loadu_ps(out), w));
    else
        _mm256_storeu_ps(out, w);
}

template <bool Multiply> VESK_AVX2 void weightsRowAvx2(const float* cube, const float* px, int n, float* out) {
    const AxisBrackets& brackets = axisBrackets();
    const bool zeroStays = Multiply && cube[kFlagAt] == 1.0f;
    // At first no value lies in the run.
    FlatRun run{_mm256_setr_ps(16, 16, 16, 0, 0, 0, 0, 0), 0};
    int x = 0;
    for (; x + 8 <= n; x += 8, px += 32) {
        // Eight mask values of ±0 stay what they are whatever the weights.
        if (zeroStays &&
            image::detail::allSet(_mm256_cmp_ps(_mm256_loadu_ps(out + x), _mm256_setzero_ps(), _CMP_EQ_OQ)))
            continue;
        __m256 ends;
        const bool ordered = blockEnds(px, ends);
        if (ordered && endsWithin(ends, run.from)) {
            store8<Multiply>(out + x, _mm256_set1_ps(run.value));
            continue;
        }
        BlockBounds bounds;
        const bool bounded = ordered && blockBounds(ends, brackets, bounds);
        // Range windows leave most cells flat (all 0 or all 1), and neighbouring pixels
        // mostly fall into the same few.
        if (bounded && flatBlock(cube, bounds, brackets, run)) {
            store8<Multiply>(out + x, _mm256_set1_ps(run.value));
            continue;
        }
        const image::detail::Block8 v = image::detail::loadBlockInOrder(px);
        if (bounded) {
            entryBounds(bounds);
            const __m256 r = encodeBounded(v.r, bounds.entryLo[0], bounds.entryHi[0]);
            const __m256 g = encodeBounded(v.g, bounds.entryLo[1], bounds.entryHi[1]);
            const __m256 b = encodeBounded(v.b, bounds.entryLo[2], bounds.entryHi[2]);
            store8<Multiply>(out + x, cubeBlock(cube, r, g, b, &bounds));
            continue;
        }
        __m256 ok = image::detail::allLanes();
        const __m256 r = image::detail::encode8(v.r, ok), g = image::detail::encode8(v.g, ok),
                     b = image::detail::encode8(v.b, ok);
        if (!image::detail::allSet(ok)) {
            for (int k = 0; k < 8; ++k) {
                const float w = encodedWeight(cube, px + 4 * k);
                out[x + k] = Multiply ? out[x + k] * w : w;
            }
            continue;
        }
        store8<Multiply>(out + x, cubeBlock(cube, r, g, b, nullptr));
    }
    for (; x < n; ++x, px += 4) {
        if (zeroStays && out[x] == 0.0f) continue;
        const float w = encodedWeight(cube, px);
        out[x] = Multiply ? out[x] * w : w;
    }
}

#endif

// One row of `n` linear RGBA pixels: their weights into `out`, or multiplied into it.
template <bool Multiply> void weightsRow(const float* cube, const float* px, int n, float* out) {
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) return weightsRowAvx2<Multiply>(cube, px, n, out);
#endif
    for (int x = 0; x < n; ++x, px += 4) {
        const float w = encodedWeight(cube, px);
        out[x] = Multiply ? out[x] * w : w;
    }
}

} // namespace

void RangeCube::render(const image::TileView& content, const image::IRect& region, float* out,
                       std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y)
        weightsRow<false>(cube_->data(), content.at(region.x0, y), region.x1 - region.x0,
                          out + std::ptrdiff_t(y - region.y0) * rowStride);
}

void RangeCube::refine(const image::TileView& content, const image::IRect& region, float* mask,
                       std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y)
        weightsRow<true>(cube_->data(), content.at(region.x0, y), region.x1 - region.x0,
                         mask + std::ptrdiff_t(y - region.y0) * rowStride);
}

} // namespace vesk
