#pragma once
// The crop tool's handles and rubber band: moving and resizing the crop rectangle
// (straightened-space fractions, top-left origin) and drawing a new one from a drag on
// the displayed image. Pure; results always lie inside the unit square with at least
// `minSize` on each side where the room allows.

#include <array>
#include <optional>

#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/ImageOrientation.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

struct CropHandleGeometry {
    enum class Handle { topLeft, top, topRight, left, right, bottomLeft, bottom, bottomRight };

    static constexpr std::array<Handle, 8> allHandles{Handle::topLeft, Handle::top,        Handle::topRight,
                                                      Handle::left,    Handle::right,      Handle::bottomLeft,
                                                      Handle::bottom,  Handle::bottomRight};

    // Smallest crop width and height.
    static constexpr double minSize = 0.05;

    // The handle's place on the crop rectangle as fractions of its width and height.
    static PointF unit(Handle h);
    static bool isCorner(Handle h);
    static bool movesLeft(Handle h);
    static bool movesRight(Handle h);
    static bool movesTop(Handle h);
    static bool movesBottom(Handle h);

    // The rectangle moved by (dx, dy) and pushed back inside the unit square; its size
    // (clamped to 0...1) does not change.
    static NormRect move(const NormRect& rect, double dx, double dy);
    // The rectangle after dragging `handle` to the straightened-space pointer (px, py).
    // `normAspect` (width / height in normalised units) locks the aspect when finite and
    // above 0; otherwise the resize is free.
    static NormRect resize(const NormRect& rect, Handle handle, double px, double py, std::optional<double> normAspect);
    // A new crop from a drag between two view points over the displayed image's
    // rectangle; nothing when that rectangle is unusable.
    static std::optional<NormRect> rubberBand(PointF from, PointF to, const RectF& imageRect,
                                              const ImageOrientation& orientation);
};

} // namespace vesk
