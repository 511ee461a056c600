/*
 * Turns a drag on the displayed photo into a loupe pan, and a double click into a zoom change.
 * move ignores the pointer until it is panThreshold from the press. It then reads the loupe's
 * centre once and sets each new centre from the whole offset since the press. cancel, also run on
 * release, clears that state.
 */
#include "App/Canvas/PanOverlay.h"

#include "App/Canvas/CanvasGeometry.h"
#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CanvasPainting.h"
#include "Editor/Viewport/ZoomGeometry.h"

namespace vesk {

void PanOverlay::setGeometry(const RectF& fitted, const RectF& viewport, bool zoomed) {
    fitted_ = fitted;
    viewport_ = viewport;
    zoomed_ = zoomed;
}

void PanOverlay::press(QPointF point) {
    pressAt_ = point;
    panning_ = false;
}

void PanOverlay::move(QPointF point) {
    if (!pressAt_) return;
    if (!panning_) {
        if (canvas::distance(point, *pressAt_) < CanvasGeometry::panThreshold) return;
        panning_ = true;
    }
    LoupeController& loupe = host_.loupe();
    if (!startCenter_) startCenter_ = loupe.zoomCenter();
    const SizeF t{point.x() - pressAt_->x(), point.y() - pressAt_->y()};
    loupe.setZoomCenter(CanvasGeometry::pannedCenter(*startCenter_, t, loupe.zoomScale(), fitted_, viewport_));
}

void PanOverlay::cancel() {
    pressAt_.reset();
    panning_ = false;
    startCenter_.reset();
}

bool PanOverlay::doubleClick(QPointF point) {
    cancel();
    // Zoomed in, a double click returns to fit; otherwise it opens the loupe at the clicked
    // point's fraction of the image.
    if (zoomed_)
        host_.resetZoom();
    else
        host_.toggleLoupe(ZoomGeometry::imageFraction({point.x(), point.y()}, imageRect()));
    return true;
}

} // namespace vesk
