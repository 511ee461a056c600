// Measures the local endpoint and the durable audit log. Prints one line per figure:
//
//   appends tmpfs N total_ms X rss_growth_mib Y     N appends on /dev/shm
//   appends disk N p50_us X p99_us Y                per append on the build folder's disk
//   ping N median_us X                              round trips over the socket
//   read-call N median_us X                         read tools/calls, persistent log on tmpfs
//   message 8MiB ms X page_faults Y                 one 8 MiB line from send to delivery
//   flood sent_mib X rss_growth_mib Y               a client sending 64 KiB calls and never
//                                                   reading its answers
//
// Run: build/bench/MCP/bench_mcp_endpoint [DISK_FOLDER] [--only=appends|ping|read-call|message|flood]

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "MCP/Audit/AuditFileStorage.h"
#include "MCP/Endpoint/LocalServerSession.h"
#include "Platform/Foundation/Uuid.h"

namespace {

using namespace vesk;
using namespace vesk::mcp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// VmRSS is given in kB. stod stops at " kB", so "VmRSS:   20480 kB" yields 20480 / 1024 = 20 MiB.
// If the line is missing, the result is 0.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Pages touched for the first time: on a virtual machine each costs microseconds.
long minorFaults() {
    // ru_minflt counts faults since the process started, so callers subtract an earlier reading.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

fs::path freshFolder(const fs::path& under) {
    // canonical requires `under` to exist and throws otherwise. A fresh UUID in the name keeps
    // runs from sharing a folder.
    const fs::path folder = fs::canonical(under) / ("vesk-bench-" + makeUuidString());
    fs::create_directories(folder);
    return folder;
}

// Entries differ only in n, passed as the first, double argument.
AuditLog::Entry benchEntry(int n) {
    return AuditLog::Entry::make(double(n), "echo", ToolTier::read, AuditLog::Entry::Phase::completed, "args:1",
                                 std::nullopt);
}

void appends(const fs::path& diskFolder) {
    {
        const fs::path folder = freshFolder("/dev/shm");
        // The log file sits in a Vesk subfolder of the fresh folder. The same options are used for
        // every persistent log in this file.
        auto log = AuditLog::openPersistent((folder / "Vesk/mcp-audit.jsonl").string(), {500, 1 << 20, 1});
        const double before = residentMiB();
        const auto start = Clock::now();
        // The result of each record is discarded; only time and memory are measured.
        for (int n = 0; n < 10000; ++n) (void)(*log)->record(benchEntry(n));
        // Microseconds divided by 1000 give milliseconds for all 10,000 appends together.
        const double ms = microseconds(Clock::now() - start) / 1000;
        std::printf("appends tmpfs 10000 total_ms %.1f rss_growth_mib %.1f\n", ms, residentMiB() - before);
        fs::remove_all(folder);
    }
    const fs::path folder = freshFolder(diskFolder);
    auto log = AuditLog::openPersistent((folder / "Vesk/mcp-audit.jsonl").string(), {500, 1 << 20, 1});
    std::vector<double> each;
    // On the disk folder each append is timed alone, so percentiles can be taken.
    for (int n = 0; n < 1000; ++n) {
        const auto start = Clock::now();
        (void)(*log)->record(benchEntry(n));
        each.push_back(microseconds(Clock::now() - start));
    }
    std::printf("appends disk 1000 p50_us %.0f p99_us %.0f\n", percentile(each, 0.5), percentile(each, 0.99));
    fs::remove_all(folder);
}

// An adapter with a single read-tier tool, "echo", whose schema requires a string "text" argument.
// It has no resources.
class BenchEndpointAdapter final : public MCPAppAdapter {
public:
    AppProduct product() const override { return AppProduct::vesk(); }
    std::vector<MCPToolDescriptor> tools() const override {
        return {MCPToolDescriptor("echo", "Echoes.",
                                  *json::parse(R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})"),
                                  ToolTier::read, std::nullopt, std::nullopt, std::nullopt, std::nullopt)};
    }
    std::vector<MCPResourceDescriptor> resources() const override { return {}; }
    void callTool(const std::string&, const json::Value& arguments, Completion<Content> done) override {
        // The answer holds at most the first 16 characters of the text, whatever its length.
        done(Content{textContent(arguments.at("text").get<std::string>().substr(0, 16))});
    }
    void readResource(const std::string&, Completion<Content> done) override {
        // Every resource read fails as an unknown resource.
        done(unexpected(AdapterError::unknownResource()));
    }
};

struct BenchServer {
    // folder is declared before paths, which is built from it, so the member order must stay as it
    // is.
    fs::path folder = freshFolder("/dev/shm");
    MCPLocalEndpointPaths paths{folder / "Vesk"};
    std::shared_ptr<MCPLocalServerSession> session;
    std::string token;

