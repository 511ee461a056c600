/*
 * Joins the disk store, the model compiler and the ONNX runtime behind one process-wide shared
 * state. A run calls loadedModel, which waits its turn on the first-come load lock and leaves if
 * it is cancelled. It then loads each model once and memoises either the result or the failure. A
 * load prepares a compiled cache in a private folder through a child process, then opens that
 * cache's ONNX file. The run then calls each tile through runGuard, which takes the load lock
 * again per tile, so an install can take its turn between tiles and invalidate the memo for the
 * next load.
 */
#include "Engine/Models/ModelStoreFacade.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/OptionalModelDiskStore.h"
#include "Engine/Models/TransactionLock.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Uuid.h"
#include "Platform/Log/Log.h"
#include "Platform/ML/ModelCompilation.h"
#include "Platform/ML/OnnxModel.h"

namespace vesk::models::ModelStore {

namespace {

using E = OptionalModelStoreError;

// The load lock: one holder at a time, the waiters served in the order they came. A
// waiter whose stop token fires leaves the line without the lock.
class LoadLock {
public:
    // With an empty stop token the wait can only end by being served.
    void lock() { (void)lock(std::stop_token{}); }
    bool lock(std::stop_token stop) {
        std::unique_lock guard(mutex_);
        // Each caller gets the next ticket, and only the front ticket may take a free lock, so
        // waiters A, B and C are served in that order whatever order they wake in.
        const std::uint64_t ticket = nextTicket_++;
        line_.push_back(ticket);
        // This wait returns false only when stop was requested before the predicate held.
        if (!changed_.wait(guard, stop, [&] { return !held_ && line_.front() == ticket; })) {
            // The ticket leaves the line from wherever it stands; if it was at the front, the next
            // waiter would stay asleep without the notify below.
            line_.erase(std::find(line_.begin(), line_.end(), ticket));
            guard.unlock();
            changed_.notify_all(); // the next in line may be served now
            return false;
        }
        // The served ticket is the front one, so pop_front removes it.
        line_.pop_front();
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            held_ = false;
        }
        // All waiters are woken because only the one holding the front ticket may proceed, and
        // each must check for itself.
        changed_.notify_all();
    }
    std::size_t waiting() {
        std::lock_guard guard(mutex_);
        return line_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::uint64_t> line_;
    std::uint64_t nextTicket_ = 0;
    bool held_ = false;
};

// The lock and memo serve both runs and installs; the settings mutex guards mainThread and
// storeWait; the counters are atomics that are read without a lock.
struct Shared {
    LoadLock lock;
    OptionalModelLoadMemo<LoadedModel> memo;
    std::mutex settings;
    std::function<bool()> mainThread;
    std::optional<std::chrono::milliseconds> storeWait; // tests
    std::atomic<int> diskLoads{0};
    std::atomic<int> compiles{0};
};

Shared& shared() {
    static Shared* s = new Shared; // never torn down: runs may outlive static destruction
    return *s;
}


// The scale asked of the compiler must equal the scale in the compiled info: 4 for Real-ESRGAN and
// 1 for Restormer.
int scaleOf(Model model) { return model == Model::realESRGAN ? 4 : 1; }

// Loads through the compiled cache; throws what the store throws.
LoadedModel loadFromDisk(Model model) {
    const OptionalModelDiskStore disk(modelsDirectory());
    std::optional<OwnedTemporaryModelTree> owned;
    const auto compile = [&](const std::string& input) -> std::string {
        shared().compiles.fetch_add(1);
        auto runtime = paths::privateRuntimeDirectory();
        if (!runtime) throw E::transactionFailed("no private folder for the model compiler");
        // A new UUID name for each compile keeps two compiles from sharing an output folder.
        const std::string output = (*runtime / ("model-compile-" + makeUuidString())).string();
        if (auto error = ml::compileInChild(input, output, scaleOf(model))) {
            std::error_code ec;
            // A failed compile's partial output is removed with errors ignored, so the compiler's
            // own message is what gets thrown.
            std::filesystem::remove_all(output, ec);
            throw E::transactionFailed(*error);
        }
        disk.validateCompilerOutputLocation(output, input, model);
        // The output is captured so that the temporary tree is removed once the store is done with
        // it, on success and on failure alike.
        owned = OwnedTemporaryModelTree::capture(output);
        return output;
    };
    const auto load = [&](const std::string& compiled) -> LoadedModel {
        const auto info = ml::readCompiledInfo(compiled);
        // A compiled cache whose info is missing, or of another scale, is refused rather than run.
        if (!info || info->scale != scaleOf(model)) throw E::unsafeItem(compiled, "a compiled model of this system");
        std::string error;
        std::shared_ptr<ml::OnnxModel> net = ml::OnnxModel::load((std::filesystem::path(compiled) / ml::kModelFileName).string(), &error);
        if (!net) throw E::transactionFailed(error);
        return LoadedModel{std::move(net), info->inputEdge, info->outputEdge};
    };
    try {
        // The store waits for its locks until now plus storeWaitDeadline(), a deadline fixed when
        // this call starts.
        LoadedModel value =
            disk.withPreparedCompiledModel(model, compile, load, std::chrono::steady_clock::now() + storeWaitDeadline());
        if (owned) owned->removeIfStable();
        return value;
    } catch (...) {
        if (owned) owned->removeIfStable();
        throw;
    }
}

// The memoised load; the caller holds the load lock.
std::optional<LoadedModel> load(Model model) {
    auto& memo = shared().memo;
    // A model tried before, whether it succeeded or not, is answered from the memo without
    // touching the disk until the memo is invalidated.
    if (memo.hasAttempted(model)) {
        const LoadedModel* cached = memo.cachedValue(model);
        return cached ? std::optional<LoadedModel>(*cached) : std::nullopt;
    }
    const OptionalModelDiskStore disk(modelsDirectory());
    if (!disk.installedPackageURL(model)) {
        // A missing package is memoised as a failure, so later runs do not check the disk again
        // until an install or a reset clears it.
        memo.record(std::nullopt, model);
        return std::nullopt;
    }
    shared().diskLoads.fetch_add(1);
    try {
        LoadedModel value = loadFromDisk(model);
        memo.record(value, model);
        return value;
    } catch (const E& e) {
        // Another process holding the store for longer than a run may wait: this run
        // falls back, and the next one tries the load again.
        if (e.kind() == E::Kind::transactionFailed && e.text() == kLockDeadlineText) return std::nullopt;
        // Any other failure is memoised, and later runs fall back without retrying.
        memo.record(std::nullopt, model);
        return std::nullopt;
    } catch (...) {
        memo.record(std::nullopt, model);
        return std::nullopt;
    }
}

std::optional<image::Image> output(Model model, const image::Image& image, std::shared_ptr<TiledRunState> state) {
    // A missing state is replaced by a fresh one, so a stop token can always be taken from it.
    if (!state) state = std::make_shared<TiledRunState>();
    const std::stop_token stop = state->cancel.get_token();
    auto loaded = loadedModel(model, stop);
    if (!loaded) return std::nullopt;
    TiledRunOptions options;
    // Each tile runs under runGuard, so the load lock is held per tile rather than for the whole
    // image.
    options.guard = runGuard(stop);
    options.state = std::move(state);
    options.identity = std::string(modelNames(model).rawValue);
    // A large model takes many seconds a tile: say how far the run is.
    options.progress = [name = std::string(modelNames(model).displayName)](long done, long total) {
        log::named("ModelStore").info(fmt::format("{}: tile {} of {}", name, done, total));
    };
    const auto net = loaded->model;
    const int in = loaded->inputEdge, out = loaded->outputEdge;
    // The closure holds its own shared_ptr to the network, which keeps the network alive for the
    // whole run even if the memo is reset.
    TileOperation op = [net, in, out](std::span<const float> input, std::vector<float>& result) {
        return net->run(input, in, out, result);
    };
    // Real-ESRGAN goes through the 4x tiled upscale; Restormer goes through the deblur transform
    // with its input edge and OnnxDeblur::pad.
    if (model == Model::realESRGAN) return OnnxUpscaler::tiledUpscale4x(image, std::move(op), std::move(options));
    return OnnxDeblur::tiledTransform(image, in, OnnxDeblur::pad, std::move(op), std::move(options));
}

} // namespace

void setMainThreadCheck(std::function<bool()> isMainThread) {
    std::lock_guard g(shared().settings);
    shared().mainThread = std::move(isMainThread);
}

bool isMainThread() {
    std::function<bool()> check;
    {
        std::lock_guard g(shared().settings);
        // The check is copied under the mutex and called outside it, so a check that itself takes
        // settings cannot deadlock.
        check = shared().mainThread;
    }
    if (check) return check();
    // As a fallback on Linux, only the process's initial thread has a thread id equal to the
    // process id.
    return ::syscall(SYS_gettid) == ::getpid();
}

std::string prepareModelsDirectoryForReveal() {
    const OptionalModelDiskStore disk(modelsDirectory());
    disk.ensureModelsDirectory();
    return disk.modelsDirectory();
}

InstallResult install(const std::string& packageAt, Model model) {
    // A call on the main thread is refused before any lock is taken.
    if (isMainThread()) throw E::backgroundWorkRequired();
    // This waits for the load lock with no cancellation, so no tile or load runs while the package
    // changes.
    std::lock_guard lock(shared().lock);
    const OptionalModelDiskStore disk(modelsDirectory());
    const InstallResult result = disk.install(packageAt, model);
    // The memo is cleared only after the install returns; if it throws, the memo is left as it
    // was.
    shared().memo.invalidate(model);
    return result;
}

std::chrono::milliseconds storeWaitDeadline() {
    {
        std::lock_guard g(shared().settings);
        if (shared().storeWait) return *shared().storeWait;
    }
    // By default the store waits as long as a compile may take, plus a margin.
    return ml::compileLimits().time + kStoreWaitMargin;
}

std::optional<LoadedModel> loadedModel(Model model, std::stop_token stop) {
    // The main thread never loads; it gets no model rather than blocking.
    if (isMainThread()) return std::nullopt;
    if (!shared().lock.lock(stop)) return std::nullopt;
    // Adopts the lock already taken above, so the lock is released on every way out of load.
    std::lock_guard lock(shared().lock, std::adopt_lock);
    return load(model);
}

TileGuard runGuard(std::stop_token stop) {
    return [stop](const std::function<void()>& run) {
        // Returns false without running when the stop token fires during the wait; if run throws,
        // the lock_guard still releases the lock.
        if (!shared().lock.lock(stop)) return false;
        std::lock_guard lock(shared().lock, std::adopt_lock);
        run();
        return true;
    };
}

std::optional<image::Image> realESRGANOutput(const image::Image& image, std::shared_ptr<TiledRunState> state) {
    return output(Model::realESRGAN, image, std::move(state));
}

std::optional<image::Image> restormerOutput(const image::Image& image, std::shared_ptr<TiledRunState> state) {
    return output(Model::restormer, image, std::move(state));
}

LoadCounters loadCounters() { return {shared().diskLoads.load(), shared().compiles.load()}; }

bool hasAttempted(Model model) {
    // The memo is read under the load lock so the answer cannot race a load in progress.
    std::lock_guard lock(shared().lock);
    return shared().memo.hasAttempted(model);
}

std::size_t loadLockWaitersForTesting() { return shared().lock.waiting(); }

void setStoreWaitDeadlineForTesting(std::chrono::milliseconds d) {
    std::lock_guard g(shared().settings);
    shared().storeWait = d;
}

void resetForTesting() {
    // The load lock is taken before settings, the same order the load path uses when it reads the
    // store wait.
    std::lock_guard lock(shared().lock);
    shared().memo = {};
    shared().diskLoads = 0;
    shared().compiles = 0;
    std::lock_guard g(shared().settings);
    shared().storeWait.reset();
    shared().mainThread = nullptr;
}

} // namespace vesk::models::ModelStore
