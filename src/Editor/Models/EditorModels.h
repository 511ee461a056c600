#pragma once
// The models of one editor window, built together over the editor: the window owns
// this object and hands each of its views the model of its feature, so no view reaches
// the editor state and no view outlives the models it reads.
//
// Main thread only. The editor must outlive it.

#include <memory>

#include <QObject>

#include "Editor/Models/ChromeModel.h"
#include "Editor/Models/CommandsModel.h"
#include "Editor/Models/CanvasModel.h"
#include "Editor/Models/EditorStageModel.h"
#include "Editor/Models/DevelopModel.h"
#include "Editor/Models/ExportModel.h"
#include "Editor/Models/InspectorModel.h"
#include "Editor/Models/LibraryModel.h"
#include "Editor/Models/MasksModel.h"
#include "Editor/Models/PresetsModel.h"
#include "Editor/Models/QuickFinishModel.h"
#include "Editor/Models/SyncModel.h"
#include "Editor/Models/ToolCommandsModel.h"

namespace vesk {

class EditorState;

class EditorModels final : public QObject {
    Q_OBJECT
public:
    explicit EditorModels(EditorState& editor, QObject* parent = nullptr);
    ~EditorModels() override;

    LibraryModel& library() { return library_; }
    ExportModel& exports() { return exports_; }
    MasksModel& masks() { return masks_; }
    ToolCommandsModel& toolCommands() { return toolCommands_; }
    PresetsModel& presets() { return presets_; }
    ChromeModel& chrome() { return chrome_; }
    CommandsModel& commands() { return commands_; }
    CanvasModel& canvas() { return canvas_; }
    EditorStageModel& stage() { return stage_; }
    InspectorModel& inspector() { return inspector_; }
    DevelopModel& develop() { return develop_; }
    QuickFinishModel& quickFinish() { return quickFinish_; }
    // A model for a dialog that may outlive this window (the dialog owns it).
    std::unique_ptr<SyncModel> newSyncModel() const;

private:
    EditorState& editor_;
    LibraryModel library_;
    ExportModel exports_;
    MasksModel masks_;
    ToolCommandsModel toolCommands_;
    PresetsModel presets_;
    ChromeModel chrome_;
    CommandsModel commands_;
    CanvasModel canvas_;
    EditorStageModel stage_;
    InspectorModel inspector_;
    DevelopModel develop_;
    QuickFinishModel quickFinish_;
};

} // namespace vesk
