// agent-write [--quick] [--runs N] [FOLDER]
//
// An agent's tool calls on the headless editor, from the adapter's preparation to the
// answer of its execution, as the host makes them: the main queue is run by this
// program as an event loop would, the recipe writer writes real sidecars on its own
// save thread, and a develop engine that does no pixel work renders on queues of its
// own. A write answers only once its sidecar is on disk, so its time includes the
// write. The photos live in a private folder made inside FOLDER (default: the runtime
// folder, usually tmpfs); name a folder on ext4 to measure a disk.
//
// Prints one line per tool: agent-write <tool> median <ms> p95 <ms>, for
// set_adjustment, add_mask, apply_preset and undo (goals: median at most 15 ms on
// ext4, 3 ms on tmpfs; add_mask on a photo with up to ten masks) and get_recipe of a
// recipe with 200 masks (goal: 5 ms).
// --quick makes 20 calls per tool instead of 200.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "HeadlessEditorServices.h"
#include "Editor/MCP/VeskMCPAdapter.h"
#include "Editor/Presets/StoredPresetLibraryService.h"
#include "Editor/State/EditorState.h"
#include "Editor/Composition/EditorComposition.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Harness {
    explicit Harness(const fs::path& folder) {
        std::ofstream(folder / "IMG_1.dng") << "stub";
        EditorStateServices s =
            bench::headlessEditorServices(main, library, render, decode, folder / "recent-folders.json");
        EditRecipe warm;
        warm.global.temperature = 0.4;
        warm.global.exposureEV = 0.3;
        // The application's library with one built-in preset and nothing stored.
        s.presetLibrary = std::make_shared<StoredPresetLibraryService>(
            [warm] { return std::vector<Preset>{Preset("AAAAAAAA-0000-4000-8000-000000000001", "Warm", warm)}; },
            [] { return std::vector<Preset>{}; },
            [](const Preset&) -> Expected<void, std::string> { return unexpected(std::string("not here")); });
        editor = composeEditor(main, std::move(s));
        editor->open(folder);
        for (int i = 0; i < 1000 && !editor->selectedImageIsEditable(); ++i) settle(0.01);
        adapter = std::make_shared<editor_mcp::VeskMCPAdapter>(*editor, mcp::AppProduct::vesk(), [] { return true; });
    }
    ~Harness() {
        adapter.reset();
        editor.reset();
        main.runUntilIdle();
    }

    // Lets virtual time pass with every queue drained: undo steps close, saves land.
    void settle(double seconds) {
        library->runAll();
        decode->sync([] {});
        render->sync([] {});
        main.advanceSeconds(seconds);
        main.runReady();
    }

    // One call, prepared and executed; the milliseconds until its answer, or nothing
    // when it failed.
    std::optional<double> call(const std::string& tool, const json::Value& arguments) {
        const auto start = Clock::now();
        std::optional<Expected<mcp::MCPPreparedToolCall, mcp::AdapterError>> prepared;
        adapter->prepareToolCall(tool, arguments, [&](auto p) { prepared = std::move(p); });
        while (!prepared) spin();
        if (!*prepared) return std::nullopt;
        std::optional<Expected<mcp::MCPToolCallOutcome, mcp::AdapterError>> outcome;
        adapter->executePreparedToolCall(tool, **prepared, [&](auto o) { outcome = std::move(o); });
        while (!outcome) spin();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!*outcome || (*outcome)->status != mcp::MCPToolCallOutcome::Status::success) return std::nullopt;
        return ms;
    }
    // One turn of the event loop; yields while the save thread works.
    void spin() {
        if (main.runReady() == 0) std::this_thread::yield();
    }

    ManualMainQueue main;
    std::shared_ptr<ManualSerialQueue> library = std::make_shared<ManualSerialQueue>("bench.library");
    std::shared_ptr<SerialQueue> render = std::make_shared<SerialQueue>("bench.render", QualityOfService::userInteractive);
    std::shared_ptr<SerialQueue> decode = std::make_shared<SerialQueue>("bench.decode", QualityOfService::userInitiated);
    std::unique_ptr<EditorState> editor;
    std::shared_ptr<editor_mcp::VeskMCPAdapter> adapter;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
    return values[i];
}

