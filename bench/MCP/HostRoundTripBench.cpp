// Median round trip of one request through the MCP host: the client end of an
// in-memory transport sends a line and waits for the reply line. The host runs on its
// own serial queue with an in-memory audit log; every call writes its three entries.
//
//   BM_ToolsList12            tools/list of 12 tools, authorisation answered at once
//   BM_ReadCallHostQueue      a read tools/call; dependencies and adapter answer on
//                             the host's queue
//   BM_ReadCallQtMainQueue    the same with the consent snapshot, the observer and the
//                             adapter's operations hopping to the Qt main thread
//
// Each reports median_us, the median of the timed round trips.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MCP/Audit/AuditLog.h"
#include "MCP/Host/MCPServerHost.h"
#include "Platform/Dispatch/MainQueue.h"

namespace {

using namespace vesk;
using namespace vesk::mcp;

// Set by main before any benchmark runs and null until then; it is read only by hosts built for
// the main queue and by a client that spins the event loop.
QtMainQueue* gMain = nullptr;

// Offers twelve tools and no resources. Preparing and executing a call go to the base adapter,
// posted to the main queue when one was given. Calling a tool echoes its "text" argument, and
// reading any resource fails with unknownResource.
class BenchAdapter : public MCPAppAdapter {
public:
    explicit BenchAdapter(MainQueue* main = nullptr) : main_(main) {}
    AppProduct product() const override { return AppProduct::vesk(); }
    std::vector<MCPToolDescriptor> tools() const override {
        std::vector<MCPToolDescriptor> out;
        for (int i = 0; i < 12; ++i) {
            json::Value schema = *json::parse(R"({"type":"object","properties":{"text":{"type":"string"},
                "index":{"type":"integer","minimum":0,"maximum":100}},"required":["text"]})");
            // The first tool is "echo" and the rest are "tool_1" to "tool_11". Tiers cycle through
            // i % 3, so tools 0, 3, 6 and 9 get ToolTier(0).
            out.emplace_back(i == 0 ? std::string("echo") : "tool_" + std::to_string(i), "A benchmark tool.", schema,
                             ToolTier(i % 3), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        }
        return out;
    }
    std::vector<MCPResourceDescriptor> resources() const override { return {}; }
    void prepareToolCall(const std::string& name, const json::Value& arguments,
                         Completion<MCPPreparedToolCall> done) override {
        // The name and arguments are copied into the closure because, once posted, it runs after
        // this call has returned.
        onMain([this, name, arguments, done] { MCPAppAdapter::prepareToolCall(name, arguments, done); });
    }
    void executePreparedToolCall(const std::string& name, const MCPPreparedToolCall& prepared,
                                 Completion<MCPToolCallOutcome> done) override {
        onMain([this, name, prepared, done] { MCPAppAdapter::executePreparedToolCall(name, prepared, done); });
    }
    void callTool(const std::string&, const json::Value& arguments, Completion<Content> done) override {
        // The schema marks "text" as required. kReadCall's "hello" comes back as text content
        // "hello".
        done(Content{textContent(arguments.at("text").get<std::string>())});
    }
    void readResource(const std::string&, Completion<Content> done) override {
        done(unexpected(AdapterError::unknownResource()));
    }

private:
    // With no main queue the work runs at once on the caller's thread, which is the host's queue
    // in the host-queue benchmarks.
    void onMain(std::function<void()> work) {
        if (main_)
            main_->post(std::move(work));
        else
            work();
    }
    MainQueue* main_;
};

// A client that sends one line and waits for its reply.
class RoundTripClient {
public:
    explicit RoundTripClient(bool spinMainLoop) : spin_(spinMainLoop) {}
    std::shared_ptr<zavon::InMemoryTransport> client;

