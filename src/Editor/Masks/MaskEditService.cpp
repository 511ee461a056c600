/*
 * Edits the selected mask: its operands, its range restriction, handle drags and colours sampled
 * from the photo. Each recipe change goes through the session's updateRecipe and finds the local
 * by identifier inside the update, so a mask that has gone by then is left unchanged. The selected
 * mask and term live in ToolState, and changing either drops any drag in progress. A drag keeps a
 * live spec for the overlay and a pending spec that one posted main-queue task commits through the
 * lifecycle service. Posted work holds a weak_ptr to anchor_, so work arriving after destruction
 * does nothing.
 */
#include "Editor/Masks/MaskEditService.h"

#include <algorithm>
#include <cmath>

#include "Editor/Masks/MaskPresentation.h"
#include "Engine/Color/WhiteBalanceSampler.h"
#include "Engine/Develop/EditEngine.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace {

// The range spec of a luminance or colour term, else nullptr.
RangeMaskSpec* rangeOf(MaskSpec& spec) {
    // Only luminance and colour range terms carry a range. Every other kind yields nullptr and is
    // left untouched by the content-range setters.
    if (auto* l = spec.get<LuminanceRangeMask>()) return &l->range;
    if (auto* c = spec.get<ColorRangeMask>()) return &c->range;
    return nullptr;
}

} // namespace

MaskEditService::MaskEditService(EditSession& session, ToolState& tools, StatusPosting& status,
                                 MaskLifecycleService& lifecycle, Environment environment)
    : session_(session), tools_(tools), status_(status), lifecycle_(lifecycle), env_(std::move(environment)),
      anchor_(this, [](MaskEditService*) {}) {}

// Resetting it makes every outstanding weak pointer fail to lock.
MaskEditService::~MaskEditService() { anchor_.reset(); }

std::optional<std::string> MaskEditService::selectedID() const {
    // A stored identifier alone is not enough: selectedIndex must also resolve it.
    return selectedIndex() ? tools_.selectedMaskID() : std::nullopt;
}

// --- Selection ------------------------------------------------------------------------

void MaskEditService::setSelectedMaskID(std::optional<std::string> id) {
    // Reselecting the same mask is a no-op, so a drag in progress survives it.
    if (id == tools_.selectedMaskID()) return;
    dropMaskDrag();
    tools_.setSelectedMaskID(std::move(id));
}

void MaskEditService::setSelectedMaskTermIndex(int index) {
    // Negative indices become 0, the primary term.
    index = std::max(index, 0);
    if (index == tools_.selectedMaskTermIndex()) return;
    dropMaskDrag();
    tools_.setSelectedMaskTermIndex(index);
}

bool MaskEditService::selectedMaskIsSubject() const {
    const auto index = selectedIndex();
    if (!index) return false;
    return !session_.recipe().locals[static_cast<std::size_t>(*index)].subjectMaskSpecs().empty();
}

double MaskEditService::sharpenObjectIntensity() const {
    const auto index = selectedIndex();
    if (!index) return 0;
    return session_.recipe().locals[static_cast<std::size_t>(*index)].adjustment.sharpness;
}

void MaskEditService::setSharpenObjectIntensity(double value) {
    const auto id = selectedID();
    if (!id || !std::isfinite(value)) return;
    // The value is clamped to 0 to 1, and clarity follows it at a fixed ratio. For example, 1.4
    // gives a sharpness of 1 and a clarity of sharpenObjectClarityRatio.
    const double v = std::clamp(value, 0.0, 1.0);
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, *id);
        if (i < 0) return;
        GlobalAdjustments& a = r.locals[static_cast<std::size_t>(i)].adjustment;
        a.sharpness = v;
        a.clarity = v * sharpenObjectClarityRatio;
    });
}

// --- Operands ---------------------------------------------------------------------------

std::optional<std::vector<MaskOperand>> MaskEditService::selectedMaskOperands() const {
    const auto index = selectedIndex();
    if (!index) return std::nullopt;
    return session_.recipe().locals[static_cast<std::size_t>(*index)].maskOperands.items();
}

bool MaskEditService::canAddMaskOperand() const {
    // Uses the raw stored identifier, not selectedID, and checks that mask directly.
    const auto id = tools_.selectedMaskID();
    return id && canAddMaskOperand(*id);
}

bool MaskEditService::canAddMaskOperand(const std::string& id) const {
    const EditRecipe& recipe = session_.recipe();
    const std::ptrdiff_t i = localIndexOf(recipe, id);
    // The count must be strictly below the maximum, so a mask at the limit can take no more
    // operands.
    return i >= 0 &&
           recipe.locals[static_cast<std::size_t>(i)].maskOperands.size() < LocalAdjustment::maxMaskOperands;
}

