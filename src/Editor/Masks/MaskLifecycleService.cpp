/*
 * Builds new masks and operands at positions of the visible frame, and commits appends, removals
 * and edits of the selected term through the session. visiblePoint maps a visible-frame point back
 * to base-image coordinates, and the make*Spec helpers place new geometry with it. makeLocal,
 * newLocal and makeOperandSpec pick a spec and a name for each kind. Every recipe change runs
 * inside session_.updateRecipe and finds its local again there with localIndexOf. Limits are
 * checked inside that closure, which reports through a captured flag; the flag decides the status
 * line and the return value.
 */
#include "Editor/Masks/MaskLifecycleService.h"

#include <algorithm>
#include <cmath>

#include "Editor/Viewport/StraightenGeometry.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk {

namespace {

// Each call draws a new UUID, so two locals made from the same kind never share the identifier
// that every later edit looks them up by.
LocalAdjustment freshLocal(std::string name, MaskSpec mask) {
    return LocalAdjustment(makeUuidString(), std::move(name), std::move(mask));
}

} // namespace

// A linear scan that returns the first match. Callers test the -1 with `< 0`.
std::ptrdiff_t localIndexOf(const EditRecipe& recipe, const std::string& id) {
    for (std::size_t i = 0; i < recipe.locals.size(); ++i)
        if (recipe.locals[i].id == id) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

NormPoint MaskLifecycleService::visiblePoint(double x, double y) const {
    // One copy of the recipe, so crop and lens are read from the same state.
    const EditRecipe r = session_.recipe();
    const CropSpec& crop = r.crop;
    // Only finite coordinates get their orientation undone; non-finite ones go straight into the
    // crop mapping.
    if (std::isfinite(x) && std::isfinite(y)) {
        // Each quarter turn maps (x, y) to (y, 1 − x): with one turn, the visible top-left (0, 0)
        // becomes (0, 1). Mirroring is undone after all turns.
        for (int i = 0; i < crop.orientation.quarterTurns(); ++i) {
            const double nx = y;
            const double ny = 1 - x;
            x = nx;
            y = ny;
        }
        if (crop.orientation.mirrored()) x = 1 - x;
    }
    // Scales into the crop rectangle: with rect.x 0.1 and rect.w 0.8, a visible x of 0.5 lands at
    // 0.1 + 0.8·0.5 = 0.5.
    NormPoint p(crop.rect.x + crop.rect.w * x, crop.rect.y + crop.rect.h * y);
    // Read once and shared by the straighten step and the distortion step below.
    const double baseAspect = baseAspect_();
    p = StraightenGeometry::toBase(p, crop.straightenDegrees, baseAspect);
    const double distortion = r.lens.distortion;
    // A zero or non-finite distortion leaves the point where straightening put it.
    if (std::isfinite(distortion) && distortion != 0) {
        // Falls back to 1 when the aspect is missing, zero, negative or non-finite.
        const double a = (baseAspect > 0 && std::isfinite(baseAspect)) ? baseAspect : 1.0;
        const double dx = p.x - 0.5;
        const double dy = p.y - 0.5;
        // The squared distance from the centre, in aspect-corrected units and scaled so that a
        // corner is 1 for any aspect. With a = 1, dx = dy = 0.5 gives (0.25 + 0.25)·4/2 = 1; the
        // centre gives 0.
        const double r2 = ((a * dx) * (a * dx) + dy * dy) * 4 / (a * a + 1);
        // f is 1 at the centre, so the centre never moves; elsewhere the offset from the centre
        // scales linearly with r2.
        const double f = 1 + distortion * (-0.18) * r2;
        p = NormPoint(0.5 + dx * f, 0.5 + dy * f);
    }
    return NormPoint(p.x, p.y);
}

// Centred on the visible frame, with radii of 15% of the crop rectangle's width and height. A crop
// of width 0.4 gives radiusX 0.06.
MaskSpec MaskLifecycleService::makeRadialSpec() const {
    RadialMask m;
    {
        const EditRecipe& r = session_.recipe();
        m.center = visibleCenter();
        m.radiusX = 0.15 * r.crop.rect.w;
        m.radiusY = 0.15 * r.crop.rect.h;
    }
    m.feather = 0.5;
    m.rotationDegrees = 0;
    return m;
}

MaskSpec MaskLifecycleService::makeLinearSpec() const {
    // The gradient runs from the visible top centre to 45% of the way down, both ends mapped to
    // base coordinates.
    return LocalAdjustment::newLinear(visiblePoint(0.5, 0), visiblePoint(0.5, 0.45)).mask;
}

MaskSpec MaskLifecycleService::makeLuminanceSpec() const {
    RangeMaskSpec range;
    // Only the lower luminance bound is set; the other range fields keep RangeMaskSpec's defaults.
    range.luminanceLow = 0.5;
    return MaskSpec::luminance(range);
}

MaskSpec MaskLifecycleService::makeColorSpec() const {
    RangeMaskSpec range;
    range.colorEnabled = true;
    return MaskSpec::color(range);
}

MaskSpec MaskLifecycleService::makePersonSpec() const { return PersonMask{}; }
MaskSpec MaskLifecycleService::makeFaceSpec() const { return FaceMask{}; }

// A background is a person mask with inversion set.
MaskSpec MaskLifecycleService::makeBackgroundSpec() const {
    PersonMask m;
    m.inverted = true;
    return m;
}

// Operands of the subject and person kinds are focused on the visible centre, whereas the
// whole-mask person spec takes PersonMask's defaults.
MaskSpec MaskLifecycleService::makeSubjectOperandSpec() const {
    SubjectMask m;
    m.focusPoint = visibleCenter();
    return m;
}

MaskSpec MaskLifecycleService::makePersonOperandSpec() const {
    PersonMask m;
    m.focus = visibleCenter();
    return m;
}

// The names are the English system names that MaskPresentation recognises and translates.
LocalAdjustment MaskLifecycleService::makeLocal(AddMaskKind kind) const {
    switch (kind) {
    case AddMaskKind::radial:
        return freshLocal("Radial", makeRadialSpec());
    case AddMaskKind::linear:
        return freshLocal("Linear gradient", makeLinearSpec());
    case AddMaskKind::luminance:
        return freshLocal("Luminance", makeLuminanceSpec());
    case AddMaskKind::color:
        return freshLocal("Color", makeColorSpec());
    case AddMaskKind::person:
        return freshLocal("Person", makePersonSpec());
    case AddMaskKind::face:
        return freshLocal("Face", makeFaceSpec());
    case AddMaskKind::background:
        return freshLocal("Background", makeBackgroundSpec());
    }
    // Reached only when `kind` holds a value outside the enumerators.
    return freshLocal("Radial", makeRadialSpec());
}

// Brush and subject locals come from LocalAdjustment's own factories; the other kinds go through
// makeLocal or freshLocal.
LocalAdjustment MaskLifecycleService::newLocal(StoredMaskKind kind) const {
    switch (kind) {
    case StoredMaskKind::radial:
        return makeLocal(AddMaskKind::radial);
    case StoredMaskKind::brush:
        return LocalAdjustment::newBrush();
    case StoredMaskKind::linear:
        return makeLocal(AddMaskKind::linear);
    case StoredMaskKind::subject:
        return LocalAdjustment::newSubject();
    case StoredMaskKind::luminance:
        return makeLocal(AddMaskKind::luminance);
    case StoredMaskKind::color:
        return makeLocal(AddMaskKind::color);
    case StoredMaskKind::person:
        return makeLocal(AddMaskKind::person);
    case StoredMaskKind::face:
        return freshLocal("Face", makeFaceSpec());
    }
    return makeLocal(AddMaskKind::radial);
}

// The operand counterpart of newLocal: the same kinds, but a bare spec. A brush operand starts
// empty, and subject and person operands are focused on the visible centre.
MaskSpec MaskLifecycleService::makeOperandSpec(StoredMaskKind kind) const {
    switch (kind) {
    case StoredMaskKind::radial:
        return makeRadialSpec();
    case StoredMaskKind::brush:
        return BrushMask{};
    case StoredMaskKind::linear:
        return makeLinearSpec();
    case StoredMaskKind::subject:
        return makeSubjectOperandSpec();
    case StoredMaskKind::luminance:
        return makeLuminanceSpec();
    case StoredMaskKind::color:
        return makeColorSpec();
    case StoredMaskKind::person:
        return makePersonOperandSpec();
    case StoredMaskKind::face:
        return makeFaceSpec();
    }
    return makeRadialSpec();
}

bool MaskLifecycleService::appendMask(const LocalAdjustment& local) {
    bool refused = false;
    session_.updateRecipe([&local, &refused](EditRecipe& r) {
        // The cap is checked against the locals of the commit itself. At maxLocalAdjustments the
        // closure changes nothing and flags the refusal.
        if (r.locals.size() >= EditRecipe::maxLocalAdjustments) {
            refused = true;
            return;
        }
        r.locals.push_back(local);
    });
    if (refused) {
        // A refusal of the editor's, like a commit it refuses: an agent's add hears why.
        session_.recipeCommitRefused(L10n::trf("A photo can hold at most %@ masks",
                                               {std::to_string(EditRecipe::maxLocalAdjustments)}, "Mask limit status"));
        return false;
    }
    // A commit the editor refused (its reason is already on the status line) added
    // nothing, and nothing may be selected for it.
    return localIndexOf(session_.recipe(), local.id) >= 0;
}

// Selection happens only after a successful append, so a refused mask is never selected.
bool MaskLifecycleService::addMask(const LocalAdjustment& local) {
    if (!appendMask(local)) return false;
    tools_.setSelectedMaskID(local.id);
    return true;
}

void MaskLifecycleService::removeMaskFromRecipe(const std::string& id) {
    // An unknown identifier returns early. remove_if erases every local that carries the
    // identifier.
    session_.updateRecipe([&id](EditRecipe& r) {
        if (localIndexOf(r, id) < 0) return;
        auto& items = r.locals.mutableItems();
        items.erase(std::remove_if(items.begin(), items.end(), [&](const LocalAdjustment& l) { return l.id == id; }),
                    items.end());
    });
}

void MaskLifecycleService::removeMask(const std::string& id) {
    removeMaskFromRecipe(id);
    // The selection is cleared only when it named the removed mask.
    if (tools_.selectedMaskID() == id) tools_.setSelectedMaskID(std::nullopt);
}

void MaskLifecycleService::selectMaskFromStrip(const std::string& id) {
    // A click on the mask already selected in the strip sends its term back to 0 first. For
    // another mask, the term index is left to setSelectedMaskID.
    if (tools_.selectedMaskID() == id) tools_.setSelectedMaskTermIndex(0);
    tools_.setSelectedMaskID(id);
}

std::optional<MaskSpec> MaskLifecycleService::selectedMask() const {
    const auto index = tools_.selectedMaskIndex(session_.recipe());
    const EditRecipe r = session_.recipe();
    // No selection or an index outside the locals gives nullopt.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= r.locals.size()) return std::nullopt;
    const auto terms = r.locals[static_cast<std::size_t>(*index)].maskTerms();
    if (terms.empty()) return std::nullopt;
    // Clamped: with 3 terms, a term index of 5 shows term 2 and −1 shows term 0.
    const int t = std::clamp(tools_.selectedMaskTermIndex(), 0, static_cast<int>(terms.size()) - 1);
    return terms[static_cast<std::size_t>(t)].spec;
}

void MaskLifecycleService::editSelectedTerm(const std::function<bool(MaskSpec&)>& edit, bool& refused) {
    const auto index = tools_.selectedMaskIndex(session_.recipe());
    // A selection that no longer resolves in the current recipe commits nothing.
    if (!index) return;
    // The mask is found again by identifier inside the commit, never by this index.
    const std::optional<std::string> id = tools_.selectedMaskID();
    if (!id) return;
    // The term index is captured before the commit and used as it stands inside it.
    const int t = tools_.selectedMaskTermIndex();
    session_.updateRecipe([&](EditRecipe& r) {
        const std::ptrdiff_t i = localIndexOf(r, *id);
        if (i < 0) return;
        const LocalAdjustment& local = r.locals[static_cast<std::size_t>(i)];
        const auto terms = local.maskTerms();
        // Unlike selectedMask, this does not clamp: an out-of-range term changes nothing.
        if (t < 0 || static_cast<std::size_t>(t) >= terms.size()) return;
        MaskSpec spec = terms[static_cast<std::size_t>(t)].spec;
        // `edit` works on a copy. When it returns false the copy is discarded, the term keeps its
        // spec and `refused` tells the caller to post its limit.
        if (!edit(spec)) {
            refused = true;
            return;
        }
        r.locals[static_cast<std::size_t>(i)].setTermSpec(t, std::move(spec));
    });
}

void MaskLifecycleService::updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit) {
    bool refused = false;
    editSelectedTerm(
        [&edit](MaskSpec& spec) {
            edit(spec);
            // Always accepted, so a geometry edit never posts a limit status.
            return true;
        },
        refused);
}

