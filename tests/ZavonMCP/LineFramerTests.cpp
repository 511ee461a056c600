/*
 * Checks that LineFramer cuts a byte stream, fed in chunks of any size, into messages at line
 * feeds. It drops empty lines, keeps a carriage return that comes before a line feed, and holds
 * each message to a byte cap. Every test appends a chunk and then calls next() until it stops
 * returning message. tooLong is final: once a framer has reported it, it keeps reporting it.
 * frameChunks is the shared driver for the table rows and for the read-size tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZavonMCP/LineFramer.h"

namespace vesk::zavon {
namespace {

// last holds the status of the final next() call, which is what ends every drain, so a row that
// only yields messages ends on needMore.
struct FramedOutput {
    std::vector<std::string> messages;
    LineFramer::Status last = LineFramer::Status::needMore;
};

// Drains after every chunk, as a reader would after every read. It stops feeding at the first
// tooLong, because the framer stays broken after that and later chunks would only report it again.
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
    // The cap counts the message bytes without the line feed: a line of exactly cap bytes is
    // delivered and one of cap + 1 bytes is refused.
    const std::size_t cap = LineFramer::kMaxMessageBytes;
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> messages;
        LineFramer::Status last;
    };
    // tooLong comes as soon as the pending bytes pass the cap, before any line feed arrives: cap
    // bytes with no line feed wait as needMore, and one more byte fails. A message that ended
    // before the overlong one is still delivered.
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
    // A cap of 4 makes the 5-byte first line overlong. The valid "ok" line behind it in the same
    // read is never delivered, and new input after the failure does not reset the framer.
    LineFramer framer(4);
    framer.append("12345\nok\n");
    std::string message;
    EXPECT_EQ(framer.next(message), LineFramer::Status::tooLong);
    framer.append("more\n");
    EXPECT_EQ(framer.next(message), LineFramer::Status::tooLong);
}

TEST(LineFramer, FeedingByteByByteDeliversTheSameMessages) {
    std::vector<std::string> chunks;
    // One-byte chunks put every line feed and carriage return on a chunk edge.
    for (char c : std::string("one\n\ntwo\r\nthree\n")) chunks.emplace_back(1, c);
    EXPECT_EQ(frameChunks(chunks).messages, (std::vector<std::string>{"one", "two\r", "three"}));
}

// Long messages move to a buffer of their own while they arrive and leave with it: what
// comes out must not depend on where the reads split them, nor on what came before or
// behind them in the same read.
TEST(LineFramer, LongMessagesComeOutWholeWhateverTheReadSize) {
    // 3 MiB of 'b' with a letter every 4099 bytes, so a piece that is lost, repeated or moved
    // changes the content and not only the length.
    std::string big(std::size_t(3) << 20, 'b');
    for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = char('a' + i % 26);
    const std::string longest(LineFramer::kMaxMessageBytes, 'c');
    // big.substr(1000) starts the second long message at a different offset. The empty line and
    // the cap-length message check those cases among long reads.
    const std::string stream = "first\n" + big + "\nsecond\n" + big.substr(1000) + "\n\n" + longest + "\nlast\n";
    const std::vector<std::string> expected = {"first", big, "second", big.substr(1000), longest, "last"};
    // The read sizes are a power of two, 16384, a size one past a power of two, and the whole
    // stream in one read, so the splits fall at different places inside each message.
    for (std::size_t readSize : {std::size_t(1) << 12, std::size_t(16384), std::size_t(65537), stream.size()}) {
        SCOPED_TRACE(readSize);
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < stream.size(); at += readSize) chunks.push_back(stream.substr(at, readSize));
        const FramedOutput out = frameChunks(chunks);
        EXPECT_EQ(out.messages, expected);
        EXPECT_EQ(out.last, LineFramer::Status::needMore);
    }
}

TEST(LineFramer, TheCapHoldsForLongMessages) {
    // A 600 KiB cap passed to the constructor, fed in 16 KiB reads, so every message crosses many
    // reads.
    const std::size_t cap = 600 * 1024;
    struct Row {
        std::size_t bytes;
        bool lineFeed;
        LineFramer::Status last;
        std::size_t messages;
    };
    const std::vector<Row> rows = {
        {cap, true, LineFramer::Status::needMore, 1},
        {cap + 1, true, LineFramer::Status::tooLong, 0},
        {cap, false, LineFramer::Status::needMore, 0},
        {cap + 1, false, LineFramer::Status::tooLong, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        LineFramer framer(cap);
        std::string message;
        std::size_t messages = 0;
        LineFramer::Status last = LineFramer::Status::needMore;
        const std::string stream = std::string(row.bytes, 'p') + (row.lineFeed ? "\n" : "");
        // Feeding stops at tooLong, as in frameChunks.
        for (std::size_t at = 0; at < stream.size() && last != LineFramer::Status::tooLong; at += 16384) {
            framer.append(std::string_view(stream).substr(at, 16384));
            while ((last = framer.next(message)) == LineFramer::Status::message) {
                ++messages;
                EXPECT_EQ(message.size(), row.bytes);
            }
        }
        EXPECT_EQ(last, row.last);
        EXPECT_EQ(messages, row.messages);
        // A line of cap bytes still waiting for its line feed keeps all its bytes buffered, and
        // pendingBytes reports them.
        if (!row.lineFeed && row.last == LineFramer::Status::needMore) {
            EXPECT_EQ(framer.pendingBytes(), row.bytes);
        }
    }
}

} // namespace
} // namespace vesk::zavon
