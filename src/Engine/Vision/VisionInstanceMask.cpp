/*
 * Builds a coverage mask of segmented person or foreground instances, optionally chosen by a tap
 * point. The Pass-based evaluate drives it: a full-frame pass on a downscaled image first, then a
 * pass on a crop around the tap if the first one misses. pass and maskFromObservation turn one
 * backend observation into an Outcome of image, miss or failed, and selectionPlan decides which
 * instances count. A miss leads on to the crop or to an empty mask, while a failure at either
 * stage makes the result unavailable. Because the pass is injected, the picture overloads can
 * reuse the picture's handler for the full frame while the crop gets its own.
 */
#include "Engine/Vision/VisionInstanceMask.h"

#include <algorithm>
#include <cmath>

#include "Engine/Vision/VisionMaskSupport.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

using Outcome = VisionInstanceMask::Outcome;
using Plan = VisionInstanceMask::InstanceSelectionPlan;

VisionMaskResult VisionInstanceMask::evaluate(const vision::VisionBackend& backend, const image::Image& image,
                                              const std::optional<NormPoint>& focus, Request request) {
    VisionPicture picture(backend, image);
    return evaluate(picture, focus, request);
}

VisionMaskResult VisionInstanceMask::evaluate(VisionPicture& picture, const std::optional<NormPoint>& focus,
                                              Request request) {
    // The full-frame pass uses picture.handler(). The crop pass needs a handler on the crop image,
    // held in a local while its pass runs.
    return evaluate(picture.image(), focus,
                    [&picture, request](const image::Image& visionImage, const std::optional<NormPoint>& point,
                                        const image::Rect& extent, SegmentationScope scope) {
                        if (scope == SegmentationScope::fullFrame)
                            return pass(picture.handler(), request, point, extent, scope);
                        const auto cropHandler = picture.backend().handler(visionImage);
                        return pass(cropHandler.get(), request, point, extent, scope);
                    });
}

VisionMaskResult VisionInstanceMask::evaluate(const image::Image& image, const std::optional<NormPoint>& focus,
                                              const Pass& pass) {
    const auto extent = VisionMaskSupport::finiteExtent(image.extent());
    if (!extent) return VisionMaskResult::unavailable();
    const image::Image visionImage = VisionMaskSupport::downscaledForVision(image, *extent);
    // Outcomes map as follows. A full-frame image becomes coverage; a failure, or an image without
    // a mask, becomes unavailable; a miss goes on to the crop pass. There, an image becomes
    // coverage in the full extent, a miss becomes an empty mask of the extent, and a failure
    // becomes unavailable.
    Outcome full = pass(visionImage, focus, *extent, SegmentationScope::fullFrame);
    if (full.kind == Outcome::Kind::image && full.mask) return VisionMaskResult::coverage(std::move(*full.mask));
    if (full.kind != Outcome::Kind::miss) return VisionMaskResult::unavailable();
    Outcome crop = tapCropMask(image, focus, *extent, pass);
    if (crop.kind == Outcome::Kind::image && crop.mask) return VisionMaskResult::coverage(std::move(*crop.mask));
    if (crop.kind == Outcome::Kind::miss) return VisionMaskResult::empty(*extent);
    return VisionMaskResult::unavailable();
}

Outcome VisionInstanceMask::pass(vision::VisionRequestHandler* handler, Request request,
                                 const std::optional<NormPoint>& focus, const image::Rect& extent,
                                 SegmentationScope scope) {
    // A null handler, a failed request or a missing observation are all failures, not misses, so
    // they end the chain instead of trying the crop.
    if (!handler) return Outcome::failed();
    auto observation =
        request == Request::personInstances ? handler->personInstances() : handler->foregroundInstances();
    if (!observation || !*observation) return Outcome::failed();
    return maskFromObservation(**observation, focus, extent, scope);
}