bool MaskLifecycleService::beginBrushStroke(double radius, double hardness) {
    // Non-finite input is refused before any commit and posts no status.
    if (!std::isfinite(radius) || !std::isfinite(hardness)) return false;
    bool refused = false;
    editSelectedTerm(
        [radius, hardness](MaskSpec& spec) {
            BrushMask* brush = spec.get<BrushMask>();
            // A non-brush term is accepted unchanged: no stroke, no status, and true.
            if (!brush) return true;
            if (brush->strokes.size() >= EditRecipe::maxBrushStrokes) return false;
            // A new stroke starts with no points; appendBrushPoint fills the last stroke.
            brush->strokes.push_back(BrushStroke({}, radius, hardness));
            return true;
        },
        refused);
    if (refused) {
        status_.postStatus(L10n::trf("A brush mask can hold at most %@ strokes",
                                    {std::to_string(EditRecipe::maxBrushStrokes)}, "Brush stroke limit status"),
                          std::nullopt);
    }
    return !refused;
}

bool MaskLifecycleService::appendBrushPoint(const NormPoint& point) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    bool refused = false;
    editSelectedTerm(
        [&point](MaskSpec& spec) {
            BrushMask* brush = spec.get<BrushMask>();
            // With no brush term or no stroke yet, the point is dropped and true is still
            // returned.
            if (!brush || brush->strokes.empty()) return true;
            BrushStroke& last = brush->strokes[brush->strokes.size() - 1];
            if (last.points.size() >= EditRecipe::maxBrushStrokePoints) return false;
            last.points.push_back(NormPoint(point.x, point.y));
            return true;
        },
        refused);
    if (refused) {
        status_.postStatus(L10n::trf("A brush stroke can hold at most %@ points",
                                    {std::to_string(EditRecipe::maxBrushStrokePoints)}, "Brush point limit status"),
                          std::nullopt);
    }
    return !refused;
}

} // namespace vesk
