/*
 * Relays editor and tool-state signals to the stage view and answers its reads by querying the
 * editor's controllers and preview each time. `followSelectedMask` is the one write; it derives
 * the overlay and tool modes from the selected mask and the before view.
 */
#include "Editor/Models/EditorStageModel.h"

#include "Editor/Preview/PreviewRenderCoordinator.h"
#include "Editor/State/EditorState.h"

namespace vesk {

EditorStageModel::EditorStageModel(EditorState& editor, QObject* parent) : QObject(parent), editor_(editor) {
    // `statusChanged` and `editableChanged` share three of their four sources, so a decode-state,
    // failure or selection change emits both.
    for (auto signal : {&EditorState::statusMessageChanged, &EditorState::decodeStateChanged,
                        &EditorState::decodeFailedURLsChanged, &EditorState::selectionChanged})
        connect(&editor_, signal, this, &EditorStageModel::statusChanged);
    for (auto signal : {&EditorState::baseChanged, &EditorState::decodeStateChanged,
                        &EditorState::decodeFailedURLsChanged, &EditorState::selectionChanged})
        connect(&editor_, signal, this, &EditorStageModel::editableChanged);
    connect(&editor_, &EditorState::editorSurfaceChanged, this, &EditorStageModel::editorSurfaceChanged);
    // Tool modes and the selected mask belong to the editor's tool state, a separate object, so
    // these connections are made on it rather than on the editor.
    connect(&editor_.toolState(), &ToolState::toolModesChanged, this, &EditorStageModel::toolModesChanged);
    connect(&editor_.toolState(), &ToolState::selectedMaskChanged, this, &EditorStageModel::selectedMaskChanged);
}

MainQueue& EditorStageModel::mainQueue() const { return editor_.mainQueue(); }
std::string EditorStageModel::presentedStatus() const { return editor_.presentedEditorStatus(); }
bool EditorStageModel::batchExporting() const { return editor_.exportController().batchExporting(); }
EditorSurface EditorStageModel::editorSurface() const { return editor_.quickFinishService().editorSurface(); }
bool EditorStageModel::selectedImageIsEditable() const { return editor_.selectedImageIsEditable(); }
bool EditorStageModel::selectedImageFailedToDecode() const {
    const auto selected = editor_.sessionLibrary().selectedURL();
    // With no selection this is false; otherwise the selected URL is looked up in the preview's
    // set of URLs that failed to decode.
    return selected && editor_.preview().decodeFailedURLs().count(*selected) > 0;
}

void EditorStageModel::followSelectedMask() {
    ToolState& tools = editor_.toolState();
    // The selected ID is resolved against the mounted recipe, so an ID that names no local there
    // counts as no mask and turns the overlay off.
    if (!editor_.toolState().selectedMaskIndex(editor_.session().recipe())) {
        tools.setShowMaskOverlay(false);
        return;
    }
    // The overlay follows the before view: with the before image shown it stays off even though a
    // mask is selected.
    tools.setShowMaskOverlay(!editor_.showBefore());
    // Crop and white-balance sampling are ended only when they are on, so their setters run only
    // for a real change.
    if (tools.cropping()) tools.setCropping(false);
    if (tools.samplingWB()) tools.setSamplingWB(false);
}

} // namespace vesk
