#include "Engine/Lens/Defringe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
using Lanes = image::detail::PixelLanes;
using image::detail::loadPixelLanes;
typedef std::int32_t Ints __attribute__((vector_size(16)));

// The lookup in `cube` of an encoded colour (lanes 0 ... 2), trilinear; the result encoded.
inline Lanes lookupEncoded(const float* cube, const Lanes& e) {
    constexpr int n = kDefringeCubeSize;
    // Each encoded channel is clamped into 0...1 before it becomes an index (NaN fails
    // both tests and reads 0).
    const Lanes clamped = e > 0.0f ? (e < 1.0f ? e : Lanes{} + 1.0f) : Lanes{};
    const Lanes p = clamped * float(n - 1);
    Ints i = __builtin_convertvector(p, Ints);
    i = i < n - 2 ? i : Ints{} + (n - 2);
    const Lanes f = p - __builtin_convertvector(i, Lanes);
    constexpr std::size_t sg = std::size_t(n) * 4, sb = sg * n;
    const float* c = cube + std::size_t((i[2] * n + i[1]) * n + i[0]) * 4;
    return image::detail::cubeCellLerp(c, sg, sb, f[0], f[1], f[2]);
}

// The cube applied to the colour in lanes 0 ... 2 (encoded, looked up, decoded).
inline Lanes mapLanes(const float* cube, const Lanes& rgb) {
    const Lanes m =
        lookupEncoded(cube, Lanes{srgbEncodeFast(rgb[0]), srgbEncodeFast(rgb[1]), srgbEncodeFast(rgb[2]), 0.0f});
    return Lanes{srgbDecodeFast(m[0]), srgbDecodeFast(m[1]), srgbDecodeFast(m[2]), 0.0f};
}

} // namespace

void Defringe::mapColor(const float* in, float* out) const {
    // Single precision, once per pixel near an edge.
    const Lanes mapped = mapLanes(cube_->data(), Lanes{in[0], in[1], in[2], 0.0f});
    for (int c = 0; c < 3; ++c) out[c] = mapped[c];
}

#if VESK_SIMD_AVX2
namespace {

// Eight pixels at a time where the processor has AVX2: every lane takes the steps of the
// single-pixel path (the same table entries and float operations, no fused multiply-adds),
// so the results are the same bits.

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
    __m256 m[B], untouched[B], v[B][4], e[B][3], ok[B];
    for (int k = 0; k < B; ++k) {
        const __m256 mv = _mm256_loadu_ps(maskRow + 8 * k);
        // clamp01 with NaN to 0, as the single-pixel path.
        m[k] = clampTo(mv, one);
        untouched[k] = _mm256_cmp_ps(m[k], zero, _CMP_EQ_OQ);
        ok[k] = allLanes();
    }
    // Away from edges (flat areas) the whole run keeps its pixels.
    bool flat = true;
    for (int k = 0; k < B; ++k) flat = flat && allSet(untouched[k]);
    if (flat) {
        std::copy(p, p + 32 * B, o);
        return true;
    }
    for (int k = 0; k < B; ++k) {
        const Block8 px = loadBlockInOrder(p + 32 * k);
        v[k][0] = px.r, v[k][1] = px.g, v[k][2] = px.b, v[k][3] = px.a;
    }
    for (int k = 0; k < B; ++k)
        for (int c = 0; c < 3; ++c) {
            // Untouched lanes keep their pixel whatever the curve would say of it.
            __m256 onCurve = allLanes();
            e[k][c] = encode8(v[k][c], onCurve);
            ok[k] = _mm256_and_ps(ok[k], _mm256_or_ps(onCurve, untouched[k]));
        }
    // Cube cells: index and weight per channel, as the single-pixel lookup.
    __m256i base[B];
    __m256 f[B][3];
    for (int k = 0; k < B; ++k) {
        __m256i cell[3];
        for (int c = 0; c < 3; ++c) {
            const __m256 x = e[k][c];
            const __m256 q = _mm256_mul_ps(clampTo(x, one), _mm256_set1_ps(float(n - 1)));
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
        // The cell's eight corners, red step fastest, then green, then blue.
        constexpr int corners[8] = {0, 4, sg, sg + 4, sb, sb + 4, sb + sg, sb + sg + 4};
        __m256 q[8][3];
        // Neighbouring pixels of smooth areas mostly fall into one cube cell: its eight
        // corners are then read once and spread over the lanes (the same values, so the
        // same results), instead of being gathered pixel by pixel.
        const __m256i first = _mm256_permutevar8x32_epi32(base[k], _mm256_setzero_si256());
        if (allSet(_mm256_castsi256_ps(_mm256_cmpeq_epi32(base[k], first)))) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                for (int ch = 0; ch < 3; ++ch) q[j][ch] = _mm256_broadcast_ss(cube + at[0] + corners[j] + ch);
        } else {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) loadCorner8(cube, at, corners[j], q[j]);
        }
        for (int c = 0; c < 3; ++c) {
            const __m256 c00 = lerp(q[0][c], q[1][c], f[k][0]), c10 = lerp(q[2][c], q[3][c], f[k][0]);
            const __m256 c01 = lerp(q[4][c], q[5][c], f[k][0]), c11 = lerp(q[6][c], q[7][c], f[k][0]);
            const __m256 c0 = lerp(c00, c10, f[k][1]), c1 = lerp(c01, c11, f[k][1]);
            enc[k][c] = lerp(c0, c1, f[k][2]);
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
            gatherPairs(srgbDecodeTable, idx, a, b);
            mapped[k][c] = lerp(a, b, w);
        }
    for (int k = 0; k < B; ++k)
        if (!allSet(ok[k])) return false;
    for (int k = 0; k < B; ++k) {
        const __m256 keep = _mm256_sub_ps(one, m[k]);
        __m256 r[4];
        for (int c = 0; c < 3; ++c) {
            const __m256 blended = _mm256_add_ps(_mm256_mul_ps(mapped[k][c], m[k]), _mm256_mul_ps(v[k][c], keep));
            r[c] = _mm256_blendv_ps(blended, v[k][c], untouched[k]);
        }
        r[3] = v[k][3];
        storeBlockInOrder(o + 32 * k, {r[0], r[1], r[2], r[3]});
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
#if VESK_SIMD_AVX2
    const bool wide = image::detail::hasAvx2();
#else
    const bool wide = false;
#endif
    const image::IRect inside = zeroOutside(pixels_, region, out, rowStride, 4);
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
                const Lanes px = loadPixelLanes(p);
                // Away from edges the mask is 0 and the pixel stays exactly as it was.
                if (m == 0.0f) {
                    std::memcpy(o, &px, sizeof px);
                    continue;
                }
                Lanes blended = mapLanes(cube_->data(), px) * m + px * (1.0f - m);
                blended[3] = px[3];
                std::memcpy(o, &blended, sizeof blended);
            }
        }
    }
}

} // namespace vesk