    BenchServer() {
        auto log = AuditLog::openPersistent(paths.auditLogURL.string(), {500, 1 << 20, 1});
        std::shared_ptr<AuditLog> audit = std::move(*log);
        // Authorization always answers with the same consent snapshot, and the second callback
        // always answers false.
        HostDependencies deps(
            [](HostDependencies::AuthorizationDone d) { d(AuthorizationSnapshot{ConsentSnapshot{true, false, false}}); },
            [](std::string, std::string, std::function<void(bool)> d) { d(false); });
        auto host = MCPServerHost::create(*MCPServerIdentity::make(AppProduct::vesk(), "bench"),
                                          std::make_shared<BenchEndpointAdapter>(), audit, std::move(deps),
                                          MCPConnectionObserver());
        // A promise turns the callback-based start into a blocking wait, whichever thread the
        // callback runs on.
        std::promise<Expected<std::shared_ptr<MCPLocalServerSession>, std::string>> started;
        MCPLocalServerSession::start(host, paths, [&](auto r) { started.set_value(std::move(r)); });
        session = *started.get_future().get();
        // The token is read back from the handshake file the session wrote, and clients send it as
        // their first line.
        token = MCPBridgeHandshake::read(paths.handshakeURL.string())->token;
    }
    ~BenchServer() {
        // Waits until the session has stopped before deleting its folder.
        std::promise<void> stopped;
        session->stop([&] { stopped.set_value(); });
        stopped.get_future().wait();
        fs::remove_all(folder);
    }

    // Sends the token line, the initialize request and the initialized notification in one write.
    // It then reads the initialize reply. The notification has no id, so it gets no reply, and the
    // next readLine returns the next request's answer.
    int connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // No terminator is copied; the zeroed address supplies it.
        std::memcpy(address.sun_path, paths.socketURL.c_str(), paths.socketURL.string().size());
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const std::string hello =
            token + "\n" +
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"b","version":"1"}}})"
            "\n" R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
        sendAll(fd, hello);
        readLine(fd);
        return fd;
    }
    static void sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. On any
            // error, sendAll returns without saying so.
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(std::size_t(n));
        }
    }
    // One reply line; the client sends only after the previous reply, so whatever one
    // recv brings ends with that line.
    static std::string readLine(int fd) {
        // Reads until the data ends in a newline. On end of file or an error it returns whatever
        // arrived, possibly empty.
        std::string line;
        char chunk[65536];
        while (line.empty() || line.back() != '\n') {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            line.append(chunk, std::size_t(n));
        }
        return line;
    }
};

// Each figure gets a fresh server and connection. The 1000 requests go one at a time, each waiting
// for its reply.
void roundTrips(const char* name, const std::string& request) {
    BenchServer server;
    const int fd = server.connect();
    std::vector<double> each;
    for (int i = 0; i < 1000; ++i) {
        const auto start = Clock::now();
        BenchServer::sendAll(fd, request);
        BenchServer::readLine(fd);
        each.push_back(microseconds(Clock::now() - start));
    }
    std::printf("%s 1000 median_us %.0f\n", name, percentile(each, 0.5));
    ::close(fd);
}

