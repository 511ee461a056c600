#include "Engine/Develop/DevelopDetailFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/NodeKey.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Node.h"
#include "Platform/Image/Plane.h"
#include "Platform/Image/Luma.h"
#include "Platform/Image/Simd.h"

namespace vesk::develop {

using image::Image;
using image::IRect;
using image::kLumaB;
using image::kLumaG;
using image::kLumaR;
using image::NodePtr;
using image::TileSpan;
using image::TileView;

namespace {

// Sharpens n pixels of s into d: bl and ba hold the blurred luma and the blurred alpha
// (premultiplied), pixel i at bl[i * Step] and ba[i * Step]. d may alias s or the blur.
template <int Step> void sharpenPixels(float k, float* d, const float* s, const float* bl, const float* ba, int n) {
    for (int p = 0; p < n; ++p) {
        const int i = 4 * p;
        const float a = s[i + 3];
        if (!(a > 0)) {
            // The output row may alias either input, so copy the pixel explicitly.
            d[i] = s[i];
            d[i + 1] = s[i + 1];
            d[i + 2] = s[i + 2];
            d[i + 3] = a;
            continue;
        }
        const float inv = 1 / a;
        const float y = (kLumaR * s[i] + kLumaG * s[i + 1] + kLumaB * s[i + 2]) * inv;
        const float yb = ba[p * Step] > 0 ? bl[p * Step] / ba[p * Step] : y;
        const float delta = k * (y - yb) * a;
        d[i] = s[i] + delta;
        d[i + 1] = s[i + 1] + delta;
        d[i + 2] = s[i + 2] + delta;
        d[i + 3] = a;
    }
}

#if VESK_SIMD_AVX2
// sharpenPixels eight pixels a vector, each lane with the scalar operations; pixels
// without positive alpha keep their values. Returns the pixels done.
template <int Step>
VESK_AVX2 int sharpenBlocks(float k, float* d, const float* s, const float* bl, const float* ba, int n) {
    const __m256 kv = _mm256_set1_ps(k), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 wr = _mm256_set1_ps(kLumaR), wg = _mm256_set1_ps(kLumaG), wb = _mm256_set1_ps(kLumaB);
    int p = 0;
    for (; p + 8 <= n; p += 8) {
        const image::detail::Block8 v = image::detail::loadBlockInOrder(s + 4 * p);
        __m256 lumaB, alphaB;
        if constexpr (Step == 4) {
            // The blur is an RGBA row: luma in red, alpha in alpha.
            const image::detail::Block8 b = image::detail::loadBlockInOrder(bl + 4 * p);
            lumaB = b.r, alphaB = b.a;
        } else {
            lumaB = _mm256_loadu_ps(bl + p), alphaB = _mm256_loadu_ps(ba + p);
        }
        const __m256 sharpened = _mm256_cmp_ps(v.a, zero, _CMP_GT_OQ);
        const __m256 inv = _mm256_div_ps(one, v.a);
        const __m256 y = _mm256_mul_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, v.r), _mm256_mul_ps(wg, v.g)), _mm256_mul_ps(wb, v.b)), inv);
        const __m256 yb = _mm256_blendv_ps(y, _mm256_div_ps(lumaB, alphaB), _mm256_cmp_ps(alphaB, zero, _CMP_GT_OQ));
        const __m256 delta = _mm256_mul_ps(_mm256_mul_ps(kv, _mm256_sub_ps(y, yb)), v.a);
        const image::detail::Block8 o{_mm256_blendv_ps(v.r, _mm256_add_ps(v.r, delta), sharpened),
                                      _mm256_blendv_ps(v.g, _mm256_add_ps(v.g, delta), sharpened),
                                      _mm256_blendv_ps(v.b, _mm256_add_ps(v.b, delta), sharpened), v.a};
        image::detail::storeBlockInOrder(d + 4 * p, o);
    }
    return p;
}
#endif

