// The built zavon-mcp-bridge, run as an MCP client runs it: against a small socket
// server of the test's own, and once against mcp-host-probe serve.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/TempDir.h"

// The test's own environment, passed unchanged to every spawned child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vesk::test::TempDir;

// The longest any single poll waits. A child or client that stalls fails the test after 10 seconds
// instead of hanging it.
constexpr int kBridgeWaitMs = 10000;
// 64 bytes, so the token line the editor reads is 65 bytes with its newline; that is the 65 in the
// reads below.
const std::string kBridgeToken(64, 'a');
// The ending shared by every unreadable-handshake message. The dash is one non-ASCII character,
// three bytes in UTF-8.
const std::string kUnreadableTail = " \u2014 is Zavon running with the MCP server enabled?\n";

// The bridge (or another program) as a child process with its three standard streams
// on pipes.
class BridgeChild {
public:
    // Spawns `program`, by default the built bridge, with `arguments` after its path. The parent
    // keeps the write end of the child's standard input and the read ends of its output and error.
    explicit BridgeChild(std::vector<std::string> arguments, const fs::path& workingFolder = {},
                         const char* program = ZAVON_MCP_BRIDGE) {
        // Every pipe end is close-on-exec, so none leaks into the child.
        int in[2], out[2], err[2];
        ::pipe2(in, O_CLOEXEC);
        ::pipe2(out, O_CLOEXEC);
        ::pipe2(err, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 onto 0, 1 and 2 gives the child copies without the close-on-exec flag, so those
        // three descriptors survive exec.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // Only when a folder is given, so that a relative handshake path resolves inside it.
        if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        // posix_spawn does no PATH search, so `program` must be a path; it also becomes argv[0].
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends were closed just above. Without that, reads on the output pipes would
        // never see end-of-file, because the parent would still hold a writer.
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    // Closes standard input first, then kills and reaps a child that finish() has not already
    // reaped.
    ~BridgeChild() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }

    // Loops over partial writes and gives up on the first error. Writing to a child whose input is
    // closed raises SIGPIPE unless the caller ignores that signal.
    void write(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += std::size_t(n);
        }
    }
    void signal(int number) { ::kill(pid_, number); }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // Standard output until `size` bytes came or the stream ended.
    std::string readOutput(std::size_t size) {
        std::string got;
        char chunk[65536];
        while (got.size() < size) {
            pollfd wait{out_, POLLIN, 0};
            if (::poll(&wait, 1, kBridgeWaitMs) <= 0) break;
            // Asks for no more than is still wanted, so bytes beyond `size` stay in the pipe for
            // the next call. A poll that times out, or an end of stream, returns what came so far.
            const ssize_t n = ::read(out_, chunk, std::min(sizeof chunk, size - got.size()));
            if (n <= 0) break;
            got.append(chunk, std::size_t(n));
        }
        return got;
    }

