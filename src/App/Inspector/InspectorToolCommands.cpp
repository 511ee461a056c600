#include "App/Inspector/InspectorToolCommands.h"

namespace vesk {

InspectorToolCommands::InspectorToolCommands(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    SpotMode last = editor_.spotMode();
    connect(&editor_.toolState(), &ToolState::toolModesChanged, this, [this, last]() mutable {
        if (editor_.spotMode() == last) return;
        last = editor_.spotMode();
        emit spotModeChanged();
    });
}

bool InspectorToolCommands::canApplyAspect() const {
    // A running decode may be of another photo, and a ratio needs the decoded base's
    // size; until both hold, a preset press would clear the aspect instead.
    if (editor_.isDecoding()) return false;
    const auto base = editor_.base();
    return base && base->extent().width > 0 && base->extent().height > 0;
}

} // namespace vesk
