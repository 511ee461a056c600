/*
 * Maps points both ways through the develop chain's four steps. toBase applies orientation, crop,
 * straighten and lens warp in that order. fraction undoes them in reverse, using each step's
 * inverse.
 */
#include "Editor/Viewport/PreviewMapping.h"

#include "Editor/Viewport/LensGeometry.h"
#include "Editor/Viewport/StraightenGeometry.h"

namespace vesk {

NormPoint PreviewMapping::toBase(double fractionX, double fractionY, const NormRect& crop, double straightenDegrees,
                                 double aspect, double distortion, const ImageOrientation& orientation) {
    NormPoint f = orientation.croppedPoint(NormPoint(fractionX, fractionY));
    // The crop maps a fraction onto its rectangle. With crop x 0.1 and w 0.5, f.x = 0.5 becomes
    // 0.35.
    NormPoint straightened(crop.x + crop.w * f.x, crop.y + crop.h * f.y);
    NormPoint corrected = StraightenGeometry::toBase(straightened, straightenDegrees, aspect);
    NormPoint base = LensGeometry::warp(corrected, distortion, aspect);
    return {base.x, base.y};
}

PointF PreviewMapping::fraction(const NormPoint& base, const NormRect& crop, double straightenDegrees, double aspect,
                                double distortion, const ImageOrientation& orientation) {
    NormPoint corrected = LensGeometry::unwarp(base, distortion, aspect);
    NormPoint s = StraightenGeometry::toStraightened(corrected, straightenDegrees, aspect);
    // This inverts the crop step: (0.35 − 0.1)/0.5 = 0.5. A zero-width or zero-height crop yields
    // 0 instead of dividing by zero.
    double fx = crop.w == 0 ? 0 : (s.x - crop.x) / crop.w;
    double fy = crop.h == 0 ? 0 : (s.y - crop.y) / crop.h;
    NormPoint d = orientation.displayedPoint(NormPoint(fx, fy));
    return {d.x, d.y};
}

} // namespace vesk