template <int Step> void sharpen(float k, float* d, const float* s, const float* bl, const float* ba, int n) {
    int p = 0;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) p = sharpenBlocks<Step>(k, d, s, bl, ba, n);
#endif
    sharpenPixels<Step>(k, d + 4 * p, s + 4 * p, bl + p * Step, ba + p * Step, n - p);
}

// src[0]: the image (premultiplied), src[1]: the blurred luma (grey, premultiplied).
void sharpenRow(const void* p, float* d, const float* const* src, int n, int, int) {
    sharpen<4>(*static_cast<const float*>(p), d, src[0], src[1], src[1] + 3, n);
}

// A 3x3 neighbourhood filter node: extent grows by one pixel like any kernel of reach 1.
class Neighbourhood3Node : public image::Node {
public:
    Neighbourhood3Node(const char* kind, const NodePtr& input, double param)
        : Node(kind, image::NodeRole::General, {input}, input->extent().insetBy(-1, -1),
               image::nodeKey(kind, input, param)) {}
    IRect inputRegion(std::size_t, const IRect& out) const override { return out.outset(1, 1); }
};

// The median of nine as the median of three column sorts: with every column of the
// 3x3 neighbourhood sorted (lo <= mid <= hi), the median is med3(max of the lows, med3
// of the middles, min of the highs). Exact, branch-free and shared between neighbouring
// pixels, so a row costs a few min/max per value instead of a selection per value.
class MedianNode final : public Neighbourhood3Node {
public:
    explicit MedianNode(const NodePtr& input) : Neighbourhood3Node("median3", input, 0) {}
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const std::size_t floats = std::size_t(region.width() + 2) * 4;
        std::vector<float> lo(floats), mid(floats), hi(floats);
        for (int y = region.y0; y < region.y1; ++y) {
            const float* a = in[0].at(region.x0 - 1, y - 1);
            const float* b = in[0].at(region.x0 - 1, y);
            const float* c = in[0].at(region.x0 - 1, y + 1);
            for (std::size_t q = 0; q < floats; ++q) {
                const float mn = std::min(a[q], b[q]), mx = std::max(a[q], b[q]);
                lo[q] = std::min(mn, c[q]);
                hi[q] = std::max(mx, c[q]);
                mid[q] = std::max(mn, std::min(mx, c[q]));
            }
            float* d = out.at(region.x0, y);
            const std::size_t n = std::size_t(region.width()) * 4;
            for (std::size_t q = 0; q < n; ++q) {
                const float l = std::max({lo[q], lo[q + 4], lo[q + 8]});
                const float h = std::min({hi[q], hi[q + 4], hi[q + 8]});
                const float m0 = mid[q], m1 = mid[q + 4], m2 = mid[q + 8];
                const float m = std::max(std::min(m0, m1), std::min(std::max(m0, m1), m2));
                d[q] = std::max(std::min(l, m), std::min(std::max(l, m), h));
            }
        }
    }
};

// One channel of the edge detector at column offset m (l and r its neighbours) of the
// three rows lo (y - 1), mi and hi (y + 1). Shared by the edges node and the flatness
// mask so both compute the same float expression.
// The squared Sobel magnitude, and the edge value from it: monotonic in the square, so
// the largest of several edge values is the edge value of the largest square.
inline float edgeSquare(const float* lo, const float* mi, const float* hi, int l, int m, int r) {
    const float gx = (lo[r] + 2 * mi[r] + hi[r]) - (lo[l] + 2 * mi[l] + hi[l]);
    const float gy = (hi[l] + 2 * hi[m] + hi[r]) - (lo[l] + 2 * lo[m] + lo[r]);
    return gx * gx + gy * gy;
}
inline float edgeFromSquare(float square, float intensity) { return intensity * std::sqrt(square) * (1.0f / 32); }
inline float edgeValue(const float* lo, const float* mi, const float* hi, int l, int m, int r, float intensity) {
    return edgeFromSquare(edgeSquare(lo, mi, hi, l, m, r), intensity);
}

