/*
 * Passes the Sync Settings sheet's reads and writes to the editor's sync settings service, plus
 * the editor's RAW check. It relays no signals, so the sheet reads values whenever it needs them.
 */
#include "Editor/Models/SyncModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

SyncModel::SyncModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {}

RecipeSyncSections SyncModel::lastSyncSections() const { return editor_.syncSettingsService().lastSections(); }
void SyncModel::setLastSyncSections(RecipeSyncSections sections) {
    editor_.syncSettingsService().setLastSections(sections);
}
bool SyncModel::selectedImageIsRaw() const { return editor_.selectedImageIsRaw(); }
std::vector<std::filesystem::path> SyncModel::syncTargets() const { return editor_.syncSettingsService().targets(); }
void SyncModel::syncSettingsToSelection(RecipeSyncSections sections) { editor_.syncSettingsService().sync(sections); }

} // namespace vesk
