/*
 * Relays the mask studio's reads and commands to the parts of the editor that own them. These are
 * the session recipe, the tool state, the mask lifecycle service (adding, removing and selecting
 * masks, reshaping the selected term), the mask edit service (operands, term choice, range
 * controls) and the assist actions. Nothing is cached beyond the editor reference. The constructor
 * relays signals from three sources: the editor, its tool state and the preview's render output.
 * Views can therefore watch one object for recipe, selection, toggle, tool and preview changes.
 */
#include "Editor/Models/MasksModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

MasksModel::MasksModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    connect(&editor_, &EditorState::recipeChanged, this, &MasksModel::recipeChanged);
    connect(&editor_, &EditorState::selectionChanged, this, &MasksModel::selectionChanged);
    connect(&editor_, &EditorState::loadedRecipeURLChanged, this, &MasksModel::loadedRecipeURLChanged);
    connect(&editor_, &EditorState::decodeStateChanged, this, &MasksModel::decodeStateChanged);
    connect(&editor_, &EditorState::baseChanged, this, &MasksModel::baseChanged);
    connect(&editor_, &EditorState::showBeforeChanged, this, &MasksModel::showBeforeChanged);
    connect(&editor_, &EditorState::showHistogramChanged, this, &MasksModel::showHistogramChanged);
    connect(&editor_, &EditorState::showClippingChanged, this, &MasksModel::showClippingChanged);
    connect(&editor_, &EditorState::maskStripCollapsedChanged, this, &MasksModel::maskStripCollapsedChanged);
    // These two connections are made to the tool state object returned at construction, and they
    // stay bound to that object.
    connect(&editor_.toolState(), &ToolState::selectedMaskChanged, this, &MasksModel::selectedMaskChanged);
    connect(&editor_.toolState(), &ToolState::toolModesChanged, this, &MasksModel::toolModesChanged);
    // previewChanged comes from the render output inside the preview, one level below the editor's
    // other sources.
    connect(&editor_.preview().renderOutput(), &RenderOutputModel::previewChanged, this, &MasksModel::previewChanged);
}

const EditRecipe& MasksModel::recipe() const { return editor_.session().recipe(); }
const ToolState& MasksModel::tools() const { return editor_.toolState(); }
// True as soon as a photo is selected, even before its base decodes; selectedImageIsEditable is
// the stricter check.
bool MasksModel::hasPhoto() const { return editor_.sessionLibrary().selectedURL().has_value(); }
bool MasksModel::selectedImageIsEditable() const { return editor_.selectedImageIsEditable(); }
std::optional<std::string> MasksModel::selectedMaskID() const { return editor_.toolState().selectedMaskID(); }
std::optional<std::ptrdiff_t> MasksModel::selectedMaskIndex() const {
    // The tool state is handed the session's current recipe on each call, so the index is worked
    // out against the locals as they are now.
    return editor_.toolState().selectedMaskIndex(editor_.session().recipe());
}
int MasksModel::selectedMaskTermIndex() const { return editor_.toolState().selectedMaskTermIndex(); }
// The selected spec comes from the lifecycle service, while operands, warnings and term selection
// come from the edit service.
std::optional<MaskSpec> MasksModel::selectedMask() const { return editor_.maskLifecycleService().selectedMask(); }
std::optional<std::vector<MaskOperand>> MasksModel::selectedMaskOperands() const {
    return editor_.maskEditService().selectedMaskOperands();
}
bool MasksModel::canAddMaskOperand(const std::string& id) const {
    return editor_.maskEditService().canAddMaskOperand(id);
}
std::map<std::string, std::string> MasksModel::selectedMaskOperandWarnings() const {
    return editor_.maskEditService().selectedMaskOperandWarnings();
}
// Returns a new spec by value, which a view can then pass to addMaskOperand together with an op.
MaskSpec MasksModel::makeOperandSpec(StoredMaskKind kind) const {
    return editor_.maskLifecycleService().makeOperandSpec(kind);
}
bool MasksModel::maskStripCollapsed() const { return editor_.maskStripCollapsed(); }
bool MasksModel::showBefore() const { return editor_.showBefore(); }
bool MasksModel::showHistogram() const { return editor_.showHistogram(); }
bool MasksModel::showClipping() const { return editor_.showClipping(); }

