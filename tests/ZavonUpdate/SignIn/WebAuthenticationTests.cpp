// The browser sign-in: one attempt at a time, answered only by the router with this
// attempt's state, once; the anchor that names the window.

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/SignIn/SignInCallbackRouter.h"
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationAnchor.h"
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationSession.h"

namespace vesk {
namespace {

using zavon::WebAuthenticationFailure;

// The callback scheme the session is told to expect. Answers with any other scheme count as
// malformed.
constexpr const char* kWebAuthScheme = "app.zavon.account";
// Sent inside redirect_to and echoed by callbackWith. The log checks below require that it never
// appears in a log line.
const std::string kWebAuthState = "S0meStateOf43CharactersXXXXXXXXXXXXXXXXXXXX";

// Builds an authorize address. With a state, it embeds a redirect_to callback carrying that state.
// With nullopt there is no redirect_to at all, which the cannot-start cases use to make the
// session refuse the attempt before any browser opens.
QUrl authorizeAddress(const std::optional<std::string>& state) {
    QUrl url("https://accounts.example.com/auth/v1/authorize");
    QUrlQuery query;
    query.addQueryItem("provider", "google");
    if (state) {
        QUrl callback;
        callback.setScheme(kWebAuthScheme);
        callback.setHost("oauth");
        callback.setPath("/callback");
        callback.setQuery("state=" + QString::fromStdString(*state));
        // Percent-encoding the whole callback keeps its own '?' and '=' inside the single
        // redirect_to value instead of leaking into the outer query.
        query.addQueryItem("redirect_to", QString::fromUtf8(QUrl::toPercentEncoding(callback.toString())));
    }
    query.addQueryItem("code_challenge", "abc");
    url.setQuery(query);
    return url;
}

// The URL a browser would return. The scheme parameter lets a case send the right state under a
// foreign scheme.
std::string callbackWith(const std::string& state, const std::string& scheme = kWebAuthScheme) {
    return scheme + "://oauth/callback?state=" + state + "&code=the-code";
}

// As a base class it is built before WebAuthRig's members, so the QApplication exists before the
// QWidget member is constructed.
struct WebAuthApplication {
    WebAuthApplication() { test::qtApplication<QApplication>(); }
};

// One session over a fake browser and a router of its own.
struct WebAuthRig : WebAuthApplication {
    WebAuthRig() {
        // Reads rig.window at call time, so a test may null or replace it before start. A QPointer
        // also turns null once its widget is deleted.
        seams.presentingWindow = [this] { return window.data(); };
        // Records every URL it is asked to open and then reports browserOpens, so a failed open
        // still counts in opened.
        seams.openBrowser = [this](const QUrl& url) {
            opened.push_back(url);
            return browserOpens;
        };
        seams.router = &router;
        session = std::make_unique<ZavonWebAuthenticationSession>(queue, seams);
    }
    // Starts an attempt; its result lands in the returned slot once the queue runs.
    std::shared_ptr<std::vector<ZavonWebAuthenticationSession::Result>> start(const QUrl& address,
                                                                              std::stop_token stop = {}) {
        // Shared, so the completion can outlive this call. It is a vector so that a second answer
        // shows up as a second entry rather than being lost.
        auto results = std::make_shared<std::vector<ZavonWebAuthenticationSession::Result>>();
        session->authenticate(address, kWebAuthScheme, stop,
                              [results](ZavonWebAuthenticationSession::Result r) { results->push_back(std::move(r)); });
        return results;
    }

