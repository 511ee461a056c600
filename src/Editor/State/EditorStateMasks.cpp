// The mask commands of EditorState: selection and what a change of it sets off, the
// "Sharpen Object" strength, mask operands with their warnings, coalesced handle drags,
// and the range restriction with its colour picker.

#include <algorithm>
#include <cmath>

#include <QPointer>

#include "Editor/State/EditorState.h"
#include "Editor/Masks/MaskPresentation.h"
#include "Engine/Color/WhiteBalanceSampler.h"
#include "Engine/Develop/EditEngine.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace {

// Linear search by id that returns the first matching index, or -1. The lambdas passed to
// updateRecipe look a local up again by id, because the recipe they receive may not match the one
// the index was computed from.
std::ptrdiff_t findLocal(const EditRecipe& r, const std::string& id) {
    for (std::size_t i = 0; i < r.locals.size(); ++i)
        if (r.locals[i].id == id) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// The range spec of a luminance or colour term, else nullptr.
RangeMaskSpec* rangeOf(MaskSpec& spec) {
    // Only luminance-range and colour-range terms carry a RangeMaskSpec. Any other kind yields
    // nullptr, and callers then leave the spec untouched.
    if (auto* l = spec.get<LuminanceRangeMask>()) return &l->range;
    if (auto* c = spec.get<ColorRangeMask>()) return &c->range;
    return nullptr;
}

} // namespace

// --- Selection ------------------------------------------------------------------------

void EditorState::dropMaskDrag() {
    // Discards both the live and the pending geometry without committing them. A flush already
    // posted still runs, but it finds nothing pending and returns.
    liveMaskDragSpec_.reset();
    maskDragPendingSpec_.reset();
    maskDragFlushScheduled_ = false;
}

// Reselecting the mask that is already selected returns early, so a drag in progress on it
// survives.
void EditorState::setSelectedMaskID(std::optional<std::string> id) {
    if (id == toolState_.selectedMaskID()) return;
    dropMaskDrag();
    toolState_.setSelectedMaskID(std::move(id));
}

// Same rule for the term index: an unchanged index keeps the drag; any real change drops it.
void EditorState::setSelectedMaskTermIndex(int index) {
    if (index == toolState_.selectedMaskTermIndex()) return;
    dropMaskDrag();
    toolState_.setSelectedMaskTermIndex(index);
}

// Called through the ToolStateHost hook after any selected-mask change.
void EditorState::toolStateDidChangeSelectedMask() {
    dropMaskDrag(); // a drag belongs to the mask it started on
    // When the selection resolves to no mask, turning the overlay off is enough, because that
    // change re-renders through its own observer. Returning here avoids a second render.
    if (!selectedMaskIndex() && toolState_.showMaskOverlay()) {
        toolState_.setShowMaskOverlay(false); // its observer renders
        return;
    }
    // Otherwise re-render only when something on screen depends on the selected mask.
    if (curveBackdropOnScreen_ || toolState_.showMaskOverlay()) render();
}

std::optional<MaskSpec> EditorState::selectedMaskForOverlay() const {
    // While a handle drag is in progress, the overlay follows the uncommitted live spec rather
    // than the recipe.
    if (liveMaskDragSpec_) return liveMaskDragSpec_;
    return selectedMask();
}

bool EditorState::selectedMaskIsSubject() const {
    const auto index = selectedMaskIndex();
    if (!index) return false;
    // A local counts as a subject mask when it holds at least one subject mask spec.
    return !currentRecipe().locals[static_cast<std::size_t>(*index)].subjectMaskSpecs().empty();
}

double EditorState::sharpenObjectIntensity() const {
    const auto index = selectedMaskIndex();
    if (!index) return 0;
    return currentRecipe().locals[static_cast<std::size_t>(*index)].adjustment.sharpness;
}

// The id is used only when it still resolves to a local in the current recipe.
void EditorState::setSharpenObjectIntensity(double value) {
    const auto id = selectedMaskIndex() ? toolState_.selectedMaskID() : std::nullopt;
    // Non-finite values are rejected before clamping, since std::clamp would pass a NaN through
    // unchanged.
    if (!id || !std::isfinite(value)) return;
    const double v = std::clamp(value, 0.0, 1.0);
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, *id);
        if (i < 0) return;
        GlobalAdjustments& a = r.locals[static_cast<std::size_t>(i)].adjustment;
        a.sharpness = v;
        // Clarity follows sharpness at 4/11 of its value: 0.55 gives clarity 0.2, and an input of
        // 1.5 is clamped to 1, which gives about 0.364.
        a.clarity = v * (4.0 / 11.0);
    });
}