Outcome VisionInstanceMask::tapCropMask(const image::Image& image, const std::optional<NormPoint>& focus,
                                        const image::Rect& extent, const Pass& pass) {
    // Without a tap there is nothing to crop around, which counts as a miss.
    if (!focus) return Outcome::miss();
    const NormRect padded = padBox(boxAround(*focus, focusCropSide), roiPaddingFraction);
    const image::Rect crop = pixelRect(padded, extent);
    // The negated comparisons also reject NaN sizes, not only crops under minCropPixels.
    if (!(crop.width >= minCropPixels) || !(crop.height >= minCropPixels)) return Outcome::miss();
    const image::Rect local(0, 0, crop.width, crop.height);
    // The cut is moved to the origin so its extent equals `local`. The tap is re-expressed as a
    // fraction of the padded box so it points at the same spot in the crop.
    const image::Image cut = image.cropped(crop).translated(-crop.minX(), -crop.minY());
    const image::Image visionCrop = VisionMaskSupport::downscaledForVision(cut, local);
    Outcome outcome = pass(visionCrop, mapFocusIntoBox(*focus, padded), local, SegmentationScope::tapCrop);
    if (outcome.kind != Outcome::Kind::image || !outcome.mask)
        return outcome.kind == Outcome::Kind::miss ? Outcome::miss() : Outcome::failed();
    // The crop's mask is moved back into place and laid over a black field of the full extent, so
    // pixels outside the crop are zero, then cut to the extent.
    const auto black = VisionMaskSupport::emptyField(extent);
    if (!black) return Outcome::failed();
    return Outcome::of(outcome.mask->translated(crop.minX(), crop.minY()).composited(*black).cropped(extent));
}

Outcome VisionInstanceMask::maskFromObservation(const vision::InstanceObservation& observation,
                                                const std::optional<NormPoint>& focus, const image::Rect& extent,
                                                SegmentationScope scope) {
    const std::vector<int> all = observation.allInstances();
    Plan plan;
    // Without a focus every instance is taken, or none if there are none. With a focus, the
    // instance under the point is looked up and selectionPlan decides.
    if (!focus) {
        plan = all.empty() ? Plan::none() : Plan::of(all);
    } else {
        plan = selectionPlan(all, true, instance(*focus, all, observation), scope);
    }
    // Both none and the tap-crop fallback come out as a miss; the caller decides whether the crop
    // follows.
    if (plan.kind != Plan::Kind::instances) return Outcome::miss();
    auto mask = observation.mask(plan.instances);
    // Failing to build or align the backend mask is a failure, not a miss.
    if (!mask) return Outcome::failed();
    auto placed = VisionMaskSupport::aligned(*mask, extent);
    if (!placed) return Outcome::failed();
    return Outcome::of(std::move(*placed));
}

Plan VisionInstanceMask::selectionPlan(const std::vector<int>& allInstances, bool hasFocus,
                                       const std::optional<int>& picked, SegmentationScope scope) {
    // No instances: none without a tap; with a tap, the crop fallback on the full frame and none
    // inside the crop. Otherwise no tap takes all, and a tap on a listed instance takes that one.
    // A tap off every instance gives the crop fallback on the full frame but all instances inside
    // the crop.
    if (allInstances.empty()) {
        if (!hasFocus) return Plan::none();
        return scope == SegmentationScope::fullFrame ? Plan::tapCropFallback() : Plan::none();
    }
    if (!hasFocus) return Plan::of(allInstances);
    if (picked && std::find(allInstances.begin(), allInstances.end(), *picked) != allInstances.end())
        return Plan::of({*picked});
    return scope == SegmentationScope::fullFrame ? Plan::tapCropFallback() : Plan::of(allInstances);
}

std::optional<int> VisionInstanceMask::instance(const NormPoint& point, const std::vector<int>& among,
                                                const vision::InstanceObservation& observation) {
    // Indices are sorted so ties go to the lowest. An instance whose mask cannot be made is
    // skipped rather than failing the pick.
    std::vector<int> sorted = among;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<int, image::Image>> masks;
    for (int i : sorted)
        if (auto m = observation.mask({i})) masks.emplace_back(i, std::move(*m));
    return instance(point, masks);
}

