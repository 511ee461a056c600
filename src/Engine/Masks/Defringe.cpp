/*
 * Reduces purple and green colour fringes. Each colour's hue is weighed against a purple band and
 * a green band, and its HSL saturation is cut by the larger weighted amount. That mapping is baked
 * into an RGB cube keyed by the amounts in whole percent and shared through DefringeCubeCache, so
 * equal settings reuse one table. Separately, renderFringeEdges writes a Sobel gradient strength
 * and renderFringeDilation takes the maximum of a coverage over a disc. Defringe::render then
 * blends the cube-mapped colour with the original by a given mask. Each of these stages has a
 * region-of-interest function giving the source pixels it reads.
 */
#include "Engine/Masks/Defringe.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/Masks/CheckedInt.h"
#include "Engine/Masks/CoverageMath.h"

namespace vesk {

using namespace maskmath;

namespace {

// Smoothstep of t clamped to 0...1: 0 at or below 0, 1 at or above 1, 0.5 at 0.5, with zero slope
// at both ends.
double s01(double t) {
    t = clamp01(t);
    return t * t * (3 - 2 * t);
}

// One channel of HSL to RGB. t is wrapped into 0...1. The channel ramps from p to q over the first
// sixth, holds q up to one half, ramps back to p by two thirds and stays at p.
double hueChannel(double p, double q, double t) {
    t -= std::floor(t);
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// Converts RGB to HSL, lowers the saturation by the stronger of the purple and green weights, and
// converts back. out starts as the input, so every early return (grey, zero saturation, or a hue
// outside both bands) leaves the colour unchanged.
void defringeColor(double R, double G, double B, double purple, double green, double out[3]) {
    out[0] = R, out[1] = G, out[2] = B;
    double M = std::max({R, G, B}), m = std::min({R, G, B}), delta = M - m;
    if (!(delta > 0)) return;
    double L = (M + m) / 2;
    // HSL saturation. For R, G, B = 0.8, 0.2, 0.6: M + m = 1.0 and L = 0.5, which takes the second
    // branch, so S = 0.6 / 1.0 = 0.6.
    double S = L > 0.5 ? delta / (2 - M - m) : delta / (M + m);
    if (!(S > 0)) return;
    double H;
    // Hue in sixths. For the example above R is largest: (G − B) / delta = −0.4 / 0.6 ≈ −0.667,
    // plus 6 because G < B, gives 5.333, which is 320 degrees after scaling.
    if (R == M)
        H = (G - B) / delta + (G < B ? 6 : 0);
    else if (G == M)
        H = (B - R) / delta + 2;
    else
        H = (R - G) / delta + 4;
    H *= 60;
    // fmod and the shift keep H in 0...360 even if rounding lands on exactly 360 or below 0.
    H = std::fmod(H, 360.0);
    if (H < 0) H += 360;
    // At 320 degrees purpleFringeWeight is min(1 − s01(0.667), s01(2.667)) = min(1 − 0.741, 1) ≈
    // 0.259, so a purple amount of 1 cuts saturation by about a quarter.
    double a = std::max(purple * purpleFringeWeight(H), green * greenFringeWeight(H));
    if (!(a > 0)) return;
    // The weight is capped at 1 so saturation never goes negative. Full weight leaves grey at the
    // same lightness.
    double S2 = S * (1 - std::min(a, 1.0));
    if (!(S2 > 0)) {
        out[0] = out[1] = out[2] = L;
        return;
    }
    // Rebuilds RGB from H, L and the reduced saturation with the usual HSL p and q. Red is sampled
    // a third of a turn ahead of the hue and blue a third behind.
    double q = L < 0.5 ? L * (1 + S2) : L + S2 - L * S2;
    double p = 2 * L - q;
    double h = H / 360;
    out[0] = hueChannel(p, q, h + 1.0 / 3);
    out[1] = hueChannel(p, q, h);
    out[2] = hueChannel(p, q, h - 1.0 / 3);
}

} // namespace

// The purple band rises smoothly from 240 to 270 degrees, stays 1 until 300, and falls to 0 by
// 330. The green band does the same with full weight from 90 to 150 degrees.
double purpleFringeWeight(double H) { return std::min(1 - s01((H - 300) / 30), s01((H - 240) / 30)); }
double greenFringeWeight(double H) { return std::min(1 - s01((H - 150) / 30), s01((H - 60) / 30)); }

// Fills an n × n × n cube, with n clamped to 2...kMaxCubeSize, as RGBA floats. Red varies fastest,
// then green, then blue, which is the layout mapColor indexes. Grid point k maps to k / (n − 1),
// so the corners are exactly 0 and 1.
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

// Rounds each amount, clamped to 0...1, to a whole percent. For example 0.254 and 0.246 both give
// 25 and share one cube, which is built from the rounded values rather than the exact amounts.
DefringeKey defringeKey(double purple, double green) {
    return {checkedToInt<int>(clamp01(purple) * 100, Rounding::nearest, 0, 100, 0),
            checkedToInt<int>(clamp01(green) * 100, Rounding::nearest, 0, 100, 0)};
}

DefringeCubeCache& DefringeCubeCache::shared() {
    static DefringeCubeCache cache(8);
    return cache;
}

SharedCube DefringeCubeCache::cube(const DefringeKey& key) {
    // The builder takes its amounts from the key itself, so a cube stored under a key matches that
    // key's percentages.
    return cache_.cube(key, [&] { return defringeCubeData(key.purple / 100.0, key.green / 100.0, kDefringeCubeSize); });
}

// The Sobel filter reads one pixel on each side. The needed source is therefore the region's part
// inside the extent, grown by 1 and cut back to the extent; a region that misses the extent needs
// nothing.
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
        const bool rowInside = y >= pixels.y0 && y < pixels.y1;
        // The three source rows, the edges extended, found once per row.
        const float* rows[3] = {};
        // Each rows entry points at the extent's first pixel of a source row, so cols below are
        // float offsets, four per pixel. Rows outside the extent stay null and are never read,
        // because every pixel of such a row is written 0.
        if (rowInside)
            for (int j = 0; j < 3; ++j)
                rows[j] = src.at(pixels.x0, std::clamp(y + j - 1, pixels.y0, pixels.y1 - 1));
        for (int x = region.x0; x < region.x1; ++x) {
            if (!rowInside || x < pixels.x0 || x >= pixels.x1) {
                row[x - region.x0] = 0;
                continue;
            }
            // The 3 × 3 neighbours, the edges extended; looked up once per pixel.
            const std::ptrdiff_t cols[3] = {std::ptrdiff_t(std::max(x - 1, pixels.x0) - pixels.x0) * 4,
                                            std::ptrdiff_t(x - pixels.x0) * 4,
                                            std::ptrdiff_t(std::min(x + 1, pixels.x1 - 1) - pixels.x0) * 4};
            const float* n[3][3];
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    n[j][i] = rows[j] + cols[i];
            auto px = [&](int dx, int dy) { return n[dy + 1][dx + 1]; };
            // The strength grows with the squared magnitude, so the largest channel is
            // found on the squares and the root taken once (NaN never wins, as before).
            double strongest2 = 0;
            for (int c = 0; c < 3; ++c) {
                // Sobel x and y kernels on channel c. A step from 0 to 1 running left to right
                // gives gx = 1 + 2 + 1 = 4 and gy = 0.
                double gx =
                    (px(1, -1)[c] + 2 * px(1, 0)[c] + px(1, 1)[c]) - (px(-1, -1)[c] + 2 * px(-1, 0)[c] + px(-1, 1)[c]);
                double gy =
                    (px(-1, 1)[c] + 2 * px(0, 1)[c] + px(1, 1)[c]) - (px(-1, -1)[c] + 2 * px(0, -1)[c] + px(1, -1)[c]);
                // Squares of float sums cannot overflow a double.
                const double g2 = gx * gx + gy * gy;
                if (g2 > strongest2) strongest2 = g2;
            }
            // Dividing by 4 turns a full 0-to-1 step into 1 before kDefringeEdgeIntensity is
            // applied. A flat neighbourhood writes 0.
            const double strongest = strongest2 > 0 ? std::sqrt(strongest2) / 4 * kDefringeEdgeIntensity : 0.0;
            row[x - region.x0] = float(strongest);
        }
    }
}

