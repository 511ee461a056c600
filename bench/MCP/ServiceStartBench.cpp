// The MCP service switched on and off with the real endpoint and audit log in a private
// folder, on a headless editor: the time from the main switch to a listening server
// (goal: at most 100 ms), and from off until the endpoint is gone.
// Run: build/bench/MCP/service-start [--quick]
//   service-start on median <ms> p95 <ms> (goal <= 100 ms)
//   service-start off median <ms> p95 <ms>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "NoPixelEngine.h"
#include "Editor/MCP/VeskMCPService.h"
#include "Editor/State/EditorState.h"
#include "Editor/Composition/EditorComposition.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // "--quick" is the only argument accepted; anything else prints usage and exits with 2.
    if (argc > 1 && !quick) {
        std::fputs("usage: service-start [--quick]\n", stderr);
        return 2;
    }
    bench::PrivateFolder folder("vesk-service-start");
    // An empty path means no folder could be made.
    if (folder.path().empty()) {
        std::fputs("service-start: no private folder\n", stderr);
        return 1;
    }
    // Main-queue work runs only when spin or runUntilIdle drives this queue.
    ManualMainQueue main;
    EditorStateServices s;
    s.libraryQueue = std::make_shared<ManualSerialQueue>("bench.library");
    s.saveQueue = std::make_shared<ManualSerialQueue>("bench.save");
    s.fileQueue = std::make_shared<ManualSerialQueue>("bench.files");
    s.visionQueue = std::make_shared<ManualSerialQueue>("bench.vision");
    s.previewEngine = std::make_shared<bench::NoPixelEngine>();
    s.previewQueues = {std::make_shared<ManualSerialQueue>("bench.render"),
                       std::make_shared<ManualSerialQueue>("bench.decode")};
    // The final callback runs each job at once on the calling thread.
    s.recentFolders = std::make_shared<RecentFoldersStore>(main, folder.path() / "recent-folders.json",
                                                           RecentFoldersStore::defaultMaximumCount,
                                                           RecentFoldersServices::live(),
                                                           [](std::function<void()> job) { job(); });
    s.standardPreferences = Preferences::inMemory();
    auto editor = composeEditor(main, std::move(s));

    const mcp::MCPLocalEndpointPaths paths(folder.path() / "Vesk");
    auto audit = mcp::AuditLog::openPersistent(paths.auditLogURL.string(), mcp::AuditLog::RetentionPolicy(500, 1048576, 1));
    // A failure to open the audit log ends the run with its description and exit code 1.
    if (!audit) {
        std::fprintf(stderr, "service-start: audit log: %s\n", mcp::description(audit.error()));
        return 1;
    }
    auto service = std::make_unique<editor_mcp::VeskMCPService>(*editor, paths, std::move(*audit),
                                                                std::string("0.0.0-dev"));
    auto spin = [&] {
        // runReady returns how many jobs ran. When none were ready, the thread yields instead of
        // spinning tightly.
        if (main.runReady() == 0) std::this_thread::yield();
    };

    const int runs = quick ? 5 : 100;
    std::vector<double> on, off;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        service->setEnabled(true);
        // "On" time runs until consent reports enabled. The loop stops early if the desired state
        // was dropped or a start error was recorded, and the check below then reports the reason.
        while (!service->consent().enabled()) {
            spin();
            if (!service->desiredEnabled() || service->startErrorMessage()) break;
        }
        if (!service->consent().enabled()) {
            std::fprintf(stderr, "service-start: the server did not start: %s\n",
                         service->startErrorMessage().value_or("no reason given").c_str());
            return 1;
        }
        on.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        bool settled = false;
        service->setEnabled(false);
        // "Off" time runs until the pending transition reports settled. That callback only arrives
        // while spin pumps the main queue.
        service->waitForPendingTransition([&] { settled = true; });
        while (!settled) spin();
        off.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("service-start on median %.2f ms p95 %.2f ms (goal <= 100 ms)\n", percentile(on, 0.5),
                percentile(on, 0.95));
    std::printf("service-start off median %.2f ms p95 %.2f ms\n", percentile(off, 0.5), percentile(off, 0.95));
    // The service is destroyed before the editor it was given. Draining the queue afterwards runs
    // any jobs that teardown posted.
    service.reset();
    editor.reset();
    main.runUntilIdle();
    return 0;
}