// Runs `runs` calls made by `arguments(i)` after `before(i)` (untimed) and prints the
// line; false when a call failed.
template <class Before, class Arguments>
bool measure(Harness& h, const std::string& tool, int runs, Before before, Arguments arguments) {
    h.editor->session().updateRecipe([](EditRecipe& r) { r = EditRecipe(); });
    h.settle(1);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        before(i);
        auto took = h.call(tool, arguments(i));
        if (!took) {
            std::fprintf(stderr, "agent-write: %s call %d failed\n", tool.c_str(), i);
            return false;
        }
        ms.push_back(*took);
        h.settle(0.01);
    }
    std::printf("agent-write %s median %.3f p95 %.3f\n", tool.c_str(), percentile(ms, 0.5), percentile(ms, 0.95));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 200;
    std::optional<fs::path> where;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quick") {
            runs = 20;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg.rfind("--", 0) != 0) {
            where = fs::absolute(fs::path(arg));
        } else {
            std::fprintf(stderr, "usage: agent-write [--quick] [--runs N] [FOLDER]\n");
            return 2;
        }
    }
    std::optional<bench::PrivateFolder> defaultRoot;
    fs::path root;
    if (where) {
        std::string pattern = (*where / "vesk-agent-write-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) root = made;
    } else {
        defaultRoot.emplace("vesk-agent-write");
        root = defaultRoot->path();
    }
    if (root.empty()) {
        std::fprintf(stderr, "agent-write: no private folder\n");
        return 1;
    }
    const fs::path folder = root / "shoot";
    fs::create_directories(folder);
    std::fprintf(stderr, "agent-write: photos in %s\n", folder.c_str());

    bool ok = true;
    {
        Harness h(folder);
        if (!h.editor->selectedImageIsEditable()) {
            std::fprintf(stderr, "agent-write: the photo did not open\n");
            ok = false;
        }
        auto none = [](int) {};
        ok = ok && measure(h, "set_adjustment", runs, none, [](int i) {
                 return json::Value{{"name", "exposureEV"}, {"value", i % 2 ? 0.5 : -0.5}};
             });
        // A photo with up to ten masks: every tenth call starts again from none (untimed).
        ok = ok && measure(
                       h, "add_mask", runs,
                       [&h](int i) {
                           if (i % 10 != 0) return;
                           h.editor->session().updateRecipe([](EditRecipe& r) { r.locals.mutableItems().clear(); });
                           h.settle(1);
                       },
                       [](int) { return json::Value{{"kind", "radial"}}; });
        ok = ok && measure(h, "apply_preset", runs, none, [](int i) {
                 return json::Value{{"name", "Warm"}, {"strength", i % 2 ? 0.5 : 1.0}};
             });
        // Each undo takes back a user's edit made just before (untimed).
        ok = ok && measure(
                       h, "undo", runs,
                       [&h](int i) {
                           h.editor->session().updateRecipe(
                               [i](EditRecipe& r) { r.global.contrast = (i % 10) / 10.0 + 0.05; });
                           h.editor->session().editor().commitUndoBaseline();
                           h.settle(0.01);
                       },
                       [](int) { return json::Value::object(); });
        ok = ok && measure(
                       h, "get_recipe", runs,
                       [&h](int i) {
                           if (i > 0) return;
                           h.editor->session().updateRecipe([](EditRecipe& r) {
                               for (int m = 0; m < 200; ++m) r.locals.push_back(LocalAdjustment::newBrush());
                           });
                           h.settle(1);
                       },
                       [](int) { return json::Value::object(); });
    }
    if (where) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return ok ? 0 : 1;
}
