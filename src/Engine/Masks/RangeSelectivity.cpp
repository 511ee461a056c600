#include "Engine/Masks/RangeSelectivity.h"

#include <algorithm>
#include <cmath>

#include "Engine/Masks/CheckedInt.h"
#include "Engine/Masks/CoverageMath.h"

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

RangeCubeCache& RangeCubeCache::shared() {
    static RangeCubeCache cache(8);
    return cache;
}

SharedCube RangeCubeCache::cube(const RangeMaskSpec& spec) {
    return cache_.cube(spec, [&] { return rangeCubeData(spec, RangeCube::cubeSize); });
}

std::optional<RangeCube> RangeCube::make(const RangeMaskSpec& spec, RangeCubeCache& cache) {
    if (spec.isNeutral()) return std::nullopt;
    RangeCube cube;
    cube.cube_ = cache.cube(spec);
    return cube;
}

float RangeCube::lookupEncoded(double r, double g, double b) const { return lookupFast(float(r), float(g), float(b)); }

float RangeCube::lookupFast(float r, float g, float b) const {
    constexpr int n = cubeSize;
    // Single precision: this runs once per pixel of every range mask. Each channel is
    // clamped into 0...1 before it becomes an index (NaN fails both tests and reads 0).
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
    const float* p = cube_->data() + std::size_t((bi * n + gi) * n + ri) * 4;
    constexpr std::size_t sg = std::size_t(n) * 4, sb = sg * n;
    const float c00 = p[0] + (p[4] - p[0]) * fr;
    const float c10 = p[sg] + (p[sg + 4] - p[sg]) * fr;
    const float c01 = p[sb] + (p[sb + 4] - p[sb]) * fr;
    const float c11 = p[sb + sg] + (p[sb + sg + 4] - p[sb + sg]) * fr;
    const float c0 = c00 + (c10 - c00) * fg;
    const float c1 = c01 + (c11 - c01) * fg;
    return c0 + (c1 - c0) * fb;
}

void RangeCube::render(const RgbaView& content, const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            const float* p = content.at(x, y);
            row[x - region.x0] = lookupFast(srgbEncodeFast(p[0]), srgbEncodeFast(p[1]), srgbEncodeFast(p[2]));
        }
    }
}

void RangeCube::refine(const RgbaView& content, const RegionRect& region, float* mask, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = mask + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            const float* p = content.at(x, y);
            row[x - region.x0] *= lookupFast(srgbEncodeFast(p[0]), srgbEncodeFast(p[1]), srgbEncodeFast(p[2]));
        }
    }
}

} // namespace vesk
