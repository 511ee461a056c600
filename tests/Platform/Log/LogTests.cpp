/*
 * Tests the named loggers. The same name always gives the same Logger, and a CapturedLog records
 * lines from every logger and every thread, but only while it exists.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Log/Log.h"

namespace vesk::log {
namespace {

TEST(Log, CapturesEachLoggersLinesWhileTheCaptureLives) {
    const Logger& backlog = named("StudioHandoffBacklog");
    EXPECT_EQ(&backlog, &named("StudioHandoffBacklog")); // one per name
    backlog.info("before");
    std::vector<CapturedLine> seen;
    {
        CapturedLog capture;
        backlog.info("a=1 b=-1");
        named("Other").warning("other line");
        // The line logged on another thread must still reach the capture; join finishes it before
        // lines() is read.
        std::thread([&] { backlog.info("from another thread"); }).join();
        seen = capture.lines();
        EXPECT_EQ(capture.messages("StudioHandoffBacklog"),
                  (std::vector<std::string>{"a=1 b=-1", "from another thread"}));
    }
    // "before" came before the capture, so exactly three lines were seen, in order, with the Other
    // warning second.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], (CapturedLine{"Other", Level::warning, "other line"}));
    // A new capture starts empty; nothing from the earlier capture carries over.
    CapturedLog later;
    backlog.info("after");
    EXPECT_EQ(later.messages("StudioHandoffBacklog"), (std::vector<std::string>{"after"}));
}

TEST(Log, ErrorsAndFaultsKeepTheirLevels) {
    CapturedLog capture;
    named("Levels").error("lost write");
    named("Levels").critical("broken invariant");
    EXPECT_EQ(capture.lines(), (std::vector<CapturedLine>{{"Levels", Level::error, "lost write"},
                                                          {"Levels", Level::critical, "broken invariant"}}));
}

} // namespace
} // namespace vesk::log