// --- Operands ---------------------------------------------------------------------------

std::optional<std::vector<MaskOperand>> EditorState::selectedMaskOperands() const {
    const auto index = selectedMaskIndex();
    if (!index) return std::nullopt;
    // Returns a copy of the operand items, so later recipe edits do not change what the caller
    // holds.
    return currentRecipe().locals[static_cast<std::size_t>(*index)].maskOperands.items();
}

bool EditorState::canAddMaskOperand() const {
    const auto id = toolState_.selectedMaskID();
    return id && canAddMaskOperand(*id);
}

bool EditorState::canAddMaskOperand(const std::string& id) const {
    const std::ptrdiff_t i = findLocal(currentRecipe(), id);
    // The primary mask is not counted; the limit applies to the operand list alone.
    return i >= 0 &&
           currentRecipe().locals[static_cast<std::size_t>(i)].maskOperands.size() < LocalAdjustment::maxMaskOperands;
}

// An unknown id fails silently; a full operand list fails with a status message. The result
// reports what the local's addMaskOperand returned inside the edit.
bool EditorState::addMaskOperand(const MaskSpec& spec, MaskOp op, const std::string& id) {
    if (findLocal(currentRecipe(), id) < 0) return false;
    if (!canAddMaskOperand(id)) {
        postStatus(L10n::trf("A mask can combine at most %@ masks", {std::to_string(LocalAdjustment::maxMaskOperands)},
                             "Mask operand limit status"),
                   std::nullopt);
        return false;
    }
    bool added = false;
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, id);
        if (i < 0) return;
        // Each new operand gets a fresh UUID string as its id, which later term-targeted edits use
        // to find it.
        added = r.locals[static_cast<std::size_t>(i)].addMaskOperand(MaskOperand(makeUuidString(), spec, op));
    });
    return added;
}

bool EditorState::addMaskOperand(const MaskSpec& spec, MaskOp op) {
    const auto id = toolState_.selectedMaskID();
    if (!id) return false;
    const bool ok = addMaskOperand(spec, op, *id);
    if (ok) {
        // Term 0 is the primary mask and operand k is term k+1. Selecting maskTerms().size() - 1
        // picks the term just appended: with one primary and two operands there are 3 terms, so
        // term 2 is selected.
        if (const auto index = selectedMaskIndex())
            setSelectedMaskTermIndex(
                static_cast<int>(currentRecipe().locals[static_cast<std::size_t>(*index)].maskTerms().size()) - 1);
    }
    return ok;
}

void EditorState::removeMaskOperand(int k) {
    const auto id = selectedMaskIndex() ? toolState_.selectedMaskID() : std::nullopt;
    if (!id) return;
    // The term index is read before the edit, so the adjustment below uses the selection as it
    // was.
    const int t = toolState_.selectedMaskTermIndex();
    bool removed = false;
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, *id);
        if (i < 0) return;
        MaskOperandList& ops = r.locals[static_cast<std::size_t>(i)].maskOperands;
        if (k < 0 || static_cast<std::size_t>(k) >= ops.size()) return;
        ops.erase(ops.begin() + k);
        removed = true;
    });
    // The term moves only when an operand really went.
    if (!removed) return;
    // Removing the selected operand's term falls back to the primary, and later terms shift down
    // by one. With operands 0 to 2, selected term 3, and k = 1 removed, the selection becomes term
    // 2, which is the same operand as before.
    if (t == k + 1)
        setSelectedMaskTermIndex(0);
    else if (t > k + 1)
        setSelectedMaskTermIndex(t - 1);
}

