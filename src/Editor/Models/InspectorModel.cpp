/*
 * Serves the develop inspector by reading the mounted recipe, tool state, adjustment service and
 * export controller, and by forwarding its writes to them. The adjustment service owns the routing
 * to the selected mask or the global adjustments, and also holds the HSL band and curve channel.
 * Many sources feed the broad `shownChanged`. A smaller set also feeds finer signals, so one
 * change can emit both a fine signal and `shownChanged`.
 */
#include "Editor/Models/InspectorModel.h"

#include "Editor/Export/ExportController.h"
#include "Editor/Masks/MaskPresentation.h"
#include "Editor/State/EditorState.h"

namespace vesk {

InspectorModel::InspectorModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // Any of these editor changes can alter what the panel draws, so each one emits
    // `shownChanged`.
    for (auto signal : {&EditorState::recipeChanged, &EditorState::selectionChanged, &EditorState::imagesChanged,
                        &EditorState::loadedRecipeURLChanged, &EditorState::maskStripCollapsedChanged})
        connect(&editor_, signal, this, &InspectorModel::shownChanged);
    // The tool state and the adjustment service are separate objects from the editor, so their
    // signals are connected on them directly.
    ToolState& tools = editor_.toolState();
    connect(&tools, &ToolState::selectedMaskChanged, this, &InspectorModel::shownChanged);
    connect(&tools, &ToolState::toolModesChanged, this, &InspectorModel::shownChanged);
    ActiveAdjustmentService& router = editor_.activeAdjustmentService();
    connect(&router, &ActiveAdjustmentService::selectedHSLBandChanged, this, &InspectorModel::shownChanged);
    // The Enhance captions tell what the last export of the photo took.
    connect(&editor_.exportController(), &ExportController::processingCatalogChanged, this,
            &InspectorModel::shownChanged);

    // Finer relays for sections that follow one thing. A recipe, mask or HSL band change emits its
    // own signal here as well as `shownChanged` above.
    connect(&editor_, &EditorState::recipeChanged, this, &InspectorModel::recipeChanged);
    connect(&tools, &ToolState::selectedMaskChanged, this, &InspectorModel::selectedMaskChanged);
    connect(&tools, &ToolState::activeAutoKindChanged, this, &InspectorModel::activeAutoKindChanged);
    connect(&router, &ActiveAdjustmentService::selectedHSLBandChanged, this, &InspectorModel::selectedHSLBandChanged);
    connect(&router, &ActiveAdjustmentService::selectedCurveChannelChanged, this,
            &InspectorModel::selectedCurveChannelChanged);
}

// --- Reads ----------------------------------------------------------------------------

const EditRecipe& InspectorModel::recipe() const { return editor_.session().recipe(); }
// True as soon as a photo is selected, even before it is decoded; `selectedImageIsEditable`
// elsewhere also needs the decoded base.
bool InspectorModel::hasPhoto() const { return editor_.sessionLibrary().selectedURL().has_value(); }
bool InspectorModel::isRaw() const { return editor_.selectedImageIsRaw(); }

std::optional<std::ptrdiff_t> InspectorModel::selectedMaskIndex() const {
    // Resolved against the recipe mounted now, so the same selected ID can give a different index
    // or nothing after the recipe changes.
    return editor_.toolState().selectedMaskIndex(recipe());
}

std::optional<std::string> InspectorModel::selectedMaskID() const { return editor_.toolState().selectedMaskID(); }

const GlobalAdjustments& InspectorModel::activeAdjustments() const {
    return editor_.activeAdjustmentService().activeAdjustments();
}

bool InspectorModel::isWhiteBalanceAsShot() const { return editor_.isWhiteBalanceAsShot(); }
bool InspectorModel::samplingWB() const { return editor_.toolState().samplingWB(); }
std::optional<AppliedAutoAdjust> InspectorModel::activeAutoKind() const { return editor_.toolState().activeAutoKind(); }
bool InspectorModel::selectedMaskIsSubject() const { return editor_.maskEditService().selectedMaskIsSubject(); }
double InspectorModel::sharpenObjectIntensity() const { return editor_.maskEditService().sharpenObjectIntensity(); }

std::optional<std::string> InspectorModel::selectedMaskLabel() const {
    const auto index = selectedMaskIndex();
    const auto& locals = recipe().locals;
    // Guards the index before indexing: a negative value, or an index at or past the end, gives
    // nothing. For example, index 2 with two locals returns nothing instead of reading past the
    // vector.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= locals.size()) return std::nullopt;
    return MaskPresentation::label(locals[static_cast<std::size_t>(*index)]);
}

