#include "Platform/Image/Convolution.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/BoxFilter.h"
#include "Platform/Image/Simd.h"

namespace vesk::image {

using detail::kMaxBoxRadius;
using detail::separableBoxes;

namespace {

// ---- small Gaussians: an exact sampled kernel, both axes in one node ----

class FirGaussianNode final : public Node {
public:
    FirGaussianNode(const NodePtr& input, double sigma)
        : Node("gaussianFIR", NodeRole::General, {input}, input->extent().insetBy(-reachOf(sigma), -reachOf(sigma)),
               nodeHasher("gaussianFIR", std::span(&input, 1)).add(sigma).finish()),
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

struct UnsharpParams {
    float intensity;
};
// src[0] = image, src[1] = blurred; dst may be either (same element read, then written).
void unsharpRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const float k = static_cast<const UnsharpParams*>(p)->intensity;
    const float *a = src[0], *b = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
        for (int c = 0; c < 3; ++c) d[i + c] = a[i + c] + k * (a[i + c] - b[i + c]);
        d[i + 3] = a[i + 3];
    }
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
    std::fill(d, d + n, 0.0f);
    for (std::size_t k = 0; k < taps; ++k) {
        const float wk = weights[k];
        const float* s = first + k * step;
        for (std::size_t i = 0; i < n; ++i) d[i] += wk * s[i];
    }
}
} // namespace

void weightedTaps(float* d, std::size_t n, const float* first, std::size_t step, std::span<const float> weights) {
    detail::runLoop<weightedTapsLoop>(d, n, first, step, weights.data(), weights.size());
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

Image unsharpMask(const Image& image, double radius, double intensity) {
    if (intensity == 0 || !(radius > 0) || image.isEmpty()) return image;
    const Image blurred = gaussianBlur(image.clampedToExtent(), radius).cropped(image.extent());
    const std::vector<NodePtr> inputs{image.node(), blurred.node()};
    Hasher h = nodeHasher("unsharpMask", inputs);
    h.add(float(intensity));
    return Image(std::make_shared<PointNode<UnsharpParams>>("unsharpMask", inputs, image.extent(), h.finish(),
                                                            UnsharpParams{float(intensity)},
                                                            std::initializer_list<PointFn>{unsharpRow}));
}

} // namespace vesk::image
