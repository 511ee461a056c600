/*
 * Accepts every press and, once the pointer has moved past the threshold, commits the rectangle
 * spanned by the press and the pointer on each move. The whole drag forms a single edit gesture.
 */
#include "App/Canvas/CropRubberBandOverlay.h"

#include "App/Canvas/CanvasHost.h"
#include "App/Canvas/CanvasPainting.h"
#include "Editor/Viewport/CropHandleGeometry.h"

namespace vesk {

// A press only records its point, so a click without a drag leaves the crop untouched.
void CropRubberBandOverlay::press(QPointF point) {
    start_ = point;
    active_ = false;
}

void CropRubberBandOverlay::move(QPointF point) {
    if (!start_) return;
    // The gesture begins only when the pointer first gets 6 points from the press.
    if (!active_) {
        if (canvas::distance(point, *start_) < threshold) return;
        active_ = true;
        host_.beginEditGesture();
    }
    auto rect = CropHandleGeometry::rubberBand({start_->x(), start_->y()}, {point.x(), point.y()}, imageRect(),
                                               host_.recipe().crop.orientation);
    // rubberBand may produce no rectangle, and then nothing is committed for that move.
    if (rect) host_.setCropRect(*rect);
}

void CropRubberBandOverlay::cancel() {
    // endEditGesture runs only for a drag that began one, keeping the pair balanced.
    if (active_) host_.endEditGesture();
    active_ = false;
    start_.reset();
}

} // namespace vesk
