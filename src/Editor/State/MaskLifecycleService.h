#pragma once
// Creates, selects and removes the local masks of the mounted recipe and edits the
// geometry of the selected one. New masks are placed relative to the visible frame
// (the crop as the canvas shows it: straightened and oriented, independent of zoom),
// mapped back into base-image coordinates. Owns no recipe: every change is one edit
// handed to the host's edit road, and each edit finds its mask by identifier inside
// the commit.
//
// Limits: a recipe beyond the model's load caps (512 locals, 4096 strokes per brush
// mask, 16384 points per stroke) would be refused when read back, so an add past a
// cap is refused here with a status instead of being written.
//
// Main thread only; the host is held weakly.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Editor/Runtime/StatusPosting.h"
#include "Editor/State/EditorServices.h"
#include "Engine/Recipe/EditRecipe.h"

namespace vesk {

class MaskLifecycleHost : public virtual StatusPosting {
public:
    virtual EditRecipe recipe() const = 0;
    virtual std::optional<std::string> selectedMaskID() const = 0;
    virtual void setSelectedMaskID(std::optional<std::string> id) = 0;
    virtual std::optional<std::ptrdiff_t> selectedMaskIndex() const = 0;
    virtual int selectedMaskTermIndex() const = 0;
    virtual void setSelectedMaskTermIndex(int index) = 0;
    virtual double baseAspect() const = 0;
    virtual void updateRecipe(const RecipeEdit& edit) = 0;
};

// The kinds of the add-mask menu, in menu order (a background is an inverted person).
enum class AddMaskKind { radial, linear, luminance, color, person, face, background };

class MaskLifecycleService {
public:
    void attach(std::weak_ptr<MaskLifecycleHost> host) { host_ = std::move(host); }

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
    std::shared_ptr<MaskLifecycleHost> host() const { return host_.lock(); }
    // One edit of the selected term; `refused` is set when `edit` reports a limit.
    void editSelectedTerm(const std::function<bool(MaskSpec&)>& edit, bool& refused);

    std::weak_ptr<MaskLifecycleHost> host_;
};

} // namespace vesk
