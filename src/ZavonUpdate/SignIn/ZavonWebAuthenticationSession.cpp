/*
 * Runs one browser sign-in at a time. authenticate refuses bad input by posting a failure,
 * otherwise builds an Attempt, registers its state with the router, opens the browser and links
 * the stop token through the main queue. Every ending (router answer, browser failure, cancel(),
 * stop request, destruction) goes through finish by attempt id. Whichever ending comes first takes
 * the attempt; later ones find a different id or none and do nothing.
 */
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationSession.h"

#include <cstdlib>

#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QUrlQuery>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/Files.h"

namespace vesk {

// The running attempt, owned by attempt_ until finish moves it out; its id tells late answers and
// stop requests for an earlier attempt apart.
struct ZavonWebAuthenticationSession::Attempt {
    std::uint64_t id = 0;
    QPointer<QWidget> window;
    SignInCallbackRouter::Ticket ticket = 0;
    Completion completion;
    // Destroying it unregisters from the stop token; it stays empty until the browser has opened.
    std::optional<std::stop_callback<std::function<void()>>> stopCallback;
};

namespace {

// The "state" of the callback address named by the authorize address's "redirect_to".
std::optional<std::string> expectedState(const QUrl& address, std::string_view scheme) {
    const QUrlQuery query(address);
    const auto redirects = query.allQueryItemValues(QStringLiteral("redirect_to"), QUrl::FullyDecoded);
    if (redirects.size() != 1) return std::nullopt;
    const QUrl callback(redirects.front(), QUrl::StrictMode);
    if (!callback.isValid() || callback.scheme().toStdString() != scheme) return std::nullopt;
    const auto states = QUrlQuery(callback).allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    // An empty or repeated state is refused, so the router is never asked to wait on an empty
    // state.
    if (states.size() != 1 || states.front().isEmpty()) return std::nullopt;
    return states.front().toStdString();
}

} // namespace

QWidget* ZavonWebAuthenticationSession::defaultPresentingWindow() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    // Only reached with no active window; the first visible QMainWindow in topLevelWidgets order
    // wins.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && qobject_cast<QMainWindow*>(widget)) return widget;
    return nullptr;
}

bool ZavonWebAuthenticationSession::defaultOpenBrowser(const QUrl& address) {
    // Only an https address goes to the browser: the desktop would start any handler
    // for any other scheme.
    if (!address.isValid() || address.scheme() != QLatin1String("https")) return false;
    // A set, non-empty variable sends the address to the file instead; whether that write succeeds
    // stands for whether the browser opened.
    if (const char* report = std::getenv("VESK_BROWSER_REPORT"); report && *report)
        return files::appendPrivateLine(report, address.toEncoded().toStdString());
    return QDesktopServices::openUrl(address);
}

ZavonWebAuthenticationSession::ZavonWebAuthenticationSession(MainQueue& mainQueue, Seams seams, QObject* parent)
    : QObject(parent), mainQueue_(mainQueue), seams_(std::move(seams)),
      self_(std::make_shared<ZavonWebAuthenticationSession*>(this)) {
    // Filled here so no later call has to check for an empty seam.
    if (!seams_.presentingWindow) seams_.presentingWindow = &defaultPresentingWindow;
    if (!seams_.openBrowser) seams_.openBrowser = &defaultOpenBrowser;
    if (!seams_.router) seams_.router = &SignInCallbackRouter::shared();
}

ZavonWebAuthenticationSession::~ZavonWebAuthenticationSession() {
    // A caller still waiting is answered: it would otherwise never resume.
    if (attempt_) cancelAttempt(attempt_->id);
    *self_ = nullptr;
}

void ZavonWebAuthenticationSession::post(Completion completion, Result result) {
    if (!completion) return;
    // Posting, never calling inline, keeps every completion out of the call that caused it, even
    // for the early refusals.
    mainQueue_.post([completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

void ZavonWebAuthenticationSession::authenticate(const QUrl& address, std::string_view callbackScheme,
                                                 std::stop_token stop, Completion completion) {
    if (stop.stop_requested()) return post(std::move(completion), unexpected(zavon::WebAuthenticationFailure::cancelled));
    // The running attempt is not disturbed.
    if (attempt_) return post(std::move(completion), unexpected(zavon::WebAuthenticationFailure::cannotStart));
    QWidget* window = seams_.presentingWindow();
    if (!window) return post(std::move(completion), unexpected(zavon::WebAuthenticationFailure::cannotStart));
    const auto state = expectedState(address, callbackScheme);
    if (!state) return post(std::move(completion), unexpected(zavon::WebAuthenticationFailure::cannotStart));

    auto attempt = std::make_unique<Attempt>();
    // IDs start at 1 and grow with each attempt, so an id captured by an earlier attempt's
    // callbacks never matches the current one.
    const std::uint64_t id = attempt->id = nextAttemptID_++;
    attempt->window = window;
    attempt->completion = std::move(completion);
    attempt->ticket = seams_.router->wait(std::string(callbackScheme), *state, [this, id](std::string answer) {
        if (!attempt_ || attempt_->id != id) return;
        if (QWidget* w = attempt_->window) {
            w->raise();
            w->activateWindow();
        }
        finish(id, std::move(answer));
    });
    // Installed before the browser opens, so a failed open can still end it through finish.
    attempt_ = std::move(attempt);
    if (!seams_.openBrowser(address)) return finish(id, unexpected(zavon::WebAuthenticationFailure::cannotStart));
    // A stop request may come from any thread: it reaches us through the main queue.
    std::weak_ptr<ZavonWebAuthenticationSession*> weak = self_;
    MainQueue* queue = &mainQueue_;
    // If the token was already stopped, the stop_callback runs at once on this thread; it only
    // posts, so the cancel still arrives later through the queue.
    if (attempt_ && attempt_->id == id)
        attempt_->stopCallback.emplace(stop, std::function<void()>([weak, queue, id] {
                                           queue->post([weak, id] {
                                               if (auto self = weak.lock(); self && *self) (*self)->cancelAttempt(id);
                                           });
                                       }));
}

void ZavonWebAuthenticationSession::cancel() {
    if (attempt_) cancelAttempt(attempt_->id);
}

void ZavonWebAuthenticationSession::cancelAttempt(std::uint64_t attemptID) {
    finish(attemptID, unexpected(zavon::WebAuthenticationFailure::cancelled));
}

void ZavonWebAuthenticationSession::finish(std::uint64_t attemptID, Result result) {
    // Stale or repeated endings stop here, which keeps each completion to one run.
    if (!attempt_ || attempt_->id != attemptID) return;
    // Moved out before posting, so isWaiting() is already false and a new authenticate may start
    // when the completion runs.
    std::unique_ptr<Attempt> attempt = std::move(attempt_);
    seams_.router->stopWaiting(attempt->ticket);
    post(std::move(attempt->completion), std::move(result));
    // The stop callback is released here, on the main thread; one already running only
    // posts, and its post finds no attempt.
}

} // namespace vesk
