// mcp-host-probe stdio [--consent off|read|write|destructive] [--confirm allow|deny]
//                      [--fail-audit-at N]
//
// Serves one MCP session on standard input and output with a small demo adapter, so
// the host's protocol, consent and audit behaviour can be tried by hand:
//   echo   (read)         {"text": string}                 answers the text
//   count  (write)        {"by": integer from 1 to 10}     answers the new total
//   reset  (destructive)  no arguments                     answers "0"
//   demo://status         text/plain                       reads "count=N"
// At the end of input it waits for calls in flight, writes every audit entry to
// standard error as "audit " and its compact JSON, and exits 0.
//
// mcp-host-probe serve FOLDER [--consent ...] [--confirm ...]
//
// Serves the same adapter on the private socket FOLDER/mcp.sock, one agent at a time,
// with the persistent audit log FOLDER/mcp-audit.jsonl (500 entries, 1 MiB, one
// archive) and the handshake FOLDER/mcp-handshake.json. Prints "listening <socket
// path>" once the handshake is published; SIGTERM or SIGINT withdraw the handshake,
// stop the host, close the socket, release the session lock and exit 0. A failure
// prints its description on standard error and exits 1.

#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "MCP/Audit/AuditLog.h"
#include "MCP/Endpoint/LocalServerSession.h"
#include "MCP/Host/MCPServerHost.h"
#include "ZavonMCP/Transport.h"

namespace {

using namespace vesk;
using namespace vesk::mcp;

// The demo's state is touched only from the host's queue, which calls the adapter.
class DemoAdapter final : public MCPAppAdapter {
public:
    AppProduct product() const override { return AppProduct::vesk(); }

