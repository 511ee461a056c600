#pragma once
// Where the white-balance sampler measures: the square patch around a point given in
// top-left normalised coordinates, in the image's own bottom-left pixel coordinates and
// cut to the image. The engine averages that rectangle (rendered as 8-bit sRGB) and
// hands the colour to WhiteBalance.

#include <optional>

#include "Engine/Recipe/NormGeometry.h"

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
};

} // namespace vesk
