#include "Engine/Retouch/LensCorrectionsEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "Engine/Kernels/ChromaticAberration.h"
#include "Engine/Kernels/Defringe.h"
#include "Engine/Kernels/LensCorrectionStages.h"
#include "Engine/Kernels/LensDistortion.h"
#include "Engine/Kernels/VignetteCorrection.h"
#include "Engine/Retouch/KernelNode.h"

namespace vesk {

namespace {

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

bool usable(const image::Image& img) { return img.extent().isFinite(); }

image::Digest digestOf(std::string_view kind, const image::Image& input, const image::Rect& e,
                       std::initializer_list<double> params) {
    image::Hasher h = image::nodeHasher(kind, std::span(&input.node(), 1));
    for (double p : params) h.add(p);
    return addExtent(h, e).finish();
}

// A kernel with one RGBA input and RGBA output; kernels that read around a pixel state
// their input region through regionOfInterest, the others read the region itself.
template <typename Kernel>
image::Image rgbaStage(std::string kind, const image::Image& input, std::shared_ptr<const Kernel> kernel,
                       image::Digest digest) {
    KernelNodeSpec node;
    node.kind = std::move(kind);
    node.extent = input.extent();
    node.inputs = {input.node()};
    node.digest = digest;
    if constexpr (requires { kernel->regionOfInterest(RegionRect{}); })
        node.inputRegion = [kernel](std::size_t, const image::IRect& out) {
            return toIRect(kernel->regionOfInterest(toRegion(out)));
        };
    node.render = [kernel](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        kernel->render(rgbaView(in[0]), toRegion(region), out.at(region.x0, region.y0), std::ptrdiff_t(out.stride));
    };
    return kernelImage(std::move(node));
}

// Per-thread scratch, grown on demand and kept between tiles.
template <typename T> T* scratch(std::vector<T>& v, std::size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// The defringe of `src` (covering fringeMaskRegionOfInterest(region)) over `region`:
// the fringe mask is computed for the region alone, row by row, each row blended
// through as soon as it is there.
void renderDefringed(const Defringe& defringe, const RgbaView& src, const PixelRect& extent, const RegionRect& region,
                     float* out, std::ptrdiff_t rowStride) {
    const RegionRect inside = region.intersected(pixelRegion(extent));
    zeroOutside(inside, region, out, rowStride, 4);
    streamFringeMask(
        extent, region, [&](int) { return src; },
        [&](int y, const float* mask) {
            const RegionRect row{inside.x0, y, inside.x1, y + 1};
            defringe.render(src, CoverageView{mask, row, inside.width()}, row,
                            out + std::ptrdiff_t(y - region.y0) * rowStride + std::ptrdiff_t(inside.x0 - region.x0) * 4,
                            rowStride);
        });
}

} // namespace

image::Image LensCorrectionsEngine::apply(const LensCorrections& lens, const image::Image& input) {
    LensCorrections l{finiteOr0(lens.distortion),     finiteOr0(lens.caRedCyan),      finiteOr0(lens.caBlueYellow),
                      finiteOr0(lens.vignetteCorrection), finiteOr0(lens.defringePurple), finiteOr0(lens.defringeGreen)};
    if (l.isNeutral() || !usable(input)) return input;
    const image::Rect e = input.extent();
    const PixelRect pe = toPixelRect(e);
    const LensCorrectionStages stages = LensCorrectionStages::make(l, pe);
    if (stages.isNeutral()) return input;
    // One node for the whole stage: the warps and the vignette resample the input once,
    // and the defringe reads the warped pixels of its tile (grown by the fringe mask's
    // reach) from a scratch buffer instead of a graph intermediate.
    const std::optional<LensWarp> warp = LensWarp::make(stages.distortion, stages.chromaticAberration, stages.vignette, pe);
    const std::optional<Defringe>& defringe = stages.defringe;
    if (!warp && !defringe) return input;
    struct Stage {
        std::optional<LensWarp> warp;
        std::optional<Defringe> defringe;
        PixelRect extent;
    };
    auto stage = std::make_shared<const Stage>(Stage{warp, defringe, pe});

    KernelNodeSpec node;
    node.kind = "lensCorrections";
    node.extent = e;
    node.inputs = {input.node()};
    image::Hasher h = image::nodeHasher("lensCorrections", node.inputs);
    h.add(stages.distortion ? l.distortion : 0.0);
    h.add(stages.chromaticAberration ? stages.chromaticAberration->redScale() : 1.0);
    h.add(stages.chromaticAberration ? stages.chromaticAberration->blueScale() : 1.0);
    h.add(stages.vignette ? stages.vignette->amount() : 0.0);
    h.add(defringe ? defringe->key().purple : -1).add(defringe ? defringe->key().green : -1);
    node.digest = addExtent(h, e).finish();
    node.inputRegion = [stage](std::size_t, const image::IRect& out) {
        RegionRect need = toRegion(out);
        if (stage->defringe) need = fringeMaskRegionOfInterest(need, stage->extent);
        if (stage->warp) need = stage->warp->regionOfInterest(need);
        return toIRect(need);
    };
    node.render = [stage](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        const RegionRect r = toRegion(region);
        float* o = out.at(region.x0, region.y0);
        const auto stride = std::ptrdiff_t(out.stride);
        if (!stage->defringe) {
            stage->warp->render(rgbaView(in[0]), r, o, stride);
            return;
        }
        if (!stage->warp) {
            renderDefringed(*stage->defringe, rgbaView(in[0]), stage->extent, r, o, stride);
            return;
        }
        // Row by row: the warped rows made as the fringe mask asks for them, kept in a
        // small ring, and each output row blended as soon as its mask row is there (the
        // mask reads at most kFringeMaskRowLead rows ahead), so that the warped pixels
        // stay in cache between the three passes that read them.
        const RegionRect inside = r.intersected(pixelRegion(stage->extent));
        zeroOutside(inside, r, o, stride, 4);
        if (inside.isEmpty()) return;
        const RegionRect warped = fringeMaskRegionOfInterest(r, stage->extent);
        const std::size_t rowFloats = std::size_t(warped.width()) * 4;
        constexpr int ringRows = 2 * kFringeMaskRowLead;
        thread_local std::vector<float> ringBuf;
        float* ring = scratch(ringBuf, rowFloats * ringRows);
        int held[ringRows];
        std::fill(held, held + ringRows, warped.y0 - 1);
        stage->warp->renderRows(rgbaView(in[0]), warped, [&](const LensWarp::RowFunction& warpRow) {
            auto rowOf = [&](int yy) {
                const int slot = (yy - warped.y0) % ringRows;
                float* p = ring + std::size_t(slot) * rowFloats;
                if (held[slot] != yy) {
                    warpRow(yy, p);
                    held[slot] = yy;
                }
                return RgbaView{p, RegionRect{warped.x0, yy, warped.x1, yy + 1}, std::ptrdiff_t(rowFloats)};
            };
            streamFringeMask(stage->extent, r, rowOf, [&](int y, const float* mask) {
                const RegionRect row{inside.x0, y, inside.x1, y + 1};
                stage->defringe->render(rowOf(y), CoverageView{mask, row, inside.width()}, row,
                                        o + std::ptrdiff_t(y - r.y0) * stride + std::ptrdiff_t(inside.x0 - r.x0) * 4,
                                        stride);
            });
        });
    };
    return kernelImage(std::move(node));
}

image::Image LensCorrectionsEngine::distorted(const image::Image& input, double distortion) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    auto kernel = LensDistortion::make(distortion, toPixelRect(e));
    if (!kernel) return input;
    return rgbaStage("lensDistort", input, std::make_shared<const LensDistortion>(*kernel),
                     digestOf("lensDistort", input, e, {distortion}));
}

image::Image LensCorrectionsEngine::chromaticAberration(const image::Image& input, double caRedCyan,
                                                        double caBlueYellow) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    auto kernel = ChromaticAberration::make(caRedCyan, caBlueYellow, toPixelRect(e));
    if (!kernel) return input;
    return rgbaStage("lensCA", input, std::make_shared<const ChromaticAberration>(*kernel),
                     digestOf("lensCA", input, e, {caRedCyan, caBlueYellow}));
}

