#include "Platform/Image/Convolution.h"
#include "Platform/Image/NodeKey.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/BoxFilter.h"
#include "Platform/Image/Simd.h"

namespace vesk::image {

using detail::kMaxBoxRadius;
using detail::runLoop;
using detail::separableBoxes;

namespace {

// ---- small Gaussians: an exact sampled kernel, both axes in one node ----

class FirGaussianNode final : public Node {
public:
    FirGaussianNode(const NodePtr& input, double sigma)
        : Node("gaussianFIR", NodeRole::General, {input}, input->extent().insetBy(-reachOf(sigma), -reachOf(sigma)),
               nodeKey("gaussianFIR", input, sigma)),
          reach_(reachOf(sigma)), weights_(gaussianWeights(sigma, reach_)) {}

    IRect inputRegion(std::size_t, const IRect& out) const override { return out.outset(reach_, reach_); }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const int w = region.width(), rows = region.height() + 2 * reach_;
        const std::size_t rowFloats = std::size_t(w) * 4;
        thread_local ScratchVector<float> tmpScratch;
        const auto tmpRoom = tmpScratch.lease(rowFloats * std::size_t(rows));
        float* tmp = tmpRoom.data();
        // Tap-major loops (weightedTaps), so the inner loop runs along the row and vectorises.
        for (int j = 0; j < rows; ++j) // horizontal into tmp
            weightedTaps(tmp + std::size_t(j) * rowFloats, rowFloats,
                         in[0].at(region.x0 - reach_, region.y0 - reach_ + j), 4, weights_);
        for (int y = region.y0; y < region.y1; ++y) // vertical into out
            weightedTaps(out.at(region.x0, y), rowFloats, tmp + std::size_t(y - region.y0) * rowFloats, rowFloats,
                         weights_);
    }

private:
    static int reachOf(double sigma) { return std::max(1, int(std::ceil(3 * sigma))); }
    int reach_;
    std::vector<float> weights_;
};

// ---- wide Gaussians of a clamped picture: averaged down, blurred, interpolated back ----

// Blocks of f pixels over n pixels and one more on either side.
int reducedCount(int n, int f) { return (n + f - 1) / f + 2; }

// The key of a node that works in blocks of f pixels over the bounds `b` of a picture.
Digest blockDigest(const char* kind, const NodePtr& input, const IRect& b, int f) {
    return nodeKey(kind, input, b.x0, b.y0, b.x1, b.y1, f);
}

// `sum` plus a value as the box passes take it: NaN as 0, within +-4096. The value's
// positive and negative parts are clamped apart and added (NaN has neither): no branch,
// so four lanes at a time do the same steps as one. The only other difference from
// clamping the value itself, -0 taken as +0, changes no sum, which starts at +0.
template <typename V>
[[gnu::always_inline]] inline void addInDomain(V& sum, const V& x, const V& zero, const V& hi, const V& lo) {
    const V pos = x > zero ? x : zero, neg = x < zero ? x : zero;
    sum += (pos < hi ? pos : hi) + (neg > lo ? neg : lo);
}
using BlockSumLanes = double __attribute__((vector_size(32)));
using BlockFloatLanes = float __attribute__((vector_size(16)));

// Adds n values of a row, taken into the domain, to `sums`.
[[gnu::always_inline]] inline void addRow(double* sums, const float* src, int n) {
    const BlockSumLanes zero4{}, hi4 = zero4 + 4096.0, lo4 = zero4 - 4096.0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        BlockFloatLanes f;
        BlockSumLanes sum;
        __builtin_memcpy(&f, src + k, sizeof f);
        __builtin_memcpy(&sum, sums + k, sizeof sum);
        addInDomain(sum, __builtin_convertvector(f, BlockSumLanes), zero4, hi4, lo4);
        __builtin_memcpy(sums + k, &sum, sizeof sum);
    }
    for (; k < n; ++k) addInDomain(sums[k], double(src[k]), 0.0, 4096.0, -4096.0);
}

// The means of f x f blocks of `source` with its edge pixels repeated beyond `b`. Block
// (i, j) covers pixels (x0() + i f, y0() + j f) onwards, from one block before `b`'s
// corner to one block past it, so that the blocks at the edges outside `b`
// hold the means of its edge pixels: a blur of the reduced picture clamped to its extent
// then sees beyond the edges what a blur of the clamped picture sees. The reduced picture
// sits at the origin. Every block is summed in the same order, whatever the tile.
class BlockMeanNode final : public Node {
public:
    BlockMeanNode(const NodePtr& source, const IRect& b, int f)
        : Node("blockMean", NodeRole::General, {source},
               Rect(0, 0, reducedCount(b.width(), f), reducedCount(b.height(), f)),
               blockDigest("blockMean", source, b, f)),
          b_(b), f_(f) {}

