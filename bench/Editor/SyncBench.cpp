// sync-bench [--quick] [--photos N]
//
// Sync Settings to many photos through a real editor: a private folder of N + 1 stub
// photos is opened, all are selected, the open photo's tone and colour are changed, and
// the developLook sections are synced to the N others (500 by default). The recipe
// writer merges and writes each target's sidecar on its own save thread; this program
// is the main thread and runs the main queue's hand-backs as an event loop would.
//
// It prints the total time from the call until the completion message, the time per
// photo, and the longest main-thread stall: the sync call itself (targets, the copied
// recipe, registering the batch) and the longest single turn of the main loop while the
// batch runs. --quick syncs to 50 photos.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "Editor/Composition/EditorComposition.h"
#include "BenchSupport.h"
#include "Editor/State/EditorState.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int photos = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            photos = 50;
        } else if (arg == "--photos" && i + 1 < argc) {
            photos = std::max(1, std::atoi(argv[++i]));
        } else {
            fmt::print(stderr, "usage: sync-bench [--quick] [--photos N]\n");
            return 2;
        }
    }

    bench::PrivateFolder root("vesk-sync-bench");
    if (root.path().empty()) {
        fmt::print(stderr, "sync-bench: no private folder\n");
        return 1;
    }
    const fs::path folder = root.path() / "shoot";
    fs::create_directories(folder);
    for (int i = 0; i <= photos; ++i) std::ofstream(folder / fmt::format("IMG_{:04}.jpg", i)) << "stub";

    ManualMainQueue main;
    auto library = std::make_shared<ManualSerialQueue>("bench.library");
    EditorStateServices s;
    s.libraryQueue = library;
    s.saveQueue = std::make_shared<SerialQueue>("bench.save", QualityOfService::utility);
    s.fileQueue = std::make_shared<ManualSerialQueue>("bench.files");
    s.visionQueue = std::make_shared<ManualSerialQueue>("bench.vision");
    s.recentFolders = std::make_shared<RecentFoldersStore>(
        main, root.path() / "recent-folders.json", RecentFoldersStore::defaultMaximumCount,
        RecentFoldersServices::live(), [](std::function<void()> job) { job(); });
    s.standardPreferences = Preferences::inMemory();
    auto editor = composeEditor(main, std::move(s));
    editor->open(folder);
    for (int i = 0; i < 1000 && !editor->session().mountedURL(); ++i) {
        library->runAll();
        main.runReady();
    }
    if (!editor->session().mountedURL()) {
        fmt::print(stderr, "sync-bench: the folder did not open\n");
        return 1;
    }
    editor->selectAllShown();
    editor->session().updateRecipe([](EditRecipe& r) {
        r.global.exposureEV = 0.4;
        r.global.temperature = 0.1;
    });
    if (editor->syncSettingsService().targets().size() != std::size_t(photos)) {
        fmt::print(stderr, "sync-bench: {} targets instead of {}\n", editor->syncSettingsService().targets().size(),
                   photos);
        return 1;
    }

    const auto start = Clock::now();
    editor->syncSettingsService().sync(RecipeSyncSections::developLook);
    const double callMs = msSince(start);
    double longestTurnMs = 0;
    while (editor->syncSettingsService().syncing()) {
        const auto turn = Clock::now();
        const std::size_t ran = main.runReady();
        if (ran > 0)
            longestTurnMs = std::max(longestTurnMs, msSince(turn));
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double totalMs = msSince(start);
    const std::string status = editor->statusLine().statusMessage().value_or("");

    fmt::print("sync to {} photos: total {:.1f} ms ({:.3f} ms per photo)\n", photos, totalMs, totalMs / photos);
    fmt::print("longest main-thread stall {:.2f} ms (the sync call {:.2f} ms, longest loop turn {:.2f} ms)\n",
               std::max(callMs, longestTurnMs), callMs, longestTurnMs);
    fmt::print("status: {}\n", status);
    editor.reset();
    main.runUntilIdle();
    return status == fmt::format("Synced settings to {} photos", photos) ? 0 : 1;
}
