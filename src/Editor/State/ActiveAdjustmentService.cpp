#include "Editor/State/ActiveAdjustmentService.h"

#include <cmath>

#include "Localization/L10n.h"

namespace vesk {

double GlobalAdjustments::*scalarMember(AdjustmentScalar scalar) {
    using G = GlobalAdjustments;
    switch (scalar) {
    case AdjustmentScalar::exposureEV: return &G::exposureEV;
    case AdjustmentScalar::contrast: return &G::contrast;
    case AdjustmentScalar::saturation: return &G::saturation;
    case AdjustmentScalar::vibrance: return &G::vibrance;
    case AdjustmentScalar::highlights: return &G::highlights;
    case AdjustmentScalar::shadows: return &G::shadows;
    case AdjustmentScalar::whites: return &G::whites;
    case AdjustmentScalar::blacks: return &G::blacks;
    case AdjustmentScalar::temperature: return &G::temperature;
    case AdjustmentScalar::tint: return &G::tint;
    case AdjustmentScalar::clarity: return &G::clarity;
    case AdjustmentScalar::texture: return &G::texture;
    case AdjustmentScalar::dehaze: return &G::dehaze;
    case AdjustmentScalar::sharpness: return &G::sharpness;
    case AdjustmentScalar::sharpenRadius: return &G::sharpenRadius;
    case AdjustmentScalar::vignette: return &G::vignette;
    case AdjustmentScalar::denoiseLuminance: return &G::denoiseLuminance;
    case AdjustmentScalar::denoiseColor: return &G::denoiseColor;
    case AdjustmentScalar::denoiseDetail: return &G::denoiseDetail;
    }
    return &G::exposureEV;
}

namespace {

double& component(HSLBand& band, ColorComponent c) {
    switch (c) {
    case ColorComponent::hue: return band.hue;
    case ColorComponent::saturation: return band.saturation;
    case ColorComponent::luminance: return band.luminance;
    }
    return band.hue;
}

double& component(ColorGradeZone& zone, ColorComponent c) {
    switch (c) {
    case ColorComponent::hue: return zone.hue;
    case ColorComponent::saturation: return zone.saturation;
    case ColorComponent::luminance: return zone.luminance;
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
    return activeAdjustments().*scalarMember(scalar);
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
    auto member = scalarMember(scalar);
    mutateActiveAdjustments([member, value](GlobalAdjustments& a) { a.*member = value; });
}

void ActiveAdjustmentService::resetAdjustment(AdjustmentScalar scalar) { resetAdjustments({scalar}); }

void ActiveAdjustmentService::resetAdjustments(const std::vector<AdjustmentScalar>& scalars) {
    if (scalars.empty()) return;
    mutateActiveAdjustments([scalars](GlobalAdjustments& a) {
        const GlobalAdjustments defaults;
        for (AdjustmentScalar s : scalars) a.*scalarMember(s) = defaults.*scalarMember(s);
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
    auto member = scalarMember(scalar);
    h->updateRecipe([member, value](EditRecipe& r) { r.global.*member = value; });
}

void ActiveAdjustmentService::setAdjustmentValue(AdjustmentScalar scalar, double value, const std::string& id) {
    if (!std::isfinite(value)) return;
    auto h = host();
    if (!h) return;
    auto member = scalarMember(scalar);
    h->updateRecipe([member, value, id](EditRecipe& r) {
        for (std::size_t i = 0; i < r.locals.size(); ++i) {
            if (r.locals[i].id != id) continue;
            r.locals[i].adjustment.*member = value;
            return;
        }
    });
}

} // namespace vesk
