#pragma once
// The editor stage: the ambient backdrop and the canvas filling the stage, with the
// chrome laid over them by hand (no layout manager, so the canvas keeps its full size):
// the filmstrip rail on the left, the inspector rail on the right, the chrome bar at
// the top and the bottom column (status pill, zoom badge, mask studio). The rails'
// visibility is this view's own state, starting with both shown; the canvas's overlay
// insets follow it.

#include <memory>

#include <QPointer>
#include <QWidget>

#include "App/Canvas/EditorBackdrop.h"
#include "App/Canvas/PreviewCanvas.h"
#include "App/Design/EditorChrome.h"
#include "App/EditorView/EditorPrompts.h"
#include "App/EditorView/EditorCanvasHost.h"

class QLabel;

namespace vesk {

class ChromePanel;
class EditorChromeBar;
class EditorCommandMonitor;
class EditorModels;
class EditorState;
class EditorStatusPill;
class FilmstripView;

// What the Edit menu asks of the shown editor view: presenting the sync sheet and
// resetting the recipe (with the view's confirmation step). An empty action has
// nothing behind it (a window without the sheet), and its item stays disabled.
struct EditorCommandHooks {
    std::function<void()> onShowSync;
    std::function<void()> onReset;
};

class EditorView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        std::function<void(const std::filesystem::path&)> reveal; // show a file in the file manager
        EditorPrompts::Dialogs dialogs;                           // empty: message boxes
        std::shared_ptr<SerialExecutor> thumbnailQueue;           // empty: a queue of the view's own
        std::shared_ptr<SerialExecutor> infoQueue;                // empty: a queue of the view's own
    };

    EditorView(EditorState& editor, Services services, QWidget* parent = nullptr);
    explicit EditorView(EditorState& editor, QWidget* parent = nullptr) : EditorView(editor, Services{}, parent) {}
    ~EditorView() override;

    // The room a tool's hint pill takes at the canvas's bottom edge (the canvas draws it
    // 22 points above the edge); the bottom column starts above it while a tool is armed.
    static constexpr double hintPillRoom = 52;
    // Where the photo must not go while cropping, so every crop handle can be dragged:
    // beside the shown rails, under the chrome bar (whose bottom edge is given) and
    // over the crop hint.
    static EdgeInsets cropInsets(const EditorChromeVisibility& visibility, int chromeBarBottom);
    // Where the status pill goes for a pill of `hint` size: centred, starting `bottom`
    // points above the view's bottom edge, no wider than the room between the shown
    // rails (its text is cut short rather than run under a rail or off the window).
    static QRect statusPillRect(QSize hint, QSize view, const EditorChromeVisibility& visibility, int bottom);
    QRect statusPillGeometry() const;
    // Where the chrome bar of `hint` size goes, 6 points below the top: centred on the
    // view while that keeps it clear of the shown rails, else moved just clear of the
    // rail it would cover; centred between the rails when even their room is too narrow
    // (a narrow window then covers both rails alike rather than one rail's header).
    static QRect chromeBarRect(QSize hint, QSize view, const EditorChromeVisibility& visibility);

    const EditorChromeVisibility& chromeVisibility() const { return visibility_; }
    EditorCommandHooks commandHooks();
    // The key monitor of the editor's monitor commands; it lives as long as this view.
    EditorCommandMonitor& commandMonitor() { return *monitor_; }
    void setChromeVisibility(EditorChromeVisibility visibility);

    // The inspector rail's detailed content (the adjustments panel); the view takes
    // ownership.
    void setInspectorContent(QWidget* content);
    QWidget* inspectorContent() const { return inspectorContent_; }
    // The rail's simple content (the Quick Finish panel); the view takes ownership. Both
    // contents stay alive; the rail shows the one of the editor's surface and switches
    // when the surface changes. Without a simple content the detailed one is shown.
    void setQuickFinishContent(QWidget* content);
    QWidget* quickFinishContent() const { return quickFinishContent_; }
    // The content the rail shows now.
    QWidget* shownInspectorContent() const;
    // The mask studio at the bottom of the column; the view takes ownership.
    void setMaskStudio(QWidget* panel);
    QWidget* maskStudio() const { return maskStudio_; }

    PreviewCanvas& canvas() { return *canvas_; }
    EditorBackdrop& backdrop() { return *backdrop_; }
    EditorChromeBar& chromeBar() { return *chromeBar_; }
    FilmstripView* filmstrip() const { return filmstrip_; }
    ChromePanel* filmstripRail() const { return filmstripRail_; }
    ChromePanel* inspectorRail() const { return inspectorRail_; }
    EditorCanvasHost& canvasHost() { return canvasHost_; }
    EditorPrompts& prompts() { return prompts_; }
    // The models of this window; its views read them and they outlive every child view.
    EditorModels& models() { return *models_; }
    bool isZoomBadgeShown() const;
    QString zoomBadgeText() const;
    bool isStatusPillShown() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutChildren();
    void updateBackdropPolicy();
    void updateBottomColumn();
    void updateInspectorEnabled();
    void showEditorSurface();
    // The Sync Settings sheet, window-modal on this view's window.
    void showSyncSheet();

    // The models of this window's views; the child views go first (see the destructor).
    std::unique_ptr<EditorModels> models_;
    Services services_;
    EditorCanvasHost canvasHost_;
    EditorPrompts prompts_;
    EditorChromeVisibility visibility_;
    EditorBackdrop* backdrop_ = nullptr;
    PreviewCanvas* canvas_ = nullptr;
    ChromePanel* filmstripRail_ = nullptr;
    FilmstripView* filmstrip_ = nullptr;
    ChromePanel* inspectorRail_ = nullptr;
    QPointer<QWidget> inspectorContent_;
    QPointer<QWidget> quickFinishContent_;
    QPointer<QWidget> maskStudio_;
    EditorChromeBar* chromeBar_ = nullptr;
    EditorCommandMonitor* monitor_ = nullptr;
    EditorStatusPill* statusPill_ = nullptr;
    QLabel* zoomBadge_ = nullptr;
};

} // namespace vesk
