#pragma once
// One layer of the canvas that draws and may take the pointer. The canvas keeps its
// layers in one z-ordered list: it paints them bottom to top and offers a press to them
// top to bottom; the first whose hitTest() accepts the point receives the press, every
// move and the release of that drag (an implicit grab). Layers that only draw answer
// false, so clicks fall through to what lies below (rings, guides, the histogram).
//
// Points are in canvas coordinates (logical pixels, origin top left). Before painting
// or hit-testing, the canvas tells the layer the rectangle of the displayed image it is
// laid out on with setImageRect(). Overlays hold no edit state: what they show comes
// from the host at the moment of the call, and every edit goes back to the host.

#include <string>
#include <vector>

#include <QPointF>

#include "Engine/Recipe/ImageOrientation.h"

class QPainter;

namespace vesk {

class CanvasOverlay {
public:
    virtual ~CanvasOverlay() = default;

    // The displayed image's rectangle in canvas coordinates.
    virtual void setImageRect(const RectF& rect) { imageRect_ = rect; }
    const RectF& imageRect() const { return imageRect_; }

    virtual void paint(QPainter& painter) = 0;
    // Whether a press at `point` belongs to this layer.
    virtual bool hitTest(QPointF point) const = 0;
    // The pointer went down on this layer (only after hitTest() accepted it).
    virtual void press(QPointF point) { (void)point; }
    // The pointer moved with the button held, after a press on this layer.
    virtual void move(QPointF point) { (void)point; }
    // The button went up; ends the drag.
    virtual void release(QPointF point) { (void)point; }
    // A second click in quick succession; answers whether the layer used it.
    virtual bool doubleClick(QPointF point) {
        (void)point;
        return false;
    }
    // The drag ended without a release (the layer went away, the window lost the grab).
    virtual void cancel() {}

    // What assistive technology sees of the layer: named places on the canvas that take
    // the pointer (a handle and its label). Layers that only draw have none.
    struct AccessibleElement {
        std::string label;
        RectF rect; // canvas coordinates
        friend bool operator==(const AccessibleElement&, const AccessibleElement&) = default;
    };
    virtual std::vector<AccessibleElement> accessibleElements() const { return {}; }

protected:
    CanvasOverlay() = default;
    CanvasOverlay(const CanvasOverlay&) = default;
    CanvasOverlay& operator=(const CanvasOverlay&) = default;

private:
    RectF imageRect_;
};

} // namespace vesk
