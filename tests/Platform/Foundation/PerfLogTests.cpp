/*
 * Tests PerfLog, a process-wide collector of named counts and timings that prints a boxed report.
 * Whether it is on is resolved once from VESK_PERF, so that part runs in child processes. runChild
 * starts the test binary again, kChildRan does the child's work before GoogleTest starts, and the
 * child's exit code tells whether logging was on. In-process tests switch the log on with
 * setEnabledForTesting and clear it with reset around each case, then check accumulation, report
 * layout, the disabled state, counting from several threads and msSince.
 */
#include "Platform/Foundation/PerfLog.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/CommandOutput.h"

namespace vesk {
namespace {

// The real once-per-process resolution from the environment is checked in a child
// process: the test binary runs itself with VESK_PERF_TEST_CHILD set, and this
// initializer does the child's work before GoogleTest starts and exits.
const bool kChildRan = [] {
    // The parent has no such variable and returns false here.
    if (std::getenv("VESK_PERF_TEST_CHILD") == nullptr) return false;
    PerfLog::count("child.count");
    PerfLog::count("child.count");
    PerfLog::timing("child.timing", 2.5);
    // Later changes to the environment are ignored.
    ::unsetenv("VESK_PERF");
    ::setenv("VESK_PERF", "1", 1);
    PerfLog::dump("child");
    // _Exit does not flush stdio, so buffered output is flushed first.
    std::fflush(nullptr);
    // _Exit ends the child at once, before GoogleTest or static destructors run; 10 means enabled,
    // 20 disabled.
    std::_Exit(PerfLog::enabled() ? 10 : 20);
}();

std::string selfExecutable() {
    std::vector<char> buffer(4096);
    // One byte is held back. readlink writes no terminator, so the length n builds the string, and
    // a failure gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// `environment` is a fixed text of this test, never outside input.
// What the child writes to its standard error comes out as `out`.
test::CommandOutput runChild(const std::string& environment) {
    // env -u removes any VESK_PERF the parent has, so only `environment` sets it. 2>&1 first
    // points stderr at the captured output, then stdout alone goes to /dev/null.
    const std::string command =
        "env -u VESK_PERF " + environment + " VESK_PERF_TEST_CHILD=1 '" + selfExecutable() + "' 2>&1 1>/dev/null";
    return test::runCommand(command);
}

class PerfLogTest : public ::testing::Test {
protected:
    // setEnabledForTesting overrides the state resolved from the environment, and reset clears
    // values from earlier tests; TearDown repeats both so a test that turned the log off leaves it
    // on.
    void SetUp() override {
        PerfLog::setEnabledForTesting(true);
        PerfLog::reset();
    }
    void TearDown() override {
        PerfLog::setEnabledForTesting(true);
        PerfLog::reset();
    }
};

std::string closingRule() {
    std::string rule;
    // 38 copies of the rule character that also frames the heading.
    for (int i = 0; i < 38; ++i) rule += "\u2501";
    return rule;
}

TEST(PerfLogEnvironment, EmptyValueEnablesTheLogAndDumpGoesToStandardError) {
    ASSERT_FALSE(kChildRan);
    // An empty VESK_PERF still enables the log, hence exit code 10.
    const test::CommandOutput child = runChild("VESK_PERF=");
    EXPECT_EQ(child.exitCode, 10);
    EXPECT_NE(child.out.find(" PERF \u00B7 child "), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("  child.count               2\n"), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("  child.timing              n=1    avg   2.50  max   2.50  total     2.5\n"),
              std::string::npos)
        << child.out;
}

TEST(PerfLogEnvironment, UnsetVariableLeavesTheLogOffAndSilent) {
    const test::CommandOutput child = runChild("");
    EXPECT_EQ(child.exitCode, 20); // setting the variable later changes nothing
    // Disabled, dump prints nothing, so the child's standard error is empty.
    EXPECT_EQ(child.out, "");
}

TEST_F(PerfLogTest, ReportListsCountsAndTimingsLargestFirstInFixedColumns) {
    PerfLog::Snapshot snap;
    snap.counts = {{"EditorView.body", 3}, {"render()", 61}};
    snap.timings = {{"render.maskRaster", {2, 3.5, 2.25}}, {"render.rasterize", {60, 740.4, 20.0}}};
    // Counts are listed largest first, 61 before 3. avg is total divided by n: 740.4 / 60 = 12.34
    // and 3.5 / 2 = 1.75.
    const std::string expected = "\n"
                                 "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501 PERF \u00B7 phase 1 "
                                 "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\n"
                                 "counts:\n"
                                 "  render()                  61\n"
                                 "  EditorView.body           3\n"
                                 "timings (ms):\n"
                                 "  render.rasterize          n=60   avg  12.34  max  20.00  total   740.4\n"
                                 "  render.maskRaster         n=2    avg   1.75  max   2.25  total     3.5\n" +
                                 closingRule() + "\n";
    EXPECT_EQ(PerfLog::formatReport("phase 1", snap), expected);
}

TEST_F(PerfLogTest, NamesAndSampleCountsArePaddedOnlyUpToTheirWidths) {
    PerfLog::Snapshot snap;
    // Names are left-aligned in 26 columns: 26 a's fill them so the value follows directly, and 25
    // b's leave one space.
    snap.counts = {{std::string(26, 'a'), 7}, {std::string(25, 'b'), 6}};
    // The sample count after "n=" is left-aligned in 5 columns, so 123456 runs straight into
    // "avg". A total of -1.0 over 1234 samples averages to a tiny negative shown as -0.00.
    snap.timings = {{"t", {123456, 0.0, 0.0}}, {"u", {1234, -1.0, 0.0}}};
    const std::string text = PerfLog::formatReport("w", snap);
    EXPECT_NE(text.find("  " + std::string(26, 'a') + "7\n"), std::string::npos);
    EXPECT_NE(text.find("  " + std::string(25, 'b') + " 6\n"), std::string::npos);
    EXPECT_NE(text.find("n=123456avg   0.00"), std::string::npos);
    EXPECT_NE(text.find("n=1234 avg  -0.00"), std::string::npos);
}

TEST_F(PerfLogTest, CountsAndTimingsAccumulateUntilReset) {
    PerfLog::count("a");
    PerfLog::count("a");
    PerfLog::count("b");
    PerfLog::timing("t", 4.0);
    PerfLog::timing("t", 1.0);
    PerfLog::Snapshot snap = PerfLog::snapshot();
    ASSERT_EQ(snap.counts.size(), 2u);
    EXPECT_EQ(snap.counts[0], (std::pair<std::string, std::int64_t>{"a", 2}));
    EXPECT_EQ(snap.counts[1], (std::pair<std::string, std::int64_t>{"b", 1}));
    ASSERT_EQ(snap.timings.size(), 1u);
    // Timing holds the sample count, the total and the maximum: 4.0 and 1.0 give {2, 5.0, 4.0}.
    EXPECT_EQ(snap.timings[0].second, (PerfLog::Timing{2, 5.0, 4.0}));

    // dump() does not clear; reset() does.
    const std::string before = PerfLog::report("x");
    ::testing::internal::CaptureStderr();
    // dump writes exactly the text report returns to standard error.
    PerfLog::dump("x");
    const std::string dumped = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dumped, before);
    EXPECT_EQ(PerfLog::report("x"), before);
    ASSERT_EQ(PerfLog::snapshot().counts.size(), 2u);
    PerfLog::reset();
    const std::string empty = PerfLog::report("empty");
    // With nothing recorded, the report still has its heading, both section titles and the closing
    // rule.
    EXPECT_EQ(empty, "\n\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501 PERF \u00B7 empty "
                     "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\ncounts:\ntimings (ms):\n" +
                         closingRule() + "\n");
}

TEST_F(PerfLogTest, MaximumStartsAtZero) {
    // A negative sample lowers the total but not the maximum, which starts at 0.
    PerfLog::timing("neg", -5.0);
    const auto snap = PerfLog::snapshot();
    ASSERT_EQ(snap.timings.size(), 1u);
    EXPECT_EQ(snap.timings[0].second, (PerfLog::Timing{1, -5.0, 0.0}));
}

TEST_F(PerfLogTest, DisabledLogLeavesNoTraceAndReportsNothing) {
    PerfLog::setEnabledForTesting(false);
    PerfLog::count("ghost");
    PerfLog::timing("ghost", 1.0);
    // While off, report is an empty string, and nothing recorded then shows up after the log is
    // switched back on.
    EXPECT_EQ(PerfLog::report("off"), "");
    EXPECT_TRUE(PerfLog::snapshot().counts.empty());
    PerfLog::setEnabledForTesting(true);
    const auto snap = PerfLog::snapshot();
    EXPECT_TRUE(snap.counts.empty());
    EXPECT_TRUE(snap.timings.empty());
}

TEST_F(PerfLogTest, CountsFromManyThreadsAreAllKept) {
    std::vector<std::thread> threads;
    // 4 threads × 1000 updates must give exactly 4000 counts and a total of 4000.0, with no
    // increment lost.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                PerfLog::count("shared");
                PerfLog::timing("shared.t", 1.0);
            }
        });
    for (auto& t : threads) t.join();
    const auto snap = PerfLog::snapshot();
    ASSERT_EQ(snap.counts.size(), 1u);
    EXPECT_EQ(snap.counts[0].second, 4000);
    EXPECT_EQ(snap.timings[0].second, (PerfLog::Timing{4000, 4000.0, 1.0}));
}

TEST(PerfLogClock, MsSinceIsNeverNegative) {
    const auto start = PerfLog::now();
    EXPECT_GE(PerfLog::msSince(start), 0.0);
    // A start an hour in the future gives 0, not a negative duration.
    EXPECT_EQ(PerfLog::msSince(PerfLog::now() + std::chrono::hours(1)), 0.0);
    EXPECT_GE(PerfLog::msSince(PerfLog::now() - std::chrono::milliseconds(5)), 5.0);
}

} // namespace
} // namespace vesk
