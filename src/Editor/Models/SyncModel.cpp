#include "Editor/Models/SyncModel.h"

#include "Editor/State/EditorState.h"

namespace vesk {

SyncModel::SyncModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {}

RecipeSyncSections SyncModel::lastSyncSections() const { return editor_.lastSyncSections(); }
void SyncModel::setLastSyncSections(RecipeSyncSections sections) { editor_.setLastSyncSections(sections); }
bool SyncModel::selectedImageIsRaw() const { return editor_.selectedImageIsRaw(); }
std::vector<std::filesystem::path> SyncModel::syncTargets() const { return editor_.syncTargets(); }
void SyncModel::syncSettingsToSelection(RecipeSyncSections sections) { editor_.syncSettingsToSelection(sections); }

} // namespace vesk
