/*
 * These tests cover StatusLine, which holds an optional status text, emits statusMessageChanged
 * when the text changes and keeps at most one expiry task on a ManualMainQueue. The tests move
 * time with advance and drain the queue with runUntilIdle. A lifetime is given in seconds:
 * successInfo is 3.5 and is used by the one-argument postStatus, appliedStep is 1.5, and
 * std::nullopt means the text stays until replaced. The fixture records every notified value in
 * seen, so each test can check both the current text and the exact sequence of notifications.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Runtime/StatusLine.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Text = std::optional<std::string>;

class StatusLineTest : public ::testing::Test {
protected:
    StatusLineTest() {
        // Connected in the constructor, before any test body posts, so the first change is
        // recorded too; the slot reads statusMessage() and so records the value after the change.
        QObject::connect(&line, &StatusLine::statusMessageChanged, [this] { seen.push_back(line.statusMessage()); });
    }
    ManualMainQueue queue;
    // Declared after queue because StatusLine is built on it; members initialise in declaration
    // order, so swapping the two lines would hand it an unconstructed queue.
    StatusLine line{queue};
    std::vector<Text> seen; // every notified value, in order
};

TEST_F(StatusLineTest, StartsEmpty) {
    EXPECT_EQ(line.statusMessage(), std::nullopt);
    EXPECT_FALSE(line.hasPendingExpiry());
}

TEST_F(StatusLineTest, DefaultLifetimeIsSuccessInfo) {
    line.postStatus("Exported 3 photos");
    EXPECT_EQ(line.statusMessage(), "Exported 3 photos");
    // One millisecond short of the 3.5 s default, so the text is still shown; the expiry fires at
    // exactly 3500 ms.
    queue.advance(3499ms);
    EXPECT_EQ(line.statusMessage(), "Exported 3 photos");
    queue.advance(1ms);
    EXPECT_EQ(line.statusMessage(), std::nullopt);
    EXPECT_EQ(seen, (std::vector<Text>{"Exported 3 photos", std::nullopt}));
}

TEST_F(StatusLineTest, PersistentTextCancelsAnEarlierExpiry) {
    line.postStatus("A", StatusLifetime::successInfo);
    queue.advance(1s);
    // A's expiry was due at 3.5 s; a post with no lifetime cancels it, so draining the queue
    // cannot clear B.
    line.postStatus("B", std::nullopt);
    EXPECT_FALSE(line.hasPendingExpiry());
    queue.runUntilIdle();
    EXPECT_EQ(line.statusMessage(), "B");
}

TEST_F(StatusLineTest, ExpiryLeavesATextWrittenDirectly) {
    line.postStatus("A", 3.5);
    // A's expiry stays scheduled, but when it fires B is shown, so nothing is cleared and seen
    // holds no trailing nullopt.
    line.setStatusMessage("B");
    EXPECT_TRUE(line.hasPendingExpiry()); // a direct write leaves the expiry in place
    queue.advance(3500ms);
    EXPECT_EQ(line.statusMessage(), "B");
    EXPECT_EQ(seen, (std::vector<Text>{"A", "B"}));
}

TEST_F(StatusLineTest, RepostingTheSameTextRestartsItsLifetimeWithoutNotifying) {
    line.postStatus("A", 3.5);
    queue.advance(1s);
    // The same text again sends no notification but restarts the lifetime at 1.5 s from now: 1 s +
    // 1.5 s = 2.5 s of elapsed time, and A's old 3.5 s expiry no longer fires.
    line.postStatus("A", StatusLifetime::appliedStep);
    queue.advance(1499ms);
    EXPECT_EQ(line.statusMessage(), "A");
    queue.advance(1ms); // 2.5 s after the first post
    EXPECT_EQ(line.statusMessage(), std::nullopt);
    EXPECT_EQ(queue.elapsed(), 2500ms);
    EXPECT_EQ(seen, (std::vector<Text>{"A", std::nullopt}));
    queue.runUntilIdle();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(StatusLineTest, PostingNothingWithALifetimeClearsAndLeavesNothingPending) {
    line.postStatus("A", 3.5);
    // Posting no text clears at once and ignores the 1.5 s lifetime, so A's expiry is cancelled
    // and no new task is queued.
    line.postStatus(std::nullopt, 1.5);
    EXPECT_EQ(line.statusMessage(), std::nullopt);
    EXPECT_FALSE(line.hasPendingExpiry());
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(StatusLineTest, ClearIfStillShowingComparesFirst) {
    line.postStatus("B", 3.5);
    // A is not the text shown, so both B and its pending expiry are left alone.
    line.clearStatusIfStillShowing("A");
    EXPECT_EQ(line.statusMessage(), "B");
    EXPECT_TRUE(line.hasPendingExpiry()); // B's expiry survives
    queue.advance(3500ms);
    EXPECT_EQ(line.statusMessage(), std::nullopt);

    line.postStatus("C", 3.5);
    line.clearStatusIfStillShowing("C");
    EXPECT_EQ(line.statusMessage(), std::nullopt);
    EXPECT_FALSE(line.hasPendingExpiry());
}

TEST_F(StatusLineTest, RenderStatusStaysAndIsWithdrawnOnlyWhileShown) {
    line.postStatus("Preset saved", 3.5);
    // The render status has no lifetime and cancels the preset text's expiry, so draining the
    // queue leaves it shown.
    line.postRenderStatus("Couldn't decode IMG_1.CR3");
    EXPECT_FALSE(line.hasPendingExpiry());
    queue.runUntilIdle();
    EXPECT_EQ(line.statusMessage(), "Couldn't decode IMG_1.CR3");
    // Withdrawn only on an exact match; a different file name leaves the shown text.
    line.clearRenderStatus("Couldn't decode IMG_0.CR3");
    EXPECT_EQ(line.statusMessage(), "Couldn't decode IMG_1.CR3");
    line.clearRenderStatus("Couldn't decode IMG_1.CR3");
    EXPECT_EQ(line.statusMessage(), std::nullopt);
}

TEST_F(StatusLineTest, ExpiryAfterTheLineIsGoneDoesNothing) {
    auto owned = std::make_unique<StatusLine>(queue);
    owned->postStatus("A", 1.5);
    owned.reset();
    // The expiry task outlives the line; running it afterwards must not touch the destroyed
    // object, and runUntilIdle reports the one task it ran.
    EXPECT_EQ(queue.pendingCount(), 1u); // destruction does not cancel
    EXPECT_EQ(queue.runUntilIdle(), 1u);
}

TEST_F(StatusLineTest, AtMostOneExpiryIsPending) {
    // Each post replaces the previous expiry instead of adding one, so ten posts leave a single
    // queued task.
    for (int i = 0; i < 10; ++i) line.postStatus("text " + std::to_string(i), 3.5);
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST_F(StatusLineTest, PostFromAnObserverWins) {
    bool reposted = false;
    // Connected after the fixture's recorder, this observer posts again from inside the
    // notification of "first".
    QObject::connect(&line, &StatusLine::statusMessageChanged, [&] {
        if (!reposted && line.statusMessage() == "first") {
            reposted = true;
            line.postStatus("second", std::nullopt);
        }
    });
    line.postStatus("first", 1.5);
    // The nested post wins, and its missing lifetime also cancels the 1.5 s expiry of "first", so
    // draining the queue keeps "second".
    EXPECT_EQ(line.statusMessage(), "second");
    queue.runUntilIdle();
    EXPECT_EQ(line.statusMessage(), "second");
}

TEST(StatusPosting, ConvenienceFormUsesSuccessInfo) {
    // Recorder overrides only the two-argument virtual; the using-declaration keeps the base's
    // one-argument convenience overload visible instead of hiding it.
    struct Recorder : StatusPosting {
        using StatusPosting::postStatus;
        void postStatus(std::optional<std::string> m, std::optional<double> e) override {
            message = std::move(m);
            lifetime = e;
        }
        std::optional<std::string> message;
        std::optional<double> lifetime;
    };
    Recorder recorder;
    StatusPosting& posting = recorder;
    // Called through the base reference, the convenience form forwards to the override with
    // successInfo, which the next check pins at 3.5.
    posting.postStatus("Look pasted");
    EXPECT_EQ(recorder.message, "Look pasted");
    EXPECT_EQ(recorder.lifetime, 3.5);
    recorder.postStatus("Applied", StatusLifetime::appliedStep);
    EXPECT_EQ(recorder.lifetime, 1.5);
}

} // namespace
} // namespace vesk
