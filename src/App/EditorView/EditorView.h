#pragma once
// The editor stage: the ambient backdrop, the canvas filling the stage, and the chrome
// laid over it by hand (no layout manager), so the canvas keeps its full size and the
// overlays keep clear of the rails through the canvas's overlay insets.

#include <memory>

#include <QWidget>

#include "App/Canvas/EditorBackdrop.h"
#include "App/Canvas/PreviewCanvas.h"
#include "App/EditorView/EditorStateCanvasHost.h"

namespace vesk {

class EditorState;

class EditorView : public QWidget {
    Q_OBJECT
  public:
    explicit EditorView(EditorState& editor, QWidget* parent = nullptr);
    ~EditorView() override;

    PreviewCanvas& canvas() { return *canvas_; }
    EditorBackdrop& backdrop() { return *backdrop_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutChildren();
    void updateBackdropPolicy();

    EditorState& editor_;
    EditorStateCanvasHost canvasHost_;
    EditorBackdrop* backdrop_ = nullptr;
    PreviewCanvas* canvas_ = nullptr;
};

} // namespace vesk
