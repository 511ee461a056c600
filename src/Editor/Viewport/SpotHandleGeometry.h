#pragma once
// Spot radius (a fraction of the base image's shorter side) to a radius in view points
// on the displayed crop, and back. The axis is the base image's shorter one: its width
// for a portrait image (finite aspect below 1), else its height.
//
// `rectW` and `rectH` are the on-screen size of the displayed crop, which after an odd
// number of quarter turns shows the unoriented height across and the width down; the
// orientation tells which on-screen side belongs to the chosen axis, so a rotated
// non-square crop keeps its spot circles the right size.

#include "Engine/Recipe/ImageOrientation.h"

namespace vesk {

struct SpotHandleGeometry {
    static constexpr double minRadius = 0.005;
    static constexpr double maxRadius = 0.5;

    static double paneRadius(double spotRadius, double baseAspect, double cropW, double cropH, double rectW,
                             double rectH, const ImageOrientation& orientation);
    // 0.005 for a non-positive side or a negative or non-finite distance; else clamped
    // to 0.005...0.5.
    static double radius(double paneDistance, double baseAspect, double cropW, double cropH, double rectW, double rectH,
                         const ImageOrientation& orientation);
};

} // namespace vesk
