#pragma once
// The one door through which the rest of the system installs, loads and runs the two
// optional models. One process-wide lock (the load lock) is held for a whole install,
// for every load and around every model tile; it is taken before the store's
// cross-process transaction lock. Each model is loaded at most once per process (per
// install): a load that failed is not retried until the model is installed again.
// No model work runs on the main thread: installs refuse it with an error, runs with
// nothing.
//
// Loading goes through the compiled cache: a stale or missing cache is rebuilt by the
// compile program in a confined child (Platform/ML/ModelCompilation.h), and the
// published cache is then imported in this process.
//
// The load lock is waited for without a deadline, in the order the waits began: a tile
// of a large model may take half a minute, and an export's strip asks for several at
// once, so a bounded wait would throw finished work away. A run's wait ends early only
// when the run is cancelled (its TiledRunState's `cancel`). What is bounded is the wait
// for another process that holds the store (`storeWaitDeadline()`): longer than the
// compile program may run there, so only a stuck process makes a load give nothing, and
// since the load was not tried, no attempt is recorded.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "Engine/Models/ModelCatalogue.h"
#include "Engine/Models/TiledModelRunner.h"
#include "Platform/Image/Image.h"

namespace vesk::ml {
class OnnxModel;
}

namespace vesk::models {

// Which models a process has tried to load and what it got.
template <typename Value> struct OptionalModelLoadMemo {
    std::set<Model> attempted;
    std::map<Model, Value> cached;

    void invalidate(Model m) {
        attempted.erase(m);
        cached.erase(m);
    }
    bool hasAttempted(Model m) const { return attempted.count(m) != 0; }
    const Value* cachedValue(Model m) const {
        auto it = cached.find(m);
        return it == cached.end() ? nullptr : &it->second;
    }
    void record(std::optional<Value> value, Model m) {
        attempted.insert(m);
        if (value)
            cached.insert_or_assign(m, std::move(*value));
        else
            cached.erase(m);
    }
};

// A loaded model: the runtime's graph and the tile edges its compiled folder records.
struct LoadedModel {
    std::shared_ptr<ml::OnnxModel> model;
    int inputEdge = 256;
    int outputEdge = 256;
};

namespace ModelStore {

// How much longer than the compile program's time limit a load waits for another
// process's hold on the store.
inline constexpr std::chrono::seconds kStoreWaitMargin{60};
std::chrono::milliseconds storeWaitDeadline();

// The main-thread test; the application installs the Qt main thread's. By default the
// process's first thread counts as the main thread.
void setMainThreadCheck(std::function<bool()> isMainThread);
bool isMainThread();

// Creates the models folder when missing (anything but a real directory of ours
// fails) and returns it, for showing it in the file manager.
std::string prepareModelsDirectoryForReveal();

// Installs the package folder for the model; throws OptionalModelStoreError or
// PosixError, backgroundWorkRequired at once on the main thread. Any success forgets
// the model's load, so the next run loads the installed package.
InstallResult install(const std::string& packageAt, Model model);

// The model's result over the image as a lazy tiled stage (×4 at the origin for
// Real-ESRGAN, the input's extent for Restormer), or nothing: on the main thread,
// without an installed package, when the load fails, when another process holds the
// store past its deadline, when the run is cancelled, or when the first tile fails.
// `state` (optional) learns of tiles that fail later and cancels the run; each tile's
// progress is logged.
std::optional<image::Image> realESRGANOutput(const image::Image& image,
                                             std::shared_ptr<TiledRunState> state = nullptr);
std::optional<image::Image> restormerOutput(const image::Image& image, std::shared_ptr<TiledRunState> state = nullptr);

// The loaded model (memoised), or nothing (also when `stop` ends the wait for the load
// lock); the caller holds no lock afterwards and runs it only through a guard that takes
// the load lock in turn (`runGuard`; a tile whose wait `stop` ends is not run).
std::optional<LoadedModel> loadedModel(Model model, std::stop_token stop = {});
TileGuard runGuard(std::stop_token stop = {});

// For tests: what the memo holds, how often a load reached the disk and the compiler,
// how many waits for the load lock are queued, another store deadline, and a fresh memo.
struct LoadCounters {
    int diskLoads = 0;
    int compiles = 0;
};
LoadCounters loadCounters();
bool hasAttempted(Model model);
std::size_t loadLockWaitersForTesting();
void setStoreWaitDeadlineForTesting(std::chrono::milliseconds deadline);
void resetForTesting();

} // namespace ModelStore

} // namespace vesk::models
