// The Help menu's account item over the account session: signing out works, signing
// in waits for the sign-in window.

#include <gtest/gtest.h>

#include <QApplication>

#include "App/Shell/AccountSessionAdapter.h"
#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/AccountSession/AccountSessionRig.h"

namespace vesk {
namespace {

TEST(AccountSessionAdapter, SignsOutFromTheMenuAndLeavesSigningInToTheWindow) {
    test::qtApplication<QApplication>();
    zavon::test_rig::AccountRig rig;
    AccountSessionAdapter adapter(rig.make());
    EXPECT_FALSE(adapter.isSignedIn());
    EXPECT_TRUE(adapter.isStandIn()); // "Sign In…" disabled
    adapter.toggleSignIn();
    EXPECT_TRUE(rig.service.requests().empty());

    rig.signIn();
    EXPECT_TRUE(adapter.isSignedIn());
    EXPECT_FALSE(adapter.isStandIn()); // "Sign Out" enabled
    adapter.toggleSignIn();
    rig.settleLogouts();
    EXPECT_FALSE(adapter.isSignedIn());
    EXPECT_FALSE(rig.storedSession());
    EXPECT_EQ(rig.logoutsWith("acc-1"), 1u);
}

} // namespace
} // namespace vesk
