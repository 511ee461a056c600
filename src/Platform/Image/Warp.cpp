/*
 * Implements warp() as a node with a single input. For each output row, the spec's map function
 * gives a source position for every pixel, and each position is sampled bilinearly from the input
 * view. The spec's inputRegion decides how much of the input is requested. The cache digest
 * combines input, extent, spec key and parameters.
 */
#include "Platform/Image/Warp.h"
#include "Platform/Image/NodeKey.h"

#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/Sampling.h"

namespace vesk::image {

namespace {

class WarpNode final : public Node {
public:
    WarpNode(const NodePtr& input, const Rect& extent, WarpSpec spec)
        : Node("warp", NodeRole::General, {input}, extent, digestOf(input, extent, spec)), spec_(std::move(spec)) {}

    IRect inputRegion(std::size_t, const IRect& out) const override { return spec_.inputRegion(out); }

    void render(const IRect& region, std::span<const TileView> in, const TileSpan& out) const override {
        const int w = region.width();
        // The scratch is per thread and reused across render calls, so each row does not allocate.
        // It holds 2w doubles: xs take the first w and ys the next w.
        thread_local ScratchVector<double> positionScratch;
        const auto positions = positionScratch.lease(2 * std::size_t(w));
        double* const xs = positions.data();
        double* const ys = xs + w;
        for (int y = region.y0; y < region.y1; ++y) {
            // map is called once per row for the whole region width.
            spec_.map(region.x0, y, w, xs, ys);
            float* d = out.at(region.x0, y);
            // Each sample writes 4 floats, so pixel i lands at d + 4i.
            for (int i = 0; i < w; ++i) detail::bilinearSample(in[0], xs[i], ys[i], d + 4 * i);
        }
    }

private:
    // Warps that share input, extent, key and parameters get the same digest and are treated as
    // identical, so the key must identify the mapping fully.
    static Digest digestOf(const NodePtr& input, const Rect& e, const WarpSpec& spec) {
        return nodeKey("warp", input, spec.key, spec.parameters, e.x, e.y, e.width, e.height);
    }
    WarpSpec spec_;
};

} // namespace

Image warp(const Image& input, const Rect& extent, WarpSpec spec) {
    // A null extent or a missing map or inputRegion function yields an empty Image instead of a
    // node.
    if (extent.isNull() || !spec.map || !spec.inputRegion) return Image();
    return Image(std::make_shared<WarpNode>(input.node(), extent, std::move(spec)));
}

} // namespace vesk::image