// Dilation reaches kDefringeEdgeDilate pixels, rounded down within 0...16. The source needed is
// the region's part in the extent, grown by that reach and cut to the extent.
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
        // The whole region starts at 0, so pixels outside the extent stay 0.
        std::fill(row, row + region.width(), 0.0f);
    }
    const RegionRect inside = region.intersected(pixels);
    if (inside.isEmpty()) return;
    // The disc is a stack of centred row runs: offset row dy spans |dx| <= halfWidth[dy].
    // A maximum does not depend on the order it is taken in (a NaN never wins and the
    // start is 0), so each source row's run maxima are found once and every output pixel
    // takes the largest of 2 × reach + 1 of them; with the edges extended, a clamped run
    // is the run cut at the extent's sides, and a clamped row is the edge row.
    const double r2 = kDefringeEdgeDilate * kDefringeEdgeDilate;
    std::vector<int> widths;                                      // distinct half widths
    std::vector<std::size_t> widthOf(std::size_t(2 * reach + 1)); // per dy + reach
    for (int dy = -reach; dy <= reach; ++dy) {
        int h = 0;
        // Finds the largest h with h² + dy² ≤ radius². For a radius of 2: dy = 0 gives 2, dy = ±1
        // gives 1 (since 4 + 1 > 4), and dy = ±2 gives 0.
        while (h + 1 <= reach && (h + 1) * (h + 1) + dy * dy <= r2)
            ++h;
        // Equal half widths share one entry, so each source row computes one run maximum per
        // distinct width. widthOf maps each dy to its entry.
        auto it = std::find(widths.begin(), widths.end(), h);
        if (it == widths.end()) it = widths.insert(widths.end(), h);
        widthOf[std::size_t(dy + reach)] = std::size_t(it - widths.begin());
    }
    // Only rows within reach of the region, cut to the extent, are scanned. The clamped taps below
    // always land in this range.
    const int rowsLo = std::max(inside.y0 - reach, pixels.y0), rowsHi = std::min(inside.y1 + reach, pixels.y1);
    const std::size_t w = std::size_t(inside.width()), nw = widths.size();
    // Holds, for each scanned row and distinct width, one run maximum for each column of inside.
    std::vector<float> runs(std::size_t(rowsHi - rowsLo) * nw * w);
    auto runRow = [&](int yy, std::size_t wi) { return runs.data() + (std::size_t(yy - rowsLo) * nw + wi) * w; };
    for (int yy = rowsLo; yy < rowsHi; ++yy)
        for (std::size_t wi = 0; wi < nw; ++wi) {
            float* dst = runRow(yy, wi);
            const int h = widths[wi];
            for (int x = inside.x0; x < inside.x1; ++x) {
                // Cutting the run at the extent's sides gives the same maximum as extending the
                // edge pixels, because repeating a value cannot change a maximum.
                const int lo = std::max(x - h, pixels.x0), hi = std::min(x + h, pixels.x1 - 1);
                float best = 0;
                for (int xx = lo; xx <= hi; ++xx)
                    best = std::max(best, src.at(xx, yy));
                dst[x - inside.x0] = best;
            }
        }
    std::vector<const float*> taps(std::size_t(2 * reach + 1));
    for (int y = inside.y0; y < inside.y1; ++y) {
        for (int dy = -reach; dy <= reach; ++dy)
            taps[std::size_t(dy + reach)] =
                runRow(std::clamp(y + dy, pixels.y0, pixels.y1 - 1), widthOf[std::size_t(dy + reach)]);
        float* row = out + std::ptrdiff_t(y - region.y0) * rowStride + (inside.x0 - region.x0);
        for (std::size_t i = 0; i < w; ++i) {
            float best = 0;
            // best starts at 0, so negative coverage never wins and comes out as 0.
            for (const float* t : taps)
                best = std::max(best, t[i]);
            row[i] = best;
        }
    }
}

