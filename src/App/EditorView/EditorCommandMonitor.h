#pragma once
// The key monitor of the editor's ten monitor commands (stepping and panning with the
// arrows, the loupe keys, before view, histogram, clipping, mask overlay). It lives as
// long as its editor view and watches every key press of the application:
//   1. the editor's window must be the active window, with no menu popup open;
//   2. a focused text control keeps its keys;
//   3. the first monitor command whose chord in force matches the press is found;
//   4. its gate (and its service) must be open, else the press goes on untouched and
//      no later command with the same chord is tried;
//   5. the command runs and the press is swallowed.
// Auto-repeated presses run the command again, so a held arrow keeps stepping.
// A press the monitor will take is also claimed when the toolkit offers it as a
// shortcut override, so no menu mnemonic or window shortcut on the same keys takes it
// first.
//
// Main thread only.

#include <functional>

#include <QObject>
#include <QPointer>

#include "Editor/Commands/EditorKeyStroke.h"
#include "Editor/Models/CommandsModel.h"

class QWidget;

namespace vesk {

class KeymapResolver;

class EditorCommandMonitor : public QObject {
    Q_OBJECT
public:
    // `host` is a widget inside the editor's window.
    EditorCommandMonitor(CommandsModel& commands, QWidget* host, KeymapResolver& keymap);
    ~EditorCommandMonitor() override;

    // Decides and performs; true when the press was handled.
    bool respond(const EditorKeyStroke& stroke);
    // The command a press would run now, gate and all; nothing when it would pass on.
    std::optional<EditorCommand> commandFor(const EditorKeyStroke& stroke) const;

    // When set, used instead of the application's active window.
    std::function<QWidget*()> activeWindowForTesting;
    // Whether the view draws the selected mask over the photo (see CommandViewFacts).
    bool maskOverlayAvailable = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CommandViewFacts facts() const;

    CommandsModel& commands_;
    QPointer<QWidget> host_;
    KeymapResolver& keymap_;
};

} // namespace vesk