    struct Ending {
        int status = -1; // exit status, or -1 when it had to be killed or died of a signal
        std::string output;
        std::string error;
    };
    // Both output streams to their end and the exit status; a bridge still running
    // after the wait is killed and reported as such.
    Ending finish() {
        Ending ending;
        // Both streams are polled together, so a child blocked on a full error pipe cannot stall
        // the reading of its output. A 10-second silence on both kills the child instead.
        std::array<pollfd, 2> streams{pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}};
        std::array<std::string*, 2> into{&ending.output, &ending.error};
        int open = 2;
        while (open > 0) {
            if (::poll(streams.data(), 2, kBridgeWaitMs) <= 0) {
                ::kill(pid_, SIGKILL);
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (streams[i].fd < 0 || streams[i].revents == 0) continue;
                char chunk[65536];
                const ssize_t n = ::read(streams[i].fd, chunk, sizeof chunk);
                if (n > 0) {
                    into[i]->append(chunk, std::size_t(n));
                } else {
                    // A negative fd makes poll ignore that entry, so an ended or failed stream
                    // stops waking the loop.
                    streams[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marked as reaped, so the destructor neither kills nor waits again.
        pid_ = -1;
        // Only a normal exit gives a status; death by a signal, including the kill above, reads as
        // -1.
        ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ending;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

// A listening socket at `path`, made private as the editor makes its own.
class BridgeTestListener {
public:
    // Binds, limits the socket file to its owner, then listens with a backlog of 4.
    explicit BridgeTestListener(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and at most one byte less than sun_path is copied, so the name
        // stays terminated even for a long path.
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        ::chmod(path.c_str(), 0600);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~BridgeTestListener() {
        if (client_ >= 0) ::close(client_);
        if (fd_ >= 0) ::close(fd_);
    }
    // Closes the listener and leaves its socket file behind, as an editor that quit.
    void abandon() {
        ::close(fd_);
        fd_ = -1;
    }

    bool accept() {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, kBridgeWaitMs) <= 0) return false;
        // The accepted connection is close-on-exec, so children spawned later do not inherit it.
        client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }
    // Bytes from the client until `size` came or the stream ended.
    std::string read(std::size_t size) {
        std::string got;
        std::vector<char> chunk(65536);
        while (got.size() < size) {
            pollfd wait{client_, POLLIN, 0};
            if (::poll(&wait, 1, kBridgeWaitMs) <= 0) break;
            const ssize_t n = ::read(client_, chunk.data(), std::min(chunk.size(), size - got.size()));
            if (n <= 0) break;
            got.append(chunk.data(), std::size_t(n));
        }
        return got;
    }
    // True when the client closed its end.
    bool sawEnd() {
        pollfd wait{client_, POLLIN, 0};
        char byte;
        // Needs the socket readable within the wait and a read of zero bytes. A timeout, or an
        // arriving data byte, counts as no end.
        return ::poll(&wait, 1, kBridgeWaitMs) == 1 && ::read(client_, &byte, 1) == 0;
    }
    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // With MSG_NOSIGNAL, a peer that has already closed makes send fail instead of raising
            // SIGPIPE in the test.
            const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += std::size_t(n);
        }
    }
    void closeClient() {
        ::close(client_);
        client_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
    int client_ = -1;
};

fs::path writeBridgeHandshake(const fs::path& at, const std::string& bytes, mode_t mode = 0600) {
    // Created 0600, then set to `mode` with fchmod, which the umask does not touch, so modes such
    // as 0620 land exactly. An existing file is truncated and given the mode too.
    const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << at;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::fchmod(fd, mode);
    ::close(fd);
    return at;
}

// A handshake with only the two keys; the unreadable cases below show that either one missing is
// refused.
std::string bridgeHandshakeJson(const std::string& socketPath, const std::string& token = kBridgeToken) {
    return nlohmann::json{{"socketPath", socketPath}, {"token", token}}.dump();
}

// A private folder for the socket with a short path.
fs::path bridgeSocketFolder(const TempDir& temp) {
    // A short folder name leaves room under the socket-path limit, and mode 0700 keeps the folder
    // private to its owner.
    const fs::path folder = temp / "s";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// A socket path of exactly `bytes` bytes in `folder`, its name padded with `filler`
// after `stem`.
std::string bridgeSocketPathOfLength(const fs::path& folder, std::size_t bytes, const std::string& stem) {
    // Length is counted in bytes of the std::string. An "é-" stem adds three bytes, two of them
    // for é, and the 'x' filler makes up the rest to exactly `bytes`.
    std::string path = (folder / stem).string();
    EXPECT_LT(path.size(), bytes);
    path.append(bytes - path.size(), 'x');
    return path;
}

// ---------------------------------------------------------------------------------

TEST(BridgeProgram, WithoutAHandshakePathItPrintsItsUsage) {
    // Without any argument the bridge writes only its usage line to standard error and exits with
    // 1.
    auto ending = BridgeChild({}).finish();
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.error, "usage: zavon-mcp-bridge <handshake.json>\n");
    EXPECT_EQ(ending.output, "");
}

TEST(BridgeProgram, AHandshakeItCannotReadIsNamedAsGiven) {
    TempDir temp;
    const std::string socketPath = (temp / "mcp.sock").string();
    struct Case {
        const char* name;
        std::optional<std::string> contents; // nothing: no file at all
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt},
        {"not JSON", std::string("socketPath=") + socketPath},
        {"an array", "[\"" + socketPath + "\"]"},
        {"token missing", nlohmann::json{{"socketPath", socketPath}}.dump()},
        {"socketPath missing", nlohmann::json{{"token", kBridgeToken}}.dump()},
        {"numeric token", nlohmann::json{{"socketPath", socketPath}, {"token", 7}}.dump()},
        {"numeric socketPath", nlohmann::json{{"socketPath", 7}, {"token", kBridgeToken}}.dump()},
        {"a NUL in the path", nlohmann::json{{"socketPath", socketPath + std::string(1, '\0') + "x"},
                                             {"token", kBridgeToken}}.dump()},
        {"over 64 KiB", nlohmann::json{{"socketPath", socketPath}, {"token", kBridgeToken},
                                       {"padding", std::string(65536, ' ')}}.dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a handshake file, so the "no file" case really has none.
        fs::remove(temp / "hs.json");
        if (c.contents) writeBridgeHandshake(temp / "hs.json", *c.contents);
        // Relative, as typed: the message quotes it unchanged.
        auto ending = BridgeChild({"./hs.json"}, temp.path()).finish();
        EXPECT_EQ(ending.status, 1);
        EXPECT_EQ(ending.error, "zavon-mcp-bridge: cannot read handshake at ./hs.json" + kUnreadableTail);
        EXPECT_EQ(ending.output, "");
    }
}

// Paths of 103 and 104 bytes, with ASCII and two-byte stems. 103 bytes connects; 104 is refused as
// too long.
TEST(BridgeProgram, SocketPathsAreMeasuredInBytesUpTo103) {
    TempDir temp;
    const fs::path folder = bridgeSocketFolder(temp);
    struct Case {
        std::size_t bytes;
        std::string stem;
        bool used;
    };
    const std::vector<Case> cases = {
        {103, "plain-", true},
        {104, "plain-", false},
        {103, "\u00e9-", true}, // "é" is two bytes
        {104, "\u00e9-", false},
    };
    for (const auto& c : cases) {
        const std::string path = bridgeSocketPathOfLength(folder, c.bytes, c.stem);
        SCOPED_TRACE(path);
        ASSERT_EQ(path.size(), c.bytes);
        std::optional<BridgeTestListener> listener;
        // No listener is made for paths the bridge must refuse, so the refusal has to come from
        // the length alone.
        if (c.used) listener.emplace(path);
        const fs::path handshake = writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path));
        BridgeChild bridge({handshake.string()});
        if (c.used) {
            ASSERT_TRUE(listener->accept());
            EXPECT_EQ(listener->read(65), kBridgeToken + "\n");
            listener->send("{}\n"); // answered, so its end is an ordinary one
            listener->closeClient();
        }
        auto ending = bridge.finish();
        // Exit 0 after the reply and the close; otherwise exit 1 with "socket path too long".
        EXPECT_EQ(ending.status, c.used ? 0 : 1);
        EXPECT_EQ(ending.error, c.used ? "" : "zavon-mcp-bridge: socket path too long\n");
        // Removes the socket file the listener bound, since closing a listener leaves the file
        // behind.
        if (c.used) fs::remove(path);
    }
}

TEST(BridgeProgram, ASocketLeftByAnEditorThatQuitCannotBeConnected) {
    TempDir temp;
    const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
    BridgeTestListener listener(path);
    // Closing the listening socket does not unlink its file, so the path still exists, but a
    // connect to it is refused.
    listener.abandon();
    ASSERT_TRUE(fs::exists(path));
    auto ending = BridgeChild({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path)).string()}).finish();
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.error, "zavon-mcp-bridge: cannot connect \u2014 is Zavon running with the MCP server enabled?\n");
}

