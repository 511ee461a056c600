#pragma once
// The straighten step in normalised coordinates: the rotation about the image centre
// (in pixel proportions, `aspect` = width / height of the base image) with its
// zoom-to-fill, between the corrected space (after the lens warp) and the straightened
// space. A positive angle turns the picture clockwise. Pure; never fails: a
// non-finite point, a zero or non-finite angle or an unusable aspect pass unchanged.

#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct StraightenGeometry {
    // The largest factor by which the unrotated frame, scaled about its centre, still
    // fits inside the image rotated by the angle; in (0, 1], exactly 1 for angle 0.
    static double scaleFactor(double straightenDegrees, double aspect);
    // Straightened space -> corrected space.
    static NormPoint toBase(const NormPoint& p, double straightenDegrees, double aspect);
    // Corrected space -> straightened space (the inverse of toBase).
    static NormPoint toStraightened(const NormPoint& p, double straightenDegrees, double aspect);
};

} // namespace vesk