class EdgesNode final : public Neighbourhood3Node {
public:
    EdgesNode(const NodePtr& input, double intensity)
        : Neighbourhood3Node("edges", input, intensity), intensity_(float(intensity)) {}
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        for (int y = region.y0; y < region.y1; ++y) {
            float* d = out.at(region.x0, y);
            const float* lo = in[0].at(region.x0 - 1, y - 1);
            const float* mi = in[0].at(region.x0 - 1, y);
            const float* hi = in[0].at(region.x0 - 1, y + 1);
            for (int x = 0; x < region.width(); ++x) {
                const int l = 4 * x, m = 4 * (x + 1), r = 4 * (x + 2);
                for (int c = 0; c < 3; ++c) d[4 * x + c] = edgeValue(lo, mi, hi, l + c, m + c, r + c, intensity_);
                d[4 * x + 3] = 1;
            }
        }
    }

private:
    float intensity_;
};

// The flatness mask from the edge detector on: grey, so every step after the edges runs
// on one value per pixel instead of four, and the clamps to the extent are index
// clamps into small buffers instead of copied images. Computes exactly what the chain
// of library nodes would (same float expressions in the same order):
//   g = clamp(60 * max(edges(input, 4)), 0, 1) inside the extent,
//   m = disc maximum of radius 5 over g clamped to the extent,
//   b = Gaussian of sigma 1 (sampled kernel, reach 3) over m clamped to the extent,
//   out = (a - b, a - b, a - b, a), a the blur of an opaque alpha.
class FlatnessMaskNode final : public image::Node {
public:
    static constexpr int kDisc = 5, kBlurReach = 3, kReach = kDisc + kBlurReach;
    static constexpr float kEdgeIntensity = 4, kGain = 60;

    FlatnessMaskNode(const NodePtr& input, const image::Rect& extent)
        : Node("flatnessMask", image::NodeRole::General, {input}, extent,
               image::nodeKey("flatnessMask", input, extent.x, extent.y, extent.width, extent.height)) {
        const double radius = kDisc;
        for (int dy = -kDisc; dy <= kDisc; ++dy)
            halfWidth_[std::size_t(dy + kDisc)] =
                int(std::floor(std::sqrt(std::max(0.0, radius * radius - double(dy) * dy))));
        float row = 0;
        for (float wk : weights_) row += wk * 1.0f;
        alpha_ = 0;
        for (float wk : weights_) alpha_ += wk * row;
    }

