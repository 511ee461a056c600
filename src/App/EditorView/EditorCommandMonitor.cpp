#include "App/EditorView/EditorCommandMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>

#include "App/Commands/ChordKeys.h"
#include "App/Controls/DevelopSlider.h"
#include "Editor/Commands/KeymapResolver.h"

namespace vesk {

EditorCommandMonitor::EditorCommandMonitor(CommandsModel& commands, QWidget* host, KeymapResolver& keymap)
    : QObject(host), commands_(commands), host_(host), keymap_(keymap) {
    qApp->installEventFilter(this);
}

EditorCommandMonitor::~EditorCommandMonitor() {
    if (qApp) qApp->removeEventFilter(this);
}

CommandViewFacts EditorCommandMonitor::facts() const {
    QWidget* editorWindow = host_ ? host_->window() : nullptr;
    return {developSliderFocused(editorWindow).value_or(false), maskOverlayAvailable};
}

std::optional<EditorCommand> EditorCommandMonitor::commandFor(const EditorKeyStroke& stroke) const {
    if (!host_) return std::nullopt;
    QWidget* editorWindow = host_->window();
    QWidget* active = activeWindowForTesting ? activeWindowForTesting() : QApplication::activeWindow();
    if (editorWindow == nullptr || active == nullptr || active != editorWindow) return std::nullopt;
    // An open menu or list popup, or the menu bar walked with the keyboard, has the keys
    // (its arrows choose items) although the editor's window stays the active one.
    if (QApplication::activePopupWidget() != nullptr) return std::nullopt;
    if (qobject_cast<QMenuBar*>(QApplication::focusWidget()) != nullptr) return std::nullopt;
    if (textKeepsKeys(QApplication::focusWidget())) return std::nullopt;
    auto command = keymap_.monitorCommand(stroke);
    // A closed gate passes the press on; a later command on the same keys is not tried.
    if (!command || !commands_.isEnabled(*command, facts())) return std::nullopt;
    return command;
}

bool EditorCommandMonitor::respond(const EditorKeyStroke& stroke) {
    const auto command = commandFor(stroke);
    if (!command) return false;
    commands_.performMonitorAction(*command, facts());
    return true;
}

bool EditorCommandMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed, so the press arrives as a key press below instead of as a shortcut.
        if (commandFor(strokeFromKeyEvent(*static_cast<QKeyEvent*>(event)))) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        // A press is offered to the window first and then to the focused widget; once
        // handled it goes no further, so a command runs once per press.
        if (respond(strokeFromKeyEvent(*static_cast<QKeyEvent*>(event)))) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vesk
