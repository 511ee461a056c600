// The shell's software updater follows the account: signing out clears the bearer the
// engine holds, signing in closes a window that still asks for it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>

#include "App/Update/ZavonSoftwareUpdater.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"
#include "ZavonUpdate/Updater/UpdaterTestSupport.h"

namespace vesk {
namespace {

// An account whose sign-in state the test turns, heard by the one observer.
class TurnableAccount final : public AccountSession {
public:
    bool isSignedIn() const override { return signedIn_; }
    void toggleSignIn() override {}
    void authorizeProtectedRequest(std::function<void(Authorization)> done) override {
        done(signedIn_ ? Authorization::authorized : Authorization::unauthenticated);
    }
    void presentSignIn() override { ++signInsShown; }
    int signInsShown = 0;
    std::optional<std::string> accessToken() const override {
        return signedIn_ ? std::optional<std::string>("tok") : std::nullopt;
    }
    void observeSignedIn(std::function<void(bool)> handler) override { observer_ = std::move(handler); }
    void turn(bool signedIn) {
        signedIn_ = signedIn;
        if (observer_) observer_(signedIn);
    }

private:
    bool signedIn_ = true;
    std::function<void(bool)> observer_;
};

// The shell's updater over a scripted engine and an account the test turns, as the
// application builds it.
class ZavonSoftwareUpdaterTests : public ::testing::Test {
protected:
    // First: the updater's window needs the application.
    QApplication& app = test::qtApplication<QApplication>();
    test::TempDir dir;
    ManualMainQueue queue;
    test::InstalledScriptedEngine installed;
    TurnableAccount account;
    ZavonSoftwareUpdater updater{
        UpdaterConfiguration{"vesk", "/functions/v1/appcast", std::nullopt, false, LaunchCheckPolicy::checkOnce},
        QUrl("https://accounts.example.com"), {}, queue, [this]() -> AccountSession& { return account; }};
};

TEST_F(ZavonSoftwareUpdaterTests, TheUpdaterFollowsTheAccountsSignInState) {
    updater.updater().checkForUpdates();
    EXPECT_EQ(installed.engine->headers, (UpdateHeaders{{"Authorization", "Bearer tok"}}));
    account.turn(false);
    EXPECT_TRUE(installed.engine->headers.empty());

    // Signed out, a check asks for sign-in; signing in closes that request.
    updater.window().presentForUserCheck();
    updater.updater().checkForUpdates();
    ASSERT_TRUE(updater.window().isVisible());
    EXPECT_EQ(updater.window().view(), UpdateWindow::View::signIn);
    account.turn(true);
    EXPECT_FALSE(updater.window().isVisible());

    // Pressed while signed out, the item opens the sign-in window, which asks in place
    // of the update window.
    account.turn(false);
    updater.checkForUpdatesItem()->trigger();
    EXPECT_EQ(account.signInsShown, 1);
    EXPECT_EQ(updater.window().view(), UpdateWindow::View::signIn);
    EXPECT_FALSE(updater.window().isVisible());
}

// The Help item is the updater's own: it follows whether a check can start, and a press
// brings up the window with the check it starts.
TEST_F(ZavonSoftwareUpdaterTests, TheHelpItemFollowsCanCheckAndShowsTheCheck) {
    QAction* item = updater.checkForUpdatesItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), ZavonCheckForUpdatesButton::defaultTitle());
    installed.engine->setCanCheck(false);
    EXPECT_FALSE(item->isEnabled());
    updater.checkForUpdates(account); // as the disabled item: nothing
    EXPECT_EQ(installed.engine->userChecks, 0);
    installed.engine->setCanCheck(true);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    EXPECT_EQ(installed.engine->userChecks, 1);
    EXPECT_TRUE(updater.window().isVisible());
    EXPECT_EQ(updater.window().view(), UpdateWindow::View::checking);
}

} // namespace
} // namespace vesk
