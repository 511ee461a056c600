#pragma once
// The one main window (1500 × 950, "Zavon Photo") with the root view and the menus:
//   File   Open Folder… (Ctrl+O), Settings… (Ctrl+,), Quit (Ctrl+Q)
//   Edit   Undo (Ctrl+Z), Redo (Ctrl+Shift+Z): enabled only when the editor can;
//          the editor's commands join it (as they join View)
//   View   the editor's rail toggles
//   Photo  the export commands
//   Help   Check for Updates…, Sign In… / Sign Out, Keyboard Shortcuts… (Ctrl+/)
// The fixed chords come from the command table's help-only bindings and the reserved
// set, so the menus and the shortcut help list always agree.
// Closing the window quits, through the same path as Quit.

#include <functional>

#include <QMainWindow>
#include <QPointer>

#include "App/Commands/KeyboardShortcutsView.h"

class QAction;
class QMenu;

namespace vesk {

class AccountSession;
class QuitPath;
class ShellEditorHost;
class SoftwareUpdater;
class StudioRootView;
struct StudioStageViews;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 1500;
    static constexpr int kDefaultHeight = 950;

    struct Services {
        ShellEditorHost& editor;
        QuitPath& quitPath;
        SoftwareUpdater& updater;
        std::function<AccountSession&()> account; // built on first use
        std::function<void()> chooseAndOpenFolder;
        std::function<void()> showSettings;
        // Opens the settings window on its Shortcuts tab (the help sheet's Customize…).
        std::function<void()> showShortcutSettings = {};
    };

    MainWindow(Services services, StudioStageViews views, QWidget* parent = nullptr);

    StudioRootView& rootView() const { return *root_; }
    QAction* openFolderAction() const { return openFolder_; }
    QAction* undoAction() const { return undo_; }
    QAction* redoAction() const { return redo_; }
    QAction* quitAction() const { return quit_; }
    QAction* settingsAction() const { return settings_; }
    // The photo commands' menu; disabled while it is empty, enabled by the first item
    // added to it.
    QMenu* photoMenu() const { return photoMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QAction* keyboardShortcutsAction() const { return keyboardShortcuts_; }
    // The Help menu's account item; setAccountItem puts the account's own item in its
    // place (it is not taken over: its owner keeps it).
    QAction* accountItem() const { return accountItem_; }
    void setAccountItem(QAction* item);
    // The help sheet while it is open.
    KeyboardShortcutsView* shortcutHelp() const { return shortcutHelp_; }
    void showShortcutHelp();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Keeps the Photo menu disabled while it holds no item.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateUndoRedo();

    Services services_;
    StudioRootView* root_ = nullptr;
    QAction* openFolder_ = nullptr;
    QAction* undo_ = nullptr;
    QAction* redo_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* settings_ = nullptr;
    QMenu* photoMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QAction* keyboardShortcuts_ = nullptr;
    QAction* accountItem_ = nullptr;
    QPointer<KeyboardShortcutsView> shortcutHelp_;
};

} // namespace vesk
