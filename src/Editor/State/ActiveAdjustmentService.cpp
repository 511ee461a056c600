/*
 * Reads and edits the adjustments the user is working on: those of the selected local mask when
 * the tool state's mask index points inside the recipe's locals, otherwise the global ones. Reads
 * go to the session's current recipe; every write is a closure handed to the session's
 * updateRecipe, which finds a local by its identifier. Non-finite values are dropped before any
 * edit is made. The selected HSL band and curve channel are held here, emit a signal only on
 * change, and are read when a write is made, not when it is applied.
 */
#include "Editor/State/ActiveAdjustmentService.h"

#include <cmath>

#include "Editor/Masks/MaskPresentation.h"
#include "Localization/L10n.h"

namespace vesk {

// Casts the enumerator straight to a row index with no range check, so an enumerator added without
// a matching row in the same position reads the wrong descriptor.
const AdjustmentDescriptor& scalarDescriptor(AdjustmentScalar scalar) {
    // The enumerators are the table's first nineteen rows, in its order.
    return AdjustmentDescriptor::all()[static_cast<std::size_t>(scalar)];
}

namespace {

// Returns a reference so the same helper serves both reads and writes of one component.
double& component(HSLBand& band, ColorComponent c) {
    switch (c) {
    case ColorComponent::hue:
        return band.hue;
    case ColorComponent::saturation:
        return band.saturation;
    case ColorComponent::luminance:
        return band.luminance;
    }
    // Reached only with a value outside the three enumerators; it keeps every path returning a
    // reference.
    return band.hue;
}

double& component(ColorGradeZone& zone, ColorComponent c) {
    switch (c) {
    case ColorComponent::hue:
        return zone.hue;
    case ColorComponent::saturation:
        return zone.saturation;
    case ColorComponent::luminance:
        return zone.luminance;
    }
    return zone.hue;
}

// The recipe model keeps eight bands; a shorter list is padded rather than indexed past.
HSLBand& band(GlobalAdjustments& a, HSLAdjustments::Band b) {
    // Resizes the passed adjustments in place, which is why readers call this on a copy.
    if (a.hsl.bands.size() < HSLAdjustments::bandCount) a.hsl.bands.resize(HSLAdjustments::bandCount);
    return a.hsl[b];
}

} // namespace

// Holds references to the session and tool state, so both must outlive the service.
ActiveAdjustmentService::ActiveAdjustmentService(EditSession& session, const ToolState& tools, QObject* parent)
    : QObject(parent), session_(session), tools_(tools) {}

std::optional<std::ptrdiff_t> ActiveAdjustmentService::activeMaskIndex(const EditRecipe& recipe) const {
    auto index = tools_.selectedMaskIndex(recipe);
    // A negative or out-of-range index from the tool state means global; for example, index 2 with
    // two locals yields nothing and edits go to recipe.global.
    if (index && *index >= 0 && static_cast<std::size_t>(*index) < recipe.locals.size()) return index;
    return std::nullopt;
}

void ActiveAdjustmentService::setSelectedHSLBand(Band band) {
    if (band == selectedHSLBand_) return;
    selectedHSLBand_ = band;
    emit selectedHSLBandChanged();
}

void ActiveAdjustmentService::setSelectedCurveChannel(Channel channel) {
    if (channel == selectedCurveChannel_) return;
    selectedCurveChannel_ = channel;
    emit selectedCurveChannelChanged();
}

const GlobalAdjustments& ActiveAdjustmentService::activeAdjustments() const {
    const EditRecipe& recipe = session_.recipe();
    // A selected mask wins over global; the choice is made again on every call, so it follows the
    // selection.
    if (auto index = activeMaskIndex(recipe)) return recipe.locals[static_cast<std::size_t>(*index)].adjustment;
    return recipe.global;
}

double ActiveAdjustmentService::adjustmentValue(AdjustmentScalar scalar) const {
    return scalarDescriptor(scalar).field(activeAdjustments());
}

double ActiveAdjustmentService::hslValue(ColorComponent c) const {
    // Copied because band() may pad the list, and padding must not touch the session's recipe.
    GlobalAdjustments a = activeAdjustments();
    return component(band(a, selectedHSLBand_), c);
}

double ActiveAdjustmentService::colorGradeValue(Zone zone, ColorComponent c) const {
    // Copied because component() takes a non-const reference.
    GlobalAdjustments a = activeAdjustments();
    return component(a.colorGrading[zone], c);
}

double ActiveAdjustmentService::colorGradeBlending() const { return activeAdjustments().colorGrading.blending; }
double ActiveAdjustmentService::colorGradeBalance() const { return activeAdjustments().colorGrading.balance; }

ToneCurveChannel ActiveAdjustmentService::activeCurveChannel(Channel channel) const {
    return activeAdjustments().toneCurve[channel];
}

std::string ActiveAdjustmentService::activeEditTargetLabel() const {
    const EditRecipe& recipe = session_.recipe();
    if (auto index = activeMaskIndex(recipe))
        return L10n::trf("Mask: %@", {MaskPresentation::label(recipe.locals[static_cast<std::size_t>(*index)])},
                         "Selected local adjustment target");
    return L10n::tr("Global", "Global adjustment target");
}

void ActiveAdjustmentService::mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit) {
    const EditRecipe& recipe = session_.recipe();
    if (auto index = activeMaskIndex(recipe)) {
        // By identifier: the edit finds its local even if the list changed meanwhile.
        const std::string id = recipe.locals[static_cast<std::size_t>(*index)].id;
        // The edit is copied into the closure, so it stays valid after this call returns; if no
        // local has the identifier any more, the recipe is left as it was.
        session_.updateRecipe([id, edit](EditRecipe& r) {
            for (std::size_t i = 0; i < r.locals.size(); ++i) {
                if (r.locals[i].id != id) continue;
                edit(r.locals[i].adjustment);
                return;
            }
        });
        return;
    }
    // No valid mask: the edit applies to the global adjustments.
    session_.updateRecipe([edit](EditRecipe& r) { edit(r.global); });
}

