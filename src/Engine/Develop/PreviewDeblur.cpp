/*
 * Builds the preview's light deblur: previewDeblur filters out off, non-finite or negligible
 * strengths and degenerate extents, then deblurLite chains an unsharp mask, luminance sharpening
 * and a dissolve back towards the input.
 */
#include "Engine/Develop/PreviewDeblur.h"

#include <algorithm>
#include <cmath>

#include "Engine/Develop/DevelopDetailFilters.h"
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Convolution.h"

namespace vesk::DeblurEngine {

namespace {
constexpr double kUnsharpRadius = 2.5;
constexpr double kUnsharpIntensityPerStrength = 1.2;
constexpr double kLumaSharpnessPerStrength = 0.3;
constexpr double kLumaRadius = 1.7;
} // namespace

image::Image deblurLite(const image::Image& image, double strength, const image::Rect& extent) {
    // The neighbourhood filters read past the edges, so they see the edge pixels repeated.
    const image::Image unsharp =
        image::unsharpMask(image.clampedToExtent(), kUnsharpRadius, kUnsharpIntensityPerStrength * strength)
            .cropped(extent);
    // The unsharp result is clamped again because luminance sharpening also reads past the edges.
    const image::Image sharpened =
        develop::sharpenLuminance(unsharp.clampedToExtent(), kLumaSharpnessPerStrength * strength, kLumaRadius)
            .cropped(extent);
    // At s = 0.5, half of each pixel comes from the input and half from the sharpened result.
    return image::dissolve(image, sharpened, strength).cropped(extent);
}

image::Image previewDeblur(const image::Image& image, const DeblurSpec& spec) {
    if (spec.method == DeblurMethod::off || !std::isfinite(spec.strength)) return image;
    // A strength of 1.7 becomes 1, and -0.2 becomes 0, which the next check returns unchanged.
    const double s = std::clamp(spec.strength, 0.0, 1.0);
    if (!(s > epsilon)) return image;
    const image::Rect e = image.extent();
    if (!e.isFinite() || e.isNull() || e.width < 1 || e.height < 1) return image;
    return deblurLite(image, s, e);
}

} // namespace vesk::DeblurEngine