void EditorState::setMaskOperandOp(int k, MaskOp op) {
    const auto id = selectedMaskIndex() ? toolState_.selectedMaskID() : std::nullopt;
    if (!id) return;
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, *id);
        if (i < 0) return;
        MaskOperandList& ops = r.locals[static_cast<std::size_t>(i)].maskOperands;
        // Out-of-range indices leave the recipe unchanged, but updateRecipe is still called.
        if (k < 0 || static_cast<std::size_t>(k) >= ops.size()) return;
        ops[static_cast<std::size_t>(k)].op = op;
    });
}

void EditorState::toggleMaskOperandInverted(int k) {
    const auto id = selectedMaskIndex() ? toolState_.selectedMaskID() : std::nullopt;
    if (!id) return;
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, *id);
        if (i < 0) return;
        MaskOperandList& ops = r.locals[static_cast<std::size_t>(i)].maskOperands;
        if (k < 0 || static_cast<std::size_t>(k) >= ops.size()) return;
        ops[static_cast<std::size_t>(k)].spec.toggleInverted();
    });
}

// Returns warnings keyed by operand id. The map is empty when no mask is selected or when the
// subject catalog has no file.
std::map<std::string, std::string> EditorState::selectedMaskOperandWarnings() const {
    std::map<std::string, std::string> out;
    const auto operands = selectedMaskOperands();
    if (!operands || !subjectMaskCatalog_.url) return out;
    const EditRecipe& recipe = currentRecipe();
    const std::filesystem::path url = *subjectMaskCatalog_.url;
    const SubjectRenderFocus focus = [&recipe](const SubjectMask& m) { return recipe.subjectRenderFocus(m); };
    for (const MaskOperand& operand : *operands) {
        const auto route = operand.spec.visionRoute(focus);
        // Operands with no vision route, or with no cached result for this photo, are skipped
        // rather than warned about.
        if (!route) continue;
        const VisionMaskResult* result = subjectMaskCatalog_.result(*route, url);
        if (!result) continue;
        auto text = MaskPresentation::combinationWarning(operand.spec, operand.op, *result);
        if (!text) continue;
        out.emplace(operand.id, std::move(*text));
    }
    return out;
}

// --- Handle drags --------------------------------------------------------------------------

void EditorState::updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit) {
    // Nothing is selected, so there is nothing to drag.
    if (!selectedMaskIndex()) return;
    // Successive moves build on the live spec, so their edits accumulate; the first move starts
    // from the committed selected mask.
    std::optional<MaskSpec> spec = liveMaskDragSpec_ ? liveMaskDragSpec_ : masks_->selectedMask();
    if (!spec) return;
    edit(*spec);
    // The live spec drives the overlay, and the pending spec waits for the next flush. Both get
    // the same geometry.
    liveMaskDragSpec_ = spec;
    maskDragPendingSpec_ = std::move(spec);
    scheduleMaskDragFlush();
}

void EditorState::scheduleMaskDragFlush() {
    // While a flush is already posted, later moves only replace the pending spec.
    if (maskDragFlushScheduled_) return;
    maskDragFlushScheduled_ = true;
    // The next turn of the main queue, not a timer: however many moves arrive in this
    // turn, they share one commit.
    QPointer<EditorState> weak(this);
    // QPointer becomes null if the editor is destroyed first, so the posted flush then does
    // nothing.
    mainQueue_.post([weak] {
        if (weak) weak->flushMaskDrag();
    });
}

void EditorState::flushMaskDrag() {
    // The flag is cleared first, so a move arriving after this flush can schedule another one. The
    // live spec is kept until endMaskDrag, so the overlay keeps following the drag.
    maskDragFlushScheduled_ = false;
    if (!maskDragPendingSpec_) return;
    MaskSpec spec = std::move(*maskDragPendingSpec_);
    maskDragPendingSpec_.reset();
    masks_->updateSelectedMaskGeometry([&spec](MaskSpec& s) { s = spec; });
}

// Commits any pending geometry right away and ends the live overlay. A flush already posted will
// find nothing pending.
void EditorState::endMaskDrag() {
    maskDragFlushScheduled_ = false;
    if (maskDragPendingSpec_) {
        MaskSpec spec = std::move(*maskDragPendingSpec_);
        maskDragPendingSpec_.reset();
        masks_->updateSelectedMaskGeometry([&spec](MaskSpec& s) { s = spec; });
    }
    liveMaskDragSpec_.reset();
}