// Uses the socket transport alone, without a host, to time a single 8 MiB line from the client's
// send to its delivery on the connection.
void bigMessage() {
    const fs::path folder = freshFolder("/dev/shm");
    const std::string path = (folder / "Vesk/mcp.sock").string();
    const SessionToken token = SessionToken::generate();
    auto server = std::make_shared<UnixSocketServerTransport>(path, token);
    (void)server->listen();
    std::promise<Expected<MCPConnectionListener::Connection, std::string>> accepted;
    server->acceptConnection([&](auto r) { accepted.set_value(std::move(r)); });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The client sends the token line first, as connect() does, and only then waits for the
    // accepted connection.
    BenchServer::sendAll(fd, token.hex() + "\n");
    auto connection = *accepted.get_future().get();
    (void)connection->connect();
    // 8u << 20 is 8,388,608 bytes, plus a newline ending the line.
    const std::string message = std::string(8u << 20, 'x') + "\n";
    std::promise<void> delivered;
    // The receiver is registered before any data is sent. It ignores the content and only signals
    // delivery.
    connection->receive([&](std::optional<std::string>) { delivered.set_value(); });
    // Faults and time are sampled just before the send starts, so both cover sending and delivery.
    const long faultsBefore = minorFaults();
    const auto start = Clock::now();
    // Sending runs on its own thread because sendAll blocks once the socket buffer fills and needs
    // the receiving side to drain it, while this thread waits for delivery.
    std::thread sender([&] { BenchServer::sendAll(fd, message); });
    delivered.get_future().wait();
    std::printf("message 8MiB ms %.1f page_faults %ld\n", microseconds(Clock::now() - start) / 1000,
                minorFaults() - faultsBefore);
    // The join happens after the figure is printed, so it is not timed.
    sender.join();
    ::close(fd);
    connection->disconnect();
    server->close();
    fs::remove_all(folder);
}

void flood() {
    BenchServer server;
    const int fd = server.connect();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Each call carries 65,436 'x' characters inside the JSON wrapper, a little under 64 KiB per
    // line.
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":")" +
                             std::string(65536 - 100, 'x') + "\"}}}\n";
    const double before = residentMiB();
    double peak = before;
    std::size_t sent = 0, offset = 0;
    // The flood stops after 256 MiB has been sent.
    while (sent < (std::size_t(256) << 20)) {
        const ssize_t n = ::send(fd, call.data() + offset, call.size() - offset, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            // The offset wraps modulo the call size, so a partial send resumes inside the same
            // call and the stream stays a sequence of whole calls. For a call of S bytes, sending
            // S − 10 leaves offset at S − 10, and the next 10 bytes bring it back to 0.
            offset = (offset + std::size_t(n)) % call.size();
            continue;
        }
        // Any error other than EAGAIN ends the flood. On EAGAIN the buffer is full: the peak is
        // sampled, then the loop waits up to 2 s for the socket to become writable.
        if (errno != EAGAIN) break;
        peak = std::max(peak, residentMiB());
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, 2000) <= 0) break; // the server stopped taking input
    }
    peak = std::max(peak, residentMiB());
    // Sent bytes are divided by 2^20 to give MiB.
    std::printf("flood sent_mib %.0f rss_growth_mib %.1f\n", double(sent) / (1 << 20), peak - before);
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    // Flags (the smoke run passes every bench_ program the benchmark library's) name no folder.
    fs::path disk = fs::current_path();
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // substr(7) drops the seven characters of "--only=".
        if (argument.rfind("--only=", 0) == 0)
            only = argument.substr(7);
        else if (argument.rfind("--", 0) != 0)
            disk = argv[i];
    }
    // With no --only every figure runs, while an unknown name runs none.
    auto wanted = [&](std::string_view name) { return only.empty() || only == name; };
    if (wanted("appends")) appends(disk);
    if (wanted("ping")) roundTrips("ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})" "\n");
    if (wanted("read-call"))
        roundTrips("read-call",
                   R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})" "\n");
    if (wanted("message")) bigMessage();
    if (wanted("flood")) flood();
    return 0;
}
