/*
 * Forwards what the command views ask to the editor and relays the editor's change signals. Every
 * query is computed from the editor at the moment of the call and nothing is cached. `isEnabled`
 * and `performMonitorAction` pack the editor and the view's two facts into the context the free
 * gate functions take. The menu commands call the editor's services directly, and `changed` tells
 * views to ask again.
 */
#include "Editor/Models/CommandsModel.h"

#include "Editor/Commands/EditorCommandGates.h"
#include "Editor/State/EditorState.h"

namespace vesk {

CommandsModel::CommandsModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // Each of these seven editor signals is wired straight to `changed`, so an edit that fires
    // several of them emits `changed` several times; refreshes must tolerate repeats.
    for (auto signal : {&EditorState::selectionChanged, &EditorState::baseChanged, &EditorState::decodeStateChanged,
                        &EditorState::imagesChanged, &EditorState::visibleImagesChanged, &EditorState::recipeChanged,
                        &EditorState::copiedLookChanged})
        connect(&editor_, signal, this, &CommandsModel::changed);
}

bool CommandsModel::isEnabled(const EditorCommand& command, CommandViewFacts facts) const {
    // A default `CommandViewFacts` passes both facts as false: no slider holds focus and no mask
    // overlay is drawn.
    return vesk::isEnabled(command, {editor_, facts.developSliderFocused, facts.maskOverlayAvailable});
}

void CommandsModel::performMonitorAction(const EditorCommand& command, CommandViewFacts facts) {
    vesk::performMonitorAction(command, {editor_, facts.developSliderFocused, facts.maskOverlayAvailable});
}

void CommandsModel::selectAllShown() { editor_.selectAllShown(); }
void CommandsModel::clearMultiSelection() { editor_.clearMultiSelection(); }
void CommandsModel::copyLook() { editor_.lookClipboardService().copy(); }
void CommandsModel::pasteLook() { editor_.lookClipboardService().paste(); }
void CommandsModel::pasteLookToAllShown() { editor_.lookClipboardService().pasteToAllShown(); }
void CommandsModel::autoTone() { editor_.aiEnhanceActions().autoTone(); }
// The count is taken fresh from the sync service's current target list, so the menu text must be
// re-read after `changed`.
std::size_t CommandsModel::syncTargetCount() const { return editor_.syncSettingsService().targets().size(); }

} // namespace vesk
