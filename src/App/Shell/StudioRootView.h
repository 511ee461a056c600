#pragma once
// The content of the main window: one of four stages (open screen, folder being
// opened, empty folder, editor) chosen from the editor's session, the drop target for
// folders and image files, and the banner shown while edits cannot be saved.
//
// The stage views come from factories so that each issue of the editor can supply its
// own; the editor stage's view is created anew every time the stage is entered and
// deleted (later, from the event loop) when it is left, so it always starts from its
// own initial view state.

#include <functional>

#include <QPointer>
#include <QWidget>

#include "App/Design/StudioStage.h"

class QLabel;
class QStackedWidget;

namespace vesk {

class DropFeedback;
class ShellEditorHost;

struct StudioStageViews {
    using Factory = std::function<QWidget*(QWidget* parent)>;
    Factory openScreen;
    Factory openingFolder;
    Factory emptyFolder;
    Factory editor;
};

class StudioRootView : public QWidget {
    Q_OBJECT
public:
    StudioRootView(ShellEditorHost& editor, StudioStageViews views, QWidget* parent = nullptr);

    StudioRootStage stage() const { return stage_; }
    // The editor stage's current view (nothing outside the editor stage).
    QWidget* editorView() const { return editorView_; }
    // How many editor views were made so far (each entry to the editor stage makes one).
    int editorViewsMade() const { return editorViewsMade_; }
    bool isBannerShown() const;
    QString bannerText() const;

    // The drag highlight and the refused-drop banner.
    DropFeedback& dropFeedback();

    // The banner's text when the writer gives no detail.
    static QString defaultSaveFailureText();

signals:
    void stageChanged(vesk::StudioRootStage stage);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateStage();
    void updateBanner();

    ShellEditorHost& editor_;
    StudioStageViews views_;
    QStackedWidget* stack_ = nullptr;
    QWidget* editorPage_ = nullptr;
    QPointer<QWidget> editorView_;
    QLabel* banner_ = nullptr;
    DropFeedback* dropFeedback_ = nullptr;
    StudioRootStage stage_ = StudioRootStage::openScreen;
    bool stageShownOnce_ = false;
    int editorViewsMade_ = 0;
};

} // namespace vesk
