// zavon-mcp-bridge <handshake.json>
//
// Joins an MCP client that speaks over standard input and output to the editor's local
// MCP socket: reads the handshake file the running editor publishes, connects to the
// socket it names, sends the session token as the first line and then copies bytes
// both ways unchanged, one thread per direction. Whichever direction ends first ends
// the process with status 0; every failure before that exits 1 with one line on
// standard error. So does being turned away because another agent is connected: the
// editor answers the first request with that error (passed on to the client) and
// closes. And so does an editor that closes the connection before it sent a single
// byte (a token it did not take, or an agent it could not keep waiting): otherwise the
// client would only see its connection end, and nobody would be told why.
//
// The handshake decides where the agent's bytes go, so nothing that another user could
// have placed is trusted: the file must be a regular file of ours that nobody else can
// write, the socket and its folder likewise, and the process at the other end must run
// as us.
//
// This program links nothing of the editor: the C and C++ runtimes, threads and a
// header-only JSON decoder.

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr std::size_t kChunkBytes = 16384;
constexpr std::size_t kPumpStackBytes = std::size_t(1) << 20;
constexpr std::size_t kHandshakeLimitBytes = 64 * 1024;
// One zero byte always stays behind the path, as on every system the editor runs on;
// Linux's sun_path would hold 108.
constexpr std::size_t kMaximumPathBytes = 103;
// The editor's answer to a second agent, as the error message of its first reply.
constexpr std::string_view kAnotherAgentConnected = "Another agent is connected to Vesk; only one can be at a time.";
// The editor's first line is looked at up to this size; the refusal is far shorter.
constexpr std::size_t kFirstLineLimitBytes = 4096;

// Set once during start-up, before the pump starts, and never changed.
std::vector<std::string> arguments;
int sock = -1;
sockaddr_un addr{};
constexpr std::size_t capacity = sizeof addr.sun_path;
constexpr socklen_t addrSize = sizeof(sockaddr_un);
int didConnect = -1;
pthread_t pump;
char inBuffer[kChunkBytes];

struct Handshake {
    std::string socketPath;
    std::string token;
};

// Writes every byte, repeating writes a signal interrupted. False on any other failure
// or a write of nothing.
bool writeAll(int fd, const char* bytes, std::size_t size) {
    std::size_t offset = 0;
    while (offset < size) {
        const ssize_t written = ::write(fd, bytes + offset, size - offset);
        if (written > 0) {
            offset += std::size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

[[noreturn]] void fail(std::string_view message) {
    writeAll(STDERR_FILENO, message.data(), message.size());
    ::_exit(1);
}

[[noreturn]] void failUnreadable() {
    fail("zavon-mcp-bridge: cannot read handshake at " + arguments[1] +
         " \u2014 is Zavon running with the MCP server enabled?\n");
}

[[noreturn]] void refuseHandshake() {
    fail("zavon-mcp-bridge: refusing handshake at " + arguments[1] +
         ": not owned by this user or writable by others\n");
}

[[noreturn]] void refuseSocket(const std::string& socketPath) {
    fail("zavon-mcp-bridge: refusing socket " + socketPath + ": not owned by this user or writable by others\n");
}

bool ownedAndPrivate(const struct stat& status) {
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens without following a link and without waiting on a FIFO, then checks by the
// descriptor what was opened.
Handshake readHandshake(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) refuseHandshake();
        failUnreadable();
    }
    struct stat status{};
    if (::fstat(fd, &status) != 0) failUnreadable();
    if (!S_ISREG(status.st_mode) || !ownedAndPrivate(status)) refuseHandshake();
    if (std::size_t(status.st_size) > kHandshakeLimitBytes) failUnreadable();

    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failUnreadable();
        if (got == 0) break;
        text.append(chunk, std::size_t(got));
        // The file may have grown since fstat.
        if (text.size() > kHandshakeLimitBytes) failUnreadable();
    }
    ::close(fd);

    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) failUnreadable();
    const auto socketPath = document.find("socketPath");
    const auto token = document.find("token");
    if (socketPath == document.end() || !socketPath->is_string() || token == document.end() || !token->is_string())
        failUnreadable();
    Handshake handshake{socketPath->get<std::string>(), token->get<std::string>()};
    // A NUL would make the path we check and the one we connect to differ from the one given.
    if (handshake.socketPath.find('\0') != std::string::npos) failUnreadable();
    return handshake;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The socket and its folder must be ours and written by nobody else; a link at either
// place shows as a link here and is refused (its mode is 0777). A socket that is not
// there at all is left to connect, which says the editor is not running.
void checkSocketPlace(const std::string& socketPath) {
    struct stat status{};
    if (::lstat(folderOf(socketPath).c_str(), &status) == 0 && !ownedAndPrivate(status)) refuseSocket(socketPath);
    if (::lstat(socketPath.c_str(), &status) == 0 && !ownedAndPrivate(status)) refuseSocket(socketPath);
}

// Set once the editor's first line turned out to be the refusal.
std::atomic<bool> refused{false};
// Set once the editor sent its first byte.
std::atomic<bool> answered{false};
// Set before the client's end of input closes the socket: what the pump then reads says
// nothing about the editor.
std::atomic<bool> inputEnded{false};

bool isRefusal(std::string_view line) {
    const nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
    if (!reply.is_object()) return false;
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) return false;
    const auto message = error->find("message");
    return message != error->end() && message->is_string() && message->get<std::string>() == kAnotherAgentConnected;
}

