#pragma once
// The one way the application ends: the Quit command, closing the window and the
// signals SIGTERM, SIGHUP (logout) and SIGINT (Ctrl+C in a terminal) all arrive at
// requestQuit(), which runs the terminate steps (end the preset look, then write every
// pending sidecar, then switch the agents' server off) before it lets the event loop end. When saves still fail after the
// flush, the user decides: try again, quit anyway (losing those edits), or cancel and
// keep working. Nothing is lost silently.
//
// Signals reach the main thread through a self-pipe: the handler only writes the
// signal number to a socket, which the event loop watches. Main thread only otherwise.

#include <functional>
#include <string>
#include <vector>

#include <QObject>

namespace vesk {

class ShellEditorHost;

enum class QuitChoice { retry, quitAnyway, cancel };

class QuitPath : public QObject {
    Q_OBJECT
public:
    // Asked with the remaining failures after a flush.
    using Ask = std::function<QuitChoice(const std::vector<std::string>& failures)>;
    using Quit = std::function<void()>;
    // A last terminate step that finishes later: it calls its argument when done.
    using BeforeQuit = std::function<void(std::function<void()> done)>;

    QuitPath(ShellEditorHost& editor, Ask ask, Quit quit, QObject* parent = nullptr);
    ~QuitPath() override;

    // Runs after the saves, before the event loop is let end (the agents' server goes
    // off there, with its end on record).
    void setBeforeQuit(BeforeQuit step) { beforeQuit_ = std::move(step); }

    // Routes SIGTERM, SIGHUP and SIGINT to requestQuit(). Once per process; false when
    // the pipe or a handler could not be set up.
    bool installSignalHandlers();

    // Runs the terminate steps and quits unless the user cancels. Answers whether the
    // quit went ahead. A request while one is being decided is ignored.
    bool requestQuit();

    bool isQuitting() const { return quitting_; }

private:
    void readSignal();

    ShellEditorHost& editor_;
    Ask ask_;
    Quit quit_;
    BeforeQuit beforeQuit_;
    bool deciding_ = false;
    bool quitting_ = false;
};

// The alert's texts and buttons for failures that remain.
QuitChoice askAboutUnsavedEdits(const std::vector<std::string>& failures);

} // namespace vesk
