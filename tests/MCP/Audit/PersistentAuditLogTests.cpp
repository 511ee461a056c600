#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "MCP/Audit/AuditFileStorage.h"
#include "Platform/Dispatch/MainQueue.h"
#include "TestSupport/TempDir.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;
using Entry = AuditLog::Entry;
using Policy = AuditLog::RetentionPolicy;

Entry trailEntry(int n) {
    return Entry::make(double(n), "t", ToolTier::read, Entry::Phase::requested, "n" + std::to_string(n), std::nullopt);
}

std::vector<int> trailNumbers(const std::vector<Entry>& entries) {
    std::vector<int> numbers;
    for (const auto& entry : entries) numbers.push_back(int(entry.at));
    return numbers;
}

// The most connection noise entries a kept trail of `kinds` kinds may hold: within
// each file (and within any as many entries of a log in memory) two entries of one kind
// have at least AuditLog::noiseJoinWindow others between them.
std::size_t noiseEntryBound(const Policy& policy, std::size_t kinds) {
    const auto perFile = std::size_t(policy.maximumEntriesPerFile);
    constexpr std::size_t span = AuditLog::noiseJoinWindow + 1;
    return kinds * std::size_t(policy.rotatedFileCount + 1) * ((perFile + span - 1) / span);
}

bool isNoiseEntry(const Entry& entry) { return entry.tool == "connection" && entry.phase == Entry::Phase::denied; }

// Plays a run of events into a persistent log and checks it live, then opened again from
// its files (the kept trail), then plays it into a log in memory of the same size and
// checks that. `play(log, tally)` tallies what it records only on the first play.
template <typename Play, typename Check>
void playLiveReopenedAndInMemory(const Policy& policy, const Play& play, const Check& check) {
    test::TempDir temp;
    const std::string path = (temp / "Vesk/mcp-audit.jsonl").string();
    {
        // Every write flushed to disk would make long runs of noise slow to replay;
        // leaving the flushes out changes nothing of what the files hold.
        auto system = AuditStorageSystem::live();
        system.fsync = [](int) { return 0; };
        auto opened = AuditFileStorage::open(path, policy, system);
        ASSERT_TRUE(opened);
        AuditLog log(std::move(opened->storage), std::move(opened->entries), policy);
        play(log, true);
        check(log);
    }
    auto reopened = AuditLog::openPersistent(path, policy);
    ASSERT_TRUE(reopened);
    check(**reopened);
    AuditLog memory(policy.maximumRetainedEntries());
    play(memory, false);
    check(memory);
}

TEST(PersistentAuditLog, ReopensWithItsTrail) {
    test::TempDir temp;
    const std::string path = (temp / "Vesk/mcp-audit.jsonl").string();
    {
        auto log = AuditLog::openPersistent(path, Policy{500, 1 << 20, 1});
        ASSERT_TRUE(log);
        EXPECT_TRUE((*log)->isPersistent());
        ASSERT_TRUE((*log)->record(AuditLog::SystemEvent::connectionOpened, 5));
        ASSERT_TRUE((*log)->record(trailEntry(6)));
        auto busy = AuditLog::openPersistent(path, Policy{500, 1 << 20, 1});
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error(), AuditLog::PersistenceError::storageInUse);
    }
    auto log = AuditLog::openPersistent(path, Policy{500, 1 << 20, 1});
    ASSERT_TRUE(log);
    ASSERT_EQ((*log)->count(), 2u);
    EXPECT_EQ((*log)->recent(2)[0].reason, "connection:opened");
    EXPECT_EQ((*log)->recent(2)[1], trailEntry(6));
}

