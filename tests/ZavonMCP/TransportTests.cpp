/*
 * Checks the contract the transports share. receive takes one callback per message; the callback
 * runs at once when a message is queued and later otherwise, and std::nullopt means the input has
 * ended. The in-memory pair delivers in order and refuses to send once disconnected. LineTransport
 * reads lines from one file descriptor and writes them, each with a line feed, to another; it is
 * tested over POSIX pipes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>

#include "ZavonMCP/Transport.h"

namespace vesk::zavon {
namespace {

TEST(InMemoryTransport, DeliversInOrderAndEndsAtDisconnect) {
    auto [a, b] = InMemoryTransport::makePair();
    ASSERT_TRUE(a->connect());
    EXPECT_TRUE(a->send("one"));
    EXPECT_TRUE(a->send("two"));
    std::vector<std::optional<std::string>> got;
    b->receive([&](std::optional<std::string> m) { got.push_back(m); });
    b->receive([&](std::optional<std::string> m) { got.push_back(m); });
    b->receive([&](std::optional<std::string> m) { got.push_back(m); }); // waits
    EXPECT_EQ(got.size(), 2u);
    // Disconnecting the other end completes the waiting receive with std::nullopt.
    a->disconnect();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "one");
    EXPECT_EQ(got[1], "two");
    EXPECT_EQ(got[2], std::nullopt);
    EXPECT_FALSE(b->send("late"));
}

// Reads a pipe end until it holds `count` line feeds.
std::string readLinesFromPipe(int fd, int count) {
    std::string out;
    char c;
    // Reads one byte at a time so it never consumes anything past the last wanted line feed.
    while (count > 0 && ::read(fd, &c, 1) == 1) {
        out.push_back(c);
        if (c == '\n') --count;
    }
    return out;
}

TEST(LineTransport, ReadsLinesOnDemandAndWritesLinesAfterTheInputEnded) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // Closing the write end puts end of input right after the second line. The empty line between
    // is skipped and the carriage return is kept.
    const std::string input = "first\n\nsecond\r\n";
    ASSERT_EQ(::write(in[1], input.data(), input.size()), ssize_t(input.size()));
    ::close(in[1]);

    LineTransport transport(in[0], out[1]);
    ASSERT_TRUE(transport.connect());
    auto next = [&] {
        std::promise<std::optional<std::string>> got;
        // The promise turns the callback into a blocking call, whether the callback runs at once
        // or later.
        transport.receive([&](std::optional<std::string> m) { got.set_value(m); });
        return got.get_future().get();
    };
    EXPECT_EQ(next(), "first");
    EXPECT_EQ(next(), "second\r");
    EXPECT_EQ(next(), std::nullopt);
    // End of input is reported again on every later receive.
    EXPECT_EQ(next(), std::nullopt);
    // Writing still works after the input has ended.
    EXPECT_TRUE(transport.send("{\"a\":1}"));
    EXPECT_EQ(readLinesFromPipe(out[0], 1), "{\"a\":1}\n");
    transport.disconnect();
    EXPECT_FALSE(transport.send("x"));
    ::close(in[0]);
    ::close(out[0]);
    ::close(out[1]);
}

TEST(LineTransport, DisconnectEndsAWaitingReceive) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    LineTransport transport(in[0], out[1]);
    ASSERT_TRUE(transport.connect());
    std::promise<std::optional<std::string>> got;
    transport.receive([&](std::optional<std::string> m) { got.set_value(m); });
    // Nothing was written to the input pipe, so only disconnect can complete the pending receive.
    transport.disconnect();
    EXPECT_EQ(got.get_future().get(), std::nullopt);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

} // namespace
} // namespace vesk::zavon