    IRect inputRegion(std::size_t, const IRect& out) const override {
        return out.outset(kReach, kReach).intersected(bounds()).outset(1, 1);
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const IRect& e = bounds();
        auto cy = [&](int y) { return std::clamp(y, e.y0, e.y1 - 1); };
        // g over the extent's part of the region grown by both reaches.
        const IRect gb = region.outset(kReach, kReach).intersected(e);
        const int gw = gb.width();
        std::vector<float> g(std::size_t(gw) * std::size_t(gb.height()));
        for (int y = gb.y0; y < gb.y1; ++y) {
            const float* lo = in[0].at(gb.x0 - 1, y - 1);
            const float* mi = in[0].at(gb.x0 - 1, y);
            const float* hi = in[0].at(gb.x0 - 1, y + 1);
            float* d = g.data() + std::size_t(y - gb.y0) * std::size_t(gw);
            for (int x = 0; x < gw; ++x) {
                const int l = 4 * x, m = 4 * (x + 1), r = 4 * (x + 2);
                const float mx = edgeFromSquare(
                    std::max({edgeSquare(lo, mi, hi, l, m, r), edgeSquare(lo, mi, hi, l + 1, m + 1, r + 1),
                              edgeSquare(lo, mi, hi, l + 2, m + 2, r + 2)}),
                    kEdgeIntensity);
                d[x] = std::clamp(kGain * mx, 0.0f, 1.0f);
            }
        }
        auto gRow = [&](int y) { return g.data() + std::size_t(cy(y) - gb.y0) * std::size_t(gw); };

        // Disc maximum over the extent's part of the region grown by the blur's reach:
        // per source row, the horizontal maxima for each half-width, then a fold over rows.
        const IRect mb = region.outset(kBlurReach, kBlurReach).intersected(e);
        const int mw = mb.width(), rows = mb.height() + 2 * kDisc;
        std::vector<float> padded(std::size_t(mw + 2 * kDisc));
        std::vector<float> runs(std::size_t(kDisc + 1) * std::size_t(rows) * std::size_t(mw));
        auto runRow = [&](int w, int r) {
            return runs.data() + (std::size_t(w) * std::size_t(rows) + std::size_t(r)) * std::size_t(mw);
        };
        for (int r = 0; r < rows; ++r) {
            const int y = mb.y0 - kDisc + r;
            image::extendedRow(gRow(y), gb.x0, gb.x0, gb.x1, mb.x0 - kDisc, mb.x0 + mw + kDisc, padded.data());
            const float* src = padded.data() + kDisc;
            float* run0 = runRow(0, r);
            std::copy(src, src + mw, run0);
            for (int w = 1; w <= kDisc; ++w) {
                const float* prev = runRow(w - 1, r);
                float* cur = runRow(w, r);
                for (int x = 0; x < mw; ++x) cur[x] = std::max(prev[x], std::max(src[x - w], src[x + w]));
            }
        }
        std::vector<float> m(std::size_t(mw) * std::size_t(mb.height()));
        for (int y = mb.y0; y < mb.y1; ++y) {
            float* d = m.data() + std::size_t(y - mb.y0) * std::size_t(mw);
            const int r0 = y - mb.y0; // run row of dy = -kDisc
            std::copy(runRow(halfWidth_[0], r0), runRow(halfWidth_[0], r0) + mw, d);
            for (int dy = 1; dy <= 2 * kDisc; ++dy) {
                const float* s = runRow(halfWidth_[std::size_t(dy)], r0 + dy);
                for (int x = 0; x < mw; ++x) d[x] = std::max(d[x], s[x]);
            }
        }
        auto mRow = [&](int y) { return m.data() + std::size_t(cy(y) - mb.y0) * std::size_t(mw); };

        // The blur, horizontal into tmp then vertical, accumulated in the library's order.
        const int w = region.width(), trows = region.height() + 2 * kBlurReach;
        std::vector<float> line(std::size_t(w + 2 * kBlurReach));
        std::vector<float> tmp(std::size_t(w) * std::size_t(trows));
        for (int j = 0; j < trows; ++j) {
            const int y = region.y0 - kBlurReach + j;
            image::extendedRow(mRow(y), mb.x0, mb.x0, mb.x1, region.x0 - kBlurReach, region.x1 + kBlurReach,
                               line.data());
            image::weightedTaps(tmp.data() + std::size_t(j) * std::size_t(w), std::size_t(w), line.data(), 1, weights_);
        }
        std::vector<float> b(static_cast<std::size_t>(w));
        for (int y = region.y0; y < region.y1; ++y) {
            image::weightedTaps(b.data(), b.size(), tmp.data() + std::size_t(y - region.y0) * std::size_t(w),
                                std::size_t(w), weights_);
            float* d = out.at(region.x0, y);
            for (int x = 0; x < w; ++x) {
                const float v = alpha_ - b[std::size_t(x)];
                d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = v;
                d[4 * x + 3] = alpha_;
            }
        }
    }

private:
    std::array<int, 2 * kDisc + 1> halfWidth_{};
    const std::vector<float> weights_ = image::gaussianWeights(1, kBlurReach); // the small Gaussian of sigma 1
    float alpha_ = 1;
};

