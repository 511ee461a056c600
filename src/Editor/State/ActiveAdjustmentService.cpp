#include "Editor/State/ActiveAdjustmentService.h"

#include <cmath>

#include "Localization/L10n.h"

namespace vesk {

const AdjustmentDescriptor& scalarDescriptor(AdjustmentScalar scalar) {
    // The enumerators are the table's first nineteen rows, in its order.
    return AdjustmentDescriptor::all()[static_cast<std::size_t>(scalar)];
}

namespace {

double& component(HSLBand& band, ColorComponent c) {
    switch (c) {
    case ColorComponent::hue:
        return band.hue;
    case ColorComponent::saturation:
        return band.saturation;
    case ColorComponent::luminance:
        return band.luminance;
    }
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
    if (a.hsl.bands.size() < HSLAdjustments::bandCount) a.hsl.bands.resize(HSLAdjustments::bandCount);
    return a.hsl[b];
}

std::optional<std::ptrdiff_t> validIndex(const ActiveAdjustmentHost& host, const EditRecipe& recipe) {
    auto index = host.selectedMaskIndex();
    if (index && *index >= 0 && static_cast<std::size_t>(*index) < recipe.locals.size()) return index;
    return std::nullopt;
}

} // namespace

void ActiveAdjustmentService::attach(std::weak_ptr<ActiveAdjustmentHost> host) { host_ = std::move(host); }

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

GlobalAdjustments ActiveAdjustmentService::activeAdjustments() const {
    auto h = host();
    if (!h) return {};
    const EditRecipe recipe = h->recipe();
    if (auto index = validIndex(*h, recipe)) return recipe.locals[static_cast<std::size_t>(*index)].adjustment;
    return recipe.global;
}

double ActiveAdjustmentService::adjustmentValue(AdjustmentScalar scalar) const {
    return scalarDescriptor(scalar).field(activeAdjustments());
}

double ActiveAdjustmentService::hslValue(ColorComponent c) const {
    GlobalAdjustments a = activeAdjustments();
    return component(band(a, selectedHSLBand_), c);
}

double ActiveAdjustmentService::colorGradeValue(Zone zone, ColorComponent c) const {
    GlobalAdjustments a = activeAdjustments();
    return component(a.colorGrading[zone], c);
}

double ActiveAdjustmentService::colorGradeBlending() const { return activeAdjustments().colorGrading.blending; }
double ActiveAdjustmentService::colorGradeBalance() const { return activeAdjustments().colorGrading.balance; }

ToneCurveChannel ActiveAdjustmentService::activeCurveChannel(Channel channel) const {
    return activeAdjustments().toneCurve[channel];
}

std::string ActiveAdjustmentService::activeEditTargetLabel() const {
    if (auto h = host()) {
        const EditRecipe recipe = h->recipe();
        if (auto index = validIndex(*h, recipe))
            return L10n::trf("Mask: %@", {recipe.locals[static_cast<std::size_t>(*index)].name},
                             "Selected local adjustment target");
    }
    return L10n::tr("Global", "Global adjustment target");
}

void ActiveAdjustmentService::mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit) {
    auto h = host();
    if (!h) return;
    const EditRecipe recipe = h->recipe();
    if (auto index = validIndex(*h, recipe)) {
        const std::string id = recipe.locals[static_cast<std::size_t>(*index)].id;
        h->updateRecipe([id, edit](EditRecipe& r) {
            for (std::size_t i = 0; i < r.locals.size(); ++i) {
                if (r.locals[i].id != id) continue;
                edit(r.locals[i].adjustment);
                return;
            }
        });
        return;
    }
    h->updateRecipe([edit](EditRecipe& r) { edit(r.global); });
}

void ActiveAdjustmentService::setAdjustmentValue(AdjustmentScalar scalar, double value) {
    if (!std::isfinite(value)) return;
    const AdjustmentKeyPath path = scalarDescriptor(scalar).keyPath;
    mutateActiveAdjustments([path, value](GlobalAdjustments& a) { path.field(a) = value; });
}

void ActiveAdjustmentService::resetAdjustment(AdjustmentScalar scalar) { resetAdjustments({scalar}); }

void ActiveAdjustmentService::resetAdjustments(const std::vector<AdjustmentScalar>& scalars) {
    if (scalars.empty()) return;
    mutateActiveAdjustments([scalars](GlobalAdjustments& a) {
        const GlobalAdjustments defaults;
        for (AdjustmentScalar s : scalars) scalarDescriptor(s).field(a) = scalarDescriptor(s).field(defaults);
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
        for (Zone z : {Zone::shadows, Zone::midtones, Zone::highlights}) a.colorGrading[z] = ColorGradeZone();
        a.colorGrading.blending = 0.5;
        a.colorGrading.balance = 0;
    });
}

void ActiveAdjustmentService::updateCurve(const std::function<void(ToneCurveChannel&)>& edit) {
    const Channel channel = selectedCurveChannel_;
    mutateActiveAdjustments([channel, edit](GlobalAdjustments& a) {
        ToneCurveChannel& c = a.toneCurve[channel];
        edit(c);
        c.normalize();
    });
}

void ActiveAdjustmentService::resetAllCurves() {
    mutateActiveAdjustments([](GlobalAdjustments& a) { a.toneCurve = ToneCurveAdjustments(); });
}

void ActiveAdjustmentService::setGlobalAdjustmentValue(AdjustmentScalar scalar, double value) {
    if (!std::isfinite(value)) return;
    auto h = host();
    if (!h) return;
    const AdjustmentKeyPath path = scalarDescriptor(scalar).keyPath;
    h->updateRecipe([path, value](EditRecipe& r) { path.field(r.global) = value; });
}

void ActiveAdjustmentService::setAdjustmentValue(AdjustmentScalar scalar, double value, const std::string& id) {
    if (!std::isfinite(value)) return;
    auto h = host();
    if (!h) return;
    const AdjustmentKeyPath path = scalarDescriptor(scalar).keyPath;
    h->updateRecipe([path, value, id](EditRecipe& r) {
        for (std::size_t i = 0; i < r.locals.size(); ++i) {
            if (r.locals[i].id != id) continue;
            path.field(r.locals[i].adjustment) = value;
            return;
        }
    });
}

} // namespace vesk