void MasksModel::setMaskStripCollapsed(bool value) { editor_.setMaskStripCollapsed(value); }
void MasksModel::setShowBefore(bool value) { editor_.setShowBefore(value); }
void MasksModel::setShowHistogram(bool value) { editor_.setShowHistogram(value); }
void MasksModel::setShowClipping(bool value) { editor_.setShowClipping(value); }
// Unlike the other toggles, the overlay is written on the tool state directly, so its change
// arrives as toolModesChanged.
void MasksModel::setShowMaskOverlay(bool value) { editor_.toolState().setShowMaskOverlay(value); }
// PresetsModel::setIsAdjustingSlider writes this same editor flag.
void MasksModel::setIsAdjustingSlider(bool value) { editor_.setIsAdjustingSlider(value); }

// Both overloads return the service's bool for whether a mask was added. One builds a mask of the
// given kind; the other takes a ready LocalAdjustment.
bool MasksModel::addMask(AddMaskKind kind) { return editor_.maskLifecycleService().addMask(kind); }
bool MasksModel::addMask(const LocalAdjustment& local) { return editor_.maskLifecycleService().addMask(local); }
void MasksModel::removeMask(const std::string& id) { editor_.maskLifecycleService().removeMask(id); }
void MasksModel::setSelectedMaskID(std::optional<std::string> id) {
    // The id is moved into the call, and passing nullopt asks for no selected mask.
    editor_.maskEditService().setSelectedMaskID(std::move(id));
}
// Strip clicks go to the lifecycle service, while setSelectedMaskID goes to the edit service, so
// the two selection paths differ.
void MasksModel::selectMaskFromStrip(const std::string& id) { editor_.maskLifecycleService().selectMaskFromStrip(id); }
void MasksModel::setSelectedMaskTermIndex(int index) { editor_.maskEditService().setSelectedMaskTermIndex(index); }
void MasksModel::setHoverHighlight(std::optional<HoverTarget> target) {
    editor_.toolState().setHoverHighlight(std::move(target));
}
// The callback receives the selected term's spec to modify. ToolCommandsModel exposes the same
// call.
void MasksModel::updateSelectedMaskGeometry(const std::function<void(MaskSpec&)>& edit) {
    editor_.maskLifecycleService().updateSelectedMaskGeometry(edit);
}

bool MasksModel::addMaskOperand(const MaskSpec& spec, MaskOp op) { return editor_.maskEditService().addMaskOperand(spec, op); }
void MasksModel::removeMaskOperand(int index) { editor_.maskEditService().removeMaskOperand(index); }
void MasksModel::setMaskOperandOp(int index, MaskOp op) { editor_.maskEditService().setMaskOperandOp(index, op); }
void MasksModel::toggleMaskOperandInverted(int index) { editor_.maskEditService().toggleMaskOperandInverted(index); }

// field points to a double member of RangeMaskSpec, so one method serves every numeric range
// control. The view passes the address of the member it edits, such as &RangeMaskSpec:: followed
// by that member's name.
void MasksModel::setRangeMaskValue(double RangeMaskSpec::*field, double value) {
    editor_.maskEditService().setRangeMaskValue(field, value);
}
void MasksModel::clearRangeColor() { editor_.maskEditService().clearRangeColor(); }
void MasksModel::resetRangeMask() { editor_.maskEditService().resetRangeMask(); }
// Uses the same member-pointer scheme, aimed at the selected colour term's range rather than the
// local's range mask.
void MasksModel::setSelectedContentRangeValue(double RangeMaskSpec::*field, double value) {
    editor_.maskEditService().setSelectedContentRangeValue(field, value);
}
void MasksModel::clearSelectedContentRangeColor() { editor_.maskEditService().clearSelectedContentRangeColor(); }
void MasksModel::resetSelectedContentRange() { editor_.maskEditService().resetSelectedContentRange(); }
void MasksModel::toggleRangeColorPicker(RangeColorSampleSink sink) {
    editor_.maskEditService().toggleRangeColorPicker(sink);
}

// Eye and subject assists split two ways: immediate actions go to aiEnhanceActions, while the
// placement toggles go through the editor.
void MasksModel::autoEnhanceEyes() { editor_.aiEnhanceActions().autoEnhanceEyes(); }
void MasksModel::togglePlaceEye() { editor_.togglePlaceEye(); }
// Passes std::nullopt as the target. togglePlaceSharpenObject is the path that lets the user place
// one.
void MasksModel::addSharpenObjectWholeSubject() { editor_.aiEnhanceActions().addSharpenObject(std::nullopt); }
void MasksModel::togglePlaceSharpenObject() { editor_.togglePlaceSharpenObject(); }
void MasksModel::cleanBackground() { editor_.aiEnhanceActions().cleanBackground(); }

} // namespace vesk
