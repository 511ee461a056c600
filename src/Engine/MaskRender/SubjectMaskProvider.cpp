/*
 * Answers single routes and the null provider. mask asks the implementation's masks for a
 * one-route list and copies that route's raster out. evaluate classifies that raster on the shared
 * render context. The null provider is one shared instance.
 */
#include "Engine/MaskRender/SubjectMaskProvider.h"

namespace vesk {

std::optional<image::Image> SubjectMaskProvider::mask(const image::Image& decoded, const VisionMaskRoute& route) const {
    const SubjectMasks found = masks(decoded, {route});
    // The pointer refers into the local `found`, so the image handle is copied out before it goes
    // away.
    if (const image::Image* raster = found.raster(route)) return *raster;
    return std::nullopt;
}

VisionMaskResult SubjectMaskProvider::evaluate(const image::Image& base, const VisionMaskRoute& route) const {
    return VisionMaskResult::classified(mask(base, route), image::RenderContext::shared());
}

std::shared_ptr<const SubjectMaskProvider> SubjectMaskProvider::null() {
    // A function-local static, built once on first use; every caller gets the same instance.
    static const std::shared_ptr<const SubjectMaskProvider> provider =
        std::make_shared<const NullSubjectMaskProvider>();
    return provider;
}

SubjectMasks NullSubjectMaskProvider::masks(const image::Image&, const std::vector<VisionMaskRoute>&) const {
    return SubjectMasks::none();
}

} // namespace vesk

namespace vesk {

// Answers unavailable directly instead of classifying a missing raster.
VisionMaskResult NullSubjectMaskProvider::evaluate(const image::Image&, const VisionMaskRoute&) const {
    return VisionMaskResult::unavailable();
}

} // namespace vesk