// Connection noise joins the newest entry of its kind (its reason) however far apart in
// time and whatever other entries came between: the entry keeps the time of the first
// and counts them all, on disk too. An entry the base file no longer holds (the files
// rotated in the middle of the run) is not joined: its kind starts one entry more in
// the new base.
TEST(PersistentAuditLog, ConnectionNoiseJoinsTheEntryOfItsKindAcrossOtherEntriesButNotAcrossARotation) {
    using Event = AuditLog::SystemEvent;
    test::TempDir temp;
    const std::string path = (temp / "Vesk/mcp-audit.jsonl").string();
    const Policy policy{6, 16384, 1}; // keeps 12 entries
    const Event kinds[] = {Event::authenticationTokenMismatch, Event::authenticationTimeout,
                           Event::authenticationMalformed, Event::connectionRefused};
    auto noise = [&](int kind, double at, std::int64_t count) {
        AuditLog one(1);
        EXPECT_TRUE(one.record(kinds[kind], at));
        Entry entry = one.recent(1)[0];
        entry.count = count;
        return entry;
    };
    std::vector<Entry> expected;
    for (int n = 1; n <= 4; ++n) expected.push_back(trailEntry(n));
    // Four tool entries and the first two kinds fill the base file; the third kind
    // rotates it, so the first two start anew behind it.
    expected.push_back(noise(0, 100, 1));
    expected.push_back(noise(1, 100.25, 1));
    expected.push_back(noise(2, 100.5, 40));
    expected.push_back(noise(3, 100.75, 40));
    expected.push_back(noise(0, 101, 39));
    expected.push_back(noise(1, 101.25, 39));
    {
        auto log = AuditLog::openPersistent(path, policy);
        ASSERT_TRUE(log);
        for (int n = 1; n <= 4; ++n) ASSERT_TRUE((*log)->record(trailEntry(n)));
        for (int i = 0; i < 160; ++i) ASSERT_TRUE((*log)->record(kinds[i % 4], 100 + i * 0.25)) << i;
        EXPECT_EQ((*log)->recent(12), expected);
        // A day later, and with a clock that went back, the run goes on.
        ASSERT_TRUE((*log)->record(Event::authenticationTimeout, 100 + 86400));
        ASSERT_TRUE((*log)->record(Event::connectionRefused, 50));
        expected[9].count = 40;
        expected[7].count = 41;
        EXPECT_EQ((*log)->recent(12), expected);
    }
    auto log = AuditLog::openPersistent(path, policy);
    ASSERT_TRUE(log);
    EXPECT_EQ((*log)->recent(12), expected);
    // On disk the counted entries carry the member; every other line is as it was.
    const std::string lines = test::readFile(path);
    EXPECT_NE(lines.find("\"reason\":\"connection:refused\",\"count\":41}\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("\"count\":1}"), std::string::npos) << lines;
    EXPECT_EQ(test::readFile(path + ".1").find("\"count\""), std::string::npos);
    // Something else between ends nothing: the refusals and the line closed unsent
    // join their kinds' entries behind the tool entry.
    ASSERT_TRUE((*log)->record(trailEntry(200)));
    ASSERT_TRUE((*log)->record(Event::connectionRefused, 201));
    ASSERT_TRUE((*log)->record(Event::connectionRefused, 202));
    ASSERT_TRUE((*log)->record(Event::authenticationMalformed, 203));
    expected[7].count = 43;
    expected[6].count = 41;
    expected.push_back(trailEntry(200));
    EXPECT_EQ((*log)->recent(12), expected);
    log->reset();
    auto again = AuditLog::openPersistent(path, policy);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->recent(12), expected);
}

