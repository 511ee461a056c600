// The sign-in flow's states: every transition and failure, with the phase, the error
// line and the fields after each step; late results of stopped tasks change nothing.

#include <functional>
#include <string>
#include <vector>

#include <QApplication>

#include <gtest/gtest.h>

#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/Account/ZavonUpdateErrorPresentation.h"
#include "ZavonUpdate/SignIn/ZavonLoginFlow.h"
#include "ZavonUpdate/SignIn/ZavonWebAuthenticationSession.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"
#include "ZavonUpdate/SignIn/ScriptedLoginAccount.h"

namespace vesk {
namespace {

using Kind = ZavonLoginPhase::Kind;
using ZavonUpdateL10n::Key;

// Renders a phase as kind(mode[,provider][,pendingID]) for the tables' state strings; for example,
// the terms step with pending ID ID-1 renders as socialTerms(signIn,<provider>,ID-1). names[] is
// indexed by the kind's integer value, so its order must follow ZavonLoginPhase::Kind.
std::string flowPhaseName(const ZavonLoginPhase& p) {
    static const char* names[] = {"editingEmail", "sending", "editingCode", "verifying",
                                  "socialSignIn", "socialTerms", "completingSocialTerms"};
    std::string s = std::string(names[int(p.kind)]) + "(" + (p.mode == ZavonAuthFlow::signIn ? "signIn" : "register");
    if (p.isSocial()) s += "," + std::string(rawValue(p.provider));
    if (p.awaitsSocialTerms()) s += "," + p.pendingID;
    return s + ")";
}

AccountError flowOtpExpired() { return ZavonAuthError::of(ZavonAuthError::Kind::otpExpired); }
// Expected error lines come from the same presentation code the flow uses, so the tables hold no
// fixed wording.
std::string flowMessage(const AccountError& e) { return ZavonUpdateErrorPresentation::message(e); }

// Builds a flow over a ScriptedLoginAccount and a ManualMainQueue. Tests answer the account's
// calls with sent, verified, providers, socialStep or completed, then run runUntilIdle to deliver
// the result to the flow.
struct FlowRig {
    FlowRig(ZavonAuthFlow mode = ZavonAuthFlow::signIn) {
        // Called before any Qt-based object below is created.
        test::qtApplication<QApplication>();
        ZavonWebAuthenticationSession::Seams seams;
        // A null window and a browser opener that returns true let social sign-in start without
        // showing anything.
        seams.presentingWindow = [] { return nullptr; };
        seams.openBrowser = [](const QUrl&) { return true; };
        flow = std::make_unique<ZavonLoginFlow>(account, mode, queue,
                                                std::make_unique<ZavonWebAuthenticationSession>(queue, seams));
    }
    // The phase, error line and fields in one line.
    std::string state() const {
        std::string s = flowPhaseName(flow->phase());
        // An absent error renders as "-", so err=- means there is no error line.
        s += " err=" + flow->errorText().value_or("-");
        // Quotes around the fields make kept leading and trailing spaces visible.
        s += " email='" + flow->email() + "' code='" + flow->code() + "'";
        s += std::string(" eula=") + (flow->eulaAccepted() ? "1" : "0");
        s += std::string(" terms=") + (flow->socialTermsAccepted() ? "1" : "0");
        return s;
    }
    // Starts the provider load, answers it with the given list and drains the queue, so exactly
    // those providers are offered.
    void offer(std::vector<ZavonSocialProvider> providers) {
        flow->loadSocialProviders();
        account.providers(std::move(providers));
        queue.runUntilIdle();
    }
    void toCode() {
        flow->setEmail(" a@example.com ");
        flow->send();
        account.sent({});
        queue.runUntilIdle();
    }
    // Offers one provider, signs in with it and answers that terms are needed for pending ID
    // "ID-1", which leaves the flow in socialTerms. A later success increments successes.
    void toTerms() {
        offer({ZavonSocialProvider::google});
        flow->signIn(ZavonSocialProvider::google, [this] { ++successes; });
        account.socialStep(ZavonSocialSignInStep{ZavonSocialSignInStepKind::needsTerms, "ID-1"});
        queue.runUntilIdle();
    }