void ActiveAdjustmentService::setAdjustmentValue(AdjustmentScalar scalar, double value) {
    setAdjustmentValue(scalarDescriptor(scalar).keyPath, value);
}

void ActiveAdjustmentService::setAdjustmentValue(const AdjustmentKeyPath& path, double value) {
    // NaN or infinite values return before any updateRecipe call, so they make no edit at all.
    if (!std::isfinite(value)) return;
    mutateActiveAdjustments([path, value](GlobalAdjustments& a) { path.field(a) = value; });
}

void ActiveAdjustmentService::resetAdjustment(AdjustmentScalar scalar) { resetAdjustments({scalar}); }

void ActiveAdjustmentService::resetAdjustments(const std::vector<AdjustmentScalar>& scalars) {
    std::vector<AdjustmentKeyPath> paths;
    for (AdjustmentScalar s : scalars) paths.push_back(scalarDescriptor(s).keyPath);
    resetAdjustments(paths);
}

void ActiveAdjustmentService::resetAdjustments(const std::vector<AdjustmentKeyPath>& paths) {
    // An empty list makes no updateRecipe call.
    if (paths.empty()) return;
    mutateActiveAdjustments([paths](GlobalAdjustments& a) {
        // Defaults come from a default-constructed GlobalAdjustments; each listed field is copied
        // from it, so two paths restore exactly those two fields and leave the rest.
        const GlobalAdjustments defaults;
        for (const AdjustmentKeyPath& path : paths) path.field(a) = path.constField(defaults);
    });
}

void ActiveAdjustmentService::setHSLValue(ColorComponent c, double value) {
    if (!std::isfinite(value)) return;
    const Band b = selectedHSLBand_; // the band of the moment of the call
    mutateActiveAdjustments([b, c, value](GlobalAdjustments& a) { component(band(a, b), c) = value; });
}

void ActiveAdjustmentService::setColorGradeValue(Zone zone, ColorComponent c, double value) {
    if (!std::isfinite(value)) return;
    mutateActiveAdjustments([zone, c, value](GlobalAdjustments& a) { component(a.colorGrading[zone], c) = value; });
}

void ActiveAdjustmentService::setColorGradeBlending(double value) {
    if (!std::isfinite(value)) return;
    mutateActiveAdjustments([value](GlobalAdjustments& a) { a.colorGrading.blending = value; });
}

void ActiveAdjustmentService::setColorGradeBalance(double value) {
    if (!std::isfinite(value)) return;
    mutateActiveAdjustments([value](GlobalAdjustments& a) { a.colorGrading.balance = value; });
}

void ActiveAdjustmentService::resetColorGrading() {
    mutateActiveAdjustments([](GlobalAdjustments& a) {
        // The three zones are reset to a default ColorGradeZone; blending and balance get the
        // values written here rather than coming from a default-constructed grading.
        for (Zone z : {Zone::shadows, Zone::midtones, Zone::highlights}) a.colorGrading[z] = ColorGradeZone();
        a.colorGrading.blending = 0.5;
        a.colorGrading.balance = 0;
    });
}

void ActiveAdjustmentService::updateCurve(const std::function<void(ToneCurveChannel&)>& edit) {
    // The channel is captured now, so a later channel switch does not retarget this edit.
    const Channel channel = selectedCurveChannel_;
    mutateActiveAdjustments([channel, edit](GlobalAdjustments& a) {
        ToneCurveChannel& c = a.toneCurve[channel];
        edit(c);
        // Normalized after every edit, so the stored curve is left normalized whatever the edit
        // did.
        c.normalize();
    });
}

void ActiveAdjustmentService::resetAllCurves() {
    mutateActiveAdjustments([](GlobalAdjustments& a) { a.toneCurve = ToneCurveAdjustments(); });
}

void ActiveAdjustmentService::setGlobalAdjustmentValue(AdjustmentScalar scalar, double value) {
    setGlobalAdjustmentValue(scalarDescriptor(scalar).keyPath, value);
}

// Always writes recipe.global, whatever mask is selected.
void ActiveAdjustmentService::setGlobalAdjustmentValue(const AdjustmentKeyPath& path, double value) {
    if (!std::isfinite(value)) return;
    session_.updateRecipe([path, value](EditRecipe& r) { path.field(r.global) = value; });
}

void ActiveAdjustmentService::setAdjustmentValue(AdjustmentScalar scalar, double value, const std::string& id) {
    setAdjustmentValue(scalarDescriptor(scalar).keyPath, value, id);
}

// Targets the local with this identifier regardless of the selection; only the first match is
// edited, and a missing identifier leaves the recipe unchanged.
void ActiveAdjustmentService::setAdjustmentValue(const AdjustmentKeyPath& path, double value, const std::string& id) {
    if (!std::isfinite(value)) return;
    session_.updateRecipe([path, value, id](EditRecipe& r) {
        for (std::size_t i = 0; i < r.locals.size(); ++i) {
            if (r.locals[i].id != id) continue;
            path.field(r.locals[i].adjustment) = value;
            return;
        }
    });
}

} // namespace vesk