TEST(BridgeProgram, ExtraArgumentsAndKeysAreIgnoredAndBytesPassBothWays) {
    TempDir temp;
    const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
    BridgeTestListener listener(path);
    // Unknown keys are added to the handshake and unknown arguments follow its path; bytes must
    // still pass in both directions.
    nlohmann::json document = nlohmann::json::parse(bridgeHandshakeJson(path));
    document["version"] = 3;
    document["note"] = "ignored";
    const fs::path handshake = writeBridgeHandshake(temp / "hs.json", document.dump());
    BridgeChild bridge({handshake.string(), "--extra", "more"});
    // Written before the bridge has even connected: it follows the token in one stream.
    bridge.write("{\"id\":1}\n");
    ASSERT_TRUE(listener.accept());
    // 65 + 9 bytes: the token line, then the 9 bytes of {"id":1} with its newline.
    EXPECT_EQ(listener.read(65 + 9), kBridgeToken + "\n{\"id\":1}\n");
    listener.send("{\"id\":1,\"result\":{}}\n");
    // 21 bytes: the editor's reply line, which must reach standard output unchanged.
    EXPECT_EQ(bridge.readOutput(21), "{\"id\":1,\"result\":{}}\n");
    bridge.closeInput();
    // Closing the client's input must make the bridge close its end of the socket.
    EXPECT_TRUE(listener.sawEnd());
    auto ending = bridge.finish();
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.error, "");
}