    IRect inputRegion(std::size_t, const IRect& out) const override {
        return {clampX(x0() + out.x0 * f_), clampY(y0() + out.y0 * f_), clampX(x0() + out.x1 * f_ - 1) + 1,
                clampY(y0() + out.y1 * f_ - 1) + 1};
    }
    Tiling preferredTiling() const override { return Tiling::rows; }
    int readsPerPixel() const override { return f_ * f_; }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        // Down the f rows of a block row first, over the pixels the blocks cover within
        // the source, then across each block, the edge pixel repeated where a block
        // reaches past the source's right edge.
        const IRect cols = inputRegion(0, region);
        const int span = cols.width();
        thread_local ScratchVector<double> sumScratch;
        const auto sumRoom = sumScratch.lease(std::size_t(span) * 4);
        double* sums = sumRoom.data();
        const double scale = 1.0 / (double(f_) * double(f_));
        for (int j = region.y0; j < region.y1; ++j) {
            std::fill(sums, sums + std::size_t(span) * 4, 0.0);
            for (int a = 0; a < f_; ++a) runLoop<addRow>(sums, in[0].at(cols.x0, clampY(y0() + j * f_ + a)), 4 * span);
            float* d = out.at(region.x0, j);
            for (int i = region.x0; i < region.x1; ++i, d += 4) {
                double block[4] = {0, 0, 0, 0};
                for (int c = 0; c < f_; ++c) {
                    const double* p = sums + 4 * (clampX(x0() + i * f_ + c) - cols.x0);
                    for (int k = 0; k < 4; ++k) block[k] += p[k];
                }
                for (int k = 0; k < 4; ++k) d[k] = float(block[k] * scale);
            }
        }
    }

private:
    int x0() const { return b_.x0 - f_; }
    int y0() const { return b_.y0 - f_; }
    int clampX(int x) const { return std::clamp(x, b_.x0, b_.x1 - 1); }
    int clampY(int y) const { return std::clamp(y, b_.y0, b_.y1 - 1); }
    IRect b_;
    int f_;
};

// The reduced pixels either side of a pixel and the weight of the second, for blocks of f
// pixels from `origin` (count of them, the edge ones repeated). The pixel's centre lies
// (2 (x - origin) + 1 - f) / 2f reduced pixels past the first block's centre: exact
// integers up to the one division.
struct BlockTap {
    int a, b;
    float t;
};
BlockTap blockTap(int x, int origin, int f, int count) {
    const std::int64_t num = 2 * std::int64_t(x - origin) + 1 - f, den = 2 * std::int64_t(f);
    const std::int64_t i = num >= 0 ? num / den : -((-num + den - 1) / den);
    return {std::clamp(int(i), 0, count - 1), std::clamp(int(i) + 1, 0, count - 1),
            float(double(num - i * den) / double(den))};
}

// Bilinear interpolation of `reduced` (BlockMeanNode's blocks of f pixels) back onto the
// pixels of `b`. The two reduced rows around an output row are first interpolated to it,
// then along it: the same operations whatever the tile.
class BlockInterpolateNode final : public Node {
public:
    BlockInterpolateNode(const NodePtr& reduced, const IRect& b, int f)
        : Node("blockInterpolate", NodeRole::General, {reduced}, Rect(b.x0, b.y0, b.width(), b.height()),
               blockDigest("blockInterpolate", reduced, b, f)),
          b_(b), f_(f), n_(reducedCount(b.width(), f)), m_(reducedCount(b.height(), f)) {}

    IRect inputRegion(std::size_t, const IRect& out) const override {
        return {column(out.x0).a, row(out.y0).a, column(out.x1 - 1).b + 1, row(out.y1 - 1).b + 1};
    }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const IRect need = inputRegion(0, region);
        const int w = region.width(), span = need.width();
        thread_local ScratchVector<float> scratch;
        thread_local ScratchVector<int> tapScratch;
        const auto room = scratch.lease(std::size_t(span) * 4 + std::size_t(w));
        const auto taps = tapScratch.lease(2 * std::size_t(w));
        float* line = room.data();
        float* weight = line + std::size_t(span) * 4;
        int *first = taps.data(), *second = first + w;
        for (int i = 0; i < w; ++i) {
            const BlockTap h = column(region.x0 + i);
            first[i] = 4 * (h.a - need.x0), second[i] = 4 * (h.b - need.x0), weight[i] = h.t;
        }
        for (int y = region.y0; y < region.y1; ++y) {
            const BlockTap v = row(y);
            runLoop<interpolateRow>(out.at(region.x0, y), in[0].at(need.x0, v.a), in[0].at(need.x0, v.b), v.t, span,
                                    line, first, second, weight, w);
        }
    }

