#include "Engine/Retouch/LensCorrectionsEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Engine/Masks/ChromaticAberration.h"
#include "Engine/Masks/Defringe.h"
#include "Engine/Masks/LensDistortion.h"
#include "Engine/Masks/VignetteCorrection.h"
#include "Engine/Retouch/KernelNode.h"
#include "Platform/Image/Convolution.h"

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
    KernelNodeSpec spec;
    spec.kind = std::move(kind);
    spec.extent = input.extent();
    spec.inputs = {input.node()};
    spec.digest = digest;
    if constexpr (requires { kernel->regionOfInterest(RegionRect{}); })
        spec.inputRegion = [kernel](std::size_t, const image::IRect& out) {
            return toIRect(kernel->regionOfInterest(toRegion(out)));
        };
    spec.render = [kernel](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        kernel->render(rgbaView(in[0]), toRegion(region), out.at(region.x0, region.y0), std::ptrdiff_t(out.stride));
    };
    return kernelImage(std::move(spec));
}

} // namespace

image::Image LensCorrectionsEngine::apply(const LensCorrections& lens, const image::Image& input) {
    LensCorrections l{finiteOr0(lens.distortion),     finiteOr0(lens.caRedCyan),      finiteOr0(lens.caBlueYellow),
                      finiteOr0(lens.vignetteCorrection), finiteOr0(lens.defringePurple), finiteOr0(lens.defringeGreen)};
    if (l.isNeutral()) return input;
    image::Image img = input;
    if (l.distortion != 0) img = distorted(img, l.distortion);
    if (l.caRedCyan != 0 || l.caBlueYellow != 0) img = chromaticAberration(img, l.caRedCyan, l.caBlueYellow);
    if (l.vignetteCorrection != 0) img = vignetteCorrected(img, l.vignetteCorrection);
    if (l.defringePurple != 0 || l.defringeGreen != 0) img = defringed(img, l.defringePurple, l.defringeGreen);
    return img;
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

    KernelNodeSpec edges;
    edges.kind = "fringeEdges";
    edges.extent = e;
    edges.inputs = {input.node()};
    edges.digest = digestOf("fringeEdges", input, e, {});
    edges.inputRegion = [pe](std::size_t, const image::IRect& out) {
        return toIRect(edgeRegionOfInterest(toRegion(out), pe));
    };
    edges.render = [pe](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        std::vector<float> plane(std::size_t(region.area()));
        renderFringeEdges(rgbaView(in[0]), pe, toRegion(region), plane.data(), region.width());
        writeGrey(plane.data(), region.width(), region, out);
    };
    const image::Image edgeImage = kernelImage(std::move(edges));

    KernelNodeSpec dilate;
    dilate.kind = "fringeDilate";
    dilate.extent = e;
    dilate.inputs = {edgeImage.node()};
    dilate.digest = digestOf("fringeDilate", edgeImage, e, {kDefringeEdgeDilate});
    dilate.inputRegion = [pe](std::size_t, const image::IRect& out) {
        return toIRect(dilationRegionOfInterest(toRegion(out), pe));
    };
    dilate.render = [pe](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        const CoveragePlane src = CoveragePlane::fromRed(in[0], dilationRegionOfInterest(toRegion(region), pe));
        std::vector<float> plane(std::size_t(region.area()));
        renderFringeDilation(src.view(), pe, toRegion(region), plane.data(), region.width());
        writeGrey(plane.data(), region.width(), region, out);
    };
    const image::Image dilated = kernelImage(std::move(dilate));
    return image::gaussianBlur(dilated.clampedToExtent(), kDefringeMaskFeather).cropped(e);
}

image::Image LensCorrectionsEngine::defringed(const image::Image& input, double purple, double green) {
    if (!usable(input)) return input;
    const image::Rect e = input.extent();
    auto kernel = Defringe::make(purple, green, toPixelRect(e));
    if (!kernel) return input;
    auto shared = std::make_shared<const Defringe>(std::move(*kernel));
    const image::Image mask = fringeMask(input);

    KernelNodeSpec spec;
    spec.kind = "defringe";
    spec.extent = e;
    spec.inputs = {input.node(), mask.node()};
    image::Hasher h = image::nodeHasher("defringe", spec.inputs);
    h.add(shared->key().purple).add(shared->key().green);
    spec.digest = addExtent(h, e).finish();
    spec.render = [shared](const image::IRect& region, std::span<const image::TileView> in, const image::TileSpan& out) {
        const CoveragePlane m = CoveragePlane::fromRed(in[1], toRegion(region));
        shared->render(rgbaView(in[0]), m.view(), toRegion(region), out.at(region.x0, region.y0),
                       std::ptrdiff_t(out.stride));
    };
    return kernelImage(std::move(spec));
}

} // namespace vesk
