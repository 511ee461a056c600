/*
 * Adapts a KernelNodeSpec's function objects into a general image-graph node, so a kernel joins
 * the graph without a class of its own; kernelImage is the way in. It also unpacks the red channel
 * of an RGBA tile into a single-channel plane and writes single-channel coverage back as opaque
 * grey.
 */
#include "Engine/Retouch/KernelNode.h"

#include <algorithm>

namespace vesk {

namespace {

class KernelNode final : public image::Node {
public:
    explicit KernelNode(KernelNodeSpec spec)
        : Node(spec.kind, image::NodeRole::General, spec.inputs, spec.extent, spec.digest), spec_(std::move(spec)) {}

    image::IRect inputRegion(std::size_t i, const image::IRect& out) const override {
        // Without an inputRegion function, every input is asked for exactly the output region.
        return spec_.inputRegion ? spec_.inputRegion(i, out) : out;
    }

    void render(const image::IRect& region, std::span<const image::TileView> inputs,
                const image::TileSpan& out) const override {
        spec_.render(region, inputs, out);
    }

    int inPlaceInput() const override { return spec_.inPlaceInput; }

private:
    KernelNodeSpec spec_;
};

} // namespace

image::Image kernelImage(KernelNodeSpec spec) {
    if (spec.extent.isNull() || !spec.render) return image::Image();
    return image::Image(std::make_shared<KernelNode>(std::move(spec)));
}

CoveragePlane CoveragePlane::fromRed(const image::TileView& tile, const RegionRect& area) {
    CoveragePlane p;
    p.rect = area;
    p.data.assign(std::size_t(area.area()), 0.0f);
    // Only the overlap with the tile is copied; the rest stays 0. For example, with an area
    // spanning x 0..10 and a tile spanning x 4..20, columns 0..3 keep 0.
    const RegionRect have = area.intersected(toRegion(tile.rect));
    for (int y = have.y0; y < have.y1; ++y) {
        float* row = p.data.data() + std::ptrdiff_t(y - area.y0) * area.width();
        const float* src = tile.at(have.x0, y);
        // Tiles are RGBA, so the source steps 4 floats per pixel and only red is read.
        for (int x = have.x0; x < have.x1; ++x) row[x - area.x0] = src[std::ptrdiff_t(x - have.x0) * 4];
    }
    return p;
}

void writeGrey(const float* coverage, std::ptrdiff_t stride, const image::IRect& region, const image::TileSpan& out) {
    for (int y = region.y0; y < region.y1; ++y) {
        const float* c = coverage + std::ptrdiff_t(y - region.y0) * stride;
        float* d = out.at(region.x0, y);
        for (int x = 0; x < region.width(); ++x) {
            // Coverage row y − region.y0 supplies the pixel; alpha is forced to 1.
            d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = c[x];
            d[4 * x + 3] = 1.0f;
        }
    }
}

} // namespace vesk
