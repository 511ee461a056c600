/*
 * Builds every feature model of one window over the same editor, as by-value members, so they are
 * created and destroyed with this object. Sync models are the exception: they are made on demand
 * and owned by the caller.
 */
#include "Editor/Models/EditorModels.h"

#include "Editor/State/EditorState.h"

namespace vesk {

EditorModels::EditorModels(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor), library_(editor), exports_(editor), masks_(editor), toolCommands_(editor),
      presets_(editor), chrome_(editor), commands_(editor), canvas_(editor), stage_(editor), inspector_(editor), develop_(editor),
      quickFinish_(editor) {}

std::unique_ptr<SyncModel> EditorModels::newSyncModel() const { return std::make_unique<SyncModel>(editor_); }

EditorModels::~EditorModels() = default;

} // namespace vesk
