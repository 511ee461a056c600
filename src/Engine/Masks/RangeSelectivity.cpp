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

float RangeCube::lookupEncoded(double r, double g, double b) const {
    constexpr int n = cubeSize;
    auto axis = [](double v, int& i0, double& f) {
        double p = clamp01(v) * (n - 1);
        i0 = checkedToInt<int>(p, Rounding::down, 0, n - 2, 0);
        f = p - i0;
    };
    int ri, gi, bi;
    double fr, fg, fb;
    axis(r, ri, fr);
    axis(g, gi, fg);
    axis(b, bi, fb);
    auto w = [&](int dr, int dg, int db) {
        return double((*cube_)[std::size_t(((bi + db) * n + (gi + dg)) * n + (ri + dr)) * 4]);
    };
    double c00 = w(0, 0, 0) * (1 - fr) + w(1, 0, 0) * fr;
    double c10 = w(0, 1, 0) * (1 - fr) + w(1, 1, 0) * fr;
    double c01 = w(0, 0, 1) * (1 - fr) + w(1, 0, 1) * fr;
    double c11 = w(0, 1, 1) * (1 - fr) + w(1, 1, 1) * fr;
    double c0 = c00 * (1 - fg) + c10 * fg;
    double c1 = c01 * (1 - fg) + c11 * fg;
    return float(c0 * (1 - fb) + c1 * fb);
}

void RangeCube::render(const RgbaView& content, const RegionRect& region, float* out, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            const float* p = content.at(x, y);
            row[x - region.x0] = lookupEncoded(srgbEncode(p[0]), srgbEncode(p[1]), srgbEncode(p[2]));
        }
    }
}

void RangeCube::refine(const RgbaView& content, const RegionRect& region, float* mask, std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = mask + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            const float* p = content.at(x, y);
            row[x - region.x0] *= lookupEncoded(srgbEncode(p[0]), srgbEncode(p[1]), srgbEncode(p[2]));
        }
    }
}

} // namespace vesk
