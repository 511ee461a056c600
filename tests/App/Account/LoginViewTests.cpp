// The sign-in window offscreen, phase by phase, over a scripted account; the Help item.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "App/Account/ZavonLoginView.h"
#include "App/Account/ZavonSignInButton.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/FakeAccountService.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/ShippedStringTable.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"
#include "ZavonUpdate/SignIn/ScriptedLoginAccount.h"

namespace vesk {
namespace {

using ZavonUpdateL10n::Key;

// Converts a text from the program's string table into a QString, so it can be compared directly
// with widget texts.
QString viewText(ZavonUpdateL10n::PlainKey key) { return QString::fromStdString(ZavonUpdateL10n::tr(key)); }

// Builds a shown login window over a scripted account, with a manual queue that runs only when a
// test drains it. The view is declared last, so it is destroyed before the queue, router and
// account it was built on.
struct LoginViewRig {
    // A QApplication must exist before any widget is made. The queue is drained after show() so
    // that work the window posts on showing has run; per the Return test, that work is the
    // providers call.
    explicit LoginViewRig(ZavonAuthFlow mode = ZavonAuthFlow::signIn) {
        test::qtApplication<QApplication>();
        ZavonWebAuthenticationSeams seams;
        // Browser openings are recorded in this rig's `opened` list and reported as successful, so
        // no browser starts.
        seams.openBrowser = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        seams.router = &router;
        view = std::make_unique<ZavonLoginView>(account, mode, queue, seams);
        view->show();
        queue.runUntilIdle();
    }
    // findChild searches all descendants by object name and returns null when none matches;
    // shown() tolerates that null.
    template <typename T> T* find(const char* name) const { return view->findChild<T*>(name); }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    // Null-safe. isVisibleTo judges visibility relative to the view, so a row counts as shown when
    // the view would display it.
    bool shown(QWidget* w) const { return w && w->isVisibleTo(view.get()); }
    // The provider list reaches the view only through the queue, so the queue is drained before
    // the test inspects the buttons.
    void offer(std::vector<ZavonSocialProvider> providers) {
        account.providers(std::move(providers));
        queue.runUntilIdle();
    }
    // Selecting all first makes the typed keys replace the field's text instead of appending to
    // it. keyClicks sends real key events, so the view reacts as it would to typing.
    void type(const char* field, const QString& text) {
        auto* edit = find<QLineEdit>(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // Nothing posted to the main queue runs until a test calls runUntilIdle. This lets the cases
    // observe in-between phases such as sending, before the account answers.
    ManualMainQueue queue;
    SignInCallbackRouter router;
    test::ScriptedLoginAccount account;
    std::vector<QUrl> opened;
    std::unique_ptr<ZavonLoginView> view;
};

TEST(LoginView, RowsTitlesAndEnablingPerPhase) {
    // The boolean flags follow the field order below. In "sending", the progress flag is set and
    // the providers flag is cleared, meaning a request in flight disables the social buttons.
    struct Case {
        const char* name;
        ZavonAuthFlow mode;
        std::function<void(LoginViewRig&)> steps;
        QString title;
        QString submit;
        bool submitEnabled;
        bool modeControl, address, code, eula, privacy, progress, providersEnabled, terms;
    };
    const std::vector<Case> cases = {
        {"editing, implausible", ZavonAuthFlow::signIn, [](LoginViewRig& r) { r.type("login.field.email", "a@b"); },
         viewText(Key::signIn), viewText(Key::sendCode), false, true, true, false, false, false, false, true, false},
        {"editing, plausible", ZavonAuthFlow::signIn,
         [](LoginViewRig& r) { r.type("login.field.email", "a@example.com"); }, viewText(Key::signIn),
         viewText(Key::sendCode), true, true, true, false, false, false, false, true, false},
        {"register, unticked", ZavonAuthFlow::registration,
         [](LoginViewRig& r) { r.type("login.field.email", "a@example.com"); }, viewText(Key::registerTitle),
         viewText(Key::sendCode), false, true, true, false, true, true, false, true, false},
        {"register, ticked", ZavonAuthFlow::registration,
         [](LoginViewRig& r) {
             r.type("login.field.email", "a@example.com");
             r.find<QCheckBox>("eulaAccepted")->click();
         },
         viewText(Key::registerTitle), viewText(Key::sendCode), true, true, true, false, true, true, false, true, false},
        {"sending", ZavonAuthFlow::signIn,
         [](LoginViewRig& r) {
             r.type("login.field.email", "a@example.com");
             QTest::keyClick(r.find<QLineEdit>("login.field.email"), Qt::Key_Return);
         },
         viewText(Key::signIn), viewText(Key::sendCode), false, true, true, false, false, false, true, false, false},
        {"code, empty", ZavonAuthFlow::registration,
         [](LoginViewRig& r) {
             r.type("login.field.email", "a@example.com");
             r.find<QCheckBox>("eulaAccepted")->click();
             r.button("submit")->click();
             r.account.sent({});
             r.queue.runUntilIdle();
         },
         viewText(Key::enterCode), viewText(Key::submitRegister), false, false, false, true, false, false, false, true,
         false},
        {"code of spaces counts", ZavonAuthFlow::signIn,
         [](LoginViewRig& r) {
             r.type("login.field.email", "a@example.com");
             r.button("submit")->click();
             r.account.sent({});
             r.queue.runUntilIdle();
             r.type("login.field.code", "   ");
         },
         viewText(Key::enterCode), viewText(Key::submitSignIn), true, false, false, true, false, false, false, true,
         false},
        {"verifying", ZavonAuthFlow::signIn,
         [](LoginViewRig& r) {
             r.type("login.field.email", "a@example.com");
             r.button("submit")->click();
             r.account.sent({});
             r.queue.runUntilIdle();
             r.type("login.field.code", "123");
             QTest::keyClick(r.find<QLineEdit>("login.field.code"), Qt::Key_Return);
         },
         viewText(Key::enterCode), viewText(Key::submitSignIn), false, false, false, true, false, false, true, true,
         false},
        {"social sign-in", ZavonAuthFlow::signIn,
         [](LoginViewRig& r) {
             r.offer({ZavonSocialProvider::google});
             r.button("google")->click();
         },
         viewText(Key::signIn), viewText(Key::sendCode), false, true, true, false, false, false, true, false, false},
        {"terms step", ZavonAuthFlow::signIn,
         [](LoginViewRig& r) {
             r.offer({ZavonSocialProvider::google});
             r.button("google")->click();
             r.account.socialStep(ZavonSocialSignInStep{ZavonSocialSignInStepKind::needsTerms, "ID-1"});
             r.queue.runUntilIdle();
         },
         viewText(Key::signIn), viewText(Key::sendCode), false, true, true, false, false, false, false, true, true},
    };
    // SCOPED_TRACE labels every failure with the case name, because all cases share the same
    // expectations.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoginViewRig r(c.mode);
        c.steps(r);
        // The window title and width stay fixed in every phase.
        EXPECT_EQ(r.view->windowTitle(), "Zavon Account");
        EXPECT_EQ(r.view->width(), ZavonLoginView::kWidth);
        EXPECT_EQ(r.shown(r.find<QWidget>("termsTitle")), c.terms);
        // While the terms step shows, the remaining rows are not checked, so that case's other
        // flags go unused.
        if (c.terms) continue;
        EXPECT_EQ(r.find<QLabel>("title")->text(), c.title);
        EXPECT_EQ(r.button("submit")->text(), c.submit);
        EXPECT_EQ(r.button("submit")->isEnabled(), c.submitEnabled);
        EXPECT_EQ(r.shown(r.find<QWidget>("login.accessibility.account_action")), c.modeControl);
        EXPECT_EQ(r.shown(r.find<QWidget>("login.field.email")), c.address);
        EXPECT_EQ(r.shown(r.find<QWidget>("login.field.code")), c.code);
        EXPECT_EQ(r.shown(r.find<QWidget>("eulaAccepted")), c.eula);
        EXPECT_EQ(r.shown(r.find<QWidget>("privacyNote")), c.privacy);
        // Every progress-bar child is examined, and the row counts as busy if any one of them
        // shows.
        bool busyShown = false;
        for (auto* bar : r.view->findChildren<QProgressBar*>()) busyShown = busyShown || r.shown(bar);
        EXPECT_EQ(busyShown, c.progress);
        // Cancel stays enabled in every phase listed, including sending and verifying.
        EXPECT_TRUE(r.button("cancel")->isEnabled());
        // The provider button exists only once offered, so its enabling is checked only when it is
        // visible.
        if (r.shown(r.button("google"))) {
            EXPECT_EQ(r.button("google")->isEnabled(), c.providersEnabled);
        }
        // The address field is disabled exactly while a progress bar shows. In "sending" it is
        // therefore read-only.
        if (c.address) {
            EXPECT_EQ(r.find<QLineEdit>("login.field.email")->isEnabled(), !c.progress);
        }
    }
}

// The Continue button follows the terms box. Cancel closes the window and discards the pending
// social sign-in by the ID the step carried.
TEST(LoginView, TheTermsStepEnablesContinueOnlyWhenTickedAndCancelDiscards) {
    LoginViewRig r;
    r.offer({ZavonSocialProvider::google});
    r.button("google")->click();
    r.account.socialStep(ZavonSocialSignInStep{ZavonSocialSignInStepKind::needsTerms, "ID-1"});
    r.queue.runUntilIdle();
    auto* box = r.find<QCheckBox>("socialTermsAccepted");
    // Either check is accepted, because hasFocus requires the window to be active. focusWidget
    // records the child that takes the focus once the window is active.
    EXPECT_TRUE(box->hasFocus() || r.view->focusWidget() == box);
    EXPECT_TRUE(box->text().isEmpty());
    // The box has no text of its own, so its accessible name is what assistive tools read. That
    // name must carry no '[' character, such as link markup would bring.
    EXPECT_FALSE(box->accessibleName().isEmpty());
    EXPECT_FALSE(box->accessibleName().contains('['));
    EXPECT_FALSE(r.button("continue")->isEnabled());
    box->click();
    EXPECT_TRUE(r.button("continue")->isEnabled());
    // The presentation is set first so that the test can see Cancel clearing it.
    r.account.setPresentingLogin(true);
    r.button("termsCancel")->click();
    EXPECT_FALSE(r.view->isVisible());
    EXPECT_FALSE(r.account.isPresentingLogin());
    // "ID-1" is the identifier passed in the needsTerms step above.
    EXPECT_EQ(r.account.calls.back(), "discard ID-1");
}

// Return is handled by the fields themselves, so it still acts while the main button is disabled.
TEST(LoginView, ReturnInBothFieldsActsEvenWhileTheMainButtonIsDisabled) {
    LoginViewRig r(ZavonAuthFlow::registration);
    r.type("login.field.email", "a@example.com");
    // Without the ticked agreement box, Return does not register anything. It only shows the
    // agreement error.
    QTest::keyClick(r.find<QLineEdit>("login.field.email"), Qt::Key_Return); // unticked
    EXPECT_EQ(r.find<QLabel>("errorLine")->text().toStdString(),
              ZavonUpdateL10n::tr(Key::eulaAcceptanceRequired));
    // Only the providers call, made on showing, has reached the account so far.
    EXPECT_EQ(r.account.calls, std::vector<std::string>{"providers"}); // asked when shown
    r.find<QCheckBox>("eulaAccepted")->click();
    QTest::keyClick(r.find<QLineEdit>("login.field.email"), Qt::Key_Return);
    EXPECT_EQ(r.account.calls, (std::vector<std::string>{"providers", "register a@example.com"}));
    // An empty success result moves the window to the code phase, and the code field receives the
    // focus.
    r.account.sent({});
    r.queue.runUntilIdle();
    auto* code = r.find<QLineEdit>("login.field.code");
    EXPECT_EQ(r.view->focusWidget(), code);
    EXPECT_FALSE(r.button("submit")->isEnabled());
    QTest::keyClick(code, Qt::Key_Return); // an empty code is still checked
    // The trailing space shows an empty code was sent: the call string is the address, a space,
    // then the code.
    EXPECT_EQ(r.account.calls.back(), "verify a@example.com ");
    // The three calls are providers, register and verify, so exactly one verify was made.
    EXPECT_EQ(r.account.calls.size(), 3u); // once, though the dialog saw Return as well
    r.account.verified({});
    r.queue.runUntilIdle();
    EXPECT_FALSE(r.view->isVisible()); // signed in: the window closed
}

// A refused code leaves the code field with the focus and its text selected, so the next
// code typed replaces it and Return sends that one; the same for the address after a
// refused code request.
TEST(LoginView, AfterARefusalTheFieldKeepsTheFocusAndTypingReplacesItsText) {
    LoginViewRig r;
    // Makes the window active so that QApplication::focusWidget reports the window's real focus.
    QApplication::setActiveWindow(r.view.get());
    r.type("login.field.email", "a@example.com");
    QTest::keyClick(r.find<QLineEdit>("login.field.email"), Qt::Key_Return);
    r.account.sent(unexpected(AccountError(ZavonAuthError::of(ZavonAuthError::Kind::noAccount))));
    r.queue.runUntilIdle();
    auto* address = r.find<QLineEdit>("login.field.email");
    // After the noAccount refusal, the address field takes the focus back with all of its text
    // selected.
    EXPECT_EQ(QApplication::focusWidget(), address);
    EXPECT_EQ(address->selectedText(), "a@example.com");
    // Typing into the focused widget replaces the selected address. Return then asks for a code
    // for the new address. The call is sendCode, because the mode is sign-in.
    QTest::keyClicks(QApplication::focusWidget(), "b@example.com");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(r.account.calls.back(), "sendCode b@example.com");
    r.account.sent({});
    r.queue.runUntilIdle();

    auto* code = r.find<QLineEdit>("login.field.code");
    ASSERT_EQ(QApplication::focusWidget(), code);
    QTest::keyClicks(code, "111111");
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_EQ(r.account.calls.back(), "verify b@example.com 111111");
    // While checking, the code field is disabled. Refocusing it after the answer is therefore the
    // view's doing.
    EXPECT_FALSE(code->isEnabled()); // checking: the field gave up the focus meanwhile
    r.account.verified(unexpected(AccountError(ZavonAuthError::of(ZavonAuthError::Kind::otpExpired))));
    r.queue.runUntilIdle();
    EXPECT_EQ(r.find<QLabel>("errorLine")->text().toStdString(), ZavonUpdateL10n::tr(Key::otpExpired));
    EXPECT_EQ(QApplication::focusWidget(), code);
    // After otpExpired, the refused code is selected in the focused field, so the next code
    // replaces it.
    EXPECT_EQ(code->selectedText(), "111111");
    QTest::keyClicks(QApplication::focusWidget(), "222222");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(r.account.calls.back(), "verify b@example.com 222222");
    // The refused code was sent only once; Return sent the replacement instead of resending it.
    EXPECT_EQ(std::count(r.account.calls.begin(), r.account.calls.end(), "verify b@example.com 111111"), 1);
}

// A service that stops answering: the client gives up at its deadline (made short here)
// and the window says the service did not answer in time, in the window's language,
// not the network layer's English text for an aborted request.
TEST(LoginView, ACodeCheckThatTimesOutSaysTheServiceDidNotAnswerInTime) {
    // Each expected text comes from the program's own table for that language.
    const std::pair<const char*, std::string> languages[] = {
        {"en", "The account service did not answer in time."},
        {"de", "Der Kontodienst hat nicht rechtzeitig geantwortet."}};
    for (const auto& [language, expected] : languages) {
        SCOPED_TRACE(language);
        // The language is chosen before the rig is built, so the window is made after it.
        test::ShippedStringTable texts(language);
        LoginViewRig r;
        test::FakeAccountService service;
        // The service never answers verify requests, so the client can end only at its 50 ms
        // deadline.
        service.script("POST", "/auth/v1/verify", test::FakeReply::of(test::FakeReply::Action::hang));
        net::UrlSession session;
        ZavonAuthClient client({service.origin().toStdString(), std::string(46, 'k')}, session,
                               ZavonAuthClient::Timeouts{std::chrono::milliseconds(50)});
        std::optional<AccountError> failure;
        // A success would be a wrong outcome here. It is turned into a DecodingError, so that the
        // later text check fails visibly.
        client.verifyCode("a@example.com", "123456", {}, [&](Expected<ZavonAuthTokenResponse, AccountError> result) {
            failure = result ? AccountError(DecodingError{"answered"}) : result.error();
        });
        while (!failure) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Whether the request reached the service before the short deadline depends on
        // the machine's load: the deadline is the same either way.
        EXPECT_LE(service.count("POST", "/auth/v1/verify"), 1u);

        // Drives the window to the verifying phase, then hands it the client's real timeout
        // failure.
        r.type("login.field.email", "a@example.com");
        r.button("submit")->click();
        r.account.sent({});
        r.queue.runUntilIdle();
        r.type("login.field.code", "123456");
        QTest::keyClick(r.find<QLineEdit>("login.field.code"), Qt::Key_Return);
        r.account.verified(unexpected(*failure)); // the account session hands the client's failure on
        r.queue.runUntilIdle();
        EXPECT_EQ(r.find<QLabel>("errorLine")->text().toStdString(), expected);
    }
}

// The window's title is a text of the program's own table, as the update window's is.
TEST(LoginView, TheTitleIsInTheUsersLanguage) {
    // The window title comes from the selected string table, one expected title per language.
    const std::pair<const char*, QString> languages[] = {{"en", "Zavon Account"}, {"de", "Zavon-Konto"}};
    for (const auto& [language, title] : languages) {
        test::ShippedStringTable texts(language);
        LoginViewRig r;
        EXPECT_EQ(r.view->windowTitle(), title) << language;
    }
}

// Switching tabs neither trims nor clears the address. The code-sent subtitle embeds the address
// exactly as typed, leading and trailing spaces included.
TEST(LoginView, TheModeSwitchKeepsTheAddressAndTheSubtitleShowsItAsTyped) {
    LoginViewRig r;
    // On opening, the address field has the focus.
    EXPECT_EQ(r.view->focusWidget(), r.find<QLineEdit>("login.field.email"));
    r.type("login.field.email", " a@example.com ");
    r.button("login.tab.register")->click();
    EXPECT_EQ(r.find<QLineEdit>("login.field.email")->text(), " a@example.com ");
    EXPECT_EQ(r.find<QLabel>("title")->text(), viewText(Key::registerTitle));
    r.button("login.tab.sign_in")->click();
    r.button("submit")->click();
    r.account.sent({});
    r.queue.runUntilIdle();
    EXPECT_EQ(r.find<QLabel>("subtitle")->text().toStdString(), ZavonUpdateL10n::trf(Key::codeSent, " a@example.com "));
}

// Before any offer, and after an empty one, no provider button shows. Once offered, Apple carries
// an icon and Google does not.
TEST(LoginView, ProvidersAppearOnlyWhenOfferedAndAppleHasItsGlyph) {
    {
        LoginViewRig r;
        EXPECT_FALSE(r.shown(r.button("apple")));
        EXPECT_FALSE(r.shown(r.button("google")));
        r.offer({});
        EXPECT_FALSE(r.shown(r.button("apple")));
        EXPECT_FALSE(r.shown(r.button("google")));
    }
    {
        LoginViewRig r;
        r.offer({ZavonSocialProvider::apple, ZavonSocialProvider::google});
        EXPECT_TRUE(r.shown(r.button("apple")));
        EXPECT_TRUE(r.shown(r.button("google")));
        EXPECT_FALSE(r.button("apple")->icon().isNull());
        EXPECT_TRUE(r.button("google")->icon().isNull());
    }
}

// The agreement box has no text; a Markdown label beside it carries the wording. Clicking that
// label ticks the box and records the agreement in the flow.
TEST(LoginView, TermsTextsAreMarkdownAndTheConsentLabelTogglesItsBox) {
    LoginViewRig r(ZavonAuthFlow::registration);
    auto* box = r.find<QCheckBox>("eulaAccepted");
    EXPECT_TRUE(box->text().isEmpty());
    QLabel* consent = nullptr;
    // The loop keeps the last label among the box parent's children, and that label is taken as
    // the consent text.
    for (auto* label : box->parentWidget()->findChildren<QLabel*>()) consent = label;
    ASSERT_NE(consent, nullptr);
    EXPECT_EQ(consent->textFormat(), Qt::MarkdownText);
    EXPECT_TRUE(consent->wordWrap());
    EXPECT_EQ(r.find<QLabel>("privacyNote")->textFormat(), Qt::MarkdownText);
    // The click at (2, 2) lands on the label itself, not on the box.
    QTest::mouseClick(consent, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(r.view->flow().eulaAccepted());
}

// Cancel requests a stop on the token passed to the pending account call and ends the
// presentation. A reply arriving after that is ignored.
TEST(LoginView, EveryCloseCancelsTheFlowAndEndsThePresentation) {
    LoginViewRig r;
    r.account.setPresentingLogin(true);
    r.type("login.field.email", "a@example.com");
    r.button("submit")->click();
    ASSERT_FALSE(r.account.lastStop.stop_requested());
    r.button("cancel")->click();
    EXPECT_TRUE(r.account.lastStop.stop_requested());
    EXPECT_FALSE(r.account.isPresentingLogin());
    r.account.sent({}); // late: dropped
    r.queue.runUntilIdle();
    // The late success did not move the flow on; it stays in the sending phase.
    EXPECT_EQ(r.view->flow().phase().kind, ZavonLoginPhase::Kind::sending);
}

// The menu item's text follows the signed-in state, and choosing it while signed in signs out.
// While a login window is open, choosing the item again reuses that window and signs nothing out.
TEST(SignInItem, TextFollowsTheSessionAndChoosingItWithTheWindowOpenChangesNothing) {
    test::qtApplication<QApplication>();
    ManualMainQueue queue;
    test::ScriptedLoginAccount account;
    QWidget main;
    ZavonSignInButton item(account);
    ZavonLoginPresenter presenter(account, main, queue);
    EXPECT_EQ(item.action()->text(), viewText(Key::signInMenu));
    account.setSignedIn(true);
    EXPECT_EQ(item.action()->text(), viewText(Key::signOut));
    item.action()->trigger();
    EXPECT_EQ(account.signOuts, 1);
    EXPECT_EQ(item.action()->text(), viewText(Key::signInMenu));

    // The pending mode decides which mode the window opens in.
    account.pendingMode = ZavonAuthFlow::registration;
    item.action()->trigger();
    ASSERT_NE(presenter.view(), nullptr);
    ZavonLoginView* first = presenter.view();
    EXPECT_EQ(first->flow().phase().mode, ZavonAuthFlow::registration);
    item.action()->trigger();
    EXPECT_EQ(presenter.view(), first);
    EXPECT_EQ(account.signOuts, 1);
    first->close();
    // Runs the deferred deletions now, so the closed window is destroyed before the presenter is
    // checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(presenter.view(), nullptr);
    EXPECT_FALSE(account.isPresentingLogin());
    // Closing ends the presentation and resets the pending mode to sign-in.
    EXPECT_EQ(account.pendingLoginMode(), ZavonAuthFlow::signIn);
}

} // namespace
} // namespace vesk