// The editor closes without a byte a connection whose token it did not take, or one it
// could not keep waiting: the bridge ends with status 1 and says so, whether the
// client's request went out before the close or after it. A client that hangs up first
// ends it with status 0, as always.
TEST(BridgeProgram, AnEditorThatClosesBeforeAnsweringEndsWithStatusOne) {
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n";
    struct Case {
        const char* name;
        std::string token;
        std::function<void(BridgeChild&, BridgeTestListener&)> act;
        int status;
        std::string error;
    };
    // The line that every close by the editor before an answer must leave on standard error.
    const std::string closedLine = "zavon-mcp-bridge: Vesk closed the connection before answering.\n";
    const std::vector<Case> cases = {
        {"a token it did not take", "wrong",
         [](BridgeChild&, BridgeTestListener& listener) {
             // The token here is "wrong", 5 bytes plus the newline; the listener then closes
             // without answering.
             EXPECT_EQ(listener.read(6), "wrong\n");
             listener.closeClient();
         },
         1, closedLine},
        {"a request waiting for its answer", kBridgeToken,
         [&](BridgeChild& bridge, BridgeTestListener& listener) {
             bridge.write(request);
             // The token line and the request both reach the editor before it closes.
             EXPECT_EQ(listener.read(65 + request.size()), kBridgeToken + "\n" + request);
             listener.closeClient();
         },
         1, closedLine},
        {"a request sent after the close", kBridgeToken,
         [&](BridgeChild& bridge, BridgeTestListener& listener) {
             EXPECT_EQ(listener.read(65), kBridgeToken + "\n");
             listener.closeClient();
             // The bridge may have ended already: its closed input must not end the test.
             struct sigaction ignore{}, previous{};
             // SIGPIPE is ignored only around this write, and the previous action is restored
             // after. A broken pipe then makes the write fail instead of killing the test.
             ignore.sa_handler = SIG_IGN;
             ::sigaction(SIGPIPE, &ignore, &previous);
             bridge.write(request);
             ::sigaction(SIGPIPE, &previous, nullptr);
         },
         1, closedLine},
        {"the client hangs up first", kBridgeToken,
         [](BridgeChild& bridge, BridgeTestListener& listener) {
             EXPECT_EQ(listener.read(65), kBridgeToken + "\n");
             // Here the client ends first: the bridge must close its socket and exit with 0.
             bridge.closeInput();
             EXPECT_TRUE(listener.sawEnd());
         },
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
        BridgeTestListener listener(path);
        BridgeChild bridge({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path, c.token)).string()});
        ASSERT_TRUE(listener.accept());
        c.act(bridge, listener);
        auto ending = bridge.finish();
        EXPECT_EQ(ending.status, c.status);
        EXPECT_EQ(ending.error, c.error);
        // No case may leave anything on standard output, since the editor never answered.
        EXPECT_EQ(ending.output, "");
    }
}

// The editor turns a second agent away by answering its first request with this error
// and closing: the client gets the reply, and the bridge ends with status 1. Any other
// first reply, or the text anywhere later, ends as every closed session does.
TEST(BridgeProgram, EndsWithStatusOneWhenAnotherAgentIsConnected) {
    const std::string refusal =
        R"({"error":{"code":-32000,"message":"Another agent is connected to Vesk; only one can be at a time."},"id":1,"jsonrpc":"2.0"})"
        "\n";
    const std::string otherError = R"({"error":{"code":-32600,"message":"Server is not initialized"},"id":1,"jsonrpc":"2.0"})"
                                   "\n";
    const std::string result = R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n";
    struct Case {
        const char* name;
        std::vector<std::string> sends;
        int status;
    };
    // "In pieces" splits the refusal after 30 bytes, so the bridge must recognise it across two
    // reads. A different error code or message is an ordinary reply. The same refusal after a
    // result no longer counts, since only the first reply matters.
    const std::vector<Case> cases = {
        {"the refusal", {refusal}, 1},
        {"the refusal in pieces", {refusal.substr(0, 30), refusal.substr(30)}, 1},
        {"another error", {otherError}, 0},
        {"the refusal after a reply", {result, refusal}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
        BridgeTestListener listener(path);
        BridgeChild bridge({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path)).string()});
        // Written before accept, so the request waits in the bridge until it has connected and
        // sent its token.
        bridge.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
        ASSERT_TRUE(listener.accept());
        ASSERT_EQ(listener.read(65), kBridgeToken + "\n");
        std::string sent;
        for (const auto& piece : c.sends) {
            listener.send(piece);
            sent += piece;
            // readOutput stops after exactly piece.size() bytes, so each piece is checked as it is
            // forwarded.
            EXPECT_EQ(bridge.readOutput(piece.size()), piece); // each passes on unchanged
        }
        listener.closeClient();
        auto ending = bridge.finish();
        EXPECT_EQ(ending.status, c.status);
        EXPECT_EQ(ending.error, c.status == 1 ? "zavon-mcp-bridge: Another agent is connected to Vesk; only one can be at a "
                                                "time.\n"
                                              : "");
    }
}

