/*
 * Shared pieces of vision masking: extent validation, the downscale before the backend sees an
 * image, bringing a small mask back onto a target extent, and the empty-mask test and black field,
 * which delegate to helpers elsewhere.
 */
#include "Engine/Vision/VisionMaskSupport.h"

#include <cmath>

#include "Engine/MaskRender/VisionMaskResult.h"
#include "Platform/Image/Resample.h"

namespace vesk {

std::optional<image::Rect> VisionMaskSupport::finiteExtent(const image::Rect& rect) {
    if (!isUsableMaskExtent(rect)) return std::nullopt;
    return rect;
}

std::optional<VisionMaskSupport::Prepared> VisionMaskSupport::prepared(const image::Image& image) {
    const auto extent = finiteExtent(image.extent());
    if (!extent) return std::nullopt;
    return Prepared{downscaledForVision(image, *extent), *extent};
}

image::Image VisionMaskSupport::downscaledForVision(const image::Image& image, const image::Rect& extent) {
    // Example: an 8000 × 4000 extent has 32,000,000 pixels, giving a scale of √0.5 ≈ 0.707 and
    // about 5657 × 2828 pixels.
    const double pixels = extent.width * extent.height;
    // The negated test also leaves the image unchanged when the pixel count is NaN.
    if (!(pixels > maxVisionPixels)) return image;
    return image::lanczosScale(image, std::sqrt(maxVisionPixels / pixels));
}

std::optional<image::Image> VisionMaskSupport::aligned(const image::Image& mask, const image::Rect& target) {
    const image::Rect& m = mask.extent();
    if (!isUsableMaskExtent(m)) return std::nullopt;
    const double sx = target.width / m.width;
    const double sy = target.height / m.height;
    // The offset maps the mask's origin onto the target's origin: a mask 512 wide at x 0 onto a
    // target 4000 wide at x 0 gives sx 7.8125 and tx 0.
    const double tx = target.minX() - sx * m.minX();
    const double ty = target.minY() - sy * m.minY();
    const image::Affine t = image::Affine::scale(sx, sy).then(image::Affine::translation(tx, ty));
    return mask.transformed(t).clampedToExtent().cropped(target);
}

bool VisionMaskSupport::isEmptyRaster(const image::Image& mask, image::RenderContext& context) {
    return maskSelectsNothing(mask, context);
}

std::optional<image::Image> VisionMaskSupport::emptyField(const image::Rect& extent) {
    return blackMaskField(extent);
}

} // namespace vesk
