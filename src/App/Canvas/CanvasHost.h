#pragma once
// What the canvas reads and which commands it calls: the canvas owns no edit state.
// The editor state implements this through a thin adapter; tests use a fake.
//
// Reading. Every getter is cheap and called while painting. Whenever anything a getter
// answers changes, the host emits `changed()` once (one signal for the whole group is
// enough: the canvas only schedules a repaint). The loupe and the render output are
// QObjects the canvas observes itself.
//
// Writing. Every change goes through the commands below, named after the editor
// state's operations. Points handed to them are base-image points (`NormPoint`, origin
// top left) already clamped to the unit square; crop rectangles lie in the straightened
// image's unit square. Drags that commit on every move are bracketed by
// beginEditGesture() / endEditGesture(), so the recipe editor can make one undo step
// of them.
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "App/Canvas/CropOverlayGeometry.h"
#include "Editor/Viewport/LoupeController.h"
#include "Editor/Viewport/PointF.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Engine/Recipe/NormGeometry.h"

namespace vesk {

class CanvasOverlay;

// The tool modes that take clicks on the photo, in the order in which they win when
// more than one is set.
enum class CanvasTool { crop, eye, whiteBalance, sharpenObject, spot, rangeColor };

struct CanvasToolFlags {
    bool cropping = false;
    bool placingEye = false;
    bool samplingWB = false;
    bool placingSharpenObject = false;
    bool placingSpot = false;
    bool samplingRangeColor = false;

    // Any click mode: the view is then never zoomed and clicks go to the tool.
    bool previewClickModeActive() const {
        return cropping || placingEye || samplingWB || placingSharpenObject || placingSpot || samplingRangeColor;
    }
    // The first set flag in table order.
    std::optional<CanvasTool> active() const {
        if (cropping) return CanvasTool::crop;
        if (placingEye) return CanvasTool::eye;
        if (samplingWB) return CanvasTool::whiteBalance;
        if (placingSharpenObject) return CanvasTool::sharpenObject;
        if (placingSpot) return CanvasTool::spot;
        if (samplingRangeColor) return CanvasTool::rangeColor;
        return std::nullopt;
    }
    friend bool operator==(const CanvasToolFlags&, const CanvasToolFlags&) = default;
};

class CanvasHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CanvasHost() override = default;

    // ---- Reading ----------------------------------------------------------------

    // The loupe (zoom scale and centre); the canvas pushes its metrics into it and
    // sets the centre while panning.
    virtual LoupeController& loupe() = 0;
    // The current recipe: crop (rectangle, straighten, aspect, orientation), lens
    // distortion, spots and locals.
    virtual const EditRecipe& recipe() const = 0;
    // Width / height of the decoded base image; 1 without one.
    virtual double baseAspect() const = 0;
    // Pixel size of the full-resolution source, when known.
    virtual std::optional<IntSize> fullResPixelSize() const = 0;

    virtual CanvasToolFlags tools() const = 0;
    virtual bool showSplitCompare() const = 0;
    // Divider position, a fraction of the image width from its left edge (unclamped).
    virtual double splitDividerFraction() const = 0;
    virtual bool showHistogram() const = 0;
    virtual bool showClipping() const = 0;
    virtual bool showBefore() const = 0;
    virtual bool isAdjustingSlider() const = 0;
    // The preview coordinator decodes the selected photo.
    virtual bool isDecoding() const = 0;
    // "Couldn't decode …" while the selected photo failed to decode.
    virtual std::optional<std::string> decodeFailureMessage() const = 0;
    // The spot tool's prompt (target first, then source).
    virtual std::string spotRemovalHint() const = 0;
    // The selected local adjustment's identifier and the selected term of its mask.
    virtual std::optional<std::string> selectedMaskID() const = 0;
    virtual int selectedMaskTermIndex() const { return 0; }
    // The bottom-right comparison badge text ("Original" in before mode), if any.
    virtual std::optional<std::string> comparisonBadgeText() const = 0;
    // The guide kind the crop decoration draws.
    virtual CropOverlayKind cropOverlayKind() const { return CropOverlayKind::thirds; }
    // The selected mask's edit overlay, when the mask studio provides one (laid out on
    // the image rectangle; interactive). The canvas does not own it.
    virtual CanvasOverlay* maskEditOverlay() { return nullptr; }
    // The selected term's spec as the mask overlay draws it: the live geometry while a
    // handle drag runs, else the recipe's. Nothing without a selected mask.
    virtual std::optional<MaskSpec> selectedMaskForOverlay() const { return std::nullopt; }

    // ---- Commands -----------------------------------------------------------------

    // Zoom about a point of the canvas (canvas points, canvas size); turns split
    // compare off first.
    virtual void zoomBy(double factor, PointF atLocalPoint, SizeF inSize) = 0;
    // Back to fit when zoomed, else zoom in at the image fraction.
    virtual void toggleLoupe(std::optional<PointF> atImageFraction) = 0;
    // Trackpad pan by canvas points.
    virtual void scrollPanLoupe(SizeF by, SizeF inSize) = 0;
    virtual void resetZoom() = 0;

    virtual void setSplitDividerFraction(double fraction) = 0;

    // Spot tool: the first click sets the target, the second the source.
    virtual void placeSpot(NormPoint at) = 0;
    // Edits one spot inside one recipe commit; nothing when the id is gone.
    virtual void updateSpot(const std::string& id, const std::function<void(SpotEdit&)>& edit) = 0;
    virtual void setCropRect(NormRect rect) = 0;
    virtual void applySampledMaskColor(NormPoint at) = 0;
    // The one-click assists.
    virtual void addEnhanceEyes(NormPoint at) = 0;
    virtual void sampleWhiteBalance(NormPoint at) = 0;
    virtual void addSharpenObject(NormPoint at) = 0;
    // Disarms a tool (a click outside the photo).
    virtual void cancelTool(CanvasTool tool) = 0;

    // A handle drag on the selected mask term: each change edits the live geometry at
    // once; the recipe follows at most once per main-loop turn and once at the end.
    // Both announce `changed()` so the overlay redraws the live geometry.
    virtual void updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit) { (void)edit; }
    virtual void endMaskDrag() {}
    // Brush painting on the selected brush term, each call one recipe commit; false when
    // the term is not a brush (or, for a point, has no stroke yet).
    virtual bool beginBrushStroke(double radius, double hardness) {
        (void)radius;
        (void)hardness;
        return false;
    }
    virtual bool appendBrushPoint(NormPoint point) {
        (void)point;
        return false;
    }

    // A drag that commits on every move begins and ends.
    virtual void beginEditGesture() {}
    virtual void endEditGesture() {}

signals:
    void changed();
};

} // namespace vesk