#if VESK_SIMD_AVX2
// lumaAndAlpha eight pixels a vector; clears `opaque` when an alpha is not 1. Returns the
// pixels done.
VESK_AVX2 int lumaAndAlphaBlocks(const float* s, float* luma, float* alpha, int n, bool& opaque) {
    const __m256 wr = _mm256_set1_ps(kLumaR), wg = _mm256_set1_ps(kLumaG), wb = _mm256_set1_ps(kLumaB);
    __m256 ones = image::detail::allLanes();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const image::detail::Block8 v = image::detail::loadBlockInOrder(s + 4 * i);
        _mm256_storeu_ps(luma + i, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, v.r), _mm256_mul_ps(wg, v.g)),
                                                 _mm256_mul_ps(wb, v.b)));
        _mm256_storeu_ps(alpha + i, v.a);
        ones = _mm256_and_ps(ones, _mm256_cmp_ps(v.a, _mm256_set1_ps(1.0f), _CMP_EQ_OQ));
    }
    opaque = opaque && image::detail::allSet(ones);
    return i;
}
#endif

// The luma of n pixels into `luma` and their alpha into `alpha`; true when every alpha is
// exactly 1.
bool lumaAndAlpha(const float* s, float* luma, float* alpha, int n) {
    bool opaque = true;
    int i = 0;
#if VESK_SIMD_AVX2
    if (image::detail::hasAvx2()) i = lumaAndAlphaBlocks(s, luma, alpha, n, opaque);
#endif
    for (; i < n; ++i) {
        luma[i] = kLumaR * s[4 * i] + kLumaG * s[4 * i + 1] + kLumaB * s[4 * i + 2];
        alpha[i] = s[4 * i + 3];
        opaque = opaque && alpha[i] == 1.0f;
    }
    return opaque;
}

// Luminance sharpening for the sampled-kernel blur radii (sigma below 3), in one node:
// the luma and the alpha blurred as planes of their own instead of a grey RGBA image,
// the image read clamped to its extent by index instead of through a copied image.
// Computes exactly what the library's colour matrix, clamp, Gaussian and sharpenRow do.
// Where every alpha the blur reads is 1 (an opaque picture whose alpha no earlier blur
// has rounded), the blurred alpha is the same sum of weights everywhere: it is computed
// once, not per pixel.
class SharpenLumaNode final : public image::Node {
public:
    SharpenLumaNode(const NodePtr& input, double radius, float sharpness, const image::Digest& digest)
        : Node("sharpenLuminance", image::NodeRole::General, {input}, input->extent(), digest),
          reach_(std::max(1, int(std::ceil(3 * radius)))), sharpness_(sharpness),
          weights_(image::gaussianWeights(radius, reach_)) {
        // The blur of an all-ones plane, through the same sums as the blur of a plane.
        std::vector<float> ones(weights_.size(), 1.0f), row(weights_.size());
        image::weightedTaps(row.data(), 1, ones.data(), 1, weights_);
        std::fill(row.begin() + 1, row.end(), row[0]);
        image::weightedTaps(&opaqueAlpha_, 1, row.data(), 1, weights_);
    }
    static bool handles(double radius) { return radius < 3; }

