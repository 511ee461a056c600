// The check-for-updates item: enabled with the engine's can-check flag, and each press
// by the account's answer.

#include <gtest/gtest.h>

#include <QApplication>

#include "App/Update/ZavonCheckForUpdatesButton.h"
#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/Updater/UpdaterTestSupport.h"

namespace vesk {
namespace {

using A = UpdaterAccount::Authorization;
using K = ZavonUpdateCheckState::Kind;

// Each test gets a fresh updater and button over a scripted engine and account. The token lambda
// reads account at call time, so a row that changes account.token after construction changes the
// bearer the check sends. The button is declared last, so it is destroyed before the updater and
// account it was built from.
struct ButtonFixture {
    ManualMainQueue queue;
    test::InstalledScriptedEngine installed;
    std::shared_ptr<test::ScriptedEngine> engine = installed.engine;
    test::ScriptedAccount account;
    std::unique_ptr<ZavonUpdater> updater;
    std::unique_ptr<ZavonCheckForUpdatesButton> button;

    ButtonFixture() {
        test::qtApplication<QApplication>();
        account.token = "tok";
        ZavonUpdater::Configuration configuration{"vesk", QUrl("https://feed.example.com/f"), std::nullopt, false,
                                                  ZavonUpdateLaunchCheckPolicy::checkOnce, [this] { return account.currentAccessToken(); }};
        UpdateEngineEnvironment environment;
        environment.mainQueue = &queue;
        updater = std::make_unique<ZavonUpdater>(configuration, environment);
        button = std::make_unique<ZavonCheckForUpdatesButton>(*updater, account);
    }
};

// A disabled button's trigger must not even ask the account, so authorizations stays 0.
// resolvedTitle hands back a given title unchanged, and the button's text starts as defaultTitle.
TEST(CheckForUpdatesButtonTests, TitleAndEnablingFollowTheEngine) {
    ButtonFixture f;
    EXPECT_EQ(f.button->text(), ZavonCheckForUpdatesButton::defaultTitle());
    EXPECT_EQ(ZavonCheckForUpdatesButton::resolvedTitle("Anything"), "Anything");
    EXPECT_TRUE(f.button->isEnabled());
    f.engine->setCanCheck(false);
    EXPECT_FALSE(f.button->isEnabled());
    f.button->trigger(); // a disabled action does nothing
    EXPECT_EQ(f.account.authorizations, 0);
    f.engine->setCanCheck(true);
    EXPECT_TRUE(f.button->isEnabled());
}

// Each row sets the token before the press, the account's single answer, and the token the account
// holds after answering. A failed answer still checks when a token exists, and falls to the
// unauthenticated state without one, yet only an unauthenticated answer presents sign-in. A
// refreshed answer sends "Bearer new", not the old token.
TEST(CheckForUpdatesButtonTests, PressTable) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        A answer;
        std::optional<std::string> refreshedTo;
        K expectedState;
        int expectedChecks;
        int expectedSignIn;
        const char* expectedBearer;
    };
    const Case cases[] = {
        {"authorised", "tok", A::authorized, std::nullopt, K::checking, 1, 0, "Bearer tok"},
        {"signed out", std::nullopt, A::unauthenticated, std::nullopt, K::unauthenticated, 0, 1, nullptr},
        {"failed with a token", "tok", A::failed, std::nullopt, K::checking, 1, 0, "Bearer tok"},
        {"failed without a token", std::nullopt, A::failed, std::nullopt, K::unauthenticated, 0, 0, nullptr},
        {"refreshed first", "old", A::refreshed, "new", K::checking, 1, 0, "Bearer new"},
    };
    // A new fixture per row keeps the counters and engine headers of one case out of the next.
    for (const auto& c : cases) {
        ButtonFixture f;
        f.account.token = c.token;
        f.account.answers = {c.answer};
        f.account.tokenAfterAuthorization = c.refreshedTo;
        f.button->trigger();
        EXPECT_EQ(f.updater->updateCheckState(), ZavonUpdateCheckState::of(c.expectedState)) << c.name;
        EXPECT_EQ(f.engine->userChecks, c.expectedChecks) << c.name;
        EXPECT_EQ(f.account.signInPresented, c.expectedSignIn) << c.name;
        if (c.expectedBearer) {
            EXPECT_EQ(f.engine->headers, (UpdateHeaders{{"Authorization", c.expectedBearer}})) << c.name;
        } else {
            // Rows without a bearer expect headersSet to be empty, so the engine was never given
            // headers at all.
            EXPECT_TRUE(f.engine->headersSet.empty()) << c.name;
        }
    }
}

// While the account holds its answers, two presses make two authorizations and no check. Releasing
// answers both, and each becomes its own check, so quick presses are not merged into one.
TEST(CheckForUpdatesButtonTests, TwoQuickPressesAreTwoChecks) {
    ButtonFixture f;
    f.account.hold = true; // both wait for the account
    f.button->trigger();
    f.button->trigger();
    EXPECT_EQ(f.account.authorizations, 2);
    EXPECT_EQ(f.engine->userChecks, 0);
    f.account.release();
    EXPECT_EQ(f.engine->userChecks, 2);
}

// The button and then the updater are destroyed while the account still holds its answer;
// releasing it afterwards must neither start a check nor present sign-in.
TEST(CheckForUpdatesButtonTests, AnAnswerAfterTheUpdaterIsGoneDoesNothing) {
    ButtonFixture f;
    f.account.hold = true;
    f.button->trigger();
    f.button.reset();
    f.updater.reset();
    f.account.release();
    EXPECT_EQ(f.engine->userChecks, 0);
    EXPECT_EQ(f.account.signInPresented, 0);
}

} // namespace
} // namespace vesk
