/*
 * Converts a spot's radius between recipe units and pane points. Both directions measure along one
 * unoriented axis: the width for portrait base images, the height otherwise. They scale by the
 * ratio of that axis's on-screen length to the crop's extent along it.
 */
#include "Editor/Viewport/SpotHandleGeometry.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

struct Axis {
    double side;   // on-screen length of the chosen unoriented axis
    double extent; // the crop's normalised length along it
};

Axis chosenAxis(double baseAspect, double cropW, double cropH, double rectW, double rectH,
                const ImageOrientation& orientation) {
    // The on-screen sides in unoriented terms.
    if (orientation.swapsAxes()) std::swap(rectW, rectH);
    // A non-finite aspect counts as landscape.
    bool portrait = std::isfinite(baseAspect) && baseAspect < 1;
    return portrait ? Axis{rectW, cropW} : Axis{rectH, cropH};
}

} // namespace

double SpotHandleGeometry::paneRadius(double spotRadius, double baseAspect, double cropW, double cropH, double rectW,
                                      double rectH, const ImageOrientation& orientation) {
    Axis a = chosenAxis(baseAspect, cropW, cropH, rectW, rectH, orientation);
    double r = std::isfinite(spotRadius) && spotRadius > 0 ? spotRadius : 0;
    // A side of 600, radius 0.05 and extent 0.5 give 60 points. The extent is floored at 1e-6, and
    // a negative side counts as 0.
    return std::max(a.side, 0.0) * r / std::max(a.extent, 1e-6);
}

double SpotHandleGeometry::radius(double paneDistance, double baseAspect, double cropW, double cropH, double rectW,
                                  double rectH, const ImageOrientation& orientation) {
    Axis a = chosenAxis(baseAspect, cropW, cropH, rectW, rectH, orientation);
    if (!(a.side > 0) || !std::isfinite(paneDistance) || paneDistance < 0) return minRadius;
    // This is the inverse: 60/600·0.5 = 0.05, then clamped to minRadius...maxRadius. An unusable
    // side or distance yields minRadius.
    double r = paneDistance / a.side * std::max(a.extent, 1e-6);
    if (!std::isfinite(r)) return minRadius;
    return std::clamp(r, minRadius, maxRadius);
}

} // namespace vesk