private:
    [[gnu::always_inline]] static inline void interpolateRow(float* d, const float* above, const float* below, float t,
                                                             int span, float* line, const int* first, const int* second,
                                                             const float* weight, int w) {
        for (int k = 0; k < 4 * span; ++k) line[k] = above[k] + t * (below[k] - above[k]);
        // A pixel's four channels as one vector of lanes, each doing its channel's steps.
        for (int i = 0; i < w; ++i) {
            const detail::PixelLanes p = detail::loadPixelLanes(line + first[i]),
                                     q = detail::loadPixelLanes(line + second[i]);
            const detail::PixelLanes r = p + weight[i] * (q - p);
            __builtin_memcpy(d + 4 * i, &r, sizeof r);
        }
    }
    BlockTap column(int x) const { return blockTap(x, b_.x0 - f_, f_, n_); }
    BlockTap row(int y) const { return blockTap(y, b_.y0 - f_, f_, m_); }
    IRect b_;
    int f_, n_, m_;
};

struct UnsharpParams {
    float intensity;
    auto keyFields() const { return std::tie(intensity); }
};
// src[0] = image, src[1] = blurred; dst may be either (each pixel read whole, then
// written). Every channel is computed and alpha then taken from the image, so a pixel is
// one vector operation (two in a wider vector) rather than a channel loop with a gap.
using UnsharpPixels = float __attribute__((vector_size(32), aligned(4)));
using UnsharpPixel = float __attribute__((vector_size(16), aligned(4)));
template <typename F> [[gnu::always_inline]] inline void unsharpPixels(float* d, const float* a, const float* b, float k) {
    F x, y;
    __builtin_memcpy(&x, a, sizeof x);
    __builtin_memcpy(&y, b, sizeof y);
    F r = x + k * (x - y);
    for (std::size_t i = 3; i < sizeof(F) / sizeof(float); i += 4) r[i] = x[i];
    __builtin_memcpy(d, &r, sizeof r);
}
[[gnu::always_inline]] inline void unsharpLoop(float* d, const float* a, const float* b, float k, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) unsharpPixels<UnsharpPixels>(d + 4 * i, a + 4 * i, b + 4 * i, k);
    if (i < n) unsharpPixels<UnsharpPixel>(d + 4 * i, a + 4 * i, b + 4 * i, k);
}
void unsharpRow(const void* p, float* d, const float* const* src, int n, int, int) {
    runLoop<unsharpLoop>(d, src[0], src[1], static_cast<const UnsharpParams*>(p)->intensity, n);
}

} // namespace

std::vector<float> gaussianWeights(double sigma, int reach) {
    std::vector<float> weights(std::size_t(2 * reach + 1));
    double total = 0;
    for (int k = -reach; k <= reach; ++k)
        total += weights[std::size_t(k + reach)] = float(std::exp(-double(k) * k / (2 * sigma * sigma)));
    for (float& wgt : weights) wgt = float(wgt / total);
    return weights;
}

namespace {
[[gnu::always_inline]] inline void weightedTapsLoop(float* d, std::size_t n, const float* first, std::size_t step,
                                                    const float* weights, std::size_t taps) {
    if (taps == 0) {
        std::fill(d, d + n, 0.0f);
        return;
    }
    // The first tap starts each sum at zero as a cleared row would (0 + x, so a product of
    // -0 sums to +0), without a pass over d that only clears it.
    const float w0 = weights[0];
    for (std::size_t i = 0; i < n; ++i) d[i] = 0.0f + w0 * first[i];
    for (std::size_t k = 1; k < taps; ++k) {
        const float wk = weights[k];
        const float* s = first + k * step;
        for (std::size_t i = 0; i < n; ++i) d[i] += wk * s[i];
    }
}
} // namespace

#if VESK_SIMD_AVX2
// weightedTapsLoop for 32 values at a time with their sums held in registers through all
// the taps (a pass over d per tap loads and stores every sum once per tap), then the rest
// by the loop itself. Each sum takes the same steps in the same order, 0 + w0 s0 and then
// + wk sk; the product is the first operand of every addition, as in the compiled loop,
// so that where both are NaN the result is the product's NaN there too.
VESK_AVX2 void weightedTapsAvx2(float* d, std::size_t n, const float* first, std::size_t step, const float* weights,
                                std::size_t taps) {
    constexpr std::size_t kLanes = 8, kBlocks = 4;
    std::size_t i = 0;
    if (taps > 0) {
        for (; i + kLanes * kBlocks <= n; i += kLanes * kBlocks) {
            __m256 sum[kBlocks];
            const __m256 w0 = _mm256_set1_ps(weights[0]);
            for (std::size_t b = 0; b < kBlocks; ++b)
                sum[b] = _mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(first + i + kLanes * b)), _mm256_setzero_ps());
            for (std::size_t k = 1; k < taps; ++k) {
                const __m256 wk = _mm256_set1_ps(weights[k]);
                const float* s = first + k * step + i;
                for (std::size_t b = 0; b < kBlocks; ++b)
                    sum[b] = _mm256_add_ps(_mm256_mul_ps(wk, _mm256_loadu_ps(s + kLanes * b)), sum[b]);
            }
            for (std::size_t b = 0; b < kBlocks; ++b) _mm256_storeu_ps(d + i + kLanes * b, sum[b]);
        }
    }
    weightedTapsLoop(d + i, n - i, first + i, step, weights, taps);
}
#endif

