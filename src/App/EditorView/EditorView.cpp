#include "App/EditorView/EditorView.h"

#include "App/Design/AccessibilitySettings.h"
#include "Editor/State/EditorState.h"
#include "Editor/Viewport/PreviewHistogramModel.h"

namespace vesk {

EditorView::EditorView(EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor), canvasHost_(editor) {
    backdrop_ = new EditorBackdrop(editor_.renderOutput(), this);
    canvas_ = new PreviewCanvas(canvasHost_, editor_.renderOutput(),
                                std::make_unique<PreviewHistogramModel>(editor_.mainQueue()), this);
    canvas_->setOverlayInsets(Theme::Rail::overlayInsets(false, false));
    auto& accessibility = AccessibilitySettings::shared();
    connect(&accessibility, &AccessibilitySettings::changed, this, &EditorView::updateBackdropPolicy);
    updateBackdropPolicy();
    layoutChildren();
}

EditorView::~EditorView() = default;

void EditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void EditorView::layoutChildren() {
    backdrop_->setGeometry(rect());
    canvas_->setGeometry(rect());
}

void EditorView::updateBackdropPolicy() {
    const auto& a = AccessibilitySettings::shared();
    backdrop_->setPolicy(a.reduceTransparency() || a.increaseContrast() ? EditorBackdropPolicy::opaque
                                                                        : EditorBackdropPolicy::imageDerived);
}

} // namespace vesk
