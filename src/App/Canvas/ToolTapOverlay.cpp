/*
 * Turns a press and release close together into the armed tool's action. release runs click only
 * when the pointer stayed within tapSlop of the press, and click maps the point through the crop
 * mapping to a clamped base-image point for the host.
 */
#include "App/Canvas/ToolTapOverlay.h"

#include "App/Canvas/CanvasGeometry.h"
#include "App/Canvas/CanvasPainting.h"

namespace vesk {

void ToolTapOverlay::release(QPointF point) {
    // A release with no recorded press, or 8 points or more from it, is treated as a drag and does
    // nothing.
    if (pressAt_ && canvas::distance(point, *pressAt_) <= tapSlop) click({point.x(), point.y()});
    pressAt_.reset();
}

bool ToolTapOverlay::doubleClick(QPointF point) {
    // Recording the press lets the release that follows complete a second click.
    press(point);
    return false;
}

void ToolTapOverlay::click(PointF at) {
    auto fraction = CanvasGeometry::clickFraction(at, imageRect());
    if (!fraction) return;
    if (!fraction->inside) {
        // Outside the image, the spot tool stays armed while any other tool is cancelled.
        if (tool_ != CanvasTool::spot) host_.cancelTool(tool_);
        return;
    }
    const EditRecipe& recipe = host_.recipe();
    auto m = CanvasGeometry::Mapping::of(recipe, host_.baseAspect());
    // Lens distortion and straighten can carry an edge click beyond the base image;
    // samplers and spot targets only take points on it.
    NormPoint base =
        CanvasGeometry::clampedToUnit(CanvasGeometry::viewportToBase(fraction->nx, fraction->ny, recipe.crop.rect, m));
    switch (tool_) {
    case CanvasTool::eye:
        host_.addEnhanceEyes(base);
        break;
    case CanvasTool::whiteBalance:
        host_.sampleWhiteBalance(base);
        break;
    case CanvasTool::sharpenObject:
        host_.addSharpenObject(base);
        break;
    case CanvasTool::spot:
        host_.placeSpot(base);
        break;
    case CanvasTool::rangeColor:
        host_.applySampledMaskColor(base);
        break;
    case CanvasTool::crop:
        break;
    }
}

} // namespace vesk
