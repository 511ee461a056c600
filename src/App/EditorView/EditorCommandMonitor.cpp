#include "App/EditorView/EditorCommandMonitor.h"

#include <QApplication>
#include <QKeyEvent>

#include "App/Commands/ChordKeys.h"
#include "App/Controls/DevelopSlider.h"
#include "Editor/Commands/KeymapResolver.h"

namespace vesk {

EditorCommandMonitor::EditorCommandMonitor(EditorState& state, QWidget* host, KeymapResolver& keymap)
    : QObject(host), state_(state), host_(host), keymap_(keymap) {
    qApp->installEventFilter(this);
}

EditorCommandMonitor::~EditorCommandMonitor() {
    if (qApp) qApp->removeEventFilter(this);
}

bool EditorCommandMonitor::respond(const EditorKeyStroke& stroke) {
    if (!host_) return false;
    QWidget* editorWindow = host_->window();
    QWidget* active = activeWindowForTesting ? activeWindowForTesting() : QApplication::activeWindow();
    if (editorWindow == nullptr || active == nullptr || active != editorWindow) return false;
    if (textKeepsKeys(QApplication::focusWidget())) return false;
    const auto command = keymap_.monitorCommand(stroke);
    if (!command) return false;
    const EditorCommandContext context{state_, developSliderFocused(editorWindow).value_or(false),
                                       maskOverlayAvailable};
    if (!isEnabled(*command, context)) return false;
    performMonitorAction(*command, context);
    return true;
}

bool EditorCommandMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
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
