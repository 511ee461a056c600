#pragma once
// A general image-graph node whose pixels come from a region function of the mask, lens
// and spot kernels, and the adapters between the graph's tiles and the kernels' views.
//
// The graph and the kernels share one pixel frame (origin bottom left, y up, rows stored
// bottom-up), so a tile view is handed to a kernel without copying; only single-channel
// inputs (masks) are unpacked from the red channel of their RGBA tiles.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Engine/Kernels/RegionRect.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Platform/Image/Image.h"

namespace vesk {

struct KernelNodeSpec {
    std::string kind;
    image::Rect extent;
    std::vector<image::NodePtr> inputs;
    // Must name the kernel and every parameter that changes its pixels (cache keys).
    image::Digest digest;
    // The region of input i needed for an output region; unset: the region itself.
    std::function<image::IRect(std::size_t input, const image::IRect& out)> inputRegion;
    // Fills `region` of `out`; inputs cover at least what inputRegion asked for.
    std::function<void(const image::IRect& region, std::span<const image::TileView> inputs,
                       const image::TileSpan& out)>
        render;
    // An input whose memory `render` may be handed as `out` (image::Node::inPlaceInput):
    // render then reads each pixel of that input before writing its place, and does not
    // copy rows onto themselves. -1: `out` is always memory of its own.
    int inPlaceInput = -1;
};

// The node as an image; the empty image for a null extent or a missing render function.
image::Image kernelImage(KernelNodeSpec spec);

inline RegionRect toRegion(const image::IRect& r) {
    return r.isEmpty() ? RegionRect{} : RegionRect{r.x0, r.y0, r.x1, r.y1};
}
inline image::IRect toIRect(const RegionRect& r) {
    return r.isEmpty() ? image::IRect{} : image::IRect{r.x0, r.y0, r.x1, r.y1};
}
inline PixelRect toPixelRect(const image::Rect& e) { return {e.x, e.y, e.width, e.height}; }
inline RgbaView rgbaView(const image::TileView& v) {
    return {v.base, toRegion(v.rect), std::ptrdiff_t(v.stride)};
}

// Single-channel pixels unpacked from the red channel of a tile (0 where the tile has
// no pixels).
struct CoveragePlane {
    RegionRect rect;
    std::vector<float> data;

    static CoveragePlane fromRed(const image::TileView& tile, const RegionRect& area);
    CoverageView view() const { return {data.data(), rect, rect.width()}; }
};

// Writes single-channel coverage (rows bottom-up, `stride` floats apart) over `region`
// of `out` as opaque grey (v, v, v, 1).
void writeGrey(const float* coverage, std::ptrdiff_t stride, const image::IRect& region, const image::TileSpan& out);

// Adds an extent to a digest under construction.
inline image::Hasher& addExtent(image::Hasher& h, const image::Rect& e) {
    return h.add(e.x).add(e.y).add(e.width).add(e.height);
}

} // namespace vesk
