#pragma once
// Creates, selects and removes the local masks of the mounted recipe and edits the
// geometry of the selected one. New masks are placed relative to the visible frame
// (the crop as the canvas shows it: straightened and oriented, independent of zoom),
// mapped back into base-image coordinates. Owns no recipe: every change is one edit
// handed to the edit session's road, and each edit finds its mask by identifier
// inside the commit; the selection is the tool state's. A mask whose commit was
// refused is not selected.
//
// Limits: a recipe beyond the model's load caps (512 locals, 4096 strokes per brush
// mask, 16384 points per stroke) would be refused when read back, so an add past a
// cap is refused here with a status instead of being written.
//
// Main thread only; the session, the tool state and the status line outlive it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Editor/Runtime/StatusPosting.h"
#include "Editor/Recipe/EditSession.h"
#include "Editor/Tools/ToolState.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

// The kinds of the add-mask menu, in menu order (a background is an inverted person).
enum class AddMaskKind { radial, linear, luminance, color, person, face, background };

// The index of the local with this identifier in `recipe`, else -1.
std::ptrdiff_t localIndexOf(const EditRecipe& recipe, const std::string& id);

class MaskLifecycleService {
public:
    // Width over height of the decoded preview base (1 without one).
    using BaseAspect = std::function<double()>;

    MaskLifecycleService(EditSession& session, ToolState& tools, StatusPosting& status, BaseAspect baseAspect)
        : session_(session), tools_(tools), status_(status), baseAspect_(std::move(baseAspect)) {}

    // The base-image point under (x, y) of the visible frame: orientation, crop,
    // straighten and lens distortion undone, in that order.
    NormPoint visiblePoint(double x, double y) const;
    NormPoint visibleCenter() const { return visiblePoint(0.5, 0.5); }

    MaskSpec makeRadialSpec() const;
    MaskSpec makeLinearSpec() const;
    MaskSpec makeLuminanceSpec() const;
    MaskSpec makeColorSpec() const;
    MaskSpec makePersonSpec() const;
    MaskSpec makeFaceSpec() const;
    MaskSpec makeBackgroundSpec() const;
    MaskSpec makeSubjectOperandSpec() const;
    MaskSpec makePersonOperandSpec() const;

    LocalAdjustment makeLocal(AddMaskKind kind) const;
    LocalAdjustment newLocal(StoredMaskKind kind) const;
    MaskSpec makeOperandSpec(StoredMaskKind kind) const;

    // Append and select; false (with a status) at the limit of locals.
    bool addMask(const LocalAdjustment& local);
    bool addMask(AddMaskKind kind) { return addMask(makeLocal(kind)); }
    bool addMaskStoredKind(StoredMaskKind kind) { return addMask(newLocal(kind)); }
    // The append alone, without selecting.
    bool appendMask(const LocalAdjustment& local);
    void removeMask(const std::string& id);
    void removeMaskFromRecipe(const std::string& id);
    void selectMaskFromStrip(const std::string& id);

    // The `MaskSpec` of the selected term (the term index clamped to the local's terms).
    std::optional<MaskSpec> selectedMask() const;
    // Edits the selected term in place; a term index outside the local's terms
    // changes nothing.
    void updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit);
    // False (with a status) when the brush term is at its stroke or point limit.
    bool beginBrushStroke(double radius, double hardness);
    bool appendBrushPoint(const NormPoint& point);

private:
    // One edit of the selected term; `refused` is set when `edit` reports a limit.
    void editSelectedTerm(const std::function<bool(MaskSpec&)>& edit, bool& refused);

    EditSession& session_;
    ToolState& tools_;
    StatusPosting& status_;
    BaseAspect baseAspect_;
};

} // namespace vesk