bool MaskEditService::addMaskOperand(const MaskSpec& spec, MaskOp op, const std::string& id) {
    // A missing mask fails silently. Only a mask at the limit posts a status.
    if (localIndexOf(session_.recipe(), id) < 0) return false;
    if (!canAddMaskOperand(id)) {
        status_.postStatus(L10n::trf("A mask can combine at most %@ masks",
                                     {std::to_string(LocalAdjustment::maxMaskOperands)}, "Mask operand limit status"),
                           std::nullopt);
        return false;
    }
    bool added = false;
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, id);
        if (i < 0) return;
        // The local may still refuse the operand, and its answer is what gets returned.
        added = r.locals[static_cast<std::size_t>(i)].addMaskOperand(MaskOperand(makeUuidString(), spec, op));
    });
    return added;
}

bool MaskEditService::addMaskOperand(const MaskSpec& spec, MaskOp op) {
    const auto id = tools_.selectedMaskID();
    if (!id) return false;
    const bool ok = addMaskOperand(spec, op, *id);
    if (ok) {
        if (const auto index = selectedIndex())
            setSelectedMaskTermIndex(
                static_cast<int>(session_.recipe().locals[static_cast<std::size_t>(*index)].maskTerms().size()) - 1);
    }
    return ok;
}

void MaskEditService::removeMaskOperand(int k) {
    const auto id = selectedID();
    if (!id) return;
    // The term is read before the update so it can be shifted afterwards.
    const int t = tools_.selectedMaskTermIndex();
    bool removed = false;
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, *id);
        if (i < 0) return;
        MaskOperandList& ops = r.locals[static_cast<std::size_t>(i)].maskOperands;
        if (k < 0 || static_cast<std::size_t>(k) >= ops.size()) return;
        ops.erase(ops.begin() + k);
        removed = true;
    });
    // The term moves only when an operand really went.
    if (!removed) return;
    // Operand k is term k+1, because term 0 is the primary mask. Removing k=1 with term 2 selected
    // selects 0, with term 3 selected selects 2, and term 1 stays as it is.
    if (t == k + 1)
        setSelectedMaskTermIndex(0);
    else if (t > k + 1)
        setSelectedMaskTermIndex(t - 1);
}

// Returns false when there is no selection, the mask has gone or k is out of range. In that case
// edit is never called.
bool MaskEditService::editOperand(int k, const std::function<void(MaskOperand&)>& edit) {
    const auto id = selectedID();
    if (!id) return false;
    bool found = false;
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, *id);
        if (i < 0) return;
        MaskOperandList& ops = r.locals[static_cast<std::size_t>(i)].maskOperands;
        if (k < 0 || static_cast<std::size_t>(k) >= ops.size()) return;
        edit(ops[static_cast<std::size_t>(k)]);
        found = true;
    });
    return found;
}

void MaskEditService::setMaskOperandOp(int k, MaskOp op) {
    editOperand(k, [op](MaskOperand& operand) { operand.op = op; });
}

void MaskEditService::toggleMaskOperandInverted(int k) {
    editOperand(k, [](MaskOperand& operand) { operand.spec.toggleInverted(); });
}

std::map<std::string, std::string> MaskEditService::selectedMaskOperandWarnings() const {
    std::map<std::string, std::string> out;
    const auto operands = selectedMaskOperands();
    // With no operands or no vision mask URL, the result is an empty map.
    if (!operands || !env_.visionMasks.url) return out;
    const EditRecipe& recipe = session_.recipe();
    const std::filesystem::path url = *env_.visionMasks.url;
    const SubjectRenderFocus focus = [&recipe](const SubjectMask& m) { return recipe.subjectRenderFocus(m); };
    for (const MaskOperand& operand : *operands) {
        // Operands with no vision route, no stored result or no warning text are skipped.
        const auto route = operand.spec.visionRoute(focus);
        if (!route) continue;
        const VisionMaskResult* result = env_.visionMasks.result(*route, url);
        if (!result) continue;
        auto text = MaskPresentation::combinationWarning(operand.spec, operand.op, *result);
        if (!text) continue;
        // Keyed by operand identifier. emplace keeps the first warning if an identifier repeats.
        out.emplace(operand.id, std::move(*text));
    }
    return out;
}

// --- Handle drags --------------------------------------------------------------------------

std::optional<MaskSpec> MaskEditService::selectedMaskForOverlay() const {
    // While dragging, the overlay shows the uncommitted live spec instead of the recipe's mask.
    if (liveDragSpec_) return liveDragSpec_;
    return lifecycle_.selectedMask();
}

// Pending geometry that has not been committed is discarded. A task already posted then finds
// nothing to commit.
void MaskEditService::dropMaskDrag() {
    liveDragSpec_.reset();
    pendingDragSpec_.reset();
    dragFlushScheduled_ = false;
}

