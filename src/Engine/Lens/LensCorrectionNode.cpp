#include "Engine/Lens/LensCorrectionNode.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Lens/LensCorrectionStages.h"
#include "Platform/Foundation/ScratchVector.h"
#include "Platform/Image/NodeKey.h"

namespace vesk {

namespace {

// The defringe of `src` (covering fringeMaskRegionOfInterest(region)) over `region`:
// the fringe mask is computed for the region alone, row by row, each row blended
// through as soon as it is there.
void renderDefringed(const Defringe& defringe, const image::TileView& src, const PixelRect& extent,
                     const image::IRect& region, float* out, std::ptrdiff_t rowStride) {
    const image::IRect inside = zeroOutside(pixelRegion(extent), region, out, rowStride, 4);
    streamFringeMask(
        extent, region, [&](int) { return src; },
        [&](int y, const float* mask) {
            const image::IRect row{inside.x0, y, inside.x1, y + 1};
            defringe.render(src, image::PlaneView{mask, row, inside.width()}, row,
                            out + std::ptrdiff_t(y - region.y0) * rowStride + std::ptrdiff_t(inside.x0 - region.x0) * 4,
                            rowStride);
        });
}

// Distortion, chromatic aberration, vignette and defringe in one node: the warps and the
// vignette resample the input once, and the defringe reads the warped pixels of its tile
// (grown by the fringe mask's reach) from a scratch buffer instead of a graph intermediate.
// With a warp the node reads its input clamped to the extent: the warp samples past the
// edges.
class LensCorrectionsNode final : public image::Node {
public:
    LensCorrectionsNode(const image::Image& input, const image::Digest& digest, std::optional<LensWarp> warp,
                        std::optional<Defringe> defringe, const PixelRect& extent)
        : Node("lensCorrections", image::NodeRole::General, {(warp ? input.clampedToExtent() : input).node()},
               input.extent(), digest),
          warp_(std::move(warp)), defringe_(std::move(defringe)), extent_(extent) {}

    image::IRect inputRegion(std::size_t, const image::IRect& out) const override {
        image::IRect need = out;
        if (defringe_) need = fringeMaskRegionOfInterest(need, extent_);
        if (warp_) need = warp_->regionOfInterest(need);
        return need;
    }

    void render(const image::IRect& r, std::span<const image::TileView> in, const image::TileSpan& out) const override {
        float* o = out.at(r.x0, r.y0);
        const auto stride = std::ptrdiff_t(out.stride);
        if (!defringe_) {
            warp_->render(in[0], r, o, stride);
            return;
        }
        if (!warp_) {
            renderDefringed(*defringe_, in[0], extent_, r, o, stride);
            return;
        }
        // Row by row: the warped rows made as the fringe mask asks for them, kept in a
        // small ring, and each output row blended as soon as its mask row is there (the
        // mask reads at most kFringeMaskRowLead rows ahead), so that the warped pixels
        // stay in cache between the three passes that read them.
        const image::IRect inside = zeroOutside(pixelRegion(extent_), r, o, stride, 4);
        if (inside.isEmpty()) return;
        const image::IRect warped = fringeMaskRegionOfInterest(r, extent_);
        const std::size_t rowFloats = std::size_t(warped.width()) * 4;
        constexpr int ringRows = 2 * kFringeMaskRowLead;
        thread_local ScratchVector<float> ringScratch;
        const auto ringLease = ringScratch.lease(rowFloats * ringRows);
        float* ring = ringLease.data();
        int held[ringRows];
        std::fill(held, held + ringRows, warped.y0 - 1);
        warp_->renderRows(in[0], warped, [&](const LensWarp::RowFunction& warpRow) {
            auto rowOf = [&](int yy) {
                const int slot = (yy - warped.y0) % ringRows;
                float* p = ring + std::size_t(slot) * rowFloats;
                if (held[slot] != yy) {
                    warpRow(yy, p);
                    held[slot] = yy;
                }
                return image::TileView{p, image::IRect{warped.x0, yy, warped.x1, yy + 1}, rowFloats};
            };
            streamFringeMask(extent_, r, rowOf, [&](int y, const float* mask) {
                const image::IRect row{inside.x0, y, inside.x1, y + 1};
                defringe_->render(rowOf(y), image::PlaneView{mask, row, inside.width()}, row,
                                  o + std::ptrdiff_t(y - r.y0) * stride + std::ptrdiff_t(inside.x0 - r.x0) * 4, stride);
            });
        });
    }

private:
    std::optional<LensWarp> warp_;
    std::optional<Defringe> defringe_;
    PixelRect extent_;
};

} // namespace

image::Image LensCorrectionNode::apply(const LensCorrections& lens, const image::Image& input) {
    const image::Rect e = input.extent();
    if (!e.isFinite()) return input;
    const PixelRect pe = toPixelRect(e);
    // The stages take amounts that are not finite as 0.
    const LensCorrectionStages stages = LensCorrectionStages::make(lens, pe);
    if (stages.isNeutral()) return input;
    std::optional<LensWarp> warp = LensWarp::make(stages.distortion, stages.chromaticAberration, stages.vignette, pe);
    const std::optional<Defringe>& defringe = stages.defringe;
    if (!warp && !defringe) return input;
    // What the stages render with: amounts a stage does not run at are left out.
    const image::Digest key =
        image::nodeKey("lensCorrections", input.node(), stages.distortion ? lens.distortion : 0.0,
                       stages.chromaticAberration ? stages.chromaticAberration->redScale() : 1.0,
                       stages.chromaticAberration ? stages.chromaticAberration->blueScale() : 1.0,
                       stages.vignette ? stages.vignette->amount() : 0.0, defringe ? defringe->key().purple : -1,
                       defringe ? defringe->key().green : -1, e);
    return image::Image(std::make_shared<LensCorrectionsNode>(input, key, std::move(warp), defringe, pe));
}

} // namespace vesk