InspectorModel::Band InspectorModel::selectedHSLBand() const {
    return editor_.activeAdjustmentService().selectedHSLBand();
}

InspectorModel::CurveChannel InspectorModel::selectedCurveChannel() const {
    return editor_.activeAdjustmentService().selectedCurveChannel();
}

bool InspectorModel::maskStripCollapsed() const { return editor_.maskStripCollapsed(); }

std::optional<ExportProcessingReport> InspectorModel::enhanceProcessingReport() const {
    return editor_.enhanceProcessingReport();
}

std::optional<std::string> InspectorModel::upscaleOutputLabel() const { return editor_.upscaleOutputLabel(); }

// Both models come from the editor's preview; the references stay valid only as long as the editor
// does.
CurveBackdropModel& InspectorModel::curveBackdrop() const { return editor_.preview().curveBackdrop(); }
RenderOutputModel& InspectorModel::renderOutput() const { return editor_.preview().renderOutput(); }
MainQueue& InspectorModel::mainQueue() const { return editor_.mainQueue(); }

// --- Writes to the edit target ----------------------------------------------------------

void InspectorModel::mutateActiveAdjustments(const std::function<void(GlobalAdjustments&)>& edit) {
    // The closure is handed to the service unchanged, and the service applies it to whichever
    // target is active when the call runs.
    editor_.activeAdjustmentService().mutateActiveAdjustments(edit);
}

void InspectorModel::setAdjustmentValue(const AdjustmentKeyPath& keyPath, double value) {
    // Written to the target that is active now; if the mask selection changes between calls,
    // successive writes can land in different adjustment sets.
    editor_.activeAdjustmentService().setAdjustmentValue(keyPath, value);
}

void InspectorModel::resetAdjustments(const std::vector<AdjustmentKeyPath>& keyPaths) {
    editor_.activeAdjustmentService().resetAdjustments(keyPaths);
}

void InspectorModel::setHSLValue(ColorComponent component, double value) {
    editor_.activeAdjustmentService().setHSLValue(component, value);
}

void InspectorModel::setSelectedHSLBand(Band band) { editor_.activeAdjustmentService().setSelectedHSLBand(band); }

void InspectorModel::setSelectedCurveChannel(CurveChannel channel) {
    editor_.activeAdjustmentService().setSelectedCurveChannel(channel);
}

// --- Editor writes --------------------------------------------------------------------------

void InspectorModel::updateRecipe(const RecipeEdit& edit) { editor_.session().updateRecipe(edit); }

void InspectorModel::updateRecipeWithRawDenoise(const RecipeEdit& edit) {
    editor_.session().updateRecipeWithRawDenoise(edit);
}

void InspectorModel::setIsAdjustingSlider(bool value) { editor_.setIsAdjustingSlider(value); }

void InspectorModel::setSharpenObjectIntensity(double value) {
    editor_.maskEditService().setSharpenObjectIntensity(value);
}

void InspectorModel::toggleWBPicker() { editor_.toggleWBPicker(); }
void InspectorModel::resetWhiteBalanceToAsShot() { editor_.resetWhiteBalanceToAsShot(); }

void InspectorModel::clearSelectedMask() {
    // Clearing the ID alone would leave a stale term index and an armed range-color sampler for
    // the next mask. All three are reset, so editing returns to the whole image with no sampling
    // active.
    ToolState& tools = editor_.toolState();
    tools.setSelectedMaskID(std::nullopt);
    tools.setSelectedMaskTermIndex(0);
    tools.setSamplingRangeColor(false);
}

// Reads the current state and writes its opposite, so two calls in a row restore the original
// state.
void InspectorModel::toggleMaskStripCollapsed() { editor_.setMaskStripCollapsed(!editor_.maskStripCollapsed()); }
void InspectorModel::autoTone() { editor_.aiEnhanceActions().autoTone(); }
void InspectorModel::autoLevels() { editor_.aiEnhanceActions().autoLevels(); }
// The flag is handed to the editor, which uses it to decide when the curve backdrop is computed.
void InspectorModel::setCurveBackdropOnScreen(bool value) { editor_.setCurveBackdropOnScreen(value); }

} // namespace vesk
