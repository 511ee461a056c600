#pragma once
// What the editor stage itself (the view that lays the canvas, the rails, the chrome
// bar and the bottom column out) reads of the editor and asks of it: the queue its
// loaders and popovers answer on, the status pill's text, which inspector the rail
// shows and whether it can be used, and the mask overlay that follows a newly selected
// mask. The canvas's own reads (loupe, tool modes, preview) are in `CanvasModel`.
//
// Observation: each signal relays the editor's own, emitted only on a real change.
// Main thread only. Built over the editor, which must outlive it; views get it from
// the window that owns both.

#include <string>

#include <QObject>

#include "Editor/Services/EditorServices.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk {

class EditorState;

class EditorStageModel final : public QObject {
    Q_OBJECT
public:
    explicit EditorStageModel(EditorState& editor, QObject* parent = nullptr);

    // The editor's main queue, where background loaders of the stage's views answer.
    MainQueue& mainQueue() const;
    // What the status pill shows: "Couldn't decode …" over "Developing…" over the text.
    std::string presentedStatus() const;
    bool batchExporting() const;
    // The inspector the rail shows: Quick Finish or the detailed one.
    EditorSurface editorSurface() const;
    // A photo is selected and its preview base is decoded.
    bool selectedImageIsEditable() const;
    // The selected photo could not be decoded: there is nothing to edit.
    bool selectedImageFailedToDecode() const;

    // What a change of the selected mask does while the stage is shown: without a
    // selected mask the mask overlay goes off; with one it shows unless the before image
    // does, and the crop tool and the white-balance picker end.
    void followSelectedMask();

signals:
    // The status text, the decode state, the decode failures or the selection.
    void statusChanged();
    // The preview base, the decode state, the decode failures or the selection.
    void editableChanged();
    void editorSurfaceChanged();
    // The tool state's: a tool mode, and the selected mask or term.
    void toolModesChanged();
    void selectedMaskChanged();

private:
    EditorState& editor_;
};

} // namespace vesk