image::Image LensCorrectionsEngine::vignetteCorrected(const image::Image& input, double amount) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    auto kernel = VignetteCorrection::make(amount, toPixelRect(e));
    if (!kernel) return input;
    return rgbaStage("lensVignette", input, std::make_shared<const VignetteCorrection>(*kernel),
                     digestOf("lensVignette", input, e, {std::clamp(amount, 0.0, 1.0)}));
}

image::Image LensCorrectionsEngine::fringeMask(const image::Image& input) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    const PixelRect pe = toPixelRect(e);
    KernelNodeSpec node;
    node.kind = "fringeMask";
    node.extent = e;
    node.inputs = {input.node()};
    node.digest = digestOf("fringeMask", input, e, {kDefringeEdgeIntensity, kDefringeEdgeDilate, kDefringeMaskFeather});
    node.inputRegion = [pe](std::size_t, const image::IRect& out) {
        return toIRect(fringeMaskRegionOfInterest(toRegion(out), pe));
    };
    node.render = [pe](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        thread_local std::vector<float> planeBuf;
        float* plane = scratch(planeBuf, std::size_t(region.area()));
        renderFringeMask(rgbaView(in[0]), pe, toRegion(region), plane, region.width());
        writeGrey(plane, region.width(), region, out);
    };
    return kernelImage(std::move(node));
}

image::Image LensCorrectionsEngine::defringed(const image::Image& input, double purple, double green) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    const PixelRect pe = toPixelRect(e);
    auto kernel = Defringe::make(purple, green, pe);
    if (!kernel) return input;
    auto shared = std::make_shared<const Defringe>(std::move(*kernel));
    KernelNodeSpec node;
    node.kind = "defringe";
    node.extent = e;
    node.inputs = {input.node()};
    image::Hasher h = image::nodeHasher("defringe", node.inputs);
    h.add(shared->key().purple).add(shared->key().green);
    node.digest = addExtent(h, e).finish();
    node.inputRegion = [pe](std::size_t, const image::IRect& out) {
        return toIRect(fringeMaskRegionOfInterest(toRegion(out), pe));
    };
    node.render = [shared, pe](const image::IRect& region, std::span<const image::TileView> in,
                               const image::TileSpan& out) {
        renderDefringed(*shared, rgbaView(in[0]), pe, toRegion(region), out.at(region.x0, region.y0),
                        std::ptrdiff_t(out.stride));
    };
    return kernelImage(std::move(node));
}

} // namespace vesk
