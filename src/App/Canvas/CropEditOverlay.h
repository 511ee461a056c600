#pragma once
// The crop tool on the photo: the shade outside the crop, its border and composition
// guides, eight grips at the corners and edge midpoints, and a move area inside the
// crop (only when the recipe is cropped at all). The canvas shows the whole
// straightened image while cropping; this overlay is laid out on it.
//
// A move drag is computed from the crop at its start, so a crop pushed against the
// image edge comes back exactly with the pointer; a grip drag depends only on where the
// pointer is. Every change is committed with setCropRect(); a drag is one edit gesture.

#include <optional>

#include "App/Canvas/CanvasOverlay.h"
#include "App/Canvas/CropOverlayGeometry.h"
#include "Editor/Viewport/CropHandleGeometry.h"
#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/CropSpec.h"

namespace vesk {

class CanvasHost;

class CropEditOverlay : public CanvasOverlay {
public:
    static constexpr double gripHitSide = 30;
    static constexpr double cornerGripSide = 13;
    static constexpr double edgeGripSide = 15;
    static constexpr double moveThreshold = 2;

    explicit CropEditOverlay(CanvasHost& host) : host_(host) {}

    // The recipe's crop on the canvas, through the orientation.
    RectF cropPane() const;
    // The fixed aspect in normalised units; absent for a free aspect.
    std::optional<double> normAspect() const;
    // A canvas point in the unoriented unit square (unclamped).
    NormPoint basePointer(PointF p) const;
    // A drag in points as an unoriented normalised offset.
    SizeF baseTranslation(SizeF t) const;
    // Where a handle named in the unoriented frame shows inside the displayed crop, as
    // a unit point: with one clockwise quarter turn the top-left handle is at (1, 0).
    NormPoint displayedUnit(CropHandleGeometry::Handle h) const;
    // Where a handle's grip sits on the canvas.
    PointF gripCenter(CropHandleGeometry::Handle h) const;
    // A crop narrower or lower than 0.999 can be moved.
    bool hasMoveArea() const;

    // The shade, border and guides of `crop` over the displayed image at `paneRect`.
    static void paintDecoration(QPainter& painter, const RectF& paneRect, const CropSpec& crop, CropOverlayKind kind);

    void paint(QPainter& painter) override;
    bool hitTest(QPointF point) const override;
    void press(QPointF point) override;
    void move(QPointF point) override;
    void release(QPointF point) override;
    void cancel() override;

private:
    struct Drag {
        std::optional<CropHandleGeometry::Handle> handle; // none: the move area
        PointF pressAt;
        bool moving = false; // the move area passed its threshold
        NormRect moveStart;
    };
    std::optional<Drag> dragAt(QPointF point) const;
    void apply(QPointF point);

    CanvasHost& host_;
    std::optional<Drag> drag_;
};

} // namespace vesk
