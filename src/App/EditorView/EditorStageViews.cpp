#include "App/EditorView/EditorStageViews.h"

#include "App/EditorView/EditorStateShellHost.h"
#include "App/EditorView/EditorView.h"
#include "App/Shell/StagePlaceholders.h"

namespace vesk {

StudioStageViews editorStageViews(EditorStateShellHost& host, std::function<void()> openFolder) {
    StudioStageViews views = placeholderStageViews(std::move(openFolder), nullptr);
    EditorState* editor = &host.editorState();
    views.editor = [editor](QWidget* parent) -> QWidget* { return new EditorView(*editor, parent); };
    return views;
}

} // namespace vesk