    std::vector<MCPToolDescriptor> tools() const override {
        auto schema = [](const char* text) { return *json::parse(text); };
        return {
            MCPToolDescriptor("echo", "Answers the text it is given.",
                              schema(R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})"),
                              ToolTier::read, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            MCPToolDescriptor(
                "count", "Adds to the counter and answers the new total.",
                schema(R"({"type":"object","properties":{"by":{"type":"integer","minimum":1,"maximum":10}},"required":["by"]})"),
                ToolTier::write, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            MCPToolDescriptor("reset", "Sets the counter back to zero.", schema(R"({"type":"object"})"),
                              ToolTier::destructive, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        };
    }

    std::vector<MCPResourceDescriptor> resources() const override {
        return {MCPResourceDescriptor("demo://status", "status", std::string("The demo counter."),
                                      std::string("text/plain"))};
    }

    void callTool(const std::string& name, const json::Value& arguments, Completion<Content> done) override {
        if (name == "echo") return done(Content{textContent(arguments.at("text").get<std::string>())});
        if (name == "count") {
            count_ += arguments.at("by").get<long long>();
            return done(Content{textContent(std::to_string(count_))});
        }
        if (name == "reset") {
            count_ = 0;
            return done(Content{textContent("0")});
        }
        done(unexpected(AdapterError::other("no such tool")));
    }

    void readResource(const std::string& uri, Completion<Content> done) override {
        if (uri != "demo://status") return done(unexpected(AdapterError::unknownResource()));
        done(Content{json::Value{{"uri", uri}, {"mimeType", "text/plain"}, {"text", "count=" + std::to_string(count_)}}});
    }

private:
    long long count_ = 0;
};

// Keeps nothing on disk; fails its N-th write (0: never), after which the log latches.
class ProbeAuditStorage final : public AuditLogStorage {
public:
    explicit ProbeAuditStorage(long long failAt) : failAt_(failAt) {}
    Expected<std::optional<std::vector<AuditLog::Entry>>, AuditLog::PersistenceError>
    append(const AuditLog::Entry&) override {
        if (++writes_ == failAt_) return unexpected(AuditLog::PersistenceError::ioFailure);
        return std::optional<std::vector<AuditLog::Entry>>();
    }

private:
    long long failAt_;
    long long writes_ = 0;
};

int usage() {
    std::fputs("usage: mcp-host-probe stdio [--consent off|read|write|destructive] [--confirm allow|deny] "
               "[--fail-audit-at N]\n"
               "       mcp-host-probe serve FOLDER [--consent off|read|write|destructive] [--confirm allow|deny]\n",
               stderr);
    return 2;
}

HostDependencies probeDependencies(ConsentSnapshot consent, bool confirm) {
    return HostDependencies(
        [consent](HostDependencies::AuthorizationDone done) { done(AuthorizationSnapshot{consent}); },
        [confirm](std::string, std::string, std::function<void(bool)> done) { done(confirm); });
}

int fail(const std::string& why) {
    std::fprintf(stderr, "mcp-host-probe: %s\n", why.c_str());
    return 1;
}

int serve(const std::string& folderArgument, ConsentSnapshot consent, bool confirm) {
    // The folder's parent is resolved once, so a home that is a link works; below it no
    // link is followed, so FOLDER itself must be a real folder.
    namespace fs = std::filesystem;
    const fs::path given = fs::absolute(folderArgument).lexically_normal();
    const fs::path parent = given.has_filename() ? given.parent_path() : given.parent_path().parent_path();
    const std::string leaf = given.has_filename() ? given.filename().string() : given.parent_path().filename().string();
    char resolved[PATH_MAX];
    if (!::realpath(parent.c_str(), resolved))
        return fail(UnixSocketError::failure("resolve folder parent", errno).description());
    const MCPLocalEndpointPaths paths(fs::path(resolved) / leaf);

    // Signals are taken by sigwait below, never by a handler on some other thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto opened = AuditLog::openPersistent(paths.auditLogURL.string(), AuditLog::RetentionPolicy(500, 1 << 20, 1));
    if (!opened) return fail(description(opened.error()));
    std::shared_ptr<AuditLog> audit = std::move(*opened);
    auto identity = MCPServerIdentity::make(AppProduct::vesk(), "0.1-probe");
    auto host = MCPServerHost::create(*identity, std::make_shared<DemoAdapter>(), audit,
                                      probeDependencies(consent, confirm), MCPConnectionObserver());

    std::promise<Expected<std::shared_ptr<MCPLocalServerSession>, std::string>> started;
    MCPLocalServerSession::start(host, paths, [&](Expected<std::shared_ptr<MCPLocalServerSession>, std::string> r) {
        started.set_value(std::move(r));
    });
    auto session = started.get_future().get();
    if (!session) return fail(session.error());
    std::printf("listening %s\n", paths.socketURL.c_str());
    std::fflush(stdout);

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    std::promise<void> stopped;
    (*session)->stop([&] { stopped.set_value(); });
    stopped.get_future().wait();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view mode = argv[1];
    if (mode != "stdio" && mode != "serve") return usage();
    int first = 2;
    std::string folder;
    if (mode == "serve") {
        if (argc < 3) return usage();
        folder = argv[2];
        first = 3;
    }
    ConsentSnapshot consent{true, false, false};
    bool confirm = true;
    long long failAuditAt = 0;
    for (int i = first; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        if (option == "--consent") {
            if (value == "off")
                consent = {false, false, false};
            else if (value == "read")
                consent = {true, false, false};
            else if (value == "write")
                consent = {true, true, false};
            else if (value == "destructive")
                consent = {true, true, true};
            else
                return usage();
        } else if (option == "--confirm") {
            if (value != "allow" && value != "deny") return usage();
            confirm = value == "allow";
        } else if (option == "--fail-audit-at" && mode == "stdio") {
            char* end = nullptr;
            failAuditAt = std::strtoll(std::string(value).c_str(), &end, 10);
            if (value.empty() || *end != '\0' || failAuditAt < 1) return usage();
        } else {
            return usage();
        }
    }
    if (mode == "serve") return serve(folder, consent, confirm);

    auto audit = std::make_shared<AuditLog>(std::make_unique<ProbeAuditStorage>(failAuditAt),
                                            std::vector<AuditLog::Entry>{},
                                            AuditLog::RetentionPolicy(1'000'000, 1 << 20, 0));
    HostDependencies deps = probeDependencies(consent, confirm);
    auto identity = MCPServerIdentity::make(AppProduct::vesk(), "0.1-probe");
    auto host = MCPServerHost::create(*identity, std::make_shared<DemoAdapter>(), audit, std::move(deps),
                                      MCPConnectionObserver::uncheckedInert());

    std::promise<void> ended;
    std::promise<bool> started;
    host->start(std::make_shared<zavon::LineTransport>(STDIN_FILENO, STDOUT_FILENO),
                [&](Expected<void, MCPServerHost::StartError> r) {
                    if (!r) std::fprintf(stderr, "mcp-host-probe: %s\n", r.error().message.c_str());
                    started.set_value(bool(r));
                },
                [&] { ended.set_value(); });
    if (!started.get_future().get()) return 1;
    ended.get_future().wait();

    std::promise<void> stopped;
    host->stop([&] { stopped.set_value(); });
    stopped.get_future().wait();

    for (const auto& entry : audit->recent(1'000'000)) {
        auto line = json::encode(entry.toJson(), json::Style::compact);
        if (line) std::fprintf(stderr, "audit %s\n", line->c_str());
    }
    std::fflush(stderr);
    return 0;
}