// The join reaches back over the newest 50 entries (as many as the activity pane lists):
// noise joins its kind's entry with up to 49 others recorded after it, and starts a new
// entry once 50 were; the next one joins that newest entry. Alike live, reopened from
// the files and in memory.
TEST(PersistentAuditLog, ConnectionNoiseJoinsItsKindOnlyAmongTheNewest50Entries) {
    using Event = AuditLog::SystemEvent;
    struct Row {
        const char* name;
        int between; // tool entries between the first refusal and the second
        bool joins;
    };
    const std::vector<Row> rows = {
        {"nothing between", 0, true},
        {"one tool entry between", 1, true},
        {"49 tool entries between", 49, true},
        {"50 tool entries between", 50, false},
    };
    const Policy policy{100, 1 << 20, 1};
    auto refusal = [](double at, std::int64_t count) {
        AuditLog one(1);
        EXPECT_TRUE(one.record(Event::connectionRefused, at));
        Entry entry = one.recent(1)[0];
        entry.count = count;
        return entry;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Entry> expected = {refusal(10, row.joins ? 3 : 1)};
        for (int n = 1; n <= row.between; ++n) expected.push_back(trailEntry(n));
        if (!row.joins) expected.push_back(refusal(20, 2));
        auto play = [&](AuditLog& log) {
            ASSERT_TRUE(log.record(Event::connectionRefused, 10));
            for (int n = 1; n <= row.between; ++n) ASSERT_TRUE(log.record(trailEntry(n)));
            ASSERT_TRUE(log.record(Event::connectionRefused, 20));
            ASSERT_TRUE(log.record(Event::connectionRefused, 30));
            EXPECT_EQ(log.recent(1000), expected);
        };
        test::TempDir temp;
        const std::string path = (temp / "Vesk/mcp-audit.jsonl").string();
        {
            auto log = AuditLog::openPersistent(path, policy);
            ASSERT_TRUE(log);
            play(**log);
        }
        auto reopened = AuditLog::openPersistent(path, policy);
        ASSERT_TRUE(reopened);
        EXPECT_EQ((*reopened)->recent(1000), expected);
        AuditLog memory(policy.maximumRetainedEntries());
        play(memory);
    }
}

// An agent's tool calls with connection noise after each (a second agent refused, a
// wrong token, a connection closed before its token line) keep every call's entries in
// the kept trail, live, reopened from the files and in memory, and the noise entries
// count every connection made. The test is the clock. Under a small policy noise keeps
// to its share and the trail keeps the newest calls.
TEST(PersistentAuditLog, NoiseBetweenToolCallsKeepsEveryCallInTheTrail) {
    using Event = AuditLog::SystemEvent;
    struct Row {
        const char* name;
        int calls;
        std::vector<Event> afterCall;  // after each call's last entry
        std::vector<Event> afterEntry; // after each of a call's entries
    };
    const std::vector<Row> rows = {
        {"a refused agent, a wrong token and a connection closed unsent after each of 250 calls",
         250,
         {Event::connectionRefused, Event::authenticationTokenMismatch, Event::authenticationMalformed},
         {}},
        {"one of each kind after each of 250 calls",
         250,
         {Event::authenticationTimeout, Event::connectionRefused, Event::authenticationMalformed,
          Event::authenticationTokenMismatch},
         {}},
        {"a wrong token after each entry of 250 calls", 250, {}, {Event::authenticationTokenMismatch}},
    };
    const Policy application{500, 1048576, 1};
    const std::vector<Policy> policies = {application, {100, 16384, 1}};
    for (const Row& row : rows) {
        for (const Policy& policy : policies) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(policy.maximumEntriesPerFile) +
                         " entries per file");
            std::vector<Entry> calls;
            std::map<std::string, std::int64_t> connections;
            auto play = [&](AuditLog& log, bool tally) {
                double at = 1000;
                auto noise = [&](const std::vector<Event>& kinds) {
                    for (Event kind : kinds) {
                        ASSERT_TRUE(log.record(kind, at));
                        if (tally) ++connections[rawValue(kind)];
                        at += 0.25;
                    }
                };
                for (int c = 0; c < row.calls; ++c) {
                    for (Entry::Phase phase :
                         {Entry::Phase::requested, Entry::Phase::allowed, Entry::Phase::completed}) {
                        auto entry = Entry::make(at, "set_adjustment", ToolTier::write, phase,
                                                 "call " + std::to_string(c), std::nullopt);
                        ASSERT_TRUE(log.record(entry));
                        if (tally) calls.push_back(entry);
                        at += 0.25;
                        noise(row.afterEntry);
                    }
                    noise(row.afterCall);
                }
            };
            const std::size_t kinds = std::max(row.afterCall.size(), row.afterEntry.size());
            auto check = [&](const AuditLog& log) {
                const auto trail = log.recent(policy.maximumRetainedEntries());
                std::vector<Entry> kept;
                std::map<std::string, std::int64_t> counted;
                std::size_t noise = 0;
                for (const auto& entry : trail) {
                    if (isNoiseEntry(entry)) {
                        ++noise;
                        counted[*entry.reason] += entry.count;
                    } else {
                        kept.push_back(entry);
                    }
                }
                EXPECT_LE(noise, noiseEntryBound(policy, kinds));
                if (policy == application) {
                    EXPECT_EQ(kept.size(), calls.size());
                    EXPECT_EQ(kept, calls) << "every call's entries";
                    EXPECT_EQ(counted, connections) << "every connection counted";
                } else {
                    ASSERT_LE(kept.size(), calls.size());
                    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), calls.end() - std::ptrdiff_t(kept.size())))
                        << "the newest calls' entries";
                    EXPECT_GE(kept.size(), std::size_t(policy.maximumEntriesPerFile) - noiseEntryBound(policy, kinds));
                }
            };
            playLiveReopenedAndInMemory(policy, play, check);
        }
    }
}

