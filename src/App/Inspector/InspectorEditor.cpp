/*
 * Forwards the inspector's reads and writes to the editor and its adjustment service. Most calls
 * pass straight through. The constructor relays the service's HSL band signal. The mask label and
 * the clearing of the mask selection are built here from the mounted recipe and the tool state.
 */
#include "App/Inspector/InspectorEditor.h"

#include "Localization/L10n.h"

namespace vesk {

InspectorEditor::InspectorEditor(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // Relays the service's signal as this object's own, so listeners never have to reach the
    // service.
    connect(&adjustments(), &ActiveAdjustmentService::selectedHSLBandChanged, this,
            &InspectorEditor::selectedHSLBandChanged);
}

bool InspectorEditor::isWhiteBalanceAsShot() const { return editor_.isWhiteBalanceAsShot(); }

bool InspectorEditor::selectedMaskIsSubject() const { return editor_.selectedMaskIsSubject(); }

double InspectorEditor::sharpenObjectIntensity() const { return editor_.sharpenObjectIntensity(); }

std::optional<std::string> InspectorEditor::selectedMaskLabel() const {
    const auto index = selectedMaskIndex();
    const auto& locals = recipe().locals;
    // Checks the index against the mounted recipe's locals before indexing. With three locals, an
    // index of -1 or 3 gives nothing.
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= locals.size()) return std::nullopt;
    return MaskPresentation::label(locals[static_cast<std::size_t>(*index)]);
}

void InspectorEditor::setSharpenObjectIntensity(double value) { editor_.setSharpenObjectIntensity(value); }

void InspectorEditor::toggleWBPicker() { editor_.toggleWBPicker(); }

void InspectorEditor::resetWhiteBalanceToAsShot() { editor_.resetWhiteBalanceToAsShot(); }

void InspectorEditor::clearSelectedMask() {
    ToolState& tools = editor_.toolState();
    tools.setSelectedMaskID(std::nullopt);
    // The term index goes back to 0 with the identifier, so an old term index is not carried over
    // to the next mask selected.
    tools.setSelectedMaskTermIndex(0);
    tools.setSamplingRangeColor(false);
}

} // namespace vesk
