// Measures the built zavon-mcp-bridge between a pipe client and an echo socket. Prints:
//
//   bridge-throughput each_way_mb N mb_per_s X     N MB sent through the bridge while the
//                                                  echo comes back the other way
//   bridge-round-trip N median_us X                100-byte messages, one at a time
//
// Run: build/bench/MCP/bridge-throughput [--quick]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The process environment, passed to posix_spawn so the bridge inherits it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// A token of 64 'b' characters. The echo server skips it plus its newline, 65 bytes in all.
const std::string kToken(64, 'b');

// Keeps writing until every byte is written, retrying on EINTR. It returns false on an error or a
// zero-byte write.
bool writeEvery(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

// Keeps reading until exactly size bytes have arrived, retrying on EINTR. End of file or an error
// before that returns false.
bool readEvery(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= std::size_t(n);
    }
    return true;
}

// An echo server on a private socket: skips the token line, then answers every byte.
struct EchoSocket {
    std::string folder;
    std::string path;
    int listener = -1;
    std::thread thread;

    EchoSocket() {
        // The template lives in /dev/shm; mkdtemp rewrites it in place, and the made folder holds
        // the socket and the handshake file.
        char pattern[] = "/dev/shm/vesk-bridge-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        path = folder + "/mcp.sock";
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // No terminator is copied: address{} is zeroed, and the path must fit in sun_path.
        std::memcpy(address.sun_path, path.data(), path.size());
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::chmod(path.c_str(), 0600);
        ::listen(listener, 1);
        // Serves exactly one connection, which matches the backlog of 1. The thread ends when the
        // bridge closes its side.
        thread = std::thread([this] {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buffer(65536);
            // The token line is skipped even when it spans several reads. For example, a first
            // read of 100 bytes skips 65 and echoes 35, and from then on tokenLeft is 0.
            std::size_t tokenLeft = kToken.size() + 1;
            for (;;) {
                const ssize_t n = ::read(client, buffer.data(), buffer.size());
                if (n <= 0) break;
                std::size_t skip = std::min(tokenLeft, std::size_t(n));
                tokenLeft -= skip;
                if (!writeEvery(client, buffer.data() + skip, std::size_t(n) - skip)) break;
            }
            ::close(client);
        });
    }
    ~EchoSocket() {
        // join returns only after the client connection closes. In throughput and roundTrips,
        // Bridge is declared after EchoSocket, so it is destroyed first, and its exit closes that
        // connection.
        thread.join();
        ::close(listener);
        ::unlink(path.c_str());
        ::unlink((folder + "/hs.json").c_str());
        ::rmdir(folder.c_str());
    }

    // Writes a handshake file with the socket path and token, readable only by its owner, and
    // returns its path for the bridge's argument.
    std::string handshake() const {
        const std::string at = folder + "/hs.json";
        const std::string text = "{\"socketPath\":\"" + path + "\",\"token\":\"" + kToken + "\"}";
        const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        writeEvery(fd, text.data(), text.size());
        ::close(fd);
        return at;
    }
};

// The bridge runs as a child process whose stdin and stdout are pipes. in writes to its stdin and
// out reads from its stdout.
struct Bridge {
    pid_t pid = -1;
    int in = -1, out = -1;

    explicit Bridge(const std::string& handshake) {
        int input[2], output[2];
        ::pipe2(input, O_CLOEXEC);
        ::pipe2(output, O_CLOEXEC);
        // Pipes of 1 MiB, as a client reading a large answer would want.
        ::fcntl(input[1], F_SETPIPE_SZ, 1 << 20);
        ::fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
        // The pipe ends are duplicated onto descriptors 0 and 1 in the child. dup2 clears
        // close-on-exec on the copies, while the O_CLOEXEC originals close in the child.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        // ZAVON_MCP_BRIDGE is supplied from outside this file as the bridge's path. posix_spawn
        // does not search PATH, so it must be a path.
        std::string program = ZAVON_MCP_BRIDGE, argument = handshake;
        char* argv[] = {program.data(), argument.data(), nullptr};
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "bridge-throughput: cannot start %s\n", ZAVON_MCP_BRIDGE);
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        in = input[1];
        // The parent closes the child's ends of the pipes, so end of file on out means the bridge
        // has exited or closed stdout.
        out = output[0];
    }
    ~Bridge() {
        ::close(in);
        ::close(out);
        // Closing in gives the bridge end of file on its stdin, and waitpid then reaps it.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

void throughput(std::size_t megabytes) {
    EchoSocket echo;
    Bridge bridge(echo.handshake());
    // Megabytes here are decimal: 100 means 100,000,000 bytes.
    const std::size_t total = megabytes * 1'000'000;
    std::string chunk(65536, 'x');
    const auto start = Clock::now();
    // Sending runs on its own thread while this thread reads. With no one reading, the pipes and
    // the socket would fill and every side would block.
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < total;) {
            const std::size_t n = std::min(chunk.size(), total - sent);
            if (!writeEvery(bridge.in, chunk.data(), n)) return;
            sent += n;
        }
    });
    std::vector<char> buffer(65536);
    std::size_t received = 0;
    while (received < total) {
        const ssize_t n = ::read(bridge.out, buffer.data(), buffer.size());
        if (n <= 0) break;
        received += std::size_t(n);
    }
    // The clock stops at the last received byte, before the writer is joined.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    // Throughput counts bytes received. For example, 100,000,000 bytes in 0.5 s prints 200.
    std::printf("bridge-throughput each_way_mb %zu mb_per_s %.0f\n", megabytes, double(received) / 1e6 / seconds);
}

void roundTrips(int count) {
    EchoSocket echo;
    Bridge bridge(echo.handshake());
    // 99 bytes plus a newline make a 100-byte message.
    std::string message(99, 'r');
    message.push_back('\n');
    std::vector<char> answer(message.size());
    std::vector<double> each;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!writeEvery(bridge.in, message.data(), message.size())) break;
        // Each round trip waits for all 100 echoed bytes before the next message is sent.
        if (!readEvery(bridge.out, answer.data(), answer.size())) break;
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(each.begin(), each.end());
    // each[size / 2] is the upper middle value; for 1000 samples that is index 500. The count
    // printed is the number of round trips that completed.
    std::printf("bridge-round-trip %zu median_us %.0f\n", each.size(), each.empty() ? 0.0 : each[each.size() / 2]);
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // --quick is recognised only as the first argument.
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
    // A quick run sends 4 MB and makes 50 round trips.
    throughput(quick ? 4 : 100);
    roundTrips(quick ? 50 : 1000);
    return 0;
}
