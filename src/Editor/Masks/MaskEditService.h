#pragma once
// Edits the inside of the selected local mask: its operands (add, remove, combine,
// invert) with the warnings of subtract operands whose vision mask found nothing, the
// handle drags of its geometry, its range restriction and the range-colour picker, and
// the "Sharpen Object" strength. Creating, selecting and removing whole masks is the
// lifecycle service's; this one edits what the selection names.
//
// Every change is one edit handed to the edit session's road, and each edit finds its
// local (and operand) by identifier inside the commit, so an edit queued before a
// removal never lands on a neighbour.
//
// Drags. The overlay follows every move at once; the recipe takes at most one commit
// per turn of the main queue (the moves of one turn share it), and the end of the drag
// commits what is left. A change of the selection drops a running drag: a drag
// belongs to the mask it started on.
//
// The picker is one-shot: a click disarms it whatever comes of it; the colour is
// measured off the main thread and written to the local and term that were selected
// at the click, unless a newer sample or another photo came first.
//
// Main thread only; the session, the tool state, the status line, the lifecycle
// service and the vision catalog outlive it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Editor/Runtime/StatusPosting.h"
#include "Editor/Recipe/EditSession.h"
#include "Editor/Masks/MaskLifecycleService.h"
#include "Editor/Vision/SubjectMaskCatalog.h"
#include "Editor/Tools/ToolState.h"
#include "Engine/Recipe/EditRecipe.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Image/Image.h"

namespace vesk {

class MaskEditService {
public:
    // What the service reads from the editor beside the session: the decoded preview
    // base (the picker samples it), and the arming of a preview click tool (the picker
    // turns the other click tools off).
    struct Environment {
        MainQueue& mainQueue;
        std::shared_ptr<SerialExecutor> sampleQueue;
        std::function<std::optional<image::Image>()> base;
        std::function<void()> armPicker;
        const SubjectMaskCatalog& visionMasks;
    };

    MaskEditService(EditSession& session, ToolState& tools, StatusPosting& status, MaskLifecycleService& lifecycle,
                    Environment environment);
    ~MaskEditService();

    MaskEditService(const MaskEditService&) = delete;
    MaskEditService& operator=(const MaskEditService&) = delete;

    // --- Selection --------------------------------------------------------------------------
    // A new selection drops a running drag first, then selects term 0.
    void setSelectedMaskID(std::optional<std::string> id);
    // A negative index selects term 0 (the mask itself).
    void setSelectedMaskTermIndex(int index);
    bool selectedMaskIsSubject() const;
    // A sharpened object also gains clarity, at this share of its sharpness.
    static constexpr double sharpenObjectClarityRatio = 4.0 / 11.0;
    double sharpenObjectIntensity() const;
    // Clamped to 0 … 1; non-finite values are refused.
    void setSharpenObjectIntensity(double value);

    // --- Operands ---------------------------------------------------------------------------
    std::optional<std::vector<MaskOperand>> selectedMaskOperands() const;
    bool canAddMaskOperand() const;
    bool canAddMaskOperand(const std::string& id) const;
    // Adds to the selected mask and selects the new term; false (with a status when
    // the mask is full) when nothing was added.
    bool addMaskOperand(const MaskSpec& spec, MaskOp op);
    // Adds to the mask with this identifier, whatever is selected.
    bool addMaskOperand(const MaskSpec& spec, MaskOp op, const std::string& id);
    // The selected term follows: to 0 when its operand went, down by one when an
    // earlier one went; an index that names no operand moves nothing.
    void removeMaskOperand(int index);
    void setMaskOperandOp(int index, MaskOp op);
    void toggleMaskOperandInverted(int index);
    // Operand identifier -> warning beside a subtract operand whose vision mask found
    // nothing or failed.
    std::map<std::string, std::string> selectedMaskOperandWarnings() const;

    // --- Handle drags -----------------------------------------------------------------------
    // The live drag geometry while a drag runs, else the stored spec.
    std::optional<MaskSpec> selectedMaskForOverlay() const;
    void updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit);
    void endMaskDrag();
    // Forgets a running drag without committing it.
    void dropMaskDrag();

    // --- Range restriction and the range-colour picker ------------------------------------
    double rangeMaskValue(double RangeMaskSpec::*field) const;
    // Non-finite values are refused.
    void setRangeMaskValue(double RangeMaskSpec::*field, double value);
    void clearRangeColor();
    void resetRangeMask();
    std::optional<NormColor> selectedRangeColor() const;
    // The range of the selected luminance or colour term.
    void setSelectedContentRangeValue(double RangeMaskSpec::*field, double value);
    void clearSelectedContentRangeColor();
    // Back to the defaults of a new term of its kind; the inversion stays.
    void resetSelectedContentRange();
    void toggleRangeColorPicker();
    // Arms for `sink`, switches an armed picker to it, or disarms when it is armed for it.
    void toggleRangeColorPicker(RangeColorSampleSink sink);
    // Disarms at once; the mean colour of the 11 × 11 patch is measured off the main
    // thread and written to the local and term that were selected at the click.
    void applySampledMaskColor(const NormPoint& at);

private:
    std::optional<std::ptrdiff_t> selectedIndex() const { return tools_.selectedMaskIndex(session_.recipe()); }
    // The identifier of the selected local when one is selected.
    std::optional<std::string> selectedID() const;
    // One edit of the selected local's operand list; false when `index` names no operand.
    bool editOperand(int index, const std::function<void(MaskOperand&)>& edit);
    void scheduleDragFlush();
    void commitPendingDrag();

    EditSession& session_;
    ToolState& tools_;
    StatusPosting& status_;
    MaskLifecycleService& lifecycle_;
    Environment env_;
    // Queued work holds the service weakly through this.
    std::shared_ptr<MaskEditService> anchor_;
    // The geometry shown, the geometry not yet committed, and whether a flush is queued.
    std::optional<MaskSpec> liveDragSpec_;
    std::optional<MaskSpec> pendingDragSpec_;
    bool dragFlushScheduled_ = false;
    // Range-colour samples in flight; an older one is dropped when it comes back.
    std::uint64_t sampleGeneration_ = 0;
};

} // namespace vesk