void MaskEditService::updateMaskDragGeometry(const std::function<void(MaskSpec&)>& edit) {
    if (!selectedIndex()) return;
    // Starts from the live spec, so successive moves build on each other instead of on the
    // committed mask.
    std::optional<MaskSpec> spec = liveDragSpec_ ? liveDragSpec_ : lifecycle_.selectedMask();
    if (!spec) return;
    edit(*spec);
    liveDragSpec_ = spec;
    pendingDragSpec_ = std::move(spec);
    scheduleDragFlush();
}

void MaskEditService::scheduleDragFlush() {
    // Only one flush is posted per turn of the main queue, however many moves arrive in it.
    if (dragFlushScheduled_) return;
    dragFlushScheduled_ = true;
    // The next turn of the main queue, not a timer: however many moves arrive in this
    // turn, they share one commit.
    std::weak_ptr<MaskEditService> weak = anchor_;
    env_.mainQueue.post([weak] {
        const auto self = weak.lock();
        if (!self) return;
        // The flag is cleared before committing, so moves made during the commit schedule a fresh
        // flush.
        self->dragFlushScheduled_ = false;
        self->commitPendingDrag();
    });
}

void MaskEditService::commitPendingDrag() {
    if (!pendingDragSpec_) return;
    MaskSpec spec = std::move(*pendingDragSpec_);
    pendingDragSpec_.reset();
    // The whole pending spec replaces the selected mask's geometry in one update.
    lifecycle_.updateSelectedMaskGeometry([&spec](MaskSpec& s) { s = spec; });
}

void MaskEditService::endMaskDrag() {
    // Ending a drag commits at once. A flush still queued later finds nothing pending.
    dragFlushScheduled_ = false;
    commitPendingDrag();
    liveDragSpec_.reset();
}

// --- Range restriction ------------------------------------------------------------------------

double MaskEditService::rangeMaskValue(double RangeMaskSpec::*field) const {
    const auto index = selectedIndex();
    // With no selection, the field's default value is returned.
    if (!index) return RangeMaskSpec().*field;
    return session_.recipe().locals[static_cast<std::size_t>(*index)].rangeMask.*field;
}

void MaskEditService::setRangeMaskValue(double RangeMaskSpec::*field, double value) {
    const auto id = selectedID();
    // Non-finite values are ignored. Unlike the sharpen setter, the value is not clamped here.
    if (!id || !std::isfinite(value)) return;
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, *id);
        if (i >= 0) r.locals[static_cast<std::size_t>(i)].rangeMask.*field = value;
    });
}

void MaskEditService::clearRangeColor() {
    const auto id = selectedID();
    if (!id) return;
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, *id);
        if (i < 0) return;
        RangeMaskSpec& range = r.locals[static_cast<std::size_t>(i)].rangeMask;
        // Disables colour restriction and forgets the target colour in the same update.
        range.colorEnabled = false;
        range.colorTarget.reset();
    });
}

void MaskEditService::resetRangeMask() {
    const auto id = selectedID();
    if (!id) return;
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, *id);
        if (i >= 0) r.locals[static_cast<std::size_t>(i)].rangeMask = RangeMaskSpec();
    });
}

std::optional<NormColor> MaskEditService::selectedRangeColor() const {
    const auto index = selectedIndex();
    if (!index) return std::nullopt;
    const RangeMaskSpec& range = session_.recipe().locals[static_cast<std::size_t>(*index)].rangeMask;
    // A target colour is reported only while colour restriction is enabled.
    return range.colorEnabled ? range.colorTarget : std::nullopt;
}

void MaskEditService::setSelectedContentRangeValue(double RangeMaskSpec::*field, double value) {
    if (!std::isfinite(value)) return;
    // Acts on the selected mask's spec through the lifecycle service, not on the local's own
    // rangeMask.
    lifecycle_.updateSelectedMaskGeometry([&](MaskSpec& spec) {
        if (RangeMaskSpec* range = rangeOf(spec)) range->*field = value;
    });
}

void MaskEditService::clearSelectedContentRangeColor() {
    lifecycle_.updateSelectedMaskGeometry([](MaskSpec& spec) {
        if (RangeMaskSpec* range = rangeOf(spec)) range->colorTarget.reset();
    });
}

void MaskEditService::resetSelectedContentRange() {
    lifecycle_.updateSelectedMaskGeometry([this](MaskSpec& spec) {
        // The range term is rebuilt from the lifecycle defaults but keeps its inversion. Other
        // kinds are left as they are.
        const bool inverted = spec.inverted();
        if (spec.get<ColorRangeMask>()) {
            spec = lifecycle_.makeColorSpec();
            spec.setInverted(inverted);
        } else if (spec.get<LuminanceRangeMask>()) {
            spec = lifecycle_.makeLuminanceSpec();
            spec.setInverted(inverted);
        }
    });
}

