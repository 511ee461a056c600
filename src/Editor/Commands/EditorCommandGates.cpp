/*
 * Decides whether editor commands are enabled, and performs the key monitor's commands on the
 * EditorState in the context. A command is enabled when its own extra requirement holds and then
 * its gate does. performMonitorAction tests no gate itself. Nothing is cached; each call reads the
 * state afresh.
 */
#include "Editor/Commands/EditorCommandGates.h"

#include "Editor/State/EditorState.h"

namespace vesk {

namespace {

bool clickMode(const EditorState& state) { return state.toolState().previewClickModeActive(); }
// Zoomed past fit with no click tool armed: the arrows pan instead of stepping.
bool zoomed(const EditorState& state) { return state.loupe().zoomScale() > 1.0 && !clickMode(state); }

} // namespace

bool isEnabled(CommandGate gate, const EditorCommandContext& context) {
    const EditorState& state = context.state;
    switch (gate) {
    case CommandGate::always:
        return true;
    case CommandGate::selectedEditable:
        return state.selectedImageIsEditable();
    case CommandGate::selectedEditableNotClickMode:
        return state.selectedImageIsEditable() && !clickMode(state);
    case CommandGate::selectedEditableHasMaskNotBefore:
        // The mask index is looked up against the session's current recipe, and the before view
        // must be off.
        return state.selectedImageIsEditable() &&
               state.toolState().selectedMaskIndex(state.session().recipe()).has_value() && !state.showBefore();
    case CommandGate::selectedEditableCanSync:
        return state.selectedImageIsEditable() && state.syncSettingsService().canSync();
    case CommandGate::loupeActive:
        return zoomed(state);
    // The only gate that reads a context flag instead of the editor state.
    case CommandGate::arrowsYieldToSlider:
        return !context.developSliderFocused;
    }
    // Reached only for a gate value outside the enum's cases.
    return false;
}

bool isEnabled(const EditorCommand& command, const EditorCommandContext& context) {
    switch (command.id) {
    case CommandID::pasteLook:
    case CommandID::pasteLookToAll:
        // With nothing copied a paste would do nothing: the item waits for a look.
        if (!context.state.lookClipboardService().hasCopiedLook()) return false;
        break;
    case CommandID::toggleMaskOverlay:
        if (!context.maskOverlayAvailable) return false;
        break;
    default:
        break;
    }
    // Command-specific checks run first and can only shut the command; the gate then decides.
    return isEnabled(command.gate, context);
}

void performMonitorAction(const EditorCommand& command, const EditorCommandContext& context) {
    EditorState& state = context.state;
    switch (command.id) {
    case CommandID::previousImage:
        // While zoomed with no click tool armed, left and right pan the loupe one step sideways
        // instead of changing photo.
        if (zoomed(state))
            state.loupe().panLoupe(-1, 0);
        else
            state.selectPrevious();
        return;
    case CommandID::nextImage:
        if (zoomed(state))
            state.loupe().panLoupe(1, 0);
        else
            state.selectNext();
        return;
    case CommandID::panLoupeUp:
        // No zoom test here; the table gives both vertical pans the loupeActive gate.
        state.loupe().panLoupe(0, -1);
        return;
    case CommandID::panLoupeDown:
        state.loupe().panLoupe(0, 1);
        return;
    case CommandID::cycleLoupe:
    case CommandID::cycleLoupeSpace:
        // The z and Space commands share this one action.
        state.cycleLoupe(std::nullopt);
        return;
    case CommandID::showBefore:
        state.setShowBefore(!state.showBefore());
        return;
    case CommandID::toggleHistogram:
        state.setShowHistogram(!state.showHistogram());
        return;
    case CommandID::toggleClipping:
        // The clipping warning lives on the histogram; without it the key does nothing.
        if (state.showHistogram()) state.setShowClipping(!state.showClipping());
        return;
    case CommandID::toggleMaskOverlay:
        state.toolState().setShowMaskOverlay(!state.toolState().showMaskOverlay());
        return;
    default:
        return;
    }
}

} // namespace vesk
