/*
 * Binds Esc and Ctrl+W to closing a tool window.
 */
#include "App/Controls/ToolWindowKeys.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace vesk {

void installToolWindowCloseKeys(QWidget* window) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window);
        // With WindowShortcut the keys work while focus is anywhere inside this window, and only
        // there.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
}

} // namespace vesk
