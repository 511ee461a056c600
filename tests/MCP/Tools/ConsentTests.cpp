/*
 * Exercises ConsentState, which tracks whether the server is enabled, which client connection is
 * current and which tool calls are in progress. It ties the write opt-in to the current
 * connection, and an opt-in counts for nothing while the server is off. Overlapping calls are
 * counted, and the newest name is shown. The observer test drives the same state through callbacks
 * posted on a ManualMainQueue, so changes land only when the queue runs.
 */
#include <gtest/gtest.h>

#include <memory>

#include "MCP/Tools/Consent.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk::mcp {
namespace {

using Connection = ConsentState::Connection;

TEST(ConsentState, ConnectionsOwnTheOptIns) {
    ConsentState consent;
    consent.enable();
    consent.clientConnected(1);
    consent.clientConnected(2);
    consent.setAllowWrites(true);
    // Closing a connection that is not current keeps the opt-in. A lower ID opened later does not
    // take over as current.
    consent.clientDisconnected(1);
    EXPECT_TRUE(consent.allowWrites());
    EXPECT_EQ(consent.currentConnectionID(), 2u);
    consent.clientConnected(1); // late open of an older connection
    EXPECT_EQ(consent.currentConnectionID(), 2u);
    consent.clientDisconnected(2);
    // Once the current connection closes, the write opt-in is cleared and the state shows
    // listening.
    EXPECT_FALSE(consent.allowWrites());
    EXPECT_EQ(consent.connection(), Connection::listening());
}

TEST(ConsentState, OptInsNeedTheServerOn) {
    ConsentState consent;
    consent.setAllowWrites(true);
    EXPECT_FALSE(consent.allowWrites());
    consent.enable();
    // Enabling does not restore an opt-in asked for while disabled; it must be set again
    // afterwards.
    EXPECT_FALSE(consent.allowWrites());
    consent.setAllowWrites(true);
    EXPECT_TRUE(consent.allowWrites());
}

TEST(ConsentState, OverlappingCallsShowTheNewest) {
    ConsentState consent;
    consent.enable();
    consent.clientConnected(5);
    consent.beginActing("A", 5);
    consent.beginActing("B", 5);
    EXPECT_EQ(consent.connection(), Connection::acting("B"));
    EXPECT_EQ(consent.actingCallCount(), 2);
    // Ending one of two calls still shows the newest name. An end from another connection is
    // ignored, and an unmatched end leaves the count at zero.
    consent.endActing(5);
    EXPECT_EQ(consent.connection(), Connection::acting("B"));
    consent.endActing(4); // another connection
    EXPECT_EQ(consent.actingCallCount(), 1);
    consent.endActing(5);
    EXPECT_EQ(consent.connection(), Connection::connected());
    consent.endActing(5); // no matching begin
    EXPECT_EQ(consent.actingCallCount(), 0);
}

TEST(ConsentState, DisableDuringACall) {
    ConsentState consent;
    consent.enable();
    consent.clientConnected(1);
    consent.beginActing("A", 1);
    // Disabling mid-call drops the call count and the current connection, and a late endActing
    // revives nothing.
    consent.disable();
    EXPECT_EQ(consent.connection(), Connection::idle());
    EXPECT_EQ(consent.actingCallCount(), 0);
    EXPECT_EQ(consent.currentConnectionID(), std::nullopt);
    consent.endActing(1);
    EXPECT_EQ(consent.connection(), Connection::idle());
}

TEST(ConsentSnapshot, PermitsByTier) {
    // With the first flag false, even read is refused. The others gate their tiers independently,
    // so destructive can be allowed while write is not.
    EXPECT_FALSE((ConsentSnapshot{false, true, true}.permits(ToolTier::read)));
    const ConsentSnapshot destructiveOnly{true, false, true};
    EXPECT_TRUE(destructiveOnly.permits(ToolTier::read));
    EXPECT_FALSE(destructiveOnly.permits(ToolTier::write));
    EXPECT_TRUE(destructiveOnly.permits(ToolTier::destructive));
}

TEST(ConsentObserver, RunsOnTheMainQueueAndForgetsAReleasedState) {
    ManualMainQueue main;
    auto consent = std::make_unique<ConsentState>();
    consent->enable();
    // Observer events are posted to the main queue, so neither the completions nor the state
    // change happen before runReady. After the state is destroyed, a posted event still runs its
    // completion.
    MCPConnectionObserver observer = consent->connectionObserver(main);
    EXPECT_TRUE(observer.enforcesConnectionScopedConsent);
    int done = 0;
    observer.connectionDidOpen(3, [&] { ++done; });
    observer.callDidBegin(3, "echo", [&] { ++done; });
    EXPECT_EQ(done, 0);
    main.runReady();
    EXPECT_EQ(done, 2);
    EXPECT_EQ(consent->connection(), Connection::acting("echo"));
    consent.reset();
    observer.callDidEnd(3, [&] { ++done; });
    main.runReady();
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(MCPConnectionObserver::ignore().enforcesConnectionScopedConsent);
    EXPECT_TRUE(MCPConnectionObserver::uncheckedInert().enforcesConnectionScopedConsent);
}

} // namespace
} // namespace vesk::mcp
