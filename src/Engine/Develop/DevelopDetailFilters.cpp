#include "Engine/Develop/DevelopDetailFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Image/ColorFilters.h"
#include "Platform/Image/Convolution.h"
#include "Platform/Image/Node.h"

namespace vesk::develop {

using image::Image;
using image::IRect;
using image::NodePtr;
using image::TileSpan;
using image::TileView;

namespace {

constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

// src[0]: the image (premultiplied), src[1]: the blurred luma (grey, premultiplied).
void sharpenRow(const void* p, float* d, const float* const* src, int n, int, int) {
    const float k = *static_cast<const float*>(p);
    const float* s = src[0];
    const float* b = src[1];
    for (int i = 0; i < 4 * n; i += 4) {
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
        const float yb = b[i + 3] > 0 ? b[i] / b[i + 3] : y;
        const float delta = k * (y - yb) * a;
        d[i] = s[i] + delta;
        d[i + 1] = s[i + 1] + delta;
        d[i + 2] = s[i + 2] + delta;
        d[i + 3] = a;
    }
}

// A 3x3 neighbourhood filter node: extent grows by one pixel like any kernel of reach 1.
class Neighbourhood3Node : public image::Node {
public:
    Neighbourhood3Node(const char* kind, const NodePtr& input, double param)
        : Node(kind, image::NodeRole::General, {input}, input->extent().insetBy(-1, -1),
               image::nodeHasher(kind, std::span(&input, 1)).add(param).finish()) {}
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
                for (int c = 0; c < 3; ++c) {
                    const float gx = (lo[r + c] + 2 * mi[r + c] + hi[r + c]) - (lo[l + c] + 2 * mi[l + c] + hi[l + c]);
                    const float gy = (hi[l + c] + 2 * hi[m + c] + hi[r + c]) - (lo[l + c] + 2 * lo[m + c] + lo[r + c]);
                    d[4 * x + c] = intensity_ * std::sqrt(gx * gx + gy * gy) * (1.0f / 32);
                }
                d[4 * x + 3] = 1;
            }
        }
    }

private:
    float intensity_;
};

} // namespace

Image sharpenLuminance(const Image& image, double sharpness, double radius) {
    if (!std::isfinite(sharpness) || sharpness == 0 || !(radius > 0) || !std::isfinite(radius) || image.isEmpty())
        return image;
    const auto luma = image::ColorMatrix::fromVectors({kLumaR, kLumaG, kLumaB, 0}, {kLumaR, kLumaG, kLumaB, 0},
                                                      {kLumaR, kLumaG, kLumaB, 0}, {0, 0, 0, 1}, {0, 0, 0, 0});
    const Image blurred =
        image::gaussianBlur(image::colorMatrix(image, luma).clampedToExtent(), radius).cropped(image.extent());
    const float k = float(sharpness);
    std::vector<NodePtr> inputs{image.node(), blurred.node()};
    auto h = image::nodeHasher("sharpenLuminance", inputs);
    h.add(double(k));
    return Image(std::make_shared<image::PointNode<float>>("sharpenLuminance", std::move(inputs), image.extent(),
                                                           h.finish(), k,
                                                           std::initializer_list<image::PointFn>{sharpenRow}));
}

Image medianFilter(const Image& image) {
    if (image.isEmpty()) return image;
    return Image(std::make_shared<MedianNode>(image.node()));
}

Image edges(const Image& image, double intensity) {
    if (image.isEmpty() || !std::isfinite(intensity)) return image;
    return Image(std::make_shared<EdgesNode>(image.node(), intensity));
}

} // namespace vesk::develop
