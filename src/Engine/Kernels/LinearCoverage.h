#pragma once
// The graduated band of a linear mask: 1 on the start side of the line through `start`
// perpendicular to the direction, 0 beyond `end`, linear between. The default band is
// white at the top of the displayed image and black towards the bottom. When start and
// end coincide (or are not finite) there is no gradient and the band is black before
// inversion. Outside the extent coverage is 0.

#include <cstddef>

#include "Engine/Kernels/PixelRegions.h"
#include "Engine/Recipe/MaskShapes.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct LinearCoverage {
    double x0 = 0, y0 = 0; // pixel point of start
    double ux = 0, uy = 0; // unit direction from start to end
    double length = 0;     // distance from start to end in pixels; 0 when degenerate
    bool inverted = false;
    image::IRect pixels;

    static LinearCoverage fromLinear(const LinearMask& mask, const PixelRect& extent);

    // Coverage at a point before cropping and inversion.
    double valueAt(double x, double y) const;

    // `shapeOnly`: as EllipseCoverage::render.
    void render(const image::IRect& region, float* out, std::ptrdiff_t rowStride, bool shapeOnly = false) const;
};

} // namespace vesk
