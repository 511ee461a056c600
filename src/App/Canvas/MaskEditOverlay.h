#pragma once
// The selected mask term drawn where it acts on the photo, with handles to shape it: a
// radial mask's ellipse with its centre, resize corner and rotation handle; a linear
// mask's axis with its three guides and its move, start and end handles; the focus pin
// of a subject or person mask; and, for a brush mask, an invisible sheet over the photo
// that paints strokes and zooms on a double click. Luminance, colour and face masks show
// nothing.
//
// Points go to the canvas and back through the renderer's own mapping (lens
// correction, straighten, crop, orientation) and the zoomed image rectangle, so the
// handles stay on the drawn mask whatever is applied. While cropping the crop is the
// whole image.
//
// Handle drags never write the recipe per move: each change goes to the host's
// updateMaskDragGeometry (the editor draws the live geometry and commits at most once
// per main-loop turn) and the end of the drag, or its loss, to endMaskDrag. Brush
// painting commits each new stroke and point directly.
//
// The only state kept here is the running drag and the brush flag; both belong to the
// selected mask and term they started on and are dropped when that selection changes.

#include <optional>
#include <string>
#include <vector>

#include "App/Canvas/CanvasGeometry.h"
#include "App/Canvas/CanvasOverlay.h"
#include "Engine/Recipe/MaskSpec.h"

namespace vesk {

class CanvasHost;

class MaskEditOverlay : public CanvasOverlay {
public:
    static constexpr double handleDiameter = 22;
    // Pane points between the top of the ellipse and the rotation handle.
    static constexpr double rotationHandleReach = 26;
    // A brush drag paints once the pointer has moved this far from the press.
    static constexpr double brushStartDistance = 6;
    static constexpr double brushRadius = 0.06;
    static constexpr double brushHardness = 0.7;
    // Radii never shrink below this fraction of the crop's width and height.
    static constexpr double minimumRadiusFraction = 0.005;

    // With `interactive` false everything is drawn but nothing takes the pointer.
    explicit MaskEditOverlay(CanvasHost& host, bool interactive = true) : host_(host), interactive_(interactive) {}

    bool interactive() const { return interactive_; }
    void setInteractive(bool interactive);

    // The image rectangle the mapping uses: the whole image while cropping.
    NormRect crop() const;
    // An image point on the canvas; the rectangle's centre for an empty crop.
    PointF toPane(const NormPoint& p) const;
    // A canvas point as an image point (unclamped); (0.5, 0.5) for an empty rectangle.
    NormPoint toFull(PointF p) const;

    enum class Handle { radialCenter, radialResize, radialRotation, linearMove, linearStart, linearEnd, focusPin };
    struct HandleView {
        Handle handle;
        PointF at;
        bool hollow = false;
        std::string label; // the accessible name, empty when the handle has none
    };
    // The handles drawn for the shown spec, back to front.
    std::vector<HandleView> handles() const;
    // The radial mask's outline on the canvas (64 points, not closed); empty when
    // anything is degenerate.
    std::vector<PointF> radialOutline(const RadialMask& mask) const;
    // Whether the brush sheet lies over the photo (the shown spec is a brush).
    bool showsBrushSheet() const;
    // Between the first painted point of a brush drag and its end.
    bool brushing() const { return brushing_; }

    void paint(QPainter& painter) override;
    bool hitTest(QPointF point) const override;
    void press(QPointF point) override;
    void move(QPointF point) override;
    void release(QPointF point) override;
    bool doubleClick(QPointF point) override;
    void cancel() override;
    // The labelled handles (the rotation handle, the focus pins) while interactive.
    std::vector<AccessibleElement> accessibleElements() const override;

private:
    struct Identity {
        std::optional<std::string> maskID;
        int term = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct Drag {
        std::optional<Handle> handle; // nothing: a brush drag
        NormRect crop;                // the crop in force when the drag began
        QPointF pressedAt;
    };

    Identity identity() const;
    // Drops the drag and the brush flag when the selection moved on.
    void followSelection();
    CanvasGeometry::Mapping mapping() const;
    // The rotation handle's distance beyond the top, in image heights.
    double rotationExtension() const;
    std::optional<Handle> handleAt(QPointF point) const;
    void applyHandle(Handle handle, QPointF point, const NormRect& crop);
    void paintBrush(QPointF point);
    void endDrag(bool commit);

    CanvasHost& host_;
    bool interactive_ = true;
    bool brushing_ = false;
    Identity identity_;
    std::optional<Drag> drag_;
};

} // namespace vesk