// However much connection noise arrives and however it is spread (a burst of refused
// second agents, a silent connection every 5 s for a day, the kinds in turn, a tool
// call now and then), every tool-call entry stays in the kept trail and in the pane's
// newest entries, under a small policy and the application's.
TEST(PersistentAuditLog, ConnectionNoiseNeverPushesToolCallsOutOfTheTrail) {
    using Event = AuditLog::SystemEvent;
    const Event all[] = {Event::authenticationTokenMismatch, Event::authenticationTimeout,
                         Event::authenticationMalformed, Event::connectionRefused};
    struct Flood {
        const char* name;
        int events;
        double every; // seconds between two
        std::vector<Event> kinds; // in turn
        int callEvery; // a tool call before every this many events; 0: none
    };
    const std::vector<Flood> floods = {
        {"1,000 refused second agents, 0.5 s apart", 1000, 0.5, {Event::connectionRefused}, 0},
        {"a silent connection every 5 s for 24 hours", 17280, 5, {Event::authenticationTimeout}, 0},
        {"the kinds in turn", 4000, 0.5, {all[0], all[1], all[2], all[3]}, 0},
        {"the kinds in turn for 24 hours, a tool call every 6 hours", 17280, 5,
         {all[1], all[3], all[0], all[2]}, 4320},
    };
    const std::vector<Policy> policies = {{40, 16384, 1}, {500, 1048576, 1}};
    constexpr int kCallsBefore = 5;
    constexpr std::int64_t kPaneLimit = 50;
    for (const Flood& flood : floods) {
        for (const Policy& policy : policies) {
            SCOPED_TRACE(std::string(flood.name) + ", " + std::to_string(policy.maximumEntriesPerFile) +
                         " entries per file");
            std::vector<Entry> toolCalls;
            std::map<std::string, std::int64_t> events;
            // The times come from the entries: the test is the clock.
            auto play = [&](AuditLog& log, bool tally) {
                double at = 1000;
                auto call = [&] {
                    for (Entry::Phase phase : {Entry::Phase::requested, Entry::Phase::allowed, Entry::Phase::started,
                                               Entry::Phase::completed}) {
                        auto entry = Entry::make(at, "set_adjustment", ToolTier::write, phase,
                                                 "call at " + std::to_string(at), std::nullopt);
                        ASSERT_TRUE(log.record(entry));
                        if (tally) toolCalls.push_back(entry);
                    }
                    at += 1;
                };
                for (int c = 0; c < kCallsBefore; ++c) call();
                for (int i = 0; i < flood.events; ++i) {
                    if (flood.callEvery > 0 && i > 0 && i % flood.callEvery == 0) call();
                    const Event kind = flood.kinds[std::size_t(i) % flood.kinds.size()];
                    ASSERT_TRUE(log.record(kind, at)) << i;
                    if (tally) ++events[rawValue(kind)];
                    at += flood.every;
                }
            };
            auto check = [&](const AuditLog& log) {
                const auto trail = log.recent(policy.maximumRetainedEntries());
                std::vector<Entry> calls;
                std::map<std::string, std::int64_t> counted;
                std::size_t noise = 0;
                for (const auto& entry : trail) {
                    if (entry.tool == "connection") {
                        ++noise;
                        counted[*entry.reason] += entry.count;
                    } else {
                        calls.push_back(entry);
                    }
                }
                EXPECT_EQ(calls, toolCalls);
                EXPECT_EQ(counted, events) << "every event is counted";
                EXPECT_LE(noise, noiseEntryBound(policy, 4));
                // The pane's newest entries, no more than the join window and in at most two
                // files, hold at most two entries of each kind.
                const auto pane = log.recent(kPaneLimit);
                std::vector<Entry> paneCalls;
                for (const auto& entry : pane)
                    if (entry.tool != "connection") paneCalls.push_back(entry);
                EXPECT_GE(paneCalls.size(), std::min<std::size_t>(toolCalls.size(), std::size_t(kPaneLimit - 2 * 4)));
                EXPECT_TRUE(std::equal(paneCalls.begin(), paneCalls.end(),
                                       toolCalls.end() - std::ptrdiff_t(paneCalls.size())));
            };
            playLiveReopenedAndInMemory(policy, play, check);
        }
    }
}