// --- Range restriction ------------------------------------------------------------------------

double EditorState::rangeMaskValue(double RangeMaskSpec::*field) const {
    // The member pointer chooses which field is read. With no selection the answer is that field
    // of a default RangeMaskSpec.
    const auto index = selectedMaskIndex();
    if (!index) return RangeMaskSpec().*field;
    return currentRecipe().locals[static_cast<std::size_t>(*index)].rangeMask.*field;
}

// The value is not clamped; it only has to be finite.
void EditorState::setRangeMaskValue(double RangeMaskSpec::*field, double value) {
    const auto id = selectedMaskIndex() ? toolState_.selectedMaskID() : std::nullopt;
    if (!id || !std::isfinite(value)) return;
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, *id);
        if (i >= 0) r.locals[static_cast<std::size_t>(i)].rangeMask.*field = value;
    });
}

// Clearing the colour both disables the colour test and drops its target.
void EditorState::clearRangeColor() {
    const auto id = selectedMaskIndex() ? toolState_.selectedMaskID() : std::nullopt;
    if (!id) return;
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, *id);
        if (i < 0) return;
        RangeMaskSpec& range = r.locals[static_cast<std::size_t>(i)].rangeMask;
        range.colorEnabled = false;
        range.colorTarget.reset();
    });
}

// Puts every field of the local's range mask back to its default.
void EditorState::resetRangeMask() {
    const auto id = selectedMaskIndex() ? toolState_.selectedMaskID() : std::nullopt;
    if (!id) return;
    updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = findLocal(r, *id);
        if (i >= 0) r.locals[static_cast<std::size_t>(i)].rangeMask = RangeMaskSpec();
    });
}

std::optional<NormColor> EditorState::selectedRangeColor() const {
    const auto index = selectedMaskIndex();
    if (!index) return std::nullopt;
    const RangeMaskSpec& range = currentRecipe().locals[static_cast<std::size_t>(*index)].rangeMask;
    // A stored target is hidden while the colour test is disabled.
    return range.colorEnabled ? range.colorTarget : std::nullopt;
}

// The content-range setters edit the selected mask term's own range through masks_, not the
// local's rangeMask. Terms of other kinds are left unchanged.
void EditorState::setSelectedContentRangeValue(double RangeMaskSpec::*field, double value) {
    if (!std::isfinite(value)) return;
    masks_->updateSelectedMaskGeometry([&](MaskSpec& spec) {
        if (RangeMaskSpec* range = rangeOf(spec)) range->*field = value;
    });
}

void EditorState::clearSelectedContentRangeColor() {
    masks_->updateSelectedMaskGeometry([](MaskSpec& spec) {
        if (RangeMaskSpec* range = rangeOf(spec)) range->colorTarget.reset();
    });
}

// Rebuilds a colour or luminance term from masks_'s fresh spec while carrying over its inversion;
// other kinds are untouched.
void EditorState::resetSelectedContentRange() {
    masks_->updateSelectedMaskGeometry([this](MaskSpec& spec) {
        const bool inverted = spec.inverted();
        if (spec.get<ColorRangeMask>()) {
            spec = masks_->makeColorSpec();
            spec.setInverted(inverted);
        } else if (spec.get<LuminanceRangeMask>()) {
            spec = masks_->makeLuminanceSpec();
            spec.setInverted(inverted);
        }
    });
}

// Turning the picker on targets the local range mask and arms the range-colour click mode. Turning
// it off clears the sink.
void EditorState::toggleRangeColorPicker() {
    const bool was = toolState_.samplingRangeColor();
    toolState_.setSamplingRangeColor(!was);
    toolState_.setRangeColorSampleSink(was ? std::nullopt : std::optional(RangeColorSampleSink::localRangeMask));
    if (!was) armClickMode(ClickMode::rangeColor);
}

// Asking again for the sink already armed turns the picker off. Asking for another sink while it
// is on just retargets it, without disarming: on for A, then a request for B, leaves it on for B.
void EditorState::toggleRangeColorPicker(RangeColorSampleSink sink) {
    if (toolState_.samplingRangeColor() && toolState_.rangeColorSampleSink() == sink) {
        toggleRangeColorPicker();
        return;
    }
    if (!toolState_.samplingRangeColor()) toggleRangeColorPicker();
    toolState_.setRangeColorSampleSink(sink);
}

