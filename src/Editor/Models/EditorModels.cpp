#include "Editor/Models/EditorModels.h"

#include "Editor/State/EditorState.h"

namespace vesk {

EditorModels::EditorModels(EditorState& editor, QObject* parent) : QObject(parent), library_(editor), exports_(editor), masks_(editor), toolCommands_(editor) {}

EditorModels::~EditorModels() = default;

} // namespace vesk
