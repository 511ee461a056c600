/*
 * Turns a mask route into a result over the base image's extent: person segmentation or the person
 * under a point, face boxes drawn as ovals joined by their maximum, or foreground instances
 * through VisionInstanceMask. Overloads taking a backend build a throwaway VisionPicture with its
 * own handler slot, while overloads taking a picture reuse that picture's handler, so `masks`
 * evaluates each distinct route once over one set of detections. VisionSubjectMaskProvider keeps
 * the slot of the last picture across calls, recognised by digest while its graph node is alive,
 * and holds that picture's mutex for the whole evaluation.
 */
#include "Engine/Vision/VisionMaskProviders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "Engine/Vision/EyeDetector.h"
#include "Engine/Vision/VisionInstanceMask.h"
#include "Engine/Vision/VisionMaskSupport.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Gradients.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Vision/OpenCVVisionBackend.h"

namespace vesk {

namespace {

// Hands back whatever image the result carries and drops its status, so an empty result that holds
// a black mask still yields that image.
std::optional<image::Image> imageOf(VisionMaskResult result) { return std::move(result.image); }

// Whether the segmentation `raw`, aligned onto a photograph as `aligned`, selects nothing.
// The backend's mask is far smaller than a photograph, so its own pixels decide when they
// can: none lit selects nothing, and a value of 3/255 or more survives scaling up (some
// output pixel lies within half a mask pixel of it and keeps at least a quarter). Only a
// fainter mask, or one larger than the photograph, is tested at the photograph's size.
bool selectsNothingOnceAligned(const image::Image& raw, const image::Image& aligned) {
    image::RenderContext& context = image::RenderContext::shared();
    const image::Rect& from = raw.extent();
    const image::Rect& to = aligned.extent();
    // The raw mask's own pixels can decide only when it is no larger than the target; otherwise
    // scaling down could merge or lose pixels.
    if (from.width <= to.width && from.height <= to.height) {
        if (auto bytes = context.renderGrey8(raw, image::RenderContext::wholeRegion(raw))) {
            const std::uint8_t largest =
                bytes->pixels.empty() ? 0 : *std::max_element(bytes->pixels.begin(), bytes->pixels.end());
            // Largest values of 1 or 2 fall through, since scaling up may dilute them below 1/255.
            if (largest == 0) return true;
            if (largest >= 3) return false;
        }
    }
    // Also reached when the 8-bit render fails, so a failure there is never read as empty or
    // non-empty on its own.
    return VisionMaskSupport::isEmptyRaster(aligned, context);
}

} // namespace

// --- People ------------------------------------------------------------------------------

VisionMaskResult PersonMaskProvider::evaluate(const vision::VisionBackend& backend, const image::Image& image,
                                              const std::optional<NormPoint>& focus) {
    // The picture owns its slot here, so the handler and its detections last only for this call.
    VisionPicture picture(backend, image);
    return evaluate(picture, focus);
}

VisionMaskResult PersonMaskProvider::evaluate(VisionPicture& picture, const std::optional<NormPoint>& focus) {
    // Without a point the whole-frame person segmentation is used rather than the instance route.
    if (!focus) return evaluateSegmentation(picture);
    return VisionInstanceMask::evaluate(picture, focus, VisionInstanceMask::Request::personInstances);
}

VisionMaskResult PersonMaskProvider::evaluateSegmentation(const vision::VisionBackend& backend,
                                                          const image::Image& image) {
    VisionPicture picture(backend, image);
    return evaluateSegmentation(picture);
}

VisionMaskResult PersonMaskProvider::evaluateSegmentation(VisionPicture& picture) {
    vision::VisionRequestHandler* handler = picture.handler();
    // A null handler means the extent was unusable or the backend declined, which is a failure
    // rather than an empty selection.
    if (!handler || !picture.extent()) return VisionMaskResult::unavailable();
    auto raw = handler->personSegmentation();
    if (!raw) return VisionMaskResult::unavailable();
    // Scales the backend's smaller mask so its extent becomes exactly the picture's extent.
    auto mask = VisionMaskSupport::aligned(*raw, *picture.extent());
    if (!mask) return VisionMaskResult::unavailable();
    // An empty result still carries the aligned mask, so callers receive an image with the right
    // extent.
    if (selectsNothingOnceAligned(*raw, *mask)) return VisionMaskResult::empty(std::move(*mask));
    return VisionMaskResult::coverage(std::move(*mask));
}

std::optional<image::Image> PersonMaskProvider::mask(const vision::VisionBackend& backend, const image::Image& image) {
    return imageOf(evaluate(backend, image, std::nullopt));
}

// --- Faces -------------------------------------------------------------------------------

VisionMaskResult FaceMaskProvider::evaluate(const vision::VisionBackend& backend, const image::Image& image) {
    VisionPicture picture(backend, image);
    return evaluate(picture);
}

VisionMaskResult FaceMaskProvider::evaluate(VisionPicture& picture) {
    const EyeDetector::FaceBoxDetection detection = EyeDetector::detectFaceBoxes(picture);
    const auto& extent = picture.extent();
    // A detection that ran but found nothing is not unavailable; it falls through to an empty
    // result below.
    if (detection.kind == EyeDetector::FaceBoxDetection::Kind::unavailable || !extent)
        return VisionMaskResult::unavailable();
    if (auto m = mask(detection.boxes, *extent)) return VisionMaskResult::coverage(std::move(*m));
    return VisionMaskResult::empty(*extent);
}

std::optional<image::Image> FaceMaskProvider::mask(const vision::VisionBackend& backend, const image::Image& image) {
    return imageOf(evaluate(backend, image));
}

std::optional<image::Image> FaceMaskProvider::mask(const std::vector<NormRect>& boxes,
                                                   const image::Rect& imageExtent) {
    // Boxes that EyeDetector rejects are dropped before drawing, so one bad box does not stop the
    // others.
    std::vector<NormRect> usable;
    for (const NormRect& b : boxes)
        if (EyeDetector::isUsable(b)) usable.push_back(b);
    // The negated comparisons also reject NaN widths and heights.
    if (usable.empty() || !(imageExtent.width > 0) || !(imageExtent.height > 0)) return std::nullopt;
    // The union starts from an all-black field so areas outside every oval stay unselected.
    auto accumulated = VisionMaskSupport::emptyField(imageExtent);
    if (!accumulated) return std::nullopt;
    // Maximum blending unions the ovals: overlapping faces stay white instead of adding up.
    for (const NormRect& b : usable) accumulated = maximum(*accumulated, oval(b, imageExtent));
    return accumulated;
}

image::Image FaceMaskProvider::oval(const NormRect& b, const image::Rect& E) {
    const double W = E.width, H = E.height;
    // Box centre in pixels; the normalised x runs left to right in both systems, so it only needs
    // scaling and offsetting.
    const double cx = E.minX() + (b.x + b.w * 0.5) * W;
    // Flips y from the top-left box to the bottom-left extent: with minY 0, H 1000 and a box at y
    // 0.1, h 0.2, the centre is at normalised 0.2 and cy becomes 800.
    const double cy = E.minY() + H - (b.y + b.h * 0.5) * H;
    // A floor on the radii keeps the scale below from collapsing to zero for a zero-sized box.
    const double rx = std::max(b.w * W * 0.5, 0.0001);
    const double ry = std::max(b.h * H * 0.5, 0.0001);
    // A disc white inside and black beyond a rim of a thousandth of its radius, drawn at
    // the larger semi-axis and squeezed along the other: a generator is sampled at whole
    // pixels of its own plane, so a unit disc scaled up would come out blurred.
    const double r = std::max(rx, ry);
    const image::Image disc = image::radialGradient(0, 0, r, r * 1.001, {1, 1, 1, 1}, {0, 0, 0, 1});
    // The disc is centred on the origin, so it is squeezed first and then moved to the box centre;
    // the reverse order would also scale the offset.
    const image::Affine t = image::Affine::scale(rx / r, ry / r).then(image::Affine::translation(cx, cy));
    // Clamping repeats the black rim outward so the crop to the extent has no transparent gaps.
    return disc.transformed(t).clampedToExtent().cropped(E);
}

image::Image FaceMaskProvider::maximum(const image::Image& a, const image::Image& b) {
    return image::blend(image::BlendMode::maximum, a, b);
}

// --- Dispatch ----------------------------------------------------------------------------

VisionMaskResult VisionMaskProvider::evaluate(const vision::VisionBackend& backend, const image::Image& base,
                                              const VisionMaskRoute& route) {
    VisionPicture picture(backend, base);
    return evaluate(picture, route);
}

VisionMaskResult VisionMaskProvider::evaluate(VisionPicture& picture, const VisionMaskRoute& route) {
    switch (route.kind) {
    case VisionMaskRoute::Kind::person:
        return PersonMaskProvider::evaluate(picture, route.focus);
    case VisionMaskRoute::Kind::subject:
        return evaluateSubject(picture, route.focus);
    case VisionMaskRoute::Kind::face:
        return FaceMaskProvider::evaluate(picture);
    }
    // Reached only by a kind value outside the listed cases.
    return VisionMaskResult::unavailable();
}

std::optional<image::Image> VisionMaskProvider::mask(const vision::VisionBackend& backend, const image::Image& base,
                                                     const VisionMaskRoute& route) {
    return imageOf(evaluate(backend, base, route));
}

VisionMaskResult VisionMaskProvider::evaluateSubject(const vision::VisionBackend& backend, const image::Image& base,
                                                     const std::optional<NormPoint>& focus) {
    VisionPicture picture(backend, base);
    return evaluateSubject(picture, focus);
}

VisionMaskResult VisionMaskProvider::evaluateSubject(VisionPicture& picture, const std::optional<NormPoint>& focus) {
    return VisionInstanceMask::evaluate(picture, focus, VisionInstanceMask::Request::foregroundInstances);
}

SubjectMasks VisionMaskProvider::masks(const vision::VisionBackend& backend, const image::Image& base,
                                       const std::vector<VisionMaskRoute>& routes) {
    VisionPicture picture(backend, base);
    return masks(picture, routes);
}

SubjectMasks VisionMaskProvider::masks(VisionPicture& picture, const std::vector<VisionMaskRoute>& routes) {
    SubjectMasks out;
    // Routes are compared whole, focus included, so the same kind at two different points is
    // evaluated twice.
    std::unordered_set<VisionMaskRoute> seen;
    for (const VisionMaskRoute& route : routes) {
        // A repeated route is skipped, so the first occurrence alone decides its entry.
        if (!seen.insert(route).second) continue;
        VisionMaskResult result = evaluate(picture, route);
        // Empty results are kept because they carry a black mask; only unavailable ones, or
        // results without an image, are left out.
        if (result.kind != VisionMaskStatus::unavailable && result.image)
            out.byRoute.emplace(route, std::move(*result.image));
    }
    return out;
}

// --- The provider object -----------------------------------------------------------------

// The picture last asked about, by its digest. The weak node says whether its graph is
// still alive: while it is, no other graph can take its digest (the graph keeps the
// buffers its digest names), so a request with that digest is that picture. `inUse`
// keeps the handler to one thread at a time.
struct VisionSubjectMaskProvider::KeptPicture {
    image::Digest digest;
    std::weak_ptr<const image::Node> node;
    std::mutex inUse;
    VisionHandlerSlot slot;
};

VisionSubjectMaskProvider::VisionSubjectMaskProvider(std::shared_ptr<const vision::VisionBackend> backend)
    : backend_(std::move(backend)) {}

// A function-local static, so the backend and provider are built once, on the first call, with
// thread-safe initialisation.
std::shared_ptr<const SubjectMaskProvider> VisionSubjectMaskProvider::live() {
    static const std::shared_ptr<const SubjectMaskProvider> provider =
        std::make_shared<const VisionSubjectMaskProvider>(std::make_shared<const vision::OpenCVVisionBackend>());
    return provider;
}

std::shared_ptr<VisionSubjectMaskProvider::KeptPicture> VisionSubjectMaskProvider::kept(const image::Image& image) const {
    std::lock_guard lock(keptMutex_);
    // Reuse needs both the same digest and a live node; once the graph is gone the digest could
    // name a different picture.
    if (kept_ && kept_->digest == image.digest() && !kept_->node.expired()) return kept_;
    // A different picture replaces the kept one; callers still holding the old one keep it alive
    // through their shared pointer until they finish.
    auto fresh = std::make_shared<KeptPicture>();
    fresh->digest = image.digest();
    // Only a weak reference, so keeping the picture never keeps its graph alive.
    fresh->node = image.node();
    kept_ = fresh;
    return fresh;
}

SubjectMasks VisionSubjectMaskProvider::masks(const image::Image& decoded,
                                              const std::vector<VisionMaskRoute>& foci) const {
    // Without a backend no route can be computed, so nothing is returned rather than empty masks.
    if (!backend_) return SubjectMasks::none();
    // The map lock is released on return, before the picture's own lock is taken, so work on one
    // picture never blocks the lookup of another.
    const std::shared_ptr<KeptPicture> picture = kept(decoded);
    // Held for the whole computation because the slot's handler is used by one thread at a time.
    std::lock_guard lock(picture->inUse);
    // Built over the kept slot, so detections made here are found by later calls for the same
    // picture.
    VisionPicture analysed(*backend_, decoded, picture->slot);
    return VisionMaskProvider::masks(analysed, foci);
}

VisionMaskResult VisionSubjectMaskProvider::evaluate(const image::Image& base, const VisionMaskRoute& route) const {
    if (!backend_) return VisionMaskResult::unavailable();
    const std::shared_ptr<KeptPicture> picture = kept(base);
    std::lock_guard lock(picture->inUse);
    VisionPicture analysed(*backend_, base, picture->slot);
    return VisionMaskProvider::evaluate(analysed, route);
}

} // namespace vesk
