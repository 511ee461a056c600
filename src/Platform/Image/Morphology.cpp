#include "Platform/Image/Morphology.h"
#include "Platform/Image/NodeKey.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/Foundation/ScratchVector.h"

namespace vesk::image {

namespace {

class MorphologyNode final : public Node {
public:
    MorphologyNode(const NodePtr& input, double radius, bool maximum)
        : Node(maximum ? "morphologyMax" : "morphologyMin", NodeRole::General, {input},
               input->extent().insetBy(-std::floor(radius), -std::floor(radius)),
               nodeKey(maximum ? "morphologyMax" : "morphologyMin", input, radius)),
          maximum_(maximum), reach_(int(std::floor(radius))) {
        for (int dy = -reach_; dy <= reach_; ++dy)
            halfWidth_.push_back(int(std::floor(std::sqrt(std::max(0.0, radius * radius - double(dy) * dy)))));
    }

    IRect inputRegion(std::size_t, const IRect& out) const override { return out.outset(reach_, reach_); }

    // The disc is a stack of rows, each a horizontal run of half-width halfWidth_[dy].
    // Every input row gets its horizontal extremes for the half-widths the disc uses,
    // built up one width at a time (two reads per pixel and width); each output pixel
    // then folds 2r + 1 of those. That is O(r) per pixel instead of O(r^2), and exact.
    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const int width = region.width();
        const int span = width + 2 * reach_; // input columns read per row
        const int rows = region.height() + 2 * reach_;
        const std::size_t outFloats = std::size_t(width) * 4;
        const int widest = *std::max_element(halfWidth_.begin(), halfWidth_.end());
        std::vector<int> slot(std::size_t(widest) + 1, -1);
        int slots = 0;
        for (int hw : halfWidth_)
            if (slot[std::size_t(hw)] < 0) slot[std::size_t(hw)] = slots++;

        auto fold = [this](float a, float b) { return maximum_ ? std::max(a, b) : std::min(a, b); };
        // Per-thread working rows, kept between tiles; both are written in full before
        // they are read.
        thread_local ScratchVector<float> runningScratch, extremesScratch;
        const auto runningRoom = runningScratch.lease(std::size_t(span) * 4);
        const auto extremesRoom = extremesScratch.lease(std::size_t(slots) * std::size_t(rows) * outFloats);
        float* running = runningRoom.data();
        auto extremesRow = [&](int s, int r) {
            return extremesRoom.data() + (std::size_t(s) * std::size_t(rows) + std::size_t(r)) * outFloats;
        };

        for (int r = 0; r < rows; ++r) {
            const float* src = in[0].at(region.x0 - reach_, region.y0 - reach_ + r);
            std::copy(src, src + std::size_t(span) * 4, running);
            for (int w = 0; w <= widest; ++w) {
                if (w > 0) {
                    // running[x] covered [x-w+1, x+w-1]; add the two new ends.
                    for (std::size_t q = std::size_t(4 * w); q < std::size_t(4 * (span - w)); ++q)
                        running[q] = fold(running[q], fold(src[q - std::size_t(4 * w)], src[q + std::size_t(4 * w)]));
                }
                if (slot[std::size_t(w)] >= 0)
                    std::copy(running + 4 * reach_, running + 4 * reach_ + std::ptrdiff_t(outFloats),
                              extremesRow(slot[std::size_t(w)], r));
            }
        }
        for (int y = region.y0; y < region.y1; ++y) {
            float* d = out.at(region.x0, y);
            const int r0 = y - region.y0; // extremes row of dy = -reach
            for (int dy = -reach_; dy <= reach_; ++dy) {
                const float* e = extremesRow(slot[std::size_t(halfWidth_[std::size_t(dy + reach_)])], r0 + dy + reach_);
                if (dy == -reach_)
                    std::copy(e, e + outFloats, d);
                else
                    for (std::size_t q = 0; q < outFloats; ++q) d[q] = fold(d[q], e[q]);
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
