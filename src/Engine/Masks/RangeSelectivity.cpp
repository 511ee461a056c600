#include "Engine/Masks/RangeSelectivity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Engine/Masks/CheckedInt.h"
#include "Engine/Masks/CoverageMath.h"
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

// Trilinear interpolation in the weight cube, in single precision: this runs once per
// pixel of every range mask. Each channel is clamped into 0...1 before it becomes an
// index (NaN fails both tests and reads 0).
inline float weightAt(const float* cube, float r, float g, float b) {
    constexpr int n = RangeCube::cubeSize;
    auto axis = [](float v, int& i0, float& f) {
        const float p = (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f) * float(n - 1);
        const int i = int(p);
        i0 = i < n - 2 ? i : n - 2;
        f = p - float(i0);
    };
    int ri, gi, bi;
    float fr, fg, fb;
    axis(r, ri, fr);
    axis(g, gi, fg);
    axis(b, bi, fb);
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

} // namespace

RangeCubeCache& RangeCubeCache::shared() {
    static RangeCubeCache cache(8);
    return cache;
}

SharedCube RangeCubeCache::cube(const RangeMaskSpec& spec) {
    // The lookups only need the weight: one float per grid point keeps the whole cube in
    // a quarter of the cache lines.
    return cache_.cube(spec, [&] {
        const std::vector<float> rgba = rangeCubeData(spec, RangeCube::cubeSize);
        std::vector<float> weights(rgba.size() / 4);
        for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = rgba[4 * i];
        return weights;
    });
}

std::optional<RangeCube> RangeCube::make(const RangeMaskSpec& spec, RangeCubeCache& cache) {
    if (spec.isNeutral()) return std::nullopt;
    RangeCube cube;
    cube.cube_ = cache.cube(spec);
    return cube;
}

float RangeCube::lookupEncoded(double r, double g, double b) const { return lookupFast(float(r), float(g), float(b)); }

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
    // max/min with the value second: a NaN lane becomes 0, as in the scalar clamp.
    const __m256 c = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
    const __m256 p = _mm256_mul_ps(c, _mm256_set1_ps(float(n - 1)));
    i0 = _mm256_min_epi32(_mm256_cvttps_epi32(p), _mm256_set1_epi32(n - 2));
    f = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i0));
}

template <bool Multiply>
VESK_AVX2 void weightsRowAvx2(const float* cube, const float* px, int n, float* out) {
    constexpr int size = RangeCube::cubeSize;
    int x = 0;
    for (; x + 8 <= n; x += 8, px += 32) {
        const image::detail::Block8 v = image::detail::loadBlockInOrder(px);
        __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
        const __m256 r = image::detail::encode8(v.r, ok), g = image::detail::encode8(v.g, ok),
                     b = image::detail::encode8(v.b, ok);
        if (_mm256_movemask_ps(ok) != 0xff) {
            for (int k = 0; k < 8; ++k) {
                const float w = encodedWeight(cube, px + 4 * k);
                out[x + k] = Multiply ? out[x + k] * w : w;
            }
            continue;
        }
        __m256i ri, gi, bi;
        __m256 fr, fg, fb;
        axis8(r, ri, fr);
        axis8(g, gi, fg);
        axis8(b, bi, fb);
        const __m256i base = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(bi, _mm256_set1_epi32(size)), gi), _mm256_set1_epi32(size)),
            ri);
        constexpr int sg = size, sb = size * size;
        __m256 a0, a1;
        image::detail::gatherPairs(cube, base, a0, a1);
        const __m256 c00 = image::detail::lerp(a0, a1, fr);
        image::detail::gatherPairs(cube + sg, base, a0, a1);
        const __m256 c10 = image::detail::lerp(a0, a1, fr);
        image::detail::gatherPairs(cube + sb, base, a0, a1);
        const __m256 c01 = image::detail::lerp(a0, a1, fr);
        image::detail::gatherPairs(cube + sb + sg, base, a0, a1);
        const __m256 c11 = image::detail::lerp(a0, a1, fr);
        const __m256 w = image::detail::lerp(image::detail::lerp(c00, c10, fg), image::detail::lerp(c01, c11, fg), fb);
        if constexpr (Multiply) _mm256_storeu_ps(out + x, _mm256_mul_ps(_mm256_loadu_ps(out + x), w));
        else _mm256_storeu_ps(out + x, w);
    }
    for (; x < n; ++x, px += 4) {
        const float w = encodedWeight(cube, px);
        out[x] = Multiply ? out[x] * w : w;
    }
}

#endif

// One row of `n` linear RGBA pixels: their weights into `out`, or multiplied into it.
template <bool Multiply>
void weightsRow(const float* cube, const float* px, int n, float* out) {
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) return weightsRowAvx2<Multiply>(cube, px, n, out);
#endif
    for (int x = 0; x < n; ++x, px += 4) {
        const float w = encodedWeight(cube, px);
        out[x] = Multiply ? out[x] * w : w;
    }
}

} // namespace

void RangeCube::render(const RgbaView& content, const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y)
        weightsRow<false>(cube_->data(), content.at(region.x0, y), region.x1 - region.x0,
                          out + std::ptrdiff_t(y - region.y0) * rowStride);
}

void RangeCube::refine(const RgbaView& content, const RegionRect& region, float* mask, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y)
        weightsRow<true>(cube_->data(), content.at(region.x0, y), region.x1 - region.x0,
                         mask + std::ptrdiff_t(y - region.y0) * rowStride);
}

} // namespace vesk