    // The receive handler is set before the line is sent, so it is in place when the reply
    // arrives. Its reference captures stay valid because this call waits for `got`. A closed
    // transport yields nullopt, which returns "".
    std::string roundTrip(const std::string& line) {
        std::string reply;
        bool got = false;
        client->receive([&](std::optional<std::string> m) {
            std::lock_guard lock(mutex_);
            reply = m.value_or("");
            got = true;
            wake_.notify_all();
            // processEvents with WaitForMoreEvents blocks until an event arrives, so an empty job
            // is posted to make it return and check `got` again.
            if (spin_) gMain->post([] {}); // wakes the event loop
        });
        client->send(line);
        // In this mode the waiting thread also runs the Qt main queue, where the adapter, consent
        // snapshot and observer post their work. Blocking on the condition variable here would
        // leave that work unrun and the reply would never come.
        if (spin_) {
            for (;;) {
                {
                    std::lock_guard lock(mutex_);
                    if (got) break;
                }
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        } else {
            std::unique_lock lock(mutex_);
            // The predicate covers a reply that arrived before the wait began, and spurious
            // wakeups.
            wake_.wait(lock, [&] { return got; });
        }
        return reply;
    }

private:
    bool spin_;
    std::mutex mutex_;
    std::condition_variable wake_;
};

// Builds a host with consent enabled, joins it to the client through an in-memory pair and
// completes the handshake, so timed iterations see only settled requests.
struct BenchHost {
    std::shared_ptr<MCPServerHost> host;
    RoundTripClient client;
    // Held by pointer so its address stays fixed for the raw `state` pointer the authorization
    // callback captures.
    std::unique_ptr<ConsentState> consent;

    explicit BenchHost(bool onMainQueue) : client(onMainQueue) {
        consent = std::make_unique<ConsentState>();
        consent->enable();
        ConsentState* state = consent.get();
        MainQueue* main = onMainQueue ? gMain : nullptr;
        // The first callback answers authorization. On the host queue it returns a fixed snapshot
        // at once; otherwise it posts a read of the live consent state to the main queue. The
        // second callback answers true to every request.
        HostDependencies deps(
            [main, state](HostDependencies::AuthorizationDone done) {
                if (!main) return done(AuthorizationSnapshot{ConsentSnapshot{true, false, false}});
                main->post([state, done] { done(AuthorizationSnapshot{state->snapshot()}); });
            },
            [](std::string, std::string, std::function<void(bool)> done) { done(true); });
        MCPConnectionObserver observer =
            onMainQueue ? consent->connectionObserver(*gMain) : MCPConnectionObserver::uncheckedInert();
        host = MCPServerHost::create(*MCPServerIdentity::make(AppProduct::vesk(), "1.0"),
                                     std::make_shared<BenchAdapter>(main), std::make_shared<AuditLog>(1000),
                                     std::move(deps), std::move(observer));
        // The two ends are connected: the client keeps one and the host serves the other.
        auto [clientEnd, serverEnd] = zavon::InMemoryTransport::makePair();
        client.client = clientEnd;
        std::atomic<bool> started{false};
        host->start(serverEnd, [&](Expected<void, MCPServerHost::StartError>) { started = true; });
        client.roundTrip(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
        // The notification carries no id, so no reply is awaited. The following ping round trip
        // shows that the host has taken in the lines before it.
        clientEnd->send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        client.roundTrip(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
    }
    // stop reports back asynchronously. Events are pumped in 1 ms slices so that main-queue work,
    // including the stop callback, can run.
    ~BenchHost() {
        std::atomic<bool> stopped{false};
        host->stop([&] { stopped = true; });
        while (!stopped) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
};

// Each iteration times one round trip. SetIterationTime takes seconds, so 250 µs becomes 0.00025.
// The median uses nth_element rather than a full sort. For an even count it takes the upper
// middle: 4 samples give index 2. No samples give 0.
void timeRoundTrips(benchmark::State& state, BenchHost& bench, const std::string& line) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bench.client.roundTrip(line));
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1e6);
        micros.push_back(took.count());
    }
    std::nth_element(micros.begin(), micros.begin() + std::ptrdiff_t(micros.size() / 2), micros.end());
    state.counters["median_us"] = micros.empty() ? 0.0 : micros[micros.size() / 2];
}

const std::string kReadCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hello"}}})";

void BM_ToolsList12(benchmark::State& state) {
    BenchHost bench(false);
    timeRoundTrips(state, bench, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
BENCHMARK(BM_ToolsList12)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ReadCallHostQueue(benchmark::State& state) {
    BenchHost bench(false);
    timeRoundTrips(state, bench, kReadCall);
}
BENCHMARK(BM_ReadCallHostQueue)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ReadCallQtMainQueue(benchmark::State& state) {
    BenchHost bench(true);
    timeRoundTrips(state, bench, kReadCall);
}
BENCHMARK(BM_ReadCallQtMainQueue)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

// QCoreApplication is created first so that the QtMainQueue and event processing have an
// application. gMain is set before any benchmark builds a host.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QtMainQueue main;
    gMain = &main;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