    // The queue and account are declared before flow, so they are built before it and destroyed
    // after it; the flow and its session keep references to both.
    ManualMainQueue queue;
    test::ScriptedLoginAccount account;
    std::unique_ptr<ZavonLoginFlow> flow;
    // Counts how many times an onSuccess callback ran.
    int successes = 0;
};

TEST(LoginFlow, TransitionsAndFailures) {
    // The EULA text is what send shows in registration mode while the box is unticked.
    const std::string eulaText = ZavonUpdateL10n::tr(Key::eulaAcceptanceRequired);
    const std::string otpText = flowMessage(flowOtpExpired());
    const std::string failedText = flowMessage(ZavonSocialAuthError::invalidCallback);
    struct Case {
        const char* name;
        ZavonAuthFlow mode;
        std::function<void(FlowRig&)> steps;
        std::string state;
        std::vector<std::string> calls; // of the account, from the start
        int successes;
    };
    // The field suffix for cases that typed only the padded address: the field keeps the spaces
    // and both boxes are unticked.
    const std::string S = " email=' a@example.com ' code='' eula=0 terms=0";
    // Each row gives the name, the starting mode, the steps, the expected state() string, the
    // account's calls in order, and the onSuccess count. In the "send" row the account receives
    // the trimmed address while the field keeps the spaces.
    const std::vector<Case> cases = {
        {"creation", ZavonAuthFlow::registration, [](FlowRig&) {},
         "editingEmail(register) err=- email='' code='' eula=0 terms=0", {}, 0},
        {"setMode keeps the address, clears box and error", ZavonAuthFlow::registration,
         [](FlowRig& r) {
             r.flow->setEmail(" a@example.com ");
             r.flow->send(); // unticked: error line
             r.flow->setEulaAccepted(true);
             r.flow->setMode(ZavonAuthFlow::signIn);
         },
         "editingEmail(signIn) err=-" + S, {}, 0},
        {"register without terms", ZavonAuthFlow::registration,
         [](FlowRig& r) {
             r.flow->setEmail(" a@example.com ");
             r.flow->send();
         },
         "editingEmail(register) err=" + eulaText + S, {}, 0},
        {"send: trimmed address, field as typed", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.flow->setEmail(" a@example.com ");
             r.flow->send();
         },
         "sending(signIn) err=-" + S, {"sendCode a@example.com"}, 0},
        {"setMode while sending does nothing", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.flow->setEmail(" a@example.com ");
             r.flow->send();
             r.flow->setMode(ZavonAuthFlow::registration);
         },
         "sending(signIn) err=-" + S, {"sendCode a@example.com"}, 0},
        {"code request succeeded", ZavonAuthFlow::signIn, [](FlowRig& r) { r.toCode(); },
         "editingCode(signIn) err=-" + S, {"sendCode a@example.com"}, 0},
        {"code request failed", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.flow->setEmail(" a@example.com ");
             r.flow->send();
             // unexpected(...) answers the pending request with a failure.
             r.account.sent(unexpected(flowOtpExpired()));
             r.queue.runUntilIdle();
         },
         "editingEmail(signIn) err=" + otpText + S, {"sendCode a@example.com"}, 0},
        {"registration carries the acceptance", ZavonAuthFlow::registration,
         [](FlowRig& r) {
             r.flow->setEmail("a@example.com");
             r.flow->setEulaAccepted(true);
             r.flow->send();
             // The acceptance is passed along with the register call at send time and stamped with
             // the account's clock.
             ASSERT_TRUE(r.account.acceptances.at(0).has_value());
             EXPECT_EQ(r.account.acceptances[0]->acceptedAt, r.account.clock);
         },
         "sending(register) err=- email='a@example.com' code='' eula=1 terms=0", {"register a@example.com"}, 0},
        {"verify succeeded: onSuccess, phase stays", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toCode();
             r.flow->setCode(" 123456 ");
             r.flow->verify([&r] { ++r.successes; });
             r.account.verified({});
             r.queue.runUntilIdle();
         },
         "verifying(signIn) err=- email=' a@example.com ' code=' 123456 ' eula=0 terms=0",
         {"sendCode a@example.com", "verify a@example.com 123456"}, 1},
        {"verify failed: back to the code, as typed", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toCode();
             r.flow->setCode("999");
             r.flow->verify([&r] { ++r.successes; });
             r.account.verified(unexpected(flowOtpExpired()));
             r.queue.runUntilIdle();
         },
         "editingCode(signIn) err=" + otpText + " email=' a@example.com ' code='999' eula=0 terms=0",
         {"sendCode a@example.com", "verify a@example.com 999"}, 0},
        {"another code while verifying drops the late check", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toCode();
             r.flow->setCode("999");
             r.flow->verify([&r] { ++r.successes; });
             // Asking for another code while a check runs returns the flow to editingEmail. The
             // success that arrives afterwards must not run onSuccess.
             r.flow->requestAnotherCode();
             r.account.verified({});
             r.queue.runUntilIdle();
         },
         "editingEmail(signIn) err=-" + S, {"sendCode a@example.com", "verify a@example.com 999"}, 0},
        {"provider not offered: nothing", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.offer({ZavonSocialProvider::apple});
             // The requested provider is not in the offered list, so signIn starts no call and
             // sets no error line.
             r.flow->signIn(ZavonSocialProvider::google, [&r] { ++r.successes; });
         },
         "editingEmail(signIn) err= - email='' code='' eula=0 terms=0", {"providers"}, 0},
        {"provider sign-in completed", ZavonAuthFlow::registration,
         [](FlowRig& r) {
             r.offer({ZavonSocialProvider::google});
             r.flow->setEulaAccepted(true);
             r.flow->signIn(ZavonSocialProvider::google, [&r] { ++r.successes; });
             // A default-constructed step is treated as a completed sign-in, as the row's success
             // count of 1 shows.
             r.account.socialStep(ZavonSocialSignInStep{});
             r.queue.runUntilIdle();
         },
         "socialSignIn(register,google) err=- email='' code='' eula=0 terms=0", {"providers", "signIn google"}, 1},
        {"provider sign-in needs terms", ZavonAuthFlow::signIn, [](FlowRig& r) { r.toTerms(); },
         "socialTerms(signIn,google,ID-1) err=- email='' code='' eula=0 terms=0", {"providers", "signIn google"}, 0},
        {"provider sign-in cancelled: no error", ZavonAuthFlow::registration,
         [](FlowRig& r) {
             r.offer({ZavonSocialProvider::google});
             r.flow->signIn(ZavonSocialProvider::google, [&r] { ++r.successes; });
             // A cancellation shows no error line and returns the flow to editingEmail in its
             // mode.
             r.account.socialStep(unexpected(AccountError{net::Cancellation{}}));
             r.queue.runUntilIdle();
         },
         "editingEmail(register) err=- email='' code='' eula=0 terms=0", {"providers", "signIn google"}, 0},
        {"provider sign-in failed", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.offer({ZavonSocialProvider::google});
             r.flow->signIn(ZavonSocialProvider::google, [&r] { ++r.successes; });
             r.account.socialStep(unexpected(AccountError{ZavonSocialAuthError::invalidCallback}));
             r.queue.runUntilIdle();
         },
         "editingEmail(signIn) err=" + failedText + " email='' code='' eula=0 terms=0", {"providers", "signIn google"}, 0},
        {"terms unticked: continue does nothing", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toTerms();
             // With the terms box unticked, continue leaves the phase unchanged and calls nothing.
             r.flow->continueSocialTerms([&r] { ++r.successes; });
         },
         "socialTerms(signIn,google,ID-1) err=- email='' code='' eula=0 terms=0", {"providers", "signIn google"}, 0},
        {"terms accepted", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toTerms();
             r.flow->setSocialTermsAccepted(true);
             r.flow->continueSocialTerms([&r] { ++r.successes; });
             // Checked before the answer arrives: the phase changes as soon as continue starts.
             EXPECT_EQ(flowPhaseName(r.flow->phase()), "completingSocialTerms(signIn,google,ID-1)");
             r.account.completed({});
             r.queue.runUntilIdle();
         },
         "completingSocialTerms(signIn,google,ID-1) err=- email='' code='' eula=0 terms=0",
         {"providers", "signIn google", "complete ID-1"}, 1},
        {"terms acceptance cancelled", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toTerms();
             r.flow->setSocialTermsAccepted(true);
             r.flow->continueSocialTerms([&r] { ++r.successes; });
             r.account.completed(unexpected(AccountError{net::Cancellation{}}));
             r.queue.runUntilIdle();
         },
         "editingEmail(signIn) err=- email='' code='' eula=0 terms=0", {"providers", "signIn google", "complete ID-1"}, 0},
        {"terms acceptance failed", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toTerms();
             r.flow->setSocialTermsAccepted(true);
             r.flow->continueSocialTerms([&r] { ++r.successes; });
             r.account.completed(unexpected(AccountError{ZavonSocialAuthError::invalidCallback}));
             r.queue.runUntilIdle();
         },
         "editingEmail(signIn) err=" + failedText + " email='' code='' eula=0 terms=0",
         {"providers", "signIn google", "complete ID-1"}, 0},
        {"cancel on the terms step discards it", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.toTerms();
             r.flow->setSocialTermsAccepted(true);
             // Cancelling on the terms step asks the account to discard ID-1, while the phase
             // shown stays socialTerms.
             r.flow->cancel();
         },
         "socialTerms(signIn,google,ID-1) err=- email='' code='' eula=0 terms=0",
         {"providers", "signIn google", "discard ID-1"}, 0},
        {"cancel while sending drops the result", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.flow->setEmail(" a@example.com ");
             r.flow->send();
             r.flow->cancel();
             // Cancel signals the stop token that the account received with sendCode.
             EXPECT_TRUE(r.account.lastStop.stop_requested());
             // The failure that still arrives is dropped, so there is no error line and the phase
             // stays sending.
             r.account.sent(unexpected(flowOtpExpired()));
             r.queue.runUntilIdle();
         },
         "sending(signIn) err=-" + S, {"sendCode a@example.com"}, 0},
        {"terms needed after cancel: discarded at once", ZavonAuthFlow::signIn,
         [](FlowRig& r) {
             r.offer({ZavonSocialProvider::google});
             r.flow->signIn(ZavonSocialProvider::google, [&r] { ++r.successes; });
             // Because the flow is already cancelled when terms are needed, ID-2 is discarded at
             // once and the flow never enters the terms step.
             r.flow->cancel();
             r.account.socialStep(ZavonSocialSignInStep{ZavonSocialSignInStepKind::needsTerms, "ID-2"});
             r.queue.runUntilIdle();
         },
         "socialSignIn(signIn,google) err=- email='' code='' eula=0 terms=0",
         {"providers", "signIn google", "discard ID-2"}, 0},
    };
    // Each case gets a new rig, started in that case's mode.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig(c.mode);
        c.steps(rig);
        std::string expected = c.state;
        // "err= -" marks a case whose error line must be absent as well.
        if (auto at = expected.find("err= -"); at != std::string::npos) expected.replace(at, 6, "err=-");
        EXPECT_EQ(rig.state(), expected);
        EXPECT_EQ(rig.account.calls, c.calls);
        EXPECT_EQ(rig.successes, c.successes);
    }
}