void MaskEditService::toggleRangeColorPicker() {
    const bool was = tools_.samplingRangeColor();
    tools_.setSamplingRangeColor(!was);
    // Arming always targets the local range mask and calls armPicker. Disarming clears the target.
    tools_.setRangeColorSampleSink(was ? std::nullopt : std::optional(RangeColorSampleSink::localRangeMask));
    if (!was && env_.armPicker) env_.armPicker();
}

void MaskEditService::toggleRangeColorPicker(RangeColorSampleSink sink) {
    // Choosing the sink that is already active turns the picker off. Otherwise the picker is armed
    // if needed and then retargeted, so a picker armed for another sink switches to the new one.
    if (tools_.samplingRangeColor() && tools_.rangeColorSampleSink() == sink) {
        toggleRangeColorPicker();
        return;
    }
    if (!tools_.samplingRangeColor()) toggleRangeColorPicker();
    tools_.setRangeColorSampleSink(sink);
}

void MaskEditService::applySampledMaskColor(const NormPoint& at) {
    const auto sink = tools_.rangeColorSampleSink();
    const auto index = selectedIndex();
    const std::optional<image::Image> base = env_.base ? env_.base() : std::nullopt;
    // The picker is one-shot: every click ends it, whatever comes of it.
    const auto disarm = [this] {
        tools_.setSamplingRangeColor(false);
        tools_.setRangeColorSampleSink(std::nullopt);
    };
    // Any missing piece ends the pick without sampling.
    if (!sink || !index || !base || !env_.sampleQueue) {
        disarm();
        return;
    }
    // Everything the sample is written to is named now, by identifier: the local and,
    // for a term, the operand (the primary mask has none).
    const EditRecipe recipe = session_.recipe();
    const LocalAdjustment& local = recipe.locals[static_cast<std::size_t>(*index)];
    const std::string localID = local.id;
    const int term = tools_.selectedMaskTermIndex();
    std::optional<std::string> operandID;
    // Term t names operand t-1. A term past the end leaves termValid false, so only the local
    // range sink can still be written.
    if (term > 0 && static_cast<std::size_t>(term) <= local.maskOperands.size())
        operandID = local.maskOperands[static_cast<std::size_t>(term - 1)].id;
    const bool termValid = term == 0 || operandID.has_value();
    const std::optional<std::filesystem::path> photo = session_.mountedURL();
    // Bumping the generation makes every earlier sample stale before this one starts.
    const std::uint64_t gen = ++sampleGeneration_;
    disarm();

    std::weak_ptr<MaskEditService> weak = anchor_;
    MainQueue* main = &env_.mainQueue;
    const image::Image decoded = *base;
    const NormPoint point = at;
    const RangeColorSampleSink where = *sink;
    env_.sampleQueue->async([=] {
        std::optional<RGBColor> sample;
        try {
            const image::Image content = EditEngine::localInput(recipe, decoded);
            sample = WhiteBalanceSampler::meanRGB(content, point, WhiteBalanceSampler::defaultPatch);
        } catch (...) { sample.reset(); }
        main->post([=] {
            const std::shared_ptr<MaskEditService> service = weak.lock();
            if (!service || !sample) return;
            MaskEditService& self = *service;
            // A newer pick or a different mounted photo discards this result.
            if (self.sampleGeneration_ != gen || self.session_.mountedURL() != photo) return; // stale
            const NormColor colour(sample->r, sample->g, sample->b);
            self.session_.updateRecipe([&](EditRecipe& r) {
                const std::ptrdiff_t i = localIndexOf(r, localID);
                if (i < 0) return;
                LocalAdjustment& l = r.locals[static_cast<std::size_t>(i)];
                // The local range sink ignores the term and writes the local's own rangeMask.
                if (where == RangeColorSampleSink::localRangeMask) {
                    l.rangeMask.colorEnabled = true;
                    l.rangeMask.colorTarget = colour;
                    return;
                }
                if (!termValid) return;
                // Term 0 writes the primary mask. Otherwise the operand is found again by
                // identifier and skipped if it has gone.
                MaskSpec* spec = &l.mask;
                if (operandID) {
                    spec = nullptr;
                    for (MaskOperand& o : l.maskOperands)
                        if (o.id == *operandID) spec = &o.spec;
                    if (!spec) return;
                }
                // Only a colour range term takes the sample. Any other kind is left unchanged.
                if (auto* c = spec->get<ColorRangeMask>()) {
                    c->range.colorEnabled = true;
                    c->range.colorTarget = colour;
                }
            });
            self.status_.postStatus(L10n::tr("Range colour set from sampled point", "Color range sample status"),
                                    StatusLifetime::appliedStep);
        });
    });
}

} // namespace vesk