// Samples the colour under the click on a background queue and writes it to the target named now,
// on the main queue, unless the sample has gone stale by then.
void EditorState::applySampledMaskColor(const NormPoint& at) {
    const auto sink = toolState_.rangeColorSampleSink();
    const auto index = selectedMaskIndex();
    const auto base = coordinator_->base();
    // The picker is one-shot: every click ends it, whatever comes of it.
    const auto disarm = [this] {
        toolState_.setSamplingRangeColor(false);
        toolState_.setRangeColorSampleSink(std::nullopt);
    };
    // No sink, no selected mask or no decoded base: the click only disarms the picker.
    if (!sink || !index || !base) {
        disarm();
        return;
    }
    // Everything the sample is written to is named now, by identifier: the local and,
    // for a term, the operand (the primary mask has none).
    const EditRecipe recipe = currentRecipe();
    const LocalAdjustment& local = recipe.locals[static_cast<std::size_t>(*index)];
    const std::string localID = local.id;
    const int term = toolState_.selectedMaskTermIndex();
    std::optional<std::string> operandID;
    // A term index k > 0 maps to operand k-1. An index past the list leaves termValid false, which
    // later blocks writes meant for a term.
    if (term > 0 && static_cast<std::size_t>(term) <= local.maskOperands.size())
        operandID = local.maskOperands[static_cast<std::size_t>(term - 1)].id;
    const bool termValid = term == 0 || operandID.has_value();
    const std::optional<std::filesystem::path> photo = session_->mountedURL();
    // Each click takes a new generation. Only the latest sample may apply, and an older one
    // arriving later is ignored.
    const std::uint64_t gen = ++rangeSampleGen_;
    disarm();

    // The main-queue callback holds the editor weakly through anchor_ and applies nothing once it
    // has expired.
    std::weak_ptr<EditorState> weak = anchor_;
    MainQueue* main = &mainQueue_;
    const image::Image decoded = *base;
    const NormPoint point = at;
    const RangeColorSampleSink where = *sink;
    // The job builds the local-input image from the copied recipe and averages a patch around the
    // point. Any exception yields no sample, so nothing is applied and no status is posted.
    services_.overlayQueue->async([=] {
        std::optional<RGBColor> sample;
        try {
            const image::Image content = EditEngine::localInput(recipe, decoded);
            sample = WhiteBalanceSampler::meanRGB(content, point, WhiteBalanceSampler::defaultPatch);
        } catch (...) { sample.reset(); }
        main->post([=] {
            const std::shared_ptr<EditorState> editor = weak.lock();
            if (!editor || !sample) return;
            EditorState& self = *editor;
            // A newer click or a different mounted photo makes this sample stale.
            if (self.rangeSampleGen_ != gen || self.session_->mountedURL() != photo) return; // stale
            const NormColor colour(sample->r, sample->g, sample->b);
            self.updateRecipe([&](EditRecipe& r) {
                // The local and the operand are found again by id, because the recipe may have
                // changed while the sample was computed.
                const std::ptrdiff_t i = findLocal(r, localID);
                if (i < 0) return;
                LocalAdjustment& l = r.locals[static_cast<std::size_t>(i)];
                if (where == RangeColorSampleSink::localRangeMask) {
                    l.rangeMask.colorEnabled = true;
                    l.rangeMask.colorTarget = colour;
                    return;
                }
                if (!termValid) return;
                MaskSpec* spec = &l.mask;
                if (operandID) {
                    spec = nullptr;
                    for (MaskOperand& o : l.maskOperands)
                        if (o.id == *operandID) spec = &o.spec;
                    if (!spec) return;
                }
                // Only a colour-range term takes the colour; any other term kind is left
                // unchanged.
                if (auto* c = spec->get<ColorRangeMask>()) {
                    c->range.colorEnabled = true;
                    c->range.colorTarget = colour;
                }
            });
            // The status is posted once the sample is applied, even if the edit above found
            // nothing to change.
            self.postStatus(L10n::tr("Range colour set from sampled point", "Color range sample status"),
                            StatusLifetime::appliedStep);
        });
    });
}

} // namespace vesk
