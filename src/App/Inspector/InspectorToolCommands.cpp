#include "App/Inspector/InspectorToolCommands.h"

#include <algorithm>
#include <cmath>

namespace vesk {

InspectorToolCommands::InspectorToolCommands(EditorState& editor, QObject* parent)
    : QObject(parent), editor_(editor) {}

void InspectorToolCommands::leaveOtherClickTools(bool keepCrop, bool keepSpot) {
    ToolState& tools = editor_.toolState();
    editor_.setShowSplitCompare(false);
    tools.setPlacingEye(false);
    tools.setSamplingWB(false);
    tools.setPlacingSharpenObject(false);
    tools.setSamplingRangeColor(false);
    if (!keepSpot) {
        tools.setPlacingSpot(false);
        tools.setPendingSpotTarget(std::nullopt);
    }
    if (!keepCrop) tools.setCropping(false);
}

void InspectorToolCommands::toggleCrop() {
    const bool on = !cropping();
    editor_.toolState().setCropping(on);
    if (on) leaveOtherClickTools(true, false);
}

bool InspectorToolCommands::canApplyAspect() const {
    if (editor_.isDecoding()) return false;
    const auto base = editor_.base();
    return base && base->extent().width > 0 && base->extent().height > 0;
}

void InspectorToolCommands::applyAspect(std::optional<double> ratio) {
    const auto base = editor_.base();
    const bool usable = ratio && std::isfinite(*ratio) && *ratio > 0;
    const double bw = base ? base->extent().width : 0;
    const double bh = base ? base->extent().height : 0;
    if (!usable || !(bw > 0) || !(bh > 0)) {
        editor_.updateRecipe([](EditRecipe& r) { r.crop.aspect.reset(); });
        return;
    }
    const double baseAspect = bw / bh;
    double stored = *ratio;
    if (editor_.currentRecipe().crop.orientation.swapsAxes()) stored = 1 / stored;
    // The largest centred rectangle whose pixel ratio is `stored`, in unit coordinates.
    double w = 1, h = 1;
    if (baseAspect < stored)
        h = baseAspect / stored;
    else
        w = stored / baseAspect;
    editor_.updateRecipe([stored, w, h](EditRecipe& r) {
        r.crop.aspect = stored;
        r.crop.rect = NormRect((1 - w) / 2, (1 - h) / 2, w, h);
    });
}

void InspectorToolCommands::setStraighten(double degrees) {
    if (!std::isfinite(degrees)) return;
    editor_.updateRecipe([degrees](EditRecipe& r) { r.crop.straightenDegrees = degrees; });
}

void InspectorToolCommands::resetCrop() {
    editor_.updateRecipe([](EditRecipe& r) {
        r.crop.rect = NormRect::full();
        r.crop.straightenDegrees = 0;
        r.crop.aspect.reset();
    });
}

void InspectorToolCommands::toggleSpotRemoval() {
    ToolState& tools = editor_.toolState();
    const bool on = !tools.placingSpot();
    tools.setPlacingSpot(on);
    tools.setPendingSpotTarget(std::nullopt);
    if (on) leaveOtherClickTools(false, true);
}

void InspectorToolCommands::removeSpot(const std::string& id) {
    editor_.updateRecipe([id](EditRecipe& r) {
        if (std::none_of(r.spots.begin(), r.spots.end(), [&](const SpotEdit& s) { return s.id == id; })) return;
        auto& items = r.spots.mutableItems();
        items.erase(std::remove_if(items.begin(), items.end(), [&](const SpotEdit& s) { return s.id == id; }),
                    items.end());
    });
}

void InspectorToolCommands::setSpotMode(SpotMode mode) {
    if (mode == spotMode_) return;
    spotMode_ = mode;
    emit spotModeChanged();
}

std::optional<MaskSpec> InspectorToolCommands::selectedMask() const {
    const auto index = editor_.selectedMaskIndex();
    const EditRecipe& r = editor_.currentRecipe();
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= r.locals.size()) return std::nullopt;
    const auto terms = r.locals[static_cast<std::size_t>(*index)].maskTerms();
    if (terms.empty()) return std::nullopt;
    const int t = std::clamp(editor_.toolState().selectedMaskTermIndex(), 0, static_cast<int>(terms.size()) - 1);
    return terms[static_cast<std::size_t>(t)].spec;
}

void InspectorToolCommands::updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit) {
    const auto index = editor_.selectedMaskIndex();
    if (!index) return;
    const EditRecipe& current = editor_.currentRecipe();
    if (*index < 0 || static_cast<std::size_t>(*index) >= current.locals.size()) return;
    const std::string id = current.locals[static_cast<std::size_t>(*index)].id;
    const int term = editor_.toolState().selectedMaskTermIndex();
    editor_.updateRecipe([&](EditRecipe& r) {
        for (auto& local : r.locals) {
            if (local.id != id) continue;
            const auto terms = local.maskTerms();
            if (term < 0 || static_cast<std::size_t>(term) >= terms.size()) return;
            MaskSpec spec = terms[static_cast<std::size_t>(term)].spec;
            edit(spec);
            local.setTermSpec(term, std::move(spec));
            return;
        }
    });
}

} // namespace vesk
