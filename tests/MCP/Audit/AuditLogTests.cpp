/*
 * Tests for the audit log's entries, its in-memory and storage-backed recording, and the helpers
 * around them. Covered: how an entry normalises its fields and reason, its JSON round trip, the
 * cap on in-memory entries, and how a log over a storage stops writing after its first failed
 * write. Also covered: how that failure reaches observers through the main queue, how calls are
 * tallied, which entries system events build, and how a retention policy clamps its limits. Two
 * scripted storages let a test choose which write fails and how.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MCP/Audit/AuditLog.h"
#include "Platform/Dispatch/MainQueue.h"

namespace vesk::mcp {
namespace {

using Phase = AuditLog::Entry::Phase;

// Every entry it builds has the write tier and the requested phase. The time defaults to a finite
// 1.0 for tests that do not care about it.
AuditLog::Entry auditEntryOf(std::string_view tool, std::string_view detail, std::optional<std::string_view> reason,
                             double at = 1.0) {
    return AuditLog::Entry::make(at, tool, ToolTier::write, Phase::requested, detail, reason);
}

// Appends until its `failAt`-th write (1-based), which fails with `error`.
class ScriptedAuditStorage : public AuditLogStorage {
public:
    // `writes` points at a counter the test owns, so the test can still read it after the storage
    // has been moved into the log. With a `failAt` of 2, the first append succeeds and the second
    // fails.
    ScriptedAuditStorage(int failAt, AuditLog::PersistenceError error, int* writes)
        : failAt_(failAt), error_(error), writes_(writes) {}
    Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry&) override {
        // The count goes up before the check, so the failing write is counted too. Any later call
        // would push it past `failAt`, and such a call would succeed again.
        ++*writes_;
        if (*writes_ == failAt_) return unexpected(error_);
        return std::optional<std::vector<AuditLog::Entry>>();
    }

private:
    int failAt_;
    AuditLog::PersistenceError error_;
    int* writes_;
};

// An empty tool becomes "unavailable" while an empty detail stays empty. Over-long text is cut and
// given a fixed three-byte suffix. Infinity and NaN times both become one fixed finite value, in
// the field and in the JSON.
TEST(AuditEntry, NormalisesEveryField) {
    EXPECT_EQ(auditEntryOf("", "", std::nullopt).tool, "unavailable");
    EXPECT_EQ(auditEntryOf("", "", std::nullopt).detail, "");
    const auto longOne = auditEntryOf(std::string(600, 't'), std::string(600, 'd'), std::nullopt);
    // 600 bytes in gives 511 kept bytes plus the 3-byte suffix, 514 bytes in all.
    EXPECT_EQ(longOne.tool, std::string(511, 't') + "\xE2\x80\xA6");
    EXPECT_EQ(longOne.detail, std::string(511, 'd') + "\xE2\x80\xA6");
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        const auto entry = auditEntryOf("t", "", std::nullopt, bad);
        EXPECT_EQ(entry.at, -978307200.0);
        EXPECT_EQ(entry.toJson()["at"], -978307200.0);
    }
}

// A reason that breaks the format is replaced with "unspecified", not dropped. Uppercase, spaces,
// non-ASCII bytes, a leading '-', '.', ':' or '_', and an empty string all fail. Those four
// punctuation marks are accepted after the first character, and the length limit falls between 128
// and 129.
TEST(AuditEntry, ReasonRule) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"input-schema", "input-schema"},
        {"authentication:token-mismatch", "authentication:token-mismatch"},
        {"Upper", "unspecified"},
        {"with space", "unspecified"},
        {"caf\xC3\xA9", "unspecified"},
        {"-x", "unspecified"},
        {".x", "unspecified"},
        {":x", "unspecified"},
        {"_x", "unspecified"},
        {"a-.:_", "a-.:_"},
        {"", "unspecified"},
        {std::string(128, 'r'), std::string(128, 'r')},
        {std::string(129, 'r'), "unspecified"},
    };
    // Streaming `in` names the row that failed.
    for (const auto& [in, expected] : rows) EXPECT_EQ(auditEntryOf("t", "", std::string_view(in)).reason, expected) << in;
    // An absent reason stays absent, and the JSON then has no "reason" member at all, not a null
    // one.
    const auto absent = auditEntryOf("t", "", std::nullopt);
    EXPECT_EQ(absent.reason, std::nullopt);
    EXPECT_FALSE(absent.toJson().contains("reason"));
}

// A JSON null reason reads back as absent. Removing any one of the five other members makes
// fromJson refuse the whole entry. Tier names are matched exactly, so "Read" is refused.
TEST(AuditEntry, JsonRoundTripAndRefusals) {
    const auto entry = AuditLog::Entry::make(12.5, "echo", ToolTier::destructive, Phase::skipped, "d", "x");
    EXPECT_EQ(AuditLog::Entry::fromJson(entry.toJson()), entry);
    auto nullReason = entry.toJson();
    nullReason["reason"] = nullptr;
    EXPECT_EQ(AuditLog::Entry::fromJson(nullReason)->reason, std::nullopt);
    for (const char* member : {"at", "tool", "tier", "phase", "detail"}) {
        auto missing = entry.toJson();
        missing.erase(member);
        EXPECT_EQ(AuditLog::Entry::fromJson(missing), std::nullopt) << member;
    }
    auto badTier = entry.toJson();
    badTier["tier"] = "Read";
    EXPECT_EQ(AuditLog::Entry::fromJson(badTier), std::nullopt);
}

TEST(AuditLogInMemory, KeepsTheNewestUpToItsCap) {
    // A cap of 0 still keeps one entry: after two records the count is 1 and the newest one, "b",
    // is kept.
    AuditLog log(0);
    ASSERT_TRUE(log.record(auditEntryOf("a", "", std::nullopt)));
    ASSERT_TRUE(log.record(auditEntryOf("b", "", std::nullopt)));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.recent(5)[0].tool, "b");
    AuditLog three(10);
    for (const char* t : {"1", "2", "3"}) ASSERT_TRUE(three.record(auditEntryOf(t, "", std::nullopt)));
    // A zero or negative count gives an empty result rather than failing.
    EXPECT_TRUE(three.recent(0).empty());
    EXPECT_TRUE(three.recent(-5).empty());
    const auto all = three.recent(10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front().tool, "1");
    // recent returns the newest n entries, oldest first: of 1, 2, 3 it gives 2, 3.
    EXPECT_EQ(three.recent(2).front().tool, "2");
    EXPECT_FALSE(three.isPersistent());
}

// The second append fails with entryTooLarge. From then on every record fails with ioFailure
// without calling the storage. The log reports itself not persistent, and the failed entries are
// not kept in memory either.
TEST(AuditLogOverStorage, LatchesAfterTheFirstFailedWrite) {
    int writes = 0;
    AuditLog log(std::make_unique<ScriptedAuditStorage>(2, AuditLog::PersistenceError::entryTooLarge, &writes), {},
                 AuditLog::RetentionPolicy(500, 1 << 20, 1));
    EXPECT_TRUE(log.isPersistent());
    ASSERT_TRUE(log.record(auditEntryOf("a", "", std::nullopt)));
    auto failed = log.record(auditEntryOf("b", "", std::nullopt));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AuditLog::PersistenceError::entryTooLarge);
    auto latched = log.record(auditEntryOf("c", "", std::nullopt));
    ASSERT_FALSE(latched);
    EXPECT_EQ(latched.error(), AuditLog::PersistenceError::ioFailure);
    EXPECT_EQ(writes, 2); // the storage is not touched again
    EXPECT_FALSE(log.isPersistent());
    // Only "a" is held: neither the failed "b" nor the refused "c" was added.
    EXPECT_EQ(log.count(), 1u);
}

// Each live observer is told of the failure once, on the main queue and never inside record. A
// handle that is reset beforehand hears nothing. An observer added after the failure is told at
// the queue's next run.
TEST(AuditLogOverStorage, TellsItsFailureOnceOnTheMainQueue) {
    int writes = 0;
    ManualMainQueue queue;
    AuditLog log(std::make_unique<ScriptedAuditStorage>(2, AuditLog::PersistenceError::ioFailure, &writes), {},
                 AuditLog::RetentionPolicy(500, 1 << 20, 1));
    int heard = 0, heardByReleased = 0;
    auto observation = log.observeFailure(queue, [&] { ++heard; });
    auto released = log.observeFailure(queue, [&] { ++heardByReleased; });
    // Dropping the handle ends that observation.
    released.reset();
    ASSERT_TRUE(log.record(auditEntryOf("a", "", std::nullopt)));
    queue.runReady();
    EXPECT_EQ(heard, 0);
    EXPECT_FALSE(log.hasFailed());
    EXPECT_FALSE(log.record(auditEntryOf("b", "", std::nullopt)));
    EXPECT_EQ(heard, 0) << "on the main queue, not in the writer's turn";
    EXPECT_FALSE(log.record(auditEntryOf("c", "", std::nullopt)));
    // Two failed records have gone by, yet the run delivers a single notification.
    queue.runReady();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(heardByReleased, 0);
    EXPECT_TRUE(log.hasFailed());
    // One that comes later hears of it at its first turn.
    int late = 0;
    auto lateObservation = log.observeFailure(queue, [&] { ++late; });
    queue.runReady();
    EXPECT_EQ(late, 1);
    EXPECT_EQ(heard, 1);
}

// Appends, but cannot rewrite its newest entries (the join of connection noise).
class UnrewritableAuditStorage : public AuditLogStorage {
public:
    Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry&) override {
        return std::optional<std::vector<AuditLog::Entry>>();
    }
    // Every rewrite fails, so any record that must join an earlier entry fails, while plain
    // appends succeed.
    Expected<bool, AuditLog::PersistenceError> replaceNewest(const std::vector<AuditLog::Entry>&,
                                                            const std::vector<AuditLog::Entry>&) override {
        return unexpected(AuditLog::PersistenceError::ioFailure);
    }
};

// The second timeout, at 11.0, joins the first, which needs replaceNewest. That failure latches
// the log and notifies observers just like a failed append.
TEST(AuditLogOverStorage, TellsAFailedJoinOfAuthenticationFailuresToo) {
    ManualMainQueue queue;
    AuditLog log(std::make_unique<UnrewritableAuditStorage>(), {}, AuditLog::RetentionPolicy(500, 1 << 20, 1));
    int heard = 0;
    auto observation = log.observeFailure(queue, [&] { ++heard; });
    ASSERT_TRUE(log.record(AuditLog::SystemEvent::authenticationTimeout, 10.0));
    EXPECT_FALSE(log.record(AuditLog::SystemEvent::authenticationTimeout, 11.0)); // joins the one before
    queue.runReady();
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(log.hasFailed());
}

// A call that is requested or allowed and never closed counts as unfinished, and two alike calls
// pair one to one. An allowed entry without its request still counts. Entries for "service" and
// "connection" are not calls. An entry with the outcome-unknown reason flags itself and each entry
// of every call still open before it. In the last case those are the two echo entries; count was
// already closed. It closes those calls, so only the final echo request stays unfinished.
TEST(AuditCallTally, PairsCallsAndClosesTheUnfinishedOnce) {
    struct Step {
        const char* tool;
        Phase phase;
        const char* detail;
        std::optional<std::string> reason;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::size_t unfinished;
        // One flag per step, in step order.
        std::vector<bool> outcomeUnknown;
    };
    const std::string unknown = kAuditOutcomeUnknownReason;
    const std::vector<Case> cases = {
        {"every call closed",
         {{"echo", Phase::requested, "do echo", {}},
          {"echo", Phase::allowed, "do echo", {}},
          {"echo", Phase::completed, "do echo", {}},
          {"count", Phase::requested, "args:1", {}},
          {"count", Phase::denied, "args:1", "consent:write"}},
         0,
         {false, false, false, false, false}},
        {"left at requested and at allowed",
         {{"echo", Phase::requested, "do echo", {}},
          {"echo", Phase::allowed, "do echo", {}},
          {"count", Phase::requested, "do count", {}}},
         2,
         {false, false, false}},
        {"two alike, one closed",
         {{"echo", Phase::requested, "do echo", {}},
          {"echo", Phase::requested, "do echo", {}},
          {"echo", Phase::allowed, "do echo", {}},
          {"echo", Phase::allowed, "do echo", {}},
          {"echo", Phase::completed, "do echo", {}}},
         1,
         {false, false, false, false, false}},
        {"an allowed one whose request retention dropped", {{"echo", Phase::allowed, "do echo", {}}}, 1, {false}},
        {"system events are no calls",
         {{"service", Phase::allowed, "MCP service enabled.", "consent:enabled"},
          {"connection", Phase::allowed, "Agent connection opened.", "connection:opened"},
          {"connection", Phase::completed, "Agent connection closed.", "connection:closed"}},
         0,
         {false, false, false}},
        {"the outcome-unknown entry closes what is open before it",
         {{"echo", Phase::requested, "do echo", {}},
          {"echo", Phase::allowed, "do echo", {}},
          {"count", Phase::requested, "do count", {}},
          {"count", Phase::completed, "do count", {}},
          {"service", Phase::failed, "stopped", unknown},
          {"echo", Phase::completed, "do echo", {}},
          {"echo", Phase::requested, "do echo", {}}},
         1,
         {true, true, false, false, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AuditLog::Entry> entries;
        for (const Step& step : c.steps) {
            std::optional<std::string_view> reason;
            // The view refers to the string held in `cases`, which outlives the call to make.
            if (step.reason) reason = *step.reason;
            entries.push_back(AuditLog::Entry::make(1.0, step.tool, ToolTier::write, step.phase, step.detail, reason));
        }
        const auto tally = tallyAuditCalls(entries);
        EXPECT_EQ(tally.unfinished, c.unfinished);
        EXPECT_EQ(tally.outcomeUnknown, c.outcomeUnknown);
    }
}

// Each event becomes a "connection" entry at the read tier with its own text and reason. Timeouts
// and refusals are denied, and a close is completed.
TEST(AuditLogSystemEvents, BuildTheirEntries) {
    AuditLog log(10);
    ASSERT_TRUE(log.record(AuditLog::SystemEvent::authenticationTimeout, 3.0));
    ASSERT_TRUE(log.record(AuditLog::SystemEvent::connectionClosed, 4.0));
    ASSERT_TRUE(log.record(AuditLog::SystemEvent::connectionRefused, 5.0));
    const auto entries = log.recent(3);
    EXPECT_EQ(entries[0], AuditLog::Entry::make(3.0, "connection", ToolTier::read, Phase::denied,
                                                "Agent authentication failed.", "authentication:timeout"));
    EXPECT_EQ(entries[1], AuditLog::Entry::make(4.0, "connection", ToolTier::read, Phase::completed,
                                                "Agent connection closed.", "connection:closed"));
    EXPECT_EQ(entries[2], AuditLog::Entry::make(5.0, "connection", ToolTier::read, Phase::denied,
                                                "Agent refused: another agent is connected.", "connection:refused"));
}

TEST(AuditRetention, ClampsAndOverflows) {
    // Entries per file rise to at least 1, the byte limit rises to at least 16384, and the
    // rotated-file count is held to at most 16.
    const AuditLog::RetentionPolicy clamped(0, 5, 40);
    EXPECT_EQ(clamped, AuditLog::RetentionPolicy(1, 16384, 16));
    // The retained maximum is entries per file times rotated files plus one: 500 × (1 + 1) = 1000.
    EXPECT_EQ(AuditLog::RetentionPolicy(500, 1048576, 1).maximumRetainedEntries(), 1000);
    // With int64 max per file, that product would overflow, so it stays at int64 max instead.
    EXPECT_EQ(AuditLog::RetentionPolicy(std::numeric_limits<std::int64_t>::max(), 0, 2).maximumRetainedEntries(),
              std::numeric_limits<std::int64_t>::max());
}

} // namespace
} // namespace vesk::mcp