    IRect inputRegion(std::size_t, const IRect& out) const override {
        return out.outset(reach_, reach_).intersected(bounds());
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const IRect& e = bounds();
        const IRect lb = region.outset(reach_, reach_).intersected(e);
        // Luma and alpha planes over lb's rows, each row over the region's columns grown by
        // the reach with the columns outside the extent reading the nearest inside one, so
        // the horizontal taps read the rows in place.
        const int w = region.width(), pw = w + 2 * reach_, px0 = region.x0 - reach_;
        const std::size_t planeFloats = std::size_t(pw) * std::size_t(lb.height());
        std::vector<float> luma(planeFloats), alpha(planeFloats);
        bool opaque = true;
        const int inner = lb.x0 - px0, innerW = lb.width();
        for (int y = lb.y0; y < lb.y1; ++y) {
            const std::size_t row = std::size_t(y - lb.y0) * std::size_t(pw);
            float *l = luma.data() + row, *a = alpha.data() + row;
            opaque = lumaAndAlpha(in[0].at(lb.x0, y), l + inner, a + inner, innerW) && opaque;
            std::fill(l, l + inner, l[inner]);
            std::fill(a, a + inner, a[inner]);
            std::fill(l + inner + innerW, l + pw, l[inner + innerW - 1]);
            std::fill(a + inner + innerW, a + pw, a[inner + innerW - 1]);
        }
        const int rows = region.height() + 2 * reach_;
        const std::size_t ws = std::size_t(w);
        std::vector<float> tmpLuma(ws * std::size_t(rows)), tmpAlpha(opaque ? 0 : ws * std::size_t(rows));
        for (int j = 0; j < rows; ++j) { // horizontal, over the rows clamped to the extent
            const std::size_t row =
                std::size_t(std::clamp(region.y0 - reach_ + j, e.y0, e.y1 - 1) - lb.y0) * std::size_t(pw);
            image::weightedTaps(tmpLuma.data() + std::size_t(j) * ws, ws, luma.data() + row, 1, weights_);
            if (!opaque)
                image::weightedTaps(tmpAlpha.data() + std::size_t(j) * ws, ws, alpha.data() + row, 1, weights_);
        }
        std::vector<float> bl(ws), ba(ws, opaqueAlpha_);
        for (int y = region.y0; y < region.y1; ++y) { // vertical, then the sharpening
            const std::size_t first = std::size_t(y - region.y0) * ws;
            image::weightedTaps(bl.data(), ws, tmpLuma.data() + first, ws, weights_);
            if (!opaque) image::weightedTaps(ba.data(), ws, tmpAlpha.data() + first, ws, weights_);
            sharpen<1>(sharpness_, out.at(region.x0, y), in[0].at(region.x0, y), bl.data(), ba.data(), w);
        }
    }

private:
    int reach_;
    float sharpness_;
    std::vector<float> weights_;
    float opaqueAlpha_ = 1; // the blurred alpha where every alpha read is 1
};

} // namespace

Image sharpenLuminance(const Image& image, double sharpness, double radius) {
    if (!std::isfinite(sharpness) || sharpness == 0 || !(radius > 0) || !std::isfinite(radius) || image.isEmpty())
        return image;
    const float k = float(sharpness);
    if (SharpenLumaNode::handles(radius)) {
        const NodePtr input = image.node();
        return Image(std::make_shared<SharpenLumaNode>(input, radius, k,
                                                       image::nodeKey("sharpenLuminanceFIR", input, k, radius)));
    }
    const auto luma = image::ColorMatrix::fromVectors({kLumaR, kLumaG, kLumaB, 0}, {kLumaR, kLumaG, kLumaB, 0},
                                                      {kLumaR, kLumaG, kLumaB, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
    // The grey luma blurs as one plane (with alpha's where alpha varies).
    const Image blurred =
        image::clampedGaussianBlurOfGrey(image::colorMatrix(image, luma), radius).cropped(image.extent());
    std::vector<NodePtr> inputs{image.node(), blurred.node()};
    return Image(image::pointNode("sharpenLuminance", std::move(inputs), image.extent(), k, {sharpenRow}));
}

Image medianFilter(const Image& image) {
    if (image.isEmpty()) return image;
    return Image(std::make_shared<MedianNode>(image.node()));
}

Image flatnessMask(const Image& smoothed, const image::Rect& extent) {
    if (smoothed.isEmpty() || extent.isNull() || extent.isInfinite()) return Image();
    return Image(std::make_shared<FlatnessMaskNode>(smoothed.node(), extent));
}

Image edges(const Image& image, double intensity) {
    if (image.isEmpty() || !std::isfinite(intensity)) return image;
    return Image(std::make_shared<EdgesNode>(image.node(), intensity));
}

} // namespace vesk::develop
