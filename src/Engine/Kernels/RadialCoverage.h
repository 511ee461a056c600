#pragma once
// The soft ellipse of a radial mask, and the unit-gradient ellipse it is built from.
//
// Semi-axes: radiusX of the extent's width and radiusY of its height (each at least
// 0.0001 of it, at most the extent's diagonal). Coverage is 1 inside the ellipse and
// falls linearly to 0 at (1 + feather) times it; feather below 0.001 or NaN acts as
// 0.001. Positive rotation turns the ellipse clockwise as displayed. Outside the extent
// coverage is 0, inverted or not; an extent without area gives 0 everywhere.

#include <cstddef>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/MaskShapes.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

// A prepared ellipse in pixels: a unit-circle gradient (1 inside radius 1, 0 at
// `radius1`) moved by translate(centre) · rotate(angle) · scale(rx, ry).
struct EllipseCoverage {
    double cx = 0, cy = 0;  // centre in pixels
    double rx = 1, ry = 1;  // semi-axes in pixels
    double radius1 = 1.001; // outer radius of the unit gradient
    double rotationRadians = 0;
    bool inverted = false;
    image::IRect pixels; // the extent's pixels; empty when the extent has no area

    static EllipseCoverage fromRadial(const RadialMask& mask, const PixelRect& extent);

    // Coverage at a point of the pixel frame, before cropping and inversion.
    double valueAt(double x, double y) const;

    // Fills `region` (rows bottom-up, `rowStride` floats apart): 0 outside the extent.
    // `shapeOnly`: kRampPlaceholder where the spans do not find one value throughout.
    void render(const image::IRect& region, float* out, std::ptrdiff_t rowStride, bool shapeOnly = false) const;
};

} // namespace vesk
