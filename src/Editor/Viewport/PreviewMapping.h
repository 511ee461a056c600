#pragma once
// A point of the developed preview (a displayed-space fraction of the pane) to the
// point of the source image under it and back, through orientation, crop, straighten
// and lens warp in the order the develop chain applies them. Pure.

#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/ImageOrientation.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct PreviewMapping {
    // Displayed-space fraction -> base-space point. `aspect` is the base image's width
    // divided by its height; `distortion` the recipe's lens distortion amount.
    static NormPoint toBase(double fractionX, double fractionY, const NormRect& crop, double straightenDegrees,
                            double aspect, double distortion, const ImageOrientation& orientation);
    // The exact inverse chain: base-space point -> displayed-space fraction. A crop of
    // zero width or height maps that coordinate to 0.
    static PointF fraction(const NormPoint& base, const NormRect& crop, double straightenDegrees, double aspect,
                           double distortion, const ImageOrientation& orientation);
};

} // namespace vesk
