#include "Engine/Masks/Defringe.h"

#include <algorithm>
#include <cmath>

#include "Engine/Masks/CheckedInt.h"
#include "Engine/Masks/CoverageMath.h"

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

RegionRect edgeRegionOfInterest(const RegionRect& region, const PixelRect& extent) {
    RegionRect pixels = pixelRegion(extent);
    RegionRect inside = region.intersected(pixels);
    return inside.isEmpty() ? RegionRect{} : inside.outset(1).intersected(pixels);
}

void renderFringeEdges(const RgbaView& src, const PixelRect& extent, const RegionRect& region, float* out,
                       std::ptrdiff_t rowStride) {
    const RegionRect pixels = pixelRegion(extent);
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            if (!pixels.contains(x, y)) {
                row[x - region.x0] = 0;
                continue;
            }
            auto px = [&](int dx, int dy) {
                return src.at(std::clamp(x + dx, pixels.x0, pixels.x1 - 1),
                              std::clamp(y + dy, pixels.y0, pixels.y1 - 1));
            };
            double strongest = 0;
            for (int c = 0; c < 3; ++c) {
                double gx =
                    (px(1, -1)[c] + 2 * px(1, 0)[c] + px(1, 1)[c]) - (px(-1, -1)[c] + 2 * px(-1, 0)[c] + px(-1, 1)[c]);
                double gy =
                    (px(-1, 1)[c] + 2 * px(0, 1)[c] + px(1, 1)[c]) - (px(-1, -1)[c] + 2 * px(0, -1)[c] + px(1, -1)[c]);
                double g = std::hypot(gx, gy) / 4 * kDefringeEdgeIntensity;
                if (g > strongest) strongest = g;
            }
            row[x - region.x0] = float(strongest);
        }
    }
}

RegionRect dilationRegionOfInterest(const RegionRect& region, const PixelRect& extent) {
    RegionRect pixels = pixelRegion(extent);
    RegionRect inside = region.intersected(pixels);
    int reach = checkedToInt<int>(kDefringeEdgeDilate, Rounding::down, 0, 16, 0);
    return inside.isEmpty() ? RegionRect{} : inside.outset(reach).intersected(pixels);
}

void renderFringeDilation(const CoverageView& src, const PixelRect& extent, const RegionRect& region, float* out,
                          std::ptrdiff_t rowStride) {
    const RegionRect pixels = pixelRegion(extent);
    const int reach = checkedToInt<int>(kDefringeEdgeDilate, Rounding::down, 0, 16, 0);
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            float best = 0;
            if (pixels.contains(x, y)) {
                best = src.at(x, y);
                for (int dy = -reach; dy <= reach; ++dy)
                    for (int dx = -reach; dx <= reach; ++dx) {
                        if (dx * dx + dy * dy > kDefringeEdgeDilate * kDefringeEdgeDilate) continue;
                        float v = src.at(std::clamp(x + dx, pixels.x0, pixels.x1 - 1),
                                         std::clamp(y + dy, pixels.y0, pixels.y1 - 1));
                        if (v > best) best = v;
                    }
            }
            row[x - region.x0] = best;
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

void Defringe::mapColor(const float* in, float* out) const {
    constexpr int n = kDefringeCubeSize;
    int i0[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        double p = clamp01(srgbEncode(in[c])) * (n - 1);
        i0[c] = checkedToInt<int>(p, Rounding::down, 0, n - 2, 0);
        f[c] = p - i0[c];
    }
    const std::vector<float>& cube = *cube_;
    for (int c = 0; c < 3; ++c) {
        auto at = [&](int dr, int dg, int db) {
            return double(cube[(std::size_t((i0[2] + db) * n + (i0[1] + dg)) * n + (i0[0] + dr)) * 4 + c]);
        };
        double c00 = at(0, 0, 0) * (1 - f[0]) + at(1, 0, 0) * f[0];
        double c10 = at(0, 1, 0) * (1 - f[0]) + at(1, 1, 0) * f[0];
        double c01 = at(0, 0, 1) * (1 - f[0]) + at(1, 0, 1) * f[0];
        double c11 = at(0, 1, 1) * (1 - f[0]) + at(1, 1, 1) * f[0];
        double v = (c00 * (1 - f[1]) + c10 * f[1]) * (1 - f[2]) + (c01 * (1 - f[1]) + c11 * f[1]) * f[2];
        out[c] = float(srgbDecode(v));
    }
}

void Defringe::render(const RgbaView& src, const CoverageView& mask, const RegionRect& region, float* out,
                      std::ptrdiff_t rowStride) const {
    for (int y = region.y0; y < region.y1; ++y) {
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride;
        for (int x = region.x0; x < region.x1; ++x) {
            float* o = row + std::ptrdiff_t(x - region.x0) * 4;
            if (!pixels_.contains(x, y)) {
                std::fill(o, o + 4, 0.0f);
                continue;
            }
            const float* p = src.at(x, y);
            double m = clamp01(mask.at(x, y));
            float mapped[3];
            mapColor(p, mapped);
            for (int c = 0; c < 3; ++c)
                o[c] = float(mapped[c] * m + p[c] * (1 - m));
            o[3] = p[3];
        }
    }
}

} // namespace vesk