void weightedTaps(float* d, std::size_t n, const float* first, std::size_t step, std::span<const float> weights) {
#if VESK_SIMD_AVX2
    if (detail::hasAvx2()) return weightedTapsAvx2(d, n, first, step, weights.data(), weights.size());
#endif
    weightedTapsLoop(d, n, first, step, weights.data(), weights.size());
}

std::vector<int> gaussianBoxRadii(double sigma, int passes) {
    // Kovesi, "Fast almost-Gaussian filtering": n boxes of widths wl or wl + 2.
    const double n = passes;
    const double wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4);
    const int m = int(std::lround(mIdeal));
    std::vector<int> radii;
    for (int i = 0; i < passes; ++i) radii.push_back(std::min(kMaxBoxRadius, ((i < m ? wl : wu) - 1) / 2));
    return radii;
}

// Beyond these a blur is the mean of a huge clamped surround; capping keeps the regions
// of intermediate stages within what a render can hold.
constexpr double kMaxGaussianRadius = 2000;
constexpr int kMaxBoxBlurRadius = 6000;

Image gaussianBlur(const Image& image, double radius) {
    if (!(radius > 0) || !std::isfinite(radius) || image.isEmpty()) return image;
    radius = std::min(radius, kMaxGaussianRadius);
    if (radius < 3) return Image(std::make_shared<FirGaussianNode>(image.node(), radius));
    return separableBoxes(image, gaussianBoxRadii(radius));
}

Image boxBlur(const Image& image, int radius) {
    if (radius <= 0 || image.isEmpty()) return image;
    return separableBoxes(image, {std::min(radius, kMaxBoxBlurRadius)});
}

// A reduced pixel stands for radius / kReducedRadius pixels, so the blur there is still
// kReducedRadius reduced pixels wide: bilinear interpolation of a field that smooth is
// within a few ten-thousandths of it.
constexpr double kReducedRadius = 8;

Image clampedGaussianBlur(const Image& image, double radius) {
    radius = radius > 0 ? std::min(radius, kMaxGaussianRadius) : 0; // NaN: 0
    const int f = int(radius / kReducedRadius);
    const IRect b = image.isEmpty() || image.isInfinite() ? IRect{} : image.node()->bounds();
    if (f < 2 || b.isEmpty()) return gaussianBlur(image.clampedToExtent(), radius).cropped(image.extent());
    // The block means and the interpolation blur too: variances (f^2 - 1) / 12 and, on
    // average over the positions, f^2 / 6. The reduced blur makes up the rest.
    const double ff = double(f) * f;
    const double reducedRadius = std::sqrt(radius * radius - (ff - 1) / 12 - ff / 6) / f;
    const Image reduced(std::make_shared<BlockMeanNode>(image.node(), b, f));
    const Image blurred = gaussianBlur(reduced.clampedToExtent(), reducedRadius).cropped(reduced.extent());
    return Image(std::make_shared<BlockInterpolateNode>(blurred.node(), b, f)).cropped(image.extent());
}

Image clampedGaussianBlurOfGrey(const Image& image, double radius) {
    const double r = radius > 0 ? std::min(radius, kMaxGaussianRadius) : 0; // NaN: 0
    if (r < 3 || int(r / kReducedRadius) >= 2 || image.isEmpty() || image.isInfinite())
        return clampedGaussianBlur(image, radius);
    return detail::separableBoxesOfGrey(image.clampedToExtent(), gaussianBoxRadii(r)).cropped(image.extent());
}

Image unsharpMask(const Image& image, double radius, double intensity) {
    if (intensity == 0 || !(radius > 0) || image.isEmpty()) return image;
    return unsharpMask(image, gaussianBlur(image.clampedToExtent(), radius).cropped(image.extent()), intensity);
}

Image unsharpMask(const Image& image, const Image& blurred, double intensity) {
    if (intensity == 0 || image.isEmpty()) return image;
    const std::vector<NodePtr> inputs{image.node(), blurred.node()};
    return Image(pointNode("unsharpMask", inputs, image.extent(), UnsharpParams{float(intensity)}, {unsharpRow}));
}

} // namespace vesk::image