// Ends the process: with status 1 and a line on standard error when the editor turned
// this agent away, else 0.
[[noreturn]] void relayEnded() {
    if (refused.load()) fail(std::string("zavon-mcp-bridge: ") + std::string(kAnotherAgentConnected) + "\n");
    ::_exit(0);
}

void* relaySocketToOutput(void*) {
    std::vector<char> buffer(kChunkBytes, 0);
    // The editor's first line, until its line feed (or the limit) came.
    std::string firstLine;
    bool looking = true;
    for (;;) {
        const ssize_t got = ::read(sock, buffer.data(), buffer.size());
        if (got <= 0) {
            // Turned away without a word (a token it did not take, an agent it could not
            // keep waiting): the client would see only its connection end.
            if (!answered.load() && !inputEnded.load())
                fail("zavon-mcp-bridge: Vesk closed the connection before answering.\n");
            relayEnded();
        }
        answered.store(true);
        if (looking) {
            const std::string_view chunk(buffer.data(), std::size_t(got));
            const std::size_t lf = chunk.find('\n');
            firstLine.append(chunk.substr(0, lf));
            if (lf != std::string_view::npos) {
                looking = false;
                // Known before the client can see the reply and hang up.
                if (isRefusal(firstLine)) refused.store(true);
            } else if (firstLine.size() > kFirstLineLimitBytes) {
                looking = false;
            }
        }
        if (!writeAll(STDOUT_FILENO, buffer.data(), std::size_t(got))) relayEnded();
    }
}

// A write to the editor failed before it answered anything: whether it closed without
// a word or answered first (the refusal a second agent gets) is the pump's to see. It
// reads what the editor sent before it went, passes it on and ends the process.
[[noreturn]] void awaitTheEditorsEnd() {
    ::shutdown(sock, SHUT_RDWR); // what is queued is still read, then the end
    ::pthread_join(pump, nullptr);
    ::_exit(0);
}

[[noreturn]] void relayInputToSocket() {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, inBuffer, sizeof inBuffer);
        if (got <= 0) {
            inputEnded.store(true);
            ::close(sock);
            relayEnded();
        }
        if (!writeAll(sock, inBuffer, std::size_t(got))) {
            if (!answered.load()) awaitTheEditorsEnd();
            ::close(sock);
            relayEnded();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // A peer that went away shows as a failed write, never as a signal.
    ::signal(SIGPIPE, SIG_IGN);
    arguments.assign(argv, argv + argc);
    if (arguments.size() < 2) fail("usage: zavon-mcp-bridge <handshake.json>\n");

    const Handshake handshake = readHandshake(arguments[1]);

    sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) fail("zavon-mcp-bridge: socket() failed\n");

    addr.sun_family = AF_UNIX;
    if (handshake.socketPath.size() > kMaximumPathBytes) fail("zavon-mcp-bridge: socket path too long\n");
    static_assert(kMaximumPathBytes < capacity);
    std::memcpy(addr.sun_path, handshake.socketPath.data(), handshake.socketPath.size());

    checkSocketPlace(handshake.socketPath);
    didConnect = ::connect(sock, reinterpret_cast<const sockaddr*>(&addr), addrSize);
    if (didConnect != 0) fail("zavon-mcp-bridge: cannot connect \u2014 is Zavon running with the MCP server enabled?\n");
    // What we checked by path may have been swapped before connect: the listener itself
    // must run as us.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::geteuid())
        refuseSocket(handshake.socketPath);

    const std::string tokenLine = handshake.token + "\n";
    if (!writeAll(sock, tokenLine.data(), tokenLine.size())) fail("zavon-mcp-bridge: failed to send handshake\n");

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kPumpStackBytes);
    if (pthread_create(&pump, &attributes, relaySocketToOutput, nullptr) != 0)
        fail("zavon-mcp-bridge: cannot start the relay\n");
    pthread_attr_destroy(&attributes);
    relayInputToSocket();
}
