#include "Platform/Image/Morphology.h"

#include <algorithm>
#include <cmath>

namespace vesk::image {

namespace {

class MorphologyNode final : public Node {
public:
    MorphologyNode(const NodePtr& input, double radius, bool maximum)
        : Node(maximum ? "morphologyMax" : "morphologyMin", NodeRole::General, {input},
               input->extent().insetBy(-std::floor(radius), -std::floor(radius)),
               nodeHasher(maximum ? "morphologyMax" : "morphologyMin", std::span(&input, 1)).add(radius).finish()),
          maximum_(maximum), reach_(int(std::floor(radius))) {
        for (int dy = -reach_; dy <= reach_; ++dy)
            halfWidth_.push_back(int(std::floor(std::sqrt(std::max(0.0, radius * radius - double(dy) * dy)))));
    }

    IRect inputRegion(std::size_t, const IRect& out) const override { return out.outset(reach_, reach_); }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const std::size_t rowFloats = std::size_t(region.width()) * 4;
        for (int y = region.y0; y < region.y1; ++y) {
            float* d = out.at(region.x0, y);
            // First row of the disc initialises, the others fold in.
            for (int dy = -reach_; dy <= reach_; ++dy) {
                const int hw = halfWidth_[std::size_t(dy + reach_)];
                const float* s = in[0].at(region.x0 - hw, y + dy);
                const bool first = dy == -reach_;
                for (std::size_t q = 0; q < rowFloats; ++q) {
                    float v = s[q];
                    for (int k = 1; k <= 2 * hw; ++k) {
                        const float o = s[q + std::size_t(4 * k)];
                        v = maximum_ ? std::max(v, o) : std::min(v, o);
                    }
                    d[q] = first ? v : (maximum_ ? std::max(d[q], v) : std::min(d[q], v));
                }
            }
        }
    }

private:
    bool maximum_;
    int reach_;
    std::vector<int> halfWidth_;
};

Image morphology(const Image& image, double radius, bool maximum) {
    if (!(radius >= 1) || !std::isfinite(radius) || image.isEmpty()) return image;
    return Image(std::make_shared<MorphologyNode>(image.node(), std::min(radius, 256.0), maximum));
}

} // namespace

Image morphologyMaximum(const Image& image, double radius) { return morphology(image, radius, true); }
Image morphologyMinimum(const Image& image, double radius) { return morphology(image, radius, false); }

} // namespace vesk::image