TEST(LoginFlow, ProvidersAreOfferedInTheirFixedOrderAndAFailureOffersNone) {
    struct Case {
        const char* name;
        Expected<std::vector<ZavonSocialProvider>, AccountError> answer;
        std::vector<ZavonSocialProvider> offered;
    };
    const std::vector<Case> cases = {
        {"google then apple, repeated",
         std::vector{ZavonSocialProvider::google, ZavonSocialProvider::apple, ZavonSocialProvider::google},
         {ZavonSocialProvider::apple, ZavonSocialProvider::google}},
        {"google only", std::vector{ZavonSocialProvider::google}, {ZavonSocialProvider::google}},
        {"failed", unexpected(AccountError{net::TransportError{}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.flow->loadSocialProviders();
        rig.flow->loadSocialProviders(); // a second load while one runs starts nothing
        // Only one providers call is made, since the second load started nothing.
        EXPECT_EQ(rig.account.calls, std::vector<std::string>{"providers"});
        rig.account.providers(c.answer);
        rig.queue.runUntilIdle();
        EXPECT_EQ(rig.flow->socialProviders(), c.offered);
        // Even a failed load sets no error line; it only leaves nothing offered.
        EXPECT_FALSE(rig.flow->errorText().has_value());
        rig.flow->loadSocialProviders(); // done: a new load may start
        // The first load plus this new one make two calls.
        EXPECT_EQ(rig.account.calls.size(), 2u);
    }
}

TEST(LoginFlow, SignalsFireOnlyOnChange) {
    FlowRig rig;
    int phases = 0, errors = 0, emails = 0;
    QObject::connect(rig.flow.get(), &ZavonLoginFlow::phaseChanged, [&] { ++phases; });
    QObject::connect(rig.flow.get(), &ZavonLoginFlow::errorTextChanged, [&] { ++errors; });
    QObject::connect(rig.flow.get(), &ZavonLoginFlow::emailChanged, [&] { ++emails; });
    // Setting the same email twice emits one emailChanged, and setMode to the current mode emits
    // nothing. send in signIn mode moves to sending with one phaseChanged and no error.
    rig.flow->setEmail("a@example.com");
    rig.flow->setEmail("a@example.com");
    rig.flow->setMode(ZavonAuthFlow::signIn); // unchanged
    rig.flow->send();
    EXPECT_EQ(emails, 1);
    EXPECT_EQ(phases, 1);
    EXPECT_EQ(errors, 0);
}

} // namespace
} // namespace vesk

namespace vesk {
namespace {

// With a window and router in the seams, signIn hands the account a browser that drives the flow's
// web session. While it authenticates, the flow's session waits, and cancel reports cancelled.
// After the flow is destroyed, the same browser still answers every request with cancelled.
TEST(LoginFlow, TheAccountsBrowserIsTheFlowsSessionWhileTheFlowLives) {
    test::qtApplication<QApplication>();
    ManualMainQueue queue;
    test::ScriptedLoginAccount account;
    SignInCallbackRouter router;
    QWidget window;
    ZavonWebAuthenticationSession::Seams seams;
    seams.presentingWindow = [&] { return &window; };
    seams.openBrowser = [](const QUrl&) { return true; };
    seams.router = &router;
    auto flow = std::make_unique<ZavonLoginFlow>(account, ZavonAuthFlow::signIn, queue,
                                                 std::make_unique<ZavonWebAuthenticationSession>(queue, seams));
    flow->loadSocialProviders();
    account.providers(std::vector{ZavonSocialProvider::google});
    queue.runUntilIdle();
    flow->signIn(ZavonSocialProvider::google, {});
    // signIn is what gives the account its browser, so the test stops here if there is none.
    ASSERT_TRUE(account.browser);
    const QUrl address("https://accounts.example.com/auth/v1/authorize?provider=google&redirect_to="
                       "app.zavon.account%3A%2F%2Foauth%2Fcallback%3Fstate%3DS1");
    std::vector<std::string> results;
    auto record = [&](Expected<std::string, zavon::WebAuthenticationFailure> r) {
        // Records the callback value on success; otherwise records the failure as "cancelled" or
        // "cannotStart".
        results.push_back(r ? *r : r.error() == zavon::WebAuthenticationFailure::cancelled ? "cancelled" : "cannotStart");
    };
    account.browser->authenticate(address, "app.zavon.account", {}, record);
    EXPECT_TRUE(flow->webAuthentication().isWaiting());
    account.browser->cancel();
    queue.runUntilIdle();
    EXPECT_EQ(results, std::vector<std::string>{"cancelled"});

    // Destroys the flow and its session while the account still holds the browser; the
    // authenticate call that follows must still answer, with cancelled.
    flow.reset();
    account.browser->authenticate(address, "app.zavon.account", {}, record);
    queue.runUntilIdle();
    EXPECT_EQ(results, (std::vector<std::string>{"cancelled", "cancelled"}));
}

} // namespace
} // namespace vesk
