#pragma once
// When an editor command may run, and what the key monitor's commands do.
//
// Enablement is never stored: the key monitor asks at every press and the menus at
// every refresh, so a gate always sees the editor as it is now.
//
// Main thread only (the editor state is).

#include "Editor/Commands/EditorCommandMap.h"

namespace vesk {

class EditorState;

// What a command needs to run or to test its gate.
struct EditorCommandContext {
    EditorState& state;
    // A develop slider has the keyboard; the photo-stepping arrows yield to it.
    bool developSliderFocused = false;
    // The view that runs the commands draws the selected mask over the photo. Without
    // such an overlay the overlay toggle would change a flag nothing shows, so it stays
    // shut.
    bool maskOverlayAvailable = false;
};

// The gate's own condition, tested left to right.
bool isEnabled(CommandGate gate, const EditorCommandContext& context);
// The gate, and what the command itself needs beyond it (a copied look to paste, an
// overlay to toggle).
bool isEnabled(const EditorCommand& command, const EditorCommandContext& context);

// Runs one of the ten monitor commands on the context's editor; menu commands do
// nothing here.
void performMonitorAction(const EditorCommand& command, const EditorCommandContext& context);

} // namespace vesk