TEST(BridgeProgram, ClosingStandardInputMidReplyEndsAtOnce) {
    TempDir temp;
    const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
    BridgeTestListener listener(path);
    BridgeChild bridge({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path)).string()});
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.read(65), kBridgeToken + "\n");
    // An unterminated reply: a prefix and 1000 'r' bytes, with no closing newline.
    listener.send("{\"id\":1,\"result\":\"" + std::string(1000, 'r')); // the rest never comes
    // The first 100 bytes of the partial line must reach standard output before any newline
    // arrives.
    EXPECT_EQ(bridge.readOutput(100).size(), 100u);
    // With the client's input closed, the bridge must stop without waiting for the rest of the
    // reply.
    bridge.closeInput();
    EXPECT_TRUE(listener.sawEnd()); // the bridge closed the socket
    auto ending = bridge.finish();
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.error, "");
}

TEST(BridgeProgram, An8MiBMessagePassesWholeEachWay) {
    TempDir temp;
    const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
    BridgeTestListener listener(path);
    BridgeChild bridge({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path)).string()});
    ASSERT_TRUE(listener.accept());
    ASSERT_EQ(listener.read(65), kBridgeToken + "\n");
    // 8 << 20 = 8,388,608 bytes of 'x', plus a final newline.
    std::string message(std::size_t(8) << 20, 'x');
    // A letter every 4093 bytes, cycling through the alphabet, so a dropped, repeated or reordered
    // chunk changes the content. At i = 4093 the letter is 'l', since 4093 % 26 = 11.
    for (std::size_t i = 0; i < message.size(); i += 4093) message[i] = char('a' + i % 26);
    message.push_back('\n');

    // A separate writer is needed because the pipe and socket buffers hold far less than 8 MiB.
    // Writing everything before reading would block for ever.
    std::thread toEditor([&] { bridge.write(message); });
    const std::string atEditor = listener.read(message.size());
    toEditor.join();
    // EXPECT_TRUE on == avoids printing two 8 MiB strings on failure; only the received size is
    // shown.
    EXPECT_TRUE(atEditor == message) << "editor got " << atEditor.size() << " bytes";

    std::thread toClient([&] { listener.send(message); });
    const std::string atClient = bridge.readOutput(message.size());
    toClient.join();
    EXPECT_TRUE(atClient == message) << "client got " << atClient.size() << " bytes";

    listener.closeClient();
    // The editor closing after a full exchange is an ordinary end.
    EXPECT_EQ(bridge.finish().status, 0);
}

// ---------------------------------------------------------------------------------
// Handshakes and sockets that are not this user's own

const std::string kRefusedHandshakeTail = ": not owned by this user or writable by others\n";