// Amounts are clamped to 0...1. No stage is made when both are 0 or the extent has no pixels. The
// cube is fetched here once, so render never touches the cache.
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

// Trilinear cube lookup. Each channel is sRGB-encoded, scaled to 0...n − 1 and split into a cell
// index and a fraction. The cell's eight corners are then blended along red, green and blue in
// turn, and the result is decoded.
void Defringe::mapColor(const float* in, float* out) const {
    constexpr int n = kDefringeCubeSize;
    // Single precision, once per pixel near an edge. Each encoded channel is clamped into
    // 0...1 before it becomes an index (NaN fails both tests and reads 0).
    int i0[3];
    float f[3];
    for (int c = 0; c < 3; ++c) {
        const float e = srgbEncodeFast(in[c]);
        const float p = (e > 0.0f ? (e < 1.0f ? e : 1.0f) : 0.0f) * float(n - 1);
        const int i = int(p);
        // The index is capped at n − 2 so the upper neighbour exists. An encoded 1.0 gives index n
        // − 2 with fraction 1, which lands exactly on the last grid point.
        i0[c] = i < n - 2 ? i : n - 2;
        f[c] = p - float(i0[c]);
    }
    // Strides in floats: 4 per red step, sg per green step and sb per blue step, matching
    // defringeCubeData's order.
    constexpr std::size_t sg = std::size_t(n) * 4, sb = sg * n;
    const float* p = cube_->data() + std::size_t((i0[2] * n + i0[1]) * n + i0[0]) * 4;
    for (int c = 0; c < 3; ++c) {
        const float c00 = p[c] + (p[4 + c] - p[c]) * f[0];
        const float c10 = p[sg + c] + (p[sg + 4 + c] - p[sg + c]) * f[0];
        const float c01 = p[sb + c] + (p[sb + 4 + c] - p[sb + c]) * f[0];
        const float c11 = p[sb + sg + c] + (p[sb + sg + 4 + c] - p[sb + sg + c]) * f[0];
        const float c0 = c00 + (c10 - c00) * f[1];
        const float c1 = c01 + (c11 - c01) * f[1];
        out[c] = srgbDecodeFast(c0 + (c1 - c0) * f[2]);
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
            // The mask is clamped to 0...1 and blends linearly. For example m = 0.25 gives a
            // quarter mapped colour and three quarters original; alpha is kept.
            double m = clamp01(mask.at(x, y));
            // Away from edges the mask is 0 and the pixel stays exactly as it was.
            if (m == 0) {
                std::copy(p, p + 4, o);
                continue;
            }
            float mapped[3];
            mapColor(p, mapped);
            for (int c = 0; c < 3; ++c)
                o[c] = float(mapped[c] * m + p[c] * (1 - m));
            o[3] = p[3];
        }
    }
}

} // namespace vesk
