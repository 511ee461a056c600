#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZavonMCP/LineFramer.h"

namespace vesk::zavon {
namespace {

struct FramedOutput {
    std::vector<std::string> messages;
    LineFramer::Status last = LineFramer::Status::needMore;
};

FramedOutput frameChunks(const std::vector<std::string>& chunks) {
    LineFramer framer;
    FramedOutput out;
    for (const auto& chunk : chunks) {
        framer.append(chunk);
        std::string message;
        while ((out.last = framer.next(message)) == LineFramer::Status::message) out.messages.push_back(message);
        if (out.last == LineFramer::Status::tooLong) break;
    }
    return out;
}

TEST(LineFramer, SplitsLinesSkipsEmptyOnesAndKeepsCarriageReturns) {
    const std::size_t cap = LineFramer::kMaxMessageBytes;
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> messages;
        LineFramer::Status last;
    };
    const std::vector<Row> rows = {
        {"empty line skipped", {"a\n\nb\n"}, {"a", "b"}, LineFramer::Status::needMore},
        {"carriage return kept", {"x\r\n"}, {"x\r"}, LineFramer::Status::needMore},
        {"split over reads", {"{\"a\"", ":1}", "\n{}", "\n"}, {"{\"a\":1}", "{}"}, LineFramer::Status::needMore},
        {"unfinished line waits", {"abc"}, {}, LineFramer::Status::needMore},
        {"exactly the cap", {std::string(cap, 'm') + "\n"}, {std::string(cap, 'm')}, LineFramer::Status::needMore},
        {"one byte over", {std::string(cap + 1, 'm') + "\n"}, {}, LineFramer::Status::tooLong},
        {"cap without a line feed still reads", {std::string(cap, 'm')}, {}, LineFramer::Status::needMore},
        {"over the cap without a line feed", {std::string(cap, 'm'), "m"}, {}, LineFramer::Status::tooLong},
        {"message before an overlong one", {"ok\n" + std::string(cap + 1, 'm')}, {"ok"}, LineFramer::Status::tooLong},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FramedOutput out = frameChunks(row.chunks);
        EXPECT_EQ(out.messages, row.messages);
        EXPECT_EQ(out.last, row.last);
    }
}

TEST(LineFramer, StaysBrokenAfterAnOverlongMessage) {
    LineFramer framer(4);
    framer.append("12345\nok\n");
    std::string message;
    EXPECT_EQ(framer.next(message), LineFramer::Status::tooLong);
    framer.append("more\n");
    EXPECT_EQ(framer.next(message), LineFramer::Status::tooLong);
}

TEST(LineFramer, FeedingByteByByteDeliversTheSameMessages) {
    std::vector<std::string> chunks;
    for (char c : std::string("one\n\ntwo\r\nthree\n")) chunks.emplace_back(1, c);
    EXPECT_EQ(frameChunks(chunks).messages, (std::vector<std::string>{"one", "two\r", "three"}));
}

} // namespace
} // namespace vesk::zavon
