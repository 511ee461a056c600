#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

// A flood of clients without the token: failures within a minute of the first, with
// any of the three reasons, are one entry with their count, so the tool calls stay; the
// count is on disk, and a failure a minute later starts an entry of its own.
TEST(PersistentAuditLog, AuthenticationFailuresWithinAMinuteAreOneCountedEntry) {
    using Event = AuditLog::SystemEvent;
    test::TempDir temp;
    const std::string path = (temp / "Vesk/mcp-audit.jsonl").string();
    const Policy policy{5, 16384, 1}; // keeps 10 entries
    const Event reasons[] = {Event::authenticationTokenMismatch, Event::authenticationTimeout,
                             Event::authenticationMalformed};
    std::vector<Entry> expected;
    {
        auto log = AuditLog::openPersistent(path, policy);
        ASSERT_TRUE(log);
        for (int n = 1; n <= 8; ++n) ASSERT_TRUE((*log)->record(trailEntry(n)));
        for (int i = 0; i < 300; ++i) ASSERT_TRUE((*log)->record(reasons[i % 3], 100 + i * 0.199)) << i;
        ASSERT_EQ((*log)->count(), 9u);
        auto flood = (*log)->recent(1)[0];
        EXPECT_EQ(flood.at, 100);
        EXPECT_EQ(flood.reason, "authentication:token-mismatch");
        EXPECT_EQ(flood.count, 300);
        ASSERT_TRUE((*log)->record(Event::authenticationTimeout, 160)); // a minute after the first
        ASSERT_TRUE((*log)->record(Event::authenticationTimeout, 161));
        ASSERT_EQ((*log)->count(), 10u);
        expected = (*log)->recent(10);
    }
    std::vector<int> tools;
    for (int n = 1; n <= 8; ++n) tools.push_back(n);
    tools.push_back(100);
    tools.push_back(160);
    EXPECT_EQ(trailNumbers(expected), tools);
    EXPECT_EQ(expected[8].count, 300);
    EXPECT_EQ(expected[9].count, 2);
    EXPECT_EQ(expected[9].reason, "authentication:timeout");
    auto log = AuditLog::openPersistent(path, policy);
    ASSERT_TRUE(log);
    EXPECT_EQ((*log)->recent(10), expected);
    // On disk the counted entries carry the member; every other line is as it was.
    const std::string lines = test::readFile(path);
    EXPECT_NE(lines.find("\"reason\":\"authentication:token-mismatch\",\"count\":300}\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("\"count\":1"), std::string::npos) << lines;
    // A tool call between failures ends the run, and a clock that went back starts anew.
    ASSERT_TRUE((*log)->record(trailEntry(170)));
    ASSERT_TRUE((*log)->record(Event::authenticationMalformed, 171));
    ASSERT_TRUE((*log)->record(Event::authenticationMalformed, 170.5));
    auto newest = (*log)->recent(3);
    EXPECT_EQ(trailNumbers(newest), (std::vector<int>{170, 171, 170}));
    EXPECT_EQ(newest[1].count, 1);
    EXPECT_EQ(newest[2].count, 1);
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
