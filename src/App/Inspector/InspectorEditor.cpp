#include "App/Inspector/InspectorEditor.h"

#include <array>
#include <string_view>

#include "Localization/L10n.h"

namespace vesk {

double& hslComponent(HSLBand& band, HSLComponent component) {
    switch (component) {
    case HSLComponent::hue:
        return band.hue;
    case HSLComponent::saturation:
        return band.saturation;
    case HSLComponent::luminance:
        return band.luminance;
    }
    return band.hue;
}

double hslComponent(const HSLBand& band, HSLComponent component) {
    return hslComponent(const_cast<HSLBand&>(band), component); // reads only
}

namespace {

struct SystemName {
    std::string_view name;
    std::string_view comment;
};

// Display name of each stored kind, in the order of StoredMaskKind.
constexpr std::array<std::string_view, 8> kindNames = {"Radial",    "Brush", "Linear", "Subject",
                                                       "Luminance", "Color", "Person", "Face"};

// The names the editor itself gives new masks of a kind; only these are translated.
std::optional<SystemName> systemName(StoredMaskKind kind, std::string_view name) {
    static const std::array<std::pair<StoredMaskKind, SystemName>, 12> table{{
        {StoredMaskKind::radial, {"Radial", "Default radial mask name"}},
        {StoredMaskKind::radial, {"Enhance Eyes", "Default eye mask name"}},
        {StoredMaskKind::brush, {"Brush", "Default brush mask name"}},
        {StoredMaskKind::linear, {"Linear gradient", "Default linear mask name"}},
        {StoredMaskKind::subject, {"Subject", "Default subject mask name"}},
        {StoredMaskKind::subject, {"Sharpen Object", "Default object mask name"}},
        {StoredMaskKind::subject, {"Clean Background", "Default background mask name"}},
        {StoredMaskKind::luminance, {"Luminance", "Default luminance mask name"}},
        {StoredMaskKind::color, {"Color", "Default color mask name"}},
        {StoredMaskKind::person, {"Person", "Default person mask name"}},
        {StoredMaskKind::person, {"Background", "Default background mask name (inverted person)"}},
        {StoredMaskKind::face, {"Face", "Default face mask name"}},
    }};
    for (const auto& [k, entry] : table)
        if (k == kind && entry.name == name) return entry;
    return std::nullopt;
}

} // namespace

std::string maskLabel(const LocalAdjustment& local) {
    const auto kind = static_cast<StoredMaskKind>(local.mask.value.index());
    const std::string_view kindName = kindNames[static_cast<std::size_t>(kind)];
    const std::string kindLabel = L10n::tr(kindName, "Mask kind");
    if (local.name == kindName) return kindLabel;
    const auto system = systemName(kind, local.name);
    const std::string shown = system ? L10n::tr(system->name, system->comment) : local.name;
    return L10n::trf("%@ (%@)", {shown, kindLabel}, "Named mask followed by its mask kind");
}

InspectorEditor::InspectorEditor(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {}

const GlobalAdjustments& InspectorEditor::activeAdjustments() const {
    const EditRecipe& r = recipe();
    if (auto index = selectedMaskIndex()) return r.locals[static_cast<std::size_t>(*index)].adjustment;
    return r.global;
}

bool InspectorEditor::isWhiteBalanceAsShot() const { return editor_.isWhiteBalanceAsShot(); }

bool InspectorEditor::selectedMaskIsSubject() const { return editor_.selectedMaskIsSubject(); }

double InspectorEditor::sharpenObjectIntensity() const { return editor_.sharpenObjectIntensity(); }

std::optional<std::string> InspectorEditor::selectedMaskLabel() const {
    const auto index = selectedMaskIndex();
    const auto& locals = recipe().locals;
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= locals.size()) return std::nullopt;
    return maskLabel(locals[static_cast<std::size_t>(*index)]);
}

void InspectorEditor::mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit) {
    const auto index = selectedMaskIndex();
    if (index) {
        // By identifier: the edit finds its local even if the list was reordered since.
        const std::string id = recipe().locals[static_cast<std::size_t>(*index)].id;
        editor_.updateRecipe([id, edit](EditRecipe& r) {
            for (auto& local : r.locals) {
                if (local.id == id) {
                    edit(local.adjustment);
                    return;
                }
            }
        });
        return;
    }
    editor_.updateRecipe([edit](EditRecipe& r) { edit(r.global); });
}

void InspectorEditor::setAdjustmentValue(const AdjustmentKeyPath& keyPath, double value) {
    mutateActiveAdjustments([keyPath, value](GlobalAdjustments& a) { keyPath.field(a) = value; });
}

void InspectorEditor::resetAdjustments(const std::vector<AdjustmentKeyPath>& keyPaths) {
    mutateActiveAdjustments([keyPaths](GlobalAdjustments& a) {
        static const GlobalAdjustments fresh;
        for (const auto& keyPath : keyPaths) keyPath.field(a) = keyPath.constField(fresh);
    });
}

void InspectorEditor::setHSLValue(HSLComponent component, double value) {
    const auto band = selectedHSLBand_;
    mutateActiveAdjustments([band, component, value](GlobalAdjustments& a) {
        if (a.hsl.bands.size() == HSLAdjustments::bandCount) hslComponent(a.hsl[band], component) = value;
    });
}

void InspectorEditor::setSelectedHSLBand(HSLAdjustments::Band band) {
    if (band == selectedHSLBand_) return;
    selectedHSLBand_ = band;
    emit selectedHSLBandChanged();
}

void InspectorEditor::setSharpenObjectIntensity(double value) { editor_.setSharpenObjectIntensity(value); }

void InspectorEditor::toggleWBPicker() { editor_.toggleWBPicker(); }

void InspectorEditor::resetWhiteBalanceToAsShot() { editor_.resetWhiteBalanceToAsShot(); }

void InspectorEditor::clearSelectedMask() {
    ToolState& tools = editor_.toolState();
    tools.setSelectedMaskID(std::nullopt);
    tools.setSelectedMaskTermIndex(0);
    tools.setSamplingRangeColor(false);
}

} // namespace vesk
