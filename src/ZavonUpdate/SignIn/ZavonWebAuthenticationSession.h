#pragma once
// One browser sign-in at a time. authenticate() opens the provider's authorize address
// in the default browser and completes with the callback address the browser is sent
// back to, which reaches this process through the SignInCallbackRouter. The answer is
// taken only with the state of this attempt's own callback address (the "redirect_to"
// item of the authorize address) and only once; a stale, replayed or forged answer
// changes nothing. The answer is returned unchecked otherwise: its code and state are
// judged by the social sign-in.
//
// Main thread only. Every completion runs on the main queue, exactly once, never inside
// the call that started it. An attempt ends as cancelled on cancel(), on
// a stop request of its token, and when the session is destroyed while it waits. The
// browser tab stays open after a cancellation; whatever it answers later is ignored.
// When the answer arrives, the presenting window is raised and activated; the attempt
// holds it weakly.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "Platform/Foundation/Expected.h"
#include "ZavonUpdate/AccountSession/WebAuthenticating.h"
#include "ZavonUpdate/SignIn/SignInCallbackRouter.h"

namespace vesk {

class MainQueue;

// What a browser sign-in reaches outside itself; an empty seam takes its default.
struct ZavonWebAuthenticationSeams {
    // The window the sign-in belongs to; none: the attempt cannot start.
    std::function<QWidget*()> presentingWindow;
    // Opens the address in the browser; false: the attempt cannot start.
    std::function<bool(const QUrl&)> openBrowser;
    SignInCallbackRouter* router = nullptr;
};

class ZavonWebAuthenticationSession : public QObject, public zavon::WebAuthenticating {
    Q_OBJECT
public:
    using Result = Expected<std::string, zavon::WebAuthenticationFailure>;

    using Seams = ZavonWebAuthenticationSeams;

    // The window that has the focus, else the first visible main window.
    static QWidget* defaultPresentingWindow();
    // https addresses only, in the desktop's browser; with VESK_BROWSER_REPORT=FILE the
    // address is appended to FILE (created 0600) instead, for tests of the running editor.
    static bool defaultOpenBrowser(const QUrl& address);

    // Missing seams take their defaults (the process's router).
    explicit ZavonWebAuthenticationSession(MainQueue& mainQueue, Seams seams = {}, QObject* parent = nullptr);
    ~ZavonWebAuthenticationSession() override;

    void authenticate(const QUrl& address, std::string_view callbackScheme, std::stop_token stop,
                      Completion completion) override;
    // Ends the attempt in progress with `cancelled`; nothing when idle.
    void cancel() override;
    bool isWaiting() const { return attempt_ != nullptr; }

private:
    struct Attempt;
    void finish(std::uint64_t attemptID, Result result);
    void cancelAttempt(std::uint64_t attemptID);
    void post(Completion completion, Result result);

    MainQueue& mainQueue_;
    Seams seams_;
    std::unique_ptr<Attempt> attempt_;
    std::uint64_t nextAttemptID_ = 1;
    // Reached by stop callbacks on other threads through the main queue; gone with us.
    std::shared_ptr<ZavonWebAuthenticationSession*> self_;
};

} // namespace vesk
