#include "Engine/Retouch/LensCorrectionsEngine.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "Engine/Kernels/ChromaticAberration.h"
#include "Engine/Kernels/Defringe.h"
#include "Engine/Kernels/LensCorrectionStages.h"
#include "Engine/Kernels/LensDistortion.h"
#include "Engine/Kernels/VignetteCorrection.h"
#include "Engine/Kernels/PixelRegions.h"
#include "Platform/Foundation/ScratchVector.h"

namespace vesk {

namespace {

bool usable(const image::Image& img) { return img.extent().isFinite(); }

image::Digest digestOf(std::string_view kind, const image::Image& input, const image::Rect& e,
                       std::initializer_list<double> params) {
    image::Hasher h = image::nodeHasher(kind, std::span(&input.node(), 1));
    for (double p : params) h.add(p);
    return addExtent(h, e).finish();
}

// A kernel with one RGBA input and RGBA output over the input's extent; kernels that read
// around a pixel state their input region through regionOfInterest, the others read the
// region itself. `read` is the input itself or, for kernels that sample beyond the
// extent, the input clamped to it.
template <typename Kernel> class RgbaKernelNode final : public image::Node {
public:
    RgbaKernelNode(std::string kind, const image::Image& read, const image::Rect& extent,
                   std::shared_ptr<const Kernel> kernel, const image::Digest& digest)
        : Node(std::move(kind), image::NodeRole::General, {read.node()}, extent, digest), kernel_(std::move(kernel)) {}

    image::IRect inputRegion(std::size_t, const image::IRect& out) const override {
        if constexpr (requires { kernel_->regionOfInterest(out); }) return kernel_->regionOfInterest(out);
        return out;
    }
    void render(const image::IRect& region, std::span<const image::TileView> in,
                const image::TileSpan& out) const override {
        kernel_->render(in[0], region, out.at(region.x0, region.y0), std::ptrdiff_t(out.stride));
    }

private:
    std::shared_ptr<const Kernel> kernel_;
};

// The stage `kind` of `kernel` over `input`, keyed by `params` (the input itself when
// there is no kernel); `readsClamped` for kernels that sample beyond the extent.
template <typename Kernel>
image::Image rgbaStage(std::string kind, const image::Image& input, const std::optional<Kernel>& kernel,
                       std::initializer_list<double> params, bool readsClamped = false) {
    if (!kernel) return input;
    const image::Digest digest = digestOf(kind, input, input.extent(), params);
    return image::Image(std::make_shared<RgbaKernelNode<Kernel>>(
        std::move(kind), readsClamped ? input.clampedToExtent() : input, input.extent(),
        std::make_shared<const Kernel>(*kernel), digest));
}

// The defringe of `src` (covering fringeMaskRegionOfInterest(region)) over `region`:
// the fringe mask is computed for the region alone, row by row, each row blended
// through as soon as it is there.
void renderDefringed(const Defringe& defringe, const image::TileView& src, const PixelRect& extent,
                     const image::IRect& region, float* out, std::ptrdiff_t rowStride) {
    const image::IRect inside = region.intersected(pixelRegion(extent));
    zeroOutside(inside, region, out, rowStride, 4);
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
        const image::IRect inside = r.intersected(pixelRegion(extent_));
        zeroOutside(inside, r, o, stride, 4);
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

// The defringe alone, as the kernel of its own node.
struct DefringeKernel {
    Defringe defringe;
    PixelRect extent;

    image::IRect regionOfInterest(const image::IRect& out) const { return fringeMaskRegionOfInterest(out, extent); }
    void render(const image::TileView& src, const image::IRect& region, float* out, std::ptrdiff_t rowStride) const {
        renderDefringed(defringe, src, extent, region, out, rowStride);
    }
};

} // namespace

image::Image LensCorrectionsEngine::apply(const LensCorrections& lens, const image::Image& input) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    const PixelRect pe = toPixelRect(e);
    // The stages take amounts that are not finite as 0.
    const LensCorrectionStages stages = LensCorrectionStages::make(lens, pe);
    if (stages.isNeutral()) return input;
    std::optional<LensWarp> warp = LensWarp::make(stages.distortion, stages.chromaticAberration, stages.vignette, pe);
    const std::optional<Defringe>& defringe = stages.defringe;
    if (!warp && !defringe) return input;
    image::Hasher h = image::nodeHasher("lensCorrections", std::span(&input.node(), 1));
    h.add(stages.distortion ? lens.distortion : 0.0);
    h.add(stages.chromaticAberration ? stages.chromaticAberration->redScale() : 1.0);
    h.add(stages.chromaticAberration ? stages.chromaticAberration->blueScale() : 1.0);
    h.add(stages.vignette ? stages.vignette->amount() : 0.0);
    h.add(defringe ? defringe->key().purple : -1).add(defringe ? defringe->key().green : -1);
    return image::Image(
        std::make_shared<LensCorrectionsNode>(input, addExtent(h, e).finish(), std::move(warp), defringe, pe));
}

image::Image LensCorrectionsEngine::distorted(const image::Image& input, double distortion) {
    if (!usable(input)) return input;
    return rgbaStage("lensDistort", input, LensDistortion::make(distortion, toPixelRect(input.extent())),
                     {distortion}, true);
}

image::Image LensCorrectionsEngine::chromaticAberration(const image::Image& input, double caRedCyan,
                                                        double caBlueYellow) {
    if (!usable(input)) return input;
    return rgbaStage("lensCA", input, ChromaticAberration::make(caRedCyan, caBlueYellow, toPixelRect(input.extent())),
                     {caRedCyan, caBlueYellow}, true);
}

image::Image LensCorrectionsEngine::vignetteCorrected(const image::Image& input, double amount) {
    if (!usable(input)) return input;
    return rgbaStage("lensVignette", input, VignetteCorrection::make(amount, toPixelRect(input.extent())),
                     {std::clamp(amount, 0.0, 1.0)});
}

image::Image LensCorrectionsEngine::defringed(const image::Image& input, double purple, double green) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    const PixelRect pe = toPixelRect(e);
    auto kernel = Defringe::make(purple, green, pe);
    if (!kernel) return input;
    image::Hasher h = image::nodeHasher("defringe", std::span(&input.node(), 1));
    h.add(kernel->key().purple).add(kernel->key().green);
    return image::Image(std::make_shared<RgbaKernelNode<DefringeKernel>>(
        "defringe", input, e, std::make_shared<const DefringeKernel>(DefringeKernel{std::move(*kernel), pe}),
        addExtent(h, e).finish()));
}

} // namespace vesk
