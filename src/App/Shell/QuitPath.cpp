/*
 * Implements the quit path. Signal handlers turn SIGTERM, SIGHUP and SIGINT into a byte on a
 * socket pair, and readSignal drains it on the main thread and calls requestQuit. requestQuit ends
 * the preset look, then flushes saves until none fail or the user's answer stops the loop, then
 * runs the optional before-quit step and the quit callback. The deciding_ and quitting_ flags stop
 * a second request from starting another pass, including one that arrives while the alert runs its
 * own event loop. askAboutUnsavedEdits is an alert that can serve as the Ask.
 */
#include "App/Shell/QuitPath.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>

#include "App/Shell/ShellEditorHost.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// Both ends of the socket pair used as a self-pipe: the handler writes to [0] and the notifier
// reads [1]. They stay -1 until installSignalHandlers succeeds, which is also how a second install
// is refused.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it only does a write and restores errno so the interrupted code sees
// it unchanged. The socket is non-blocking: with its buffer full the write fails and the byte is
// dropped, while bytes already waiting still lead to a quit.
void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto n = ::write(signalPipe[0], &byte, 1);
    errno = saved;
}

} // namespace

QuitPath::QuitPath(ShellEditorHost& editor, Ask ask, Quit quit, QObject* parent)
    : QObject(parent), editor_(editor), ask_(std::move(ask)), quit_(std::move(quit)) {}

QuitPath::~QuitPath() = default;

bool QuitPath::installSignalHandlers() {
    if (signalPipe[0] >= 0) return false;
    // SOCK_CLOEXEC keeps the ends out of child processes; SOCK_NONBLOCK keeps the handler's write
    // and the drain loop in readSignal from blocking.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) return false;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitPath::readSignal);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    // Every signal is tried even after one fails, and the result is false if any sigaction failed.
    // SA_RESTART lets system calls interrupted by the signal resume.
    for (int s : {SIGTERM, SIGHUP, SIGINT}) ok = ::sigaction(s, &action, nullptr) == 0 && ok;
    return ok;
}

void QuitPath::readSignal() {
    unsigned char bytes[64];
    bool any = false;
    while (::read(signalPipe[1], bytes, sizeof bytes) > 0) any = true;
    if (any) requestQuit();
}

bool QuitPath::requestQuit() {
    // A request while the alert is open, or after the quit went ahead, only answers whether
    // quitting is decided; it does not run the steps again.
    if (deciding_ || quitting_) return quitting_;
    deciding_ = true;
    editor_.endPreservingLook();
    // Retry loops back to another flush. quitAnyway, also taken when no Ask was given, breaks out
    // with failures left. cancel clears deciding_ and leaves the application running.
    for (;;) {
        const auto failures = editor_.flush();
        if (failures.empty()) break;
        const auto choice = ask_ ? ask_(failures) : QuitChoice::quitAnyway;
        if (choice == QuitChoice::retry) continue;
        if (choice == QuitChoice::cancel) {
            deciding_ = false;
            return false;
        }
        break;
    }
    deciding_ = false;
    quitting_ = true;
    if (!beforeQuit_) {
        if (quit_) quit_();
        return true;
    }
    // The before-quit step may call done later, after this object is gone; the QPointer turns that
    // late call into nothing.
    QPointer<QuitPath> self(this);
    beforeQuit_([self] {
        if (self && self->quit_) self->quit_();
    });
    return true;
}

// Modal alert: Retry is the default button and Esc means Cancel, and closing the box without a
// button also answers cancel. The detail text lists each failure on its own line.
QuitChoice askAboutUnsavedEdits(const std::vector<std::string>& failures) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QString::fromStdString(L10n::tr("Unsaved Edits", "Quit with failed saves")));
    box.setText(QString::fromStdString(L10n::trf(failures.size() == 1 ? "%lld photo's edits could not be saved."
                                                                      : "%lld photos' edits could not be saved.",
                                                 {static_cast<long long>(failures.size())}, "Quit with failed saves")));
    std::string detail;
    for (const auto& f : failures) detail += f + "\n";
    box.setInformativeText(
        QString::fromStdString(L10n::tr("If you quit now, these edits are lost.", "Quit with failed saves")));
    box.setDetailedText(QString::fromStdString(detail));
    auto* retry =
        box.addButton(QString::fromStdString(L10n::tr("Retry", "Quit with failed saves")), QMessageBox::AcceptRole);
    auto* quit = box.addButton(QString::fromStdString(L10n::tr("Quit Anyway", "Quit with failed saves")),
                               QMessageBox::DestructiveRole);
    auto* cancel =
        box.addButton(QString::fromStdString(L10n::tr("Cancel", "Quit with failed saves")), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == quit) return QuitChoice::quitAnyway;
    if (box.clickedButton() == retry) return QuitChoice::retry;
    return QuitChoice::cancel;
}

} // namespace vesk
