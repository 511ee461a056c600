#pragma once
// Where the on-canvas mask editor draws a radial mask's outline and handles and a
// linear mask's guide lines, and how a dragged pointer turns back into radii or a
// rotation. Pure functions: they keep no state and answer nothing (instead of a made-up
// point) whenever an input is not finite or degenerate, so the editor leaves that
// element out.
//
// Radial functions work in normalised image coordinates (x in image widths, y in image
// heights, origin top left, y down); `aspect` is the image's width over its height and
// must be finite and above 0. A radial mask's radiusX is in image widths along its own
// x axis, radiusY in image heights along its own y axis, and its rotation turns it
// clockwise on screen. A point (X, Y) of the mask's own frame lies at the offset
//     u = cos θ · X − sin θ · Y / aspect,   v = aspect · sin θ · X + cos θ · Y
// from the centre: a rotation by θ in square pixels, expressed in normalised units.
//
// Linear functions work in pane points.

#include <optional>
#include <vector>

#include "Engine/Recipe/ImageOrientation.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

namespace RadialMaskOverlayGeometry {

struct Radii {
    double radiusX = 0;
    double radiusY = 0;

    friend bool operator==(const Radii&, const Radii&) = default;
};

// An angle folded into −180 ..< 180; 0 for a non-finite angle, never −0. The one home of
// this fold: the rotation as stored, shown and dragged.
double wrappedDegrees(double degrees);

// `segments` points of the ellipse (3...512), the first at the end of the mask's own +x
// axis, running clockwise on screen, not closed.
std::optional<std::vector<NormPoint>> perimeter(const NormPoint& center, double radiusX, double radiusY,
                                                double rotationDegrees, double aspect, int segments);

// The corner of the ellipse's bounding box in its own frame (below right of the centre
// at rotation 0): the resize handle.
std::optional<NormPoint> resizeHandlePoint(const NormPoint& center, double radiusX, double radiusY,
                                           double rotationDegrees, double aspect);

// `extensionDistance` image heights beyond the top of the ellipse, turning with it: the
// rotation handle. An extension of 0 gives the top of the ellipse.
std::optional<NormPoint> rotationHandlePoint(const NormPoint& center, double radiusY, double rotationDegrees,
                                             double aspect, double extensionDistance);

// The radii whose corner handle lies under `pointer`; no minimum applied, so a pointer
// on an axis of the mask gives a zero radius.
std::optional<Radii> resizedRadii(const NormPoint& center, const NormPoint& pointer, double rotationDegrees,
                                  double aspect);

// The rotation that points the mask's top at `pointer`: above the centre 0, right 90,
// left −90, below −180. Nothing for a pointer on the centre.
std::optional<double> rotationDegrees(const NormPoint& center, const NormPoint& pointer, double aspect);

} // namespace RadialMaskOverlayGeometry

namespace LinearMaskOverlayGeometry {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// A piece of a line: the end with the smaller line parameter first.
struct Segment {
    Point first;
    Point second;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// The part of the infinite line point + t · dir inside `rect` (edges included); nothing
// when the line misses it or the direction is zero or not finite.
std::optional<Segment> clip(Point point, Point dir, const RectF& rect);

// The part inside `rect` of the line through `through` at right angles to the axis from
// `axisStart` to `axisEnd`; nothing for coincident ends or an empty rectangle.
std::optional<Segment> perpendicular(Point through, Point axisStart, Point axisEnd, const RectF& rect);

} // namespace LinearMaskOverlayGeometry

} // namespace vesk