TEST(BridgeProgram, RefusesAHandshakeThatIsNotPrivatelyItsOwn) {
    TempDir temp;
    const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
    BridgeTestListener listener(path); // a real editor: only the handshake is wrong
    const fs::path good = writeBridgeHandshake(temp / "good.json", bridgeHandshakeJson(path));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    // 0620 lets the group write and 0602 lets others write, and the contents are otherwise good. A
    // link pointing at a good handshake must be refused rather than followed, and a folder must be
    // refused too.
    const std::vector<Case> cases = {
        {"group-writable", [&](const fs::path& at) { writeBridgeHandshake(at, bridgeHandshakeJson(path), 0620); }},
        {"writable by others", [&](const fs::path& at) { writeBridgeHandshake(at, bridgeHandshakeJson(path), 0602); }},
        {"a link in its place", [&](const fs::path& at) { fs::create_symlink(good, at); }},
        // Opening a FIFO without O_NONBLOCK would wait for a writer for ever.
        {"a FIFO", [&](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [&](const fs::path& at) { fs::create_directory(at); ::chmod(at.c_str(), 0700); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = temp / "planted.json";
        // Clears whatever the previous case planted, a folder included.
        fs::remove_all(at);
        c.plant(at);
        auto ending = BridgeChild({at.string()}).finish();
        EXPECT_EQ(ending.status, 1);
        EXPECT_EQ(ending.error, "zavon-mcp-bridge: refusing handshake at " + at.string() + kRefusedHandshakeTail);
    }
}

TEST(BridgeProgram, RefusesAHandshakeOfAnotherOwner) {
    // Skipped unless the test runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempDir temp;
    const fs::path at = writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson((temp / "mcp.sock").string()));
    // Gives the file to uid and gid 65534 and leaves its mode at 0600, so ownership is the only
    // fault.
    ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
    auto ending = BridgeChild({at.string()}).finish();
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.error, "zavon-mcp-bridge: refusing handshake at " + at.string() + kRefusedHandshakeTail);
}

TEST(BridgeProgram, RefusesASocketOrFolderOthersCanWrite) {
    TempDir temp;
    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t socketMode;
    };
    const std::vector<Case> cases = {
        {"group-writable folder", 0770, 0600},
        {"folder writable by others", 0703, 0600},
        {"group-writable socket", 0700, 0620},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = temp / "f";
        // Each case rebuilds the folder and its socket, then opens write bits on the folder or the
        // socket; any such bit must get the socket refused.
        fs::remove_all(folder);
        fs::create_directory(folder);
        const std::string path = (folder / "mcp.sock").string();
        BridgeTestListener listener(path);
        ::chmod(folder.c_str(), c.folderMode);
        ::chmod(path.c_str(), c.socketMode);
        // The modes were changed after bind and listen, so the listener itself is unaffected.
        auto ending = BridgeChild({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path)).string()}).finish();
        EXPECT_EQ(ending.status, 1);
        EXPECT_EQ(ending.error, "zavon-mcp-bridge: refusing socket " + path + kRefusedHandshakeTail);
    }
}

// The real socket is private and listening; only the link through which the handshake names it is
// wrong.
TEST(BridgeProgram, RefusesALinkAtTheSocketsPlace) {
    TempDir temp;
    const std::string real = (bridgeSocketFolder(temp) / "real.sock").string();
    BridgeTestListener listener(real);
    const std::string linked = (temp / "s" / "mcp.sock").string();
    fs::create_symlink(real, linked);
    auto ending = BridgeChild({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(linked)).string()}).finish();
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.error, "zavon-mcp-bridge: refusing socket " + linked + kRefusedHandshakeTail);
}

// A listener that became another user before it listened: its socket file is ours and
// private, so only SO_PEERCRED tells. As root a forked child binds, drops to 65534 and
// listens; otherwise no process of another user can be made.
TEST(BridgeProgram, RefusesAListenerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a listener as another user";
    TempDir temp;
    const std::string path = (bridgeSocketFolder(temp) / "mcp.sock").string();
    int ready[2];
    // Carries one byte from the child once it listens, so the bridge is started only after that.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        // The child binds while still root, so the socket file belongs to the test's user. Each
        // failing step exits with its own code.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        ::chmod(path.c_str(), 0600);
        // The group is dropped before the user, because after giving up root the process could no
        // longer change its group.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        if (::listen(fd, 1) != 0) ::_exit(4);
        const char byte = 1;
        // The ready byte is written only after listen, once connections can be accepted.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(5);
        pollfd wait{fd, POLLIN, 0};
        // A bridge that connects is accepted and held open while the read waits. _exit then leaves
        // without running the handlers the fork copied from the test process.
        if (::poll(&wait, 1, kBridgeWaitMs) == 1) {
            const int client = ::accept(fd, nullptr, nullptr);
            char token[65];
            (void)!::read(client, token, sizeof token); // nothing should come
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent closed its write end just before, so this read returns end-of-file instead of
    // hanging if the child exits without writing.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the listener did not start";
    ::close(ready[0]);
    auto ending = BridgeChild({writeBridgeHandshake(temp / "hs.json", bridgeHandshakeJson(path)).string()}).finish();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The listener was killed and reaped whether or not the bridge connected.
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.error, "zavon-mcp-bridge: refusing socket " + path + kRefusedHandshakeTail);
}