    // Nothing queued runs until runUntilIdle, which is why results stay empty right after start.
    ManualMainQueue queue;
    SignInCallbackRouter router;
    QWidget top;
    QPointer<QWidget> window = &top;
    bool browserOpens = true;
    std::vector<QUrl> opened;
    ZavonWebAuthenticationSession::Seams seams;
    std::unique_ptr<ZavonWebAuthenticationSession> session;
};

// Empty means "waiting", two or more entries means "answered N times", success gives "url:" plus
// the callback, and a failure gives "cancelled" or "cannotStart".
std::string describeResult(const std::vector<ZavonWebAuthenticationSession::Result>& results) {
    if (results.empty()) return "waiting";
    if (results.size() > 1) return "answered " + std::to_string(results.size()) + " times";
    const auto& r = results.front();
    if (r) return "url:" + *r;
    return r.error() == WebAuthenticationFailure::cancelled ? "cancelled" : "cannotStart";
}

TEST(WebAuthentication, TheRightStateReturnsOnceAndEverythingElseIsIgnoredWithItsReason) {
    struct Case {
        const char* name;
        // Runs after the attempt started but before the queue first drains.
        std::function<void(WebAuthRig&)> before; // after the attempt started
        std::function<std::string()> answer;
        SignInCallbackRouter::Outcome outcome;
        std::string result; // of the attempt afterwards
        std::string reason; // the log line's reason; empty: no line
    };
    const std::string right = callbackWith(kWebAuthState);
    // In "8 KiB + 1" the answer is right, then '&', then kMaxLength minus right.size() x's, so its
    // length is kMaxLength + 1. "while idle" cancels first, so the right answer finds no attempt.
    // "replay" delivers the right answer once in before, so the second delivery is noAttempt and
    // the result stays a single url.
    const std::vector<Case> cases = {
        {"right state", {}, [&] { return right; }, SignInCallbackRouter::Outcome::taken, "url:" + right, ""},
        {"wrong state", {}, [] { return callbackWith("AnotherState"); }, SignInCallbackRouter::Outcome::stateMismatch,
         "waiting", "state-mismatch"},
        {"another scheme", {}, [] { return callbackWith(kWebAuthState, "https"); },
         SignInCallbackRouter::Outcome::malformed, "waiting", "malformed"},
        {"malformed", {}, [] { return std::string("app.zavon.account://oauth/callback?state=%zz&code"); },
         SignInCallbackRouter::Outcome::malformed, "waiting", "malformed"},
        {"no state", {}, [] { return std::string("app.zavon.account://oauth/callback?code=x"); },
         SignInCallbackRouter::Outcome::malformed, "waiting", "malformed"},
        {"8 KiB + 1", {}, [&] { return right + "&" + std::string(SignInCallbackRouter::kMaxLength - right.size(), 'x'); },
         SignInCallbackRouter::Outcome::tooLong, "waiting", "too-long"},
        {"while idle", [](WebAuthRig& rig) { rig.session->cancel(); }, [&] { return right; },
         SignInCallbackRouter::Outcome::noAttempt, "cancelled", "no-attempt"},
        {"replay", [&](WebAuthRig& rig) { rig.router.deliver(right); }, [&] { return right; },
         SignInCallbackRouter::Outcome::noAttempt, "url:" + right, "no-attempt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebAuthRig rig;
        auto results = rig.start(authorizeAddress(kWebAuthState));
        ASSERT_EQ(rig.opened.size(), 1u);
        if (c.before) c.before(rig);
        rig.queue.runUntilIdle();
        // The capture starts only after the start and before steps have drained, so the single
        // expected line comes from this delivery.
        log::CapturedLog log;
        EXPECT_EQ(rig.router.deliver(c.answer()), c.outcome);
        rig.queue.runUntilIdle();
        EXPECT_EQ(describeResult(*results), c.result);
        const auto lines = log.messages("app.zavon.update.auth");
        if (c.reason.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "web-auth-callback-ignored reason=" + c.reason);
            // The log line gives only the reason and never echoes the state.
            EXPECT_EQ(lines[0].find(kWebAuthState), std::string::npos);
        }
        // An ignored answer leaves the attempt waiting for the right one.
        if (c.result == "waiting") {
            EXPECT_EQ(rig.router.deliver(right), SignInCallbackRouter::Outcome::taken);
            rig.queue.runUntilIdle();
            EXPECT_EQ(describeResult(*results), "url:" + right);
        }
    }
}

// The length limit is inclusive. A lone answer at exactly kMaxLength is still taken.
TEST(WebAuthentication, AnExactly8KiBAnswerIsStillRead) {
    WebAuthRig rig;
    auto results = rig.start(authorizeAddress(kWebAuthState));
    const std::string right = callbackWith(kWebAuthState);
    // right.size() + 1 + (kMaxLength - right.size() - 1) equals kMaxLength exactly, one byte under
    // the too-long case above.
    const std::string padded = right + "&" + std::string(SignInCallbackRouter::kMaxLength - right.size() - 1, 'x');
    ASSERT_EQ(padded.size(), SignInCallbackRouter::kMaxLength);
    EXPECT_EQ(rig.router.deliver(padded), SignInCallbackRouter::Outcome::taken);
}

// The caller learns "cancelled" only once the queue runs. Afterwards the router no longer holds
// the attempt, so the late answer neither reaches it nor adds a second result.
TEST(WebAuthentication, ALateAnswerAfterCancelIsIgnoredAndTheAttemptEndsCancelled) {
    WebAuthRig rig;
    auto results = rig.start(authorizeAddress(kWebAuthState));
    rig.session->cancel();
    rig.queue.runUntilIdle();
    EXPECT_EQ(describeResult(*results), "cancelled");
    EXPECT_EQ(rig.router.deliver(callbackWith(kWebAuthState)), SignInCallbackRouter::Outcome::noAttempt);
    rig.queue.runUntilIdle();
    EXPECT_EQ(results->size(), 1u);
    // cancel() when idle does nothing.
    rig.session->cancel();
    rig.queue.runUntilIdle();
    EXPECT_EQ(results->size(), 1u);
}

// The second start is refused without opening a browser, while the router keeps the first
// attempt's state, so "OtherState" is a mismatch and does not end the first attempt.
TEST(WebAuthentication, ASecondAttemptCannotStartWhileTheFirstCompletes) {
    WebAuthRig rig;
    auto first = rig.start(authorizeAddress(kWebAuthState));
    auto second = rig.start(authorizeAddress(std::string("OtherState")));
    rig.queue.runUntilIdle();
    EXPECT_EQ(describeResult(*second), "cannotStart");
    EXPECT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.router.deliver(callbackWith("OtherState")), SignInCallbackRouter::Outcome::stateMismatch);
    EXPECT_EQ(rig.router.deliver(callbackWith(kWebAuthState)), SignInCallbackRouter::Outcome::taken);
    rig.queue.runUntilIdle();
    EXPECT_EQ(describeResult(*first), "url:" + callbackWith(kWebAuthState));
    // Idle again: the next attempt may begin at once.
    auto third = rig.start(authorizeAddress(kWebAuthState));
    // The browser opens inside start itself, with no queue run needed, once the session is idle
    // again.
    EXPECT_EQ(rig.opened.size(), 2u);
    EXPECT_TRUE(rig.session->isWaiting());
}

// "browser fails" still shows one opened URL, because the open was tried and reported failure. The
// other two cases are refused before any open.
TEST(WebAuthentication, AttemptsThatCannotStartOpenNothingAndLeaveTheSessionIdle) {
    struct Case {
        const char* name;
        std::optional<std::string> state;
        bool window;
        bool browserOpens;
        std::size_t opened;
    };
    const std::vector<Case> cases = {
        {"no redirect_to", std::nullopt, true, true, 0},
        {"no window", kWebAuthState, false, true, 0},
        {"browser fails", kWebAuthState, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebAuthRig rig;
        // presentingWindow will then return null.
        if (!c.window) rig.window = nullptr;
        rig.browserOpens = c.browserOpens;
        auto results = rig.start(authorizeAddress(c.state));
        EXPECT_TRUE(results->empty()); // never answered inside the call
        rig.queue.runUntilIdle();
        EXPECT_EQ(describeResult(*results), "cannotStart");
        EXPECT_EQ(rig.opened.size(), c.opened);
        EXPECT_FALSE(rig.session->isWaiting());
        // The router must not keep a state for an attempt that never began.
        EXPECT_FALSE(rig.router.isWaiting());
    }
}

// Three routes to "cancelled": a stop requested during the wait, a stop requested before start (no
// browser opens), and destroying the session while the caller still waits.
TEST(WebAuthentication, AStopRequestOrTheSessionsEndFinishesTheWaitingCallerAsCancelled) {
    {
        WebAuthRig rig;
        std::stop_source stop;
        auto results = rig.start(authorizeAddress(kWebAuthState), stop.get_token());
        stop.request_stop();
        rig.queue.runUntilIdle();
        EXPECT_EQ(describeResult(*results), "cancelled");
        EXPECT_FALSE(rig.router.isWaiting());
    }
    {
        WebAuthRig rig;
        std::stop_source stop;
        stop.request_stop();
        auto results = rig.start(authorizeAddress(kWebAuthState), stop.get_token());
        rig.queue.runUntilIdle();
        EXPECT_EQ(describeResult(*results), "cancelled");
        EXPECT_TRUE(rig.opened.empty());
    }
    {
        WebAuthRig rig;
        auto results = rig.start(authorizeAddress(kWebAuthState));
        // Destroying the session still answers the waiting caller, once the queue runs, and clears
        // the router's attempt.
        rig.session.reset();
        rig.queue.runUntilIdle();
        EXPECT_EQ(describeResult(*results), "cancelled");
        EXPECT_EQ(rig.router.deliver(callbackWith(kWebAuthState)), SignInCallbackRouter::Outcome::noAttempt);
    }
}

// The presenting dialog is deleted between start and answer, yet the answer must still complete
// with the callback URL.
TEST(WebAuthentication, TheAnswerRaisesItsWindowButAClosedWindowIsNotKept) {
    WebAuthRig rig;
    auto* dialog = new QDialog;
    rig.window = dialog;
    auto results = rig.start(authorizeAddress(kWebAuthState));
    delete dialog;
    EXPECT_EQ(rig.router.deliver(callbackWith(kWebAuthState)), SignInCallbackRouter::Outcome::taken);
    rig.queue.runUntilIdle();
    EXPECT_EQ(describeResult(*results), "url:" + callbackWith(kWebAuthState));
}

// The reader keeps anchor->window equal to the top-level widget that currently holds the label,
// follows each reparenting, and reports null when the label has no parent or its window is
// destroyed.
TEST(WebAuthenticationAnchor, FollowsItsWidgetAndKeepsNoWindowAlive) {
    test::qtApplication<QApplication>();
    auto anchor = std::make_shared<ZavonWebAuthenticationAnchor>();
    auto* label = new QLabel("anchor");
    new ZavonWebAuthenticationAnchorReader(*label, anchor);
    EXPECT_EQ(anchor->window, nullptr);

    auto* first = new QDialog;
    label->setParent(first);
    EXPECT_EQ(anchor->window, first);
    auto* second = new QDialog;
    label->setParent(second);
    EXPECT_EQ(anchor->window, second);
    label->setParent(nullptr);
    EXPECT_EQ(anchor->window, nullptr);

    label->setParent(first);
    first->show();
    // Showing the window leaves the anchor unchanged.
    EXPECT_EQ(anchor->window, first);
    delete first; // takes the label with it
    EXPECT_EQ(anchor->window, nullptr);
    // The label left second earlier, so second is deleted on its own.
    delete second;
}

} // namespace
} // namespace vesk