std::optional<int> VisionInstanceMask::instance(const NormPoint& point,
                                                const std::vector<std::pair<int, image::Image>>& masks) {
    std::optional<int> best;
    double bestValue = 0;
    for (const auto& [index, mask] : masks) {
        const double v = maskValue(mask, point);
        // The first value must be above 0 and later ones strictly above the best so far; the
        // winner counts only above 0.5. Example: 0.4 then 0.7 picks the second, and a lone 0.5
        // picks none.
        if (!best ? v > 0 : v > bestValue) {
            best = index;
            bestValue = v;
        }
    }
    if (best && bestValue > 0.5) return best;
    return std::nullopt;
}

double VisionInstanceMask::maskValue(const image::Image& mask, const NormPoint& point) {
    const image::Rect& e = mask.extent();
    // Infinite or sub-pixel masks read as 0, as does a NaN point. Other points are clamped into
    // the unit square.
    if (e.isInfinite() || !(e.width >= 1) || !(e.height >= 1)) return 0;
    const double x = std::clamp(point.x, 0.0, 1.0), y = std::clamp(point.y, 0.0, 1.0);
    if (std::isnan(point.x) || std::isnan(point.y)) return 0;
    // The top-left point is flipped into the extent's y. Example: extent 100×80 at the origin and
    // point (0.25, 0.5) give pixel (25, 40) and window (23, 38, 5, 5), clipped at the edges.
    const double px = e.minX() + x * e.width;
    const double py = e.minY() + (1 - y) * e.height;
    const image::Rect window = image::Rect(px - 2, py - 2, 5, 5).intersected(e);
    if (!(window.width >= 1) || !(window.height >= 1)) return 0;
    auto mean = image::RenderContext::shared().areaAverage(mask, window);
    if (!mean) return 0;
    // The red channel of the window mean is clamped and rounded to a multiple of 1/255. Example:
    // 0.502 becomes 128/255 ≈ 0.50196, just over the 0.5 threshold.
    const double red = std::clamp((*mean)[0], 0.0, 1.0);
    return double(std::lround(red * 255.0)) / 255.0;
}

NormRect VisionInstanceMask::boxAround(const NormPoint& point, double side) {
    // Point and edges are clamped to the unit square, so near a border the box shrinks rather than
    // shifts. Example: point (0.05, 0.5) with side 0.3 gives x 0 and width 0.2.
    const double x = std::clamp(point.x, 0.0, 1.0), y = std::clamp(point.y, 0.0, 1.0);
    const double half = side / 2;
    const double minX = std::clamp(x - half, 0.0, 1.0), maxX = std::clamp(x + half, 0.0, 1.0);
    const double minY = std::clamp(y - half, 0.0, 1.0), maxY = std::clamp(y + half, 0.0, 1.0);
    return {minX, minY, std::max(0.0, maxX - minX), std::max(0.0, maxY - minY)};
}

NormRect VisionInstanceMask::padBox(const NormRect& box, double f) {
    // Each edge moves out by f times the box's own size and is clipped to the frame. Example: (0,
    // 0.35, 0.2, 0.3) with f 0.1 gives (0, 0.32, 0.22, 0.36).
    const double x = std::max(0.0, box.x - box.w * f);
    const double y = std::max(0.0, box.y - box.h * f);
    const double right = std::min(box.x + box.w + box.w * f, 1.0);
    const double bottom = std::min(box.y + box.h + box.h * f, 1.0);
    return {x, y, std::max(0.0, right - x), std::max(0.0, bottom - y)};
}

image::Rect VisionInstanceMask::pixelRect(const NormRect& r, const image::Rect& e) {
    // Maps top-left normalised values into the extent with y flipped. Example: extent 1000×800 at
    // the origin and (0.1, 0.2, 0.3, 0.25) give (100, 440, 300, 200).
    return {e.minX() + r.x * e.width, e.minY() + (1 - r.y - r.h) * e.height, r.w * e.width, r.h * e.height};
}

NormPoint VisionInstanceMask::mapFocusIntoBox(const NormPoint& p, const NormRect& box) {
    // A zero-size axis maps to its middle. Results are clamped, so a point outside the box lands
    // on its edge.
    const double u = box.w > 0 ? (p.x - box.x) / box.w : 0.5;
    const double v = box.h > 0 ? (p.y - box.y) / box.h : 0.5;
    return {std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0)};
}

} // namespace vesk