TEST(PersistentAuditLog, SnapshotsReachTheMainQueueNewestOnly) {
    ManualMainQueue queue;
    AuditLog log(10);
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(log.record(trailEntry(n)));
    std::vector<std::vector<int>> seen;
    auto observation = log.observeRecent(2, queue, [&](std::vector<Entry> s) { seen.push_back(trailNumbers(s)); });
    std::vector<std::vector<int>> empties;
    auto none = log.observeRecent(-5, queue, [&](std::vector<Entry> s) { empties.push_back(trailNumbers(s)); });
    EXPECT_TRUE(seen.empty()); // nothing before the main queue runs
    queue.runReady();
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{2, 3}}));
    ASSERT_TRUE(log.record(trailEntry(4)));
    ASSERT_TRUE(log.record(trailEntry(5)));
    ASSERT_TRUE(log.record(trailEntry(6)));
    queue.runReady();
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{2, 3}, {5, 6}}));
    EXPECT_EQ(empties, (std::vector<std::vector<int>>{{}, {}}));
    observation.reset();
    ASSERT_TRUE(log.record(trailEntry(7)));
    queue.runReady();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(empties.size(), 3u);
}

TEST(PersistentAuditLog, ExportsSortedMembersAndRefusesItsOwnFiles) {
    test::TempDir temp;
    const std::string path = (temp / "Vesk/mcp-audit.jsonl").string();
    auto log = AuditLog::openPersistent(path, Policy{500, 1 << 20, 1});
    ASSERT_TRUE(log);
    EXPECT_EQ(*(*log)->exportData(), "[]");
    ASSERT_TRUE((*log)->record(AuditLog::SystemEvent::authenticationTimeout, 1.5));
    const std::string expected = "[\n  {\n    \"at\": 1.5,\n    \"detail\": \"Agent authentication failed.\",\n"
                                 "    \"phase\": \"denied\",\n    \"reason\": \"authentication:timeout\",\n"
                                 "    \"tier\": \"read\",\n    \"tool\": \"connection\"\n  }\n]";
    EXPECT_EQ(*(*log)->exportData(), expected);
    const std::string before = test::readFile(path);
    fs::create_symlink(path, temp / "alias.json");
    for (const fs::path& own : {fs::path(path), temp / "Vesk/.mcp-audit.jsonl.lock", temp / "Vesk/mcp-audit.jsonl.1",
                                temp / "alias.json"}) {
        auto refused = (*log)->exportTo(own.string());
        ASSERT_FALSE(refused) << own;
        EXPECT_EQ(refused.error(), AuditLog::PersistenceError::exportFailed);
    }
    EXPECT_EQ(test::readFile(path), before);
    EXPECT_FALSE(fs::exists(temp / "Vesk/mcp-audit.jsonl.1"));
    const fs::path out = temp / "Vesk-agent-activity.json";
    ASSERT_TRUE((*log)->exportTo(out.string()));
    EXPECT_EQ(test::readFile(out), expected);
    struct stat status{};
    ::stat(out.c_str(), &status);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A child appends numbered entries under a small policy and reports each one that
// record() confirmed on a pipe; the parent kills it with SIGKILL after a random number
// of confirmations (the kill lands wherever the child is by then), reopens the log and
// checks that every confirmed entry survived once and in order.
TEST(PersistentAuditLog, SurvivesSigkillAtAnyMoment) {
    test::TempDir temp;
    const std::string path = (temp / "Vesk/mcp-audit.jsonl").string();
    const Policy policy{5, 1 << 20, 2};
    std::mt19937 random(61);
    int next = 1;
    int confirmed = 0;
    for (int round = 0; round < 50; ++round) {
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const int start = next;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(reports[0]);
            auto log = AuditLog::openPersistent(path, policy);
            if (!log) ::_exit(2);
            for (int n = start;; ++n) {
                if (!(*log)->record(trailEntry(n))) ::_exit(3);
                if (::write(reports[1], &n, sizeof n) != sizeof n) ::_exit(4);
            }
        }
        ::close(reports[1]);
        const int wanted = int(random() % 12) + 1;
        for (int got = 0; got < wanted; ++got) {
            int n = 0;
            if (::read(reports[0], &n, sizeof n) != sizeof n) break;
            confirmed = n;
        }
        ::kill(child, SIGKILL);
        int n = 0;
        while (::read(reports[0], &n, sizeof n) == sizeof n) confirmed = n; // confirmed before it died
        ::close(reports[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " exit " << WEXITSTATUS(status);

        auto log = AuditLog::openPersistent(path, policy);
        ASSERT_TRUE(log) << round;
        const auto numbers = trailNumbers((*log)->recent(1000));
        ASSERT_FALSE(numbers.empty()) << round;
        // Everything from the oldest retained entry on is there once and in order; an
        // entry written but not yet confirmed may follow.
        const int last = numbers.back();
        ASSERT_TRUE(last == confirmed || last == confirmed + 1) << round << " " << last << " " << confirmed;
        std::vector<int> expected;
        for (int k = numbers.front(); k <= last; ++k) expected.push_back(k);
        EXPECT_EQ(numbers, expected) << round;
        // Retention drops whole files only: at least the two full archives stay.
        EXPECT_GE(numbers.size(), std::min<std::size_t>(std::size_t(confirmed), 10u)) << round;
        next = last + 1;
        for (const auto& item : fs::directory_iterator(temp / "Vesk")) {
            const std::string name = item.path().filename().string();
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            struct stat file{};
            ::lstat(item.path().c_str(), &file);
            EXPECT_EQ(file.st_mode & 0777, 0600u) << name;
        }
        EXPECT_EQ(fs::file_size(temp / "Vesk/.mcp-audit.jsonl.lock"), 0u);
    }
}

} // namespace
} // namespace vesk::mcp
