#pragma once
// The editor's ten menu commands as items of the main window's Edit and View menus:
//   Edit  Select All Shown, Deselect | Copy Settings, Paste Settings, Paste to All
//         Shown, Sync Settings to Selection (n)… | Auto Tone, Reset
//   View  Filmstrip, Inspector (checkable)
// Each item's shortcut is its command's chord in force and it is enabled while the
// command's gate is open (and, for Sync, Reset and the two toggles, while an editor
// view is shown to act on). Enablement is read again whenever the chords, the editor
// or the shown view change, when a menu opens and before the toolkit matches any key
// press against the shortcuts, and the gate is checked once more when an item runs, so
// a stale item neither fires a closed gate nor swallows an open one.
//
// Main thread only.

#include <functional>
#include <map>
#include <memory>

#include <QObject>

#include "Editor/Commands/EditorCommandMap.h"

class QAction;
class QMenu;

namespace vesk {

class CommandsModel;
class EditorView;
class KeymapResolver;
class MainWindow;

class EditorCommandMenus : public QObject {
    Q_OBJECT
public:
    // `currentView` answers the editor view on screen, or nothing.
    EditorCommandMenus(CommandsModel& commands, QMenu& edit, QMenu& view, std::function<EditorView*()> currentView,
                       KeymapResolver& keymap, QObject* parent = nullptr);
    ~EditorCommandMenus() override;

    QAction* action(CommandID id) const;
    // Reads every chord, gate, label and toggle state again.
    void refresh();
    // The command's gate and, where it needs one, an editor view: what refresh() shows.
    bool isOpen(CommandID id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(CommandID id, bool checked);

    CommandsModel& commands_;
    std::function<EditorView*()> currentView_;
    KeymapResolver& keymap_;
    std::map<CommandID, QAction*> actions_;
};

// Adds the items to `window`'s menus, over the editor view its root view shows; the
// menus own `commands` from then on.
EditorCommandMenus* installEditorCommandMenus(MainWindow& window, std::unique_ptr<CommandsModel> commands);

} // namespace vesk
