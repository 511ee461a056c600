#pragma once
// Where the white-balance sampler measures: the square patch around a point given in
// top-left normalised coordinates, in the image's own bottom-left pixel coordinates and
// cut to the image, and the average colour of that patch (rendered as 8-bit sRGB), which
// WhiteBalance turns into temperature and tint.

#include <optional>

#include "Engine/Color/RGBColor.h"
#include "Engine/Recipe/NormGeometry.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/RenderContext.h"

namespace vesk {

// A rectangle in image coordinates: origin at the bottom left, y upwards.
struct SampleRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const SampleRect&, const SampleRect&) = default;
};

class WhiteBalanceSampler {
public:
    // The patch the assists measure with, in pixels.
    static constexpr int defaultPatch = 11;

    // The patch of side max(patch, 1) (patches below 2 are single pixels) centred on the
    // point, cut to `extent`. A non-finite coordinate samples the middle of that axis,
    // others are clamped to 0...1. Nothing when the extent is not finite or smaller than
    // a pixel either way, or when nothing of the patch lies inside.
    static std::optional<SampleRect> patchRect(const SampleRect& extent, const NormPoint& point, int patch);

    // The patch's average colour, each component a whole number of 255ths; nothing when
    // patchRect gives nothing for the image's extent or the render fails.
    static std::optional<RGBColor> meanRGB(const image::Image& image, const NormPoint& point, int patch,
                                           image::RenderContext& context = image::RenderContext::shared());
};

} // namespace vesk
