#pragma once

// A test's side of the endpoint's Unix socket: connect, and read one line back.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vesk::mcp::socketclient {

inline int connectSocketClient(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

// A line the server sent, waiting at most 10 s; what came before the end when none did.
inline std::string readSocketLine(int fd) {
    std::string got;
    char c;
    while (got.empty() || got.back() != '\n') {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) <= 0 || ::read(fd, &c, 1) != 1) return got;
        got.push_back(c);
    }
    return got;
}

} // namespace vesk::mcp::socketclient