// ---------------------------------------------------------------------------------

TEST(BridgeProgram, ServesAnMCPSessionOfTheHostProbe) {
    TempDir temp;
    const fs::path folder = temp / "Vesk";
    // The host probe stands in for the editor, serving in `folder`. Its first output line names
    // the socket it listens on.
    BridgeChild probe({"serve", folder.string()}, {}, MCP_HOST_PROBE);
    const std::string listening = "listening " + (folder / "mcp.sock").string() + "\n";
    ASSERT_EQ(probe.readOutput(listening.size()), listening);

    // The handshake file the probe wrote into its folder.
    BridgeChild bridge({(folder / "mcp-handshake.json").string()});
    // Two requests and one notification in a single write. A notification gets no reply, so
    // exactly two reply lines are awaited.
    bridge.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
                 "\n" R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                 R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n");
    std::string replies;
    while (std::count(replies.begin(), replies.end(), '\n') < 2) {
        // One byte at a time, so reading stops right at the second newline instead of waiting for
        // bytes that never come.
        const std::string more = bridge.readOutput(1);
        if (more.empty()) break;
        replies += more;
    }
    bridge.closeInput();
    auto ending = bridge.finish();
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.error, "");

    const auto firstEnd = replies.find('\n');
    ASSERT_NE(firstEnd, std::string::npos) << replies;
    const auto initialized = nlohmann::json::parse(replies.substr(0, firstEnd));
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "app.zavon.vesk");
    const auto listed = nlohmann::json::parse(replies.substr(firstEnd + 1));
    std::vector<std::string> names;
    for (const auto& tool : listed["result"]["tools"]) names.push_back(tool["name"]);
    // The probe lists exactly these three tools, in this order.
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "count", "reset"}));

    probe.signal(SIGTERM);
    EXPECT_EQ(probe.finish().status, 0);
    // After SIGTERM, the probe has removed its handshake file.
    EXPECT_FALSE(fs::exists(folder / "mcp-handshake.json"));
}

// A second agent while one is connected: its bridge passes the refusal on at once and
// ends with status 1; the first session goes on.
TEST(BridgeProgram, ASecondAgentIsTurnedAwayAtOnce) {
    TempDir temp;
    const fs::path folder = temp / "Vesk";
    BridgeChild probe({"serve", folder.string()}, {}, MCP_HOST_PROBE);
    const std::string listening = "listening " + (folder / "mcp.sock").string() + "\n";
    ASSERT_EQ(probe.readOutput(listening.size()), listening);
    const std::string handshake = (folder / "mcp-handshake.json").string();
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
        "\n";
    // Reads one line byte by byte; it stops at the newline, at the end of the output, or after a
    // silent wait.
    auto line = [](BridgeChild& bridge) {
        std::string got;
        while (got.empty() || got.back() != '\n') {
            const std::string more = bridge.readOutput(1);
            if (more.empty()) break;
            got += more;
        }
        return got;
    };

    BridgeChild first({handshake});
    first.write(initialize);
    ASSERT_NE(line(first).find("\"serverInfo\""), std::string::npos); // the first agent's session runs
    // The first session is now initialized and stays open while the second agent tries.
    first.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");

    BridgeChild second({handshake});
    second.write(initialize);
    // The second bridge's input is never closed: the refusal alone must end it.
    auto ending = second.finish();
    EXPECT_EQ(ending.status, 1);
    EXPECT_EQ(ending.error, "zavon-mcp-bridge: Another agent is connected to Vesk; only one can be at a time.\n");
    // Parsed without exceptions, so malformed output yields a discarded value that compares
    // unequal and is printed.
    const auto refusal = nlohmann::json::parse(ending.output, nullptr, false);
    // Compared as JSON, so the order of keys in the forwarded refusal does not matter.
    EXPECT_EQ(refusal, nlohmann::json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,)"
                                             R"("message":"Another agent is connected to Vesk; only one can be at a time."}})"))
        << ending.output;

    first.write(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n");
    // The first session still answers after the second agent has been turned away.
    EXPECT_NE(line(first).find("\"echo\""), std::string::npos);
    first.closeInput();
    EXPECT_EQ(first.finish().status, 0);
    probe.signal(SIGTERM);
    EXPECT_EQ(probe.finish().status, 0);
}

} // namespace
