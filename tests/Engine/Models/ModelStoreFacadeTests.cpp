// The facade: memoised loads through the compiled cache and the compile program, runs
// refused on the main thread, load-lock waits served in order until cancelled, a bounded
// wait for another process, installs that forget a load, per-tile progress; and the
// confined child process the compile runs in.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Engine/Models/ForkedHolder.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Engine/Models/ModelsTestSupport.h"
#include "Engine/Models/TestModels.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Image/RenderContext.h"
#include "Platform/Log/Log.h"
#include "Platform/ML/ModelCompilation.h"
#include "TestSupport/TempDir.h"

namespace vesk::models {
namespace {

namespace fs = std::filesystem;
using test::makeModelPackage;

// Fills four channels per pixel: every fourth value (index 3 of each group) is 1.0 and the others
// cycle through 0 to 6/7. This gives a small image that is not uniform.
image::Image picture(int w, int h) {
    auto buffer = std::make_shared<image::PixelBuffer>(w, h);
    for (std::size_t i = 0; i < buffer->pixels.size(); ++i) buffer->pixels[i] = (i % 4 == 3) ? 1.0f : float(i % 7) / 7;
    return image::Image::fromBuffer(buffer);
}

// Runs f on a new thread and joins it before returning, because the facade treats the test's own
// thread as the main thread and refuses work there.
template <typename F> auto onWorker(F&& f) {
    // The result is held in an optional so return types that are not default-constructible still
    // work; it is read only after the join, so there is no race.
    std::optional<std::invoke_result_t<F&>> result;
    std::thread([&] { result.emplace(f()); }).join();
    return std::move(*result);
}

std::string packageName(Model m) { return std::string(ModelStore::modelNames(m).packageFileName); }

// Puts a package straight into the models folder, as another program might.
void placePackage(Model m, const std::string& model) {
    fs::create_directories(ModelStore::modelsDirectory());
    makeModelPackage(ModelStore::modelsDirectory(), packageName(m), model);
}

// Counts compile scratch entries left in the private runtime folder; it gives -1 when there is no
// such folder, so a check for zero fails instead of passing.
int compileLeftovers() {
    auto runtime = paths::privateRuntimeDirectory();
    if (!runtime) return -1;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(*runtime))
        if (entry.path().filename().string().starts_with("model-compile-")) ++count;
    return count;
}

class ModelStoreFacade : public ::testing::Test {
protected:
    // Each test starts with cleared store state and the compile program built for the tests.
    void SetUp() override {
        ModelStore::resetForTesting();
        ml::setCompilerProgram(VESK_MODEL_COMPILE_PROGRAM);
    }
    void TearDown() override {
        ModelStore::resetForTesting();
        // Compile limits go back to their defaults, so one test's short time limit cannot affect
        // the next.
        ml::setCompileLimits({});
    }
    vesk::test::TempDir home;
};

// An empty directory counts as installed but fails to load. The second run finds the failure
// remembered, so diskLoads stays at 1.
TEST_F(ModelStoreFacade, AnEmptyPackageFailsOnceAndIsNeverTriedAgain) {
    fs::create_directories(fs::path(ModelStore::modelsDirectory()) / packageName(Model::realESRGAN));
    EXPECT_TRUE(ModelStore::hasRealESRGAN());
    EXPECT_FALSE(onWorker([] { return ModelStore::realESRGANOutput(picture(8, 8)); }));
    EXPECT_EQ(ModelStore::loadCounters().diskLoads, 1);
    EXPECT_FALSE(onWorker([] { return ModelStore::realESRGANOutput(picture(8, 8)); }));
    EXPECT_EQ(ModelStore::loadCounters().diskLoads, 1);
    EXPECT_TRUE(ModelStore::hasAttempted(Model::realESRGAN));
}

TEST_F(ModelStoreFacade, ARunOnTheMainThreadGivesNothingAndRecordsNoAttempt) {
    placePackage(Model::realESRGAN, "nearest4");
    EXPECT_FALSE(ModelStore::realESRGANOutput(picture(8, 8))); // the test's own thread is the main one
    EXPECT_FALSE(ModelStore::hasAttempted(Model::realESRGAN));
    EXPECT_EQ(ModelStore::loadCounters().diskLoads, 0);

    // On a worker thread the run succeeds, and an 8 by 6 input comes out 32 by 24, four times
    // larger on each side.
    const auto result = onWorker([] { return ModelStore::realESRGANOutput(picture(8, 6)); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->extent(), image::Rect(0, 0, 32, 24));
    EXPECT_EQ(ModelStore::loadCounters().compiles, 1);
    // The compile's scratch folder must be gone after a successful compile.
    EXPECT_EQ(compileLeftovers(), 0);

    // An injected test decides (the application's is the Qt main thread).
    ModelStore::setMainThreadCheck([] { return false; });
    EXPECT_TRUE(ModelStore::realESRGANOutput(picture(8, 6)));
}

TEST_F(ModelStoreFacade, AnInstallOnTheMainThreadIsRefusedUntouched) {
    const fs::path package = makeModelPackage(home / "picked", packageName(Model::restormer), "identity");
    // The install is called on the test's thread, so it must be refused with
    // backgroundWorkRequired before the models folder is created.
    const auto outcome = test::outcomeOf([&] { ModelStore::install(package.string(), Model::restormer); });
    EXPECT_EQ(outcome.kind, OptionalModelStoreError::Kind::backgroundWorkRequired);
    EXPECT_FALSE(fs::exists(ModelStore::modelsDirectory()));
}

// An install drops only the remembered load of the model it installed; the other model's load
// stays.
TEST_F(ModelStoreFacade, InstallsForgetOnlyTheirModelsLoad) {
    const fs::path enlarger = makeModelPackage(home / "picked", packageName(Model::realESRGAN), "nearest4");
    const fs::path deblurrer = makeModelPackage(home / "picked", packageName(Model::restormer), "identity");
    // Installs run through onWorker too, since the main thread refuses them.
    const auto install = [](const fs::path& p, Model m) { return onWorker([&] { return ModelStore::install(p, m); }); };
    const auto run = [](Model m) {
        return onWorker([m] {
            return m == Model::realESRGAN ? ModelStore::realESRGANOutput(picture(8, 8))
                                          : ModelStore::restormerOutput(picture(8, 8));
        });
    };

    EXPECT_EQ(install(enlarger, Model::realESRGAN), InstallResult::installed);
    EXPECT_TRUE(run(Model::realESRGAN));
    EXPECT_EQ(ModelStore::loadCounters().diskLoads, 1);
    EXPECT_EQ(ModelStore::loadCounters().compiles, 1);

    // The same package again: nothing changes on disk, the load is forgotten and made
    // again from the still valid compiled cache.
    EXPECT_EQ(install(enlarger, Model::realESRGAN), InstallResult::unchanged);
    EXPECT_FALSE(ModelStore::hasAttempted(Model::realESRGAN));
    EXPECT_TRUE(run(Model::realESRGAN));
    EXPECT_EQ(ModelStore::loadCounters().diskLoads, 2);
    EXPECT_EQ(ModelStore::loadCounters().compiles, 1);

    // Installing the other model leaves this one's load in use.
    EXPECT_EQ(install(deblurrer, Model::restormer), InstallResult::installed);
    EXPECT_TRUE(run(Model::realESRGAN));
    EXPECT_EQ(ModelStore::loadCounters().diskLoads, 2);
    EXPECT_TRUE(run(Model::restormer));
    EXPECT_EQ(ModelStore::loadCounters().diskLoads, 3);
    EXPECT_EQ(ModelStore::loadCounters().compiles, 2);
}

// Each case pairs a model with a package fixture that the compile program refuses for that model.
// Every case must record an attempt, run exactly one compile and leave no scratch folder.
TEST_F(ModelStoreFacade, PackagesTheCompilerRefusesGiveNothing) {
    struct Case {
        Model model;
        const char* file;
    };
    for (const Case c : {Case{Model::realESRGAN, "garbage"}, Case{Model::realESRGAN, "fp16"},
                         Case{Model::realESRGAN, "identity"}, Case{Model::restormer, "half"},
                         Case{Model::restormer, "nearest4"}}) {
        // State and the models folder are cleared for each case, so the counters count only this
        // case's compile.
        ModelStore::resetForTesting();
        fs::remove_all(ModelStore::modelsDirectory());
        placePackage(c.model, c.file);
        const auto result = onWorker([&] {
            return c.model == Model::realESRGAN ? ModelStore::realESRGANOutput(picture(8, 8))
                                                : ModelStore::restormerOutput(picture(8, 8));
        });
        EXPECT_FALSE(result) << c.file;
        EXPECT_TRUE(ModelStore::hasAttempted(c.model)) << c.file;
        EXPECT_EQ(ModelStore::loadCounters().compiles, 1) << c.file;
        EXPECT_EQ(compileLeftovers(), 0) << c.file;
    }
}

// A package that crashes or hangs the importer ends the compile program, never this
// process: the load fails once and is not tried again.
TEST_F(ModelStoreFacade, ACompilerThatCrashesOrHangsFailsTheLoad) {
    // Here the wall limit is 300 ms and the memory limit is 1 << 30 bytes.
    ml::setCompileLimits({std::chrono::milliseconds(300), std::uint64_t(1) << 30});
    // One script kills itself with SIGSEGV; the other replaces the shell with a 30-second sleep,
    // so only the wall limit can end it.
    for (const char* body : {"kill -SEGV $$", "exec sleep 30"}) {
        ModelStore::resetForTesting();
        fs::remove_all(ModelStore::modelsDirectory());
        placePackage(Model::restormer, "identity");
        const fs::path program = home.write("compiler.sh", std::string("#!/bin/sh\n") + body + "\n");
        // owner_all gives the owner execute permission, so the script can run as the compile
        // program.
        fs::permissions(program, fs::perms::owner_all);
        ml::setCompilerProgram(program.string());
        EXPECT_FALSE(onWorker([] { return ModelStore::restormerOutput(picture(8, 8)); })) << body;
        EXPECT_TRUE(ModelStore::hasAttempted(Model::restormer)) << body;
        EXPECT_EQ(ModelStore::loadCounters().compiles, 1) << body;
        EXPECT_EQ(compileLeftovers(), 0) << body;
    }
}

// A forked process holds the store past a 200 ms deadline. The run gives up without recording an
// attempt, so once the holder finishes, the next run loads normally.
TEST_F(ModelStoreFacade, AStoreHeldByAnotherProcessPastTheDeadlineRecordsNoAttempt) {
    placePackage(Model::restormer, "identity");
    ModelStore::setStoreWaitDeadlineForTesting(std::chrono::milliseconds(200));
    {
        test::ForkedHolder holder(ModelStore::modelsDirectory());
        ASSERT_TRUE(holder.holding());
        EXPECT_FALSE(onWorker([] { return ModelStore::restormerOutput(picture(8, 8)); }));
        EXPECT_FALSE(ModelStore::hasAttempted(Model::restormer));
        EXPECT_EQ(holder.finish(), 0);
    }
    const auto result = onWorker([] { return ModelStore::restormerOutput(picture(8, 8)); });
    ASSERT_TRUE(result);
    // This model keeps the input size, so 8 by 8 stays 8 by 8.
    EXPECT_EQ(result->extent(), image::Rect(0, 0, 8, 8));
}

// A tile of a large model may hold the load lock for half a minute while the strip
// render asks for more: the waits have no deadline, are served in the order they began,
// and one whose run is cancelled leaves the line without running.
TEST_F(ModelStoreFacade, LoadLockWaitsAreServedInOrderAndEndOnlyOnCancel) {
    ModelStore::setStoreWaitDeadlineForTesting(std::chrono::milliseconds(1)); // another process's store only
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false;
    std::vector<int> order;
    // The holder thread takes the load lock through runGuard and keeps it until release is set.
    std::thread holder([&] {
        ModelStore::runGuard()([&] {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    });
    {
        std::unique_lock lock(mutex);
        // The waiters are started only after the holder really holds the lock, so each of them has
        // to queue.
        changed.wait(lock, [&] { return holding; });
    }
    std::stop_source cancel;
    std::vector<std::thread> waiters;
    std::atomic<int> gaveUp{0};
    for (int k = 0; k < 4; ++k) {
        // Only waiter 1 can be cancelled; it is not waiter 0 because -0 could not be told apart
        // from 0 in the order.
        const std::stop_token token = k == 1 ? cancel.get_token() : std::stop_token{};
        waiters.emplace_back([&, k, token] {
            const bool ran = ModelStore::runGuard(token)([&] {
                std::lock_guard lock(mutex);
                order.push_back(k);
            });
            if (!ran) {
                std::lock_guard lock(mutex);
                order.push_back(-k);
                ++gaveUp;
            }
        });
        while (ModelStore::loadLockWaitersForTesting() != std::size_t(k + 1) && gaveUp == 0) std::this_thread::yield();
    }
    cancel.request_stop();
    while (gaveUp == 0) std::this_thread::yield();
    {
        std::lock_guard lock(mutex);
        // While the lock is still held, only the cancelled waiter has come back, recorded as -1.
        EXPECT_EQ(order, std::vector<int>{-1});
        release = true;
    }
    changed.notify_all();
    holder.join();
    for (auto& waiter : waiters) waiter.join();
    // Once the lock is released, the others run in the order they started waiting: 0, 2, 3.
    EXPECT_EQ(order, (std::vector<int>{-1, 0, 2, 3}));
}

TEST_F(ModelStoreFacade, EveryTileOfARunIsLogged) {
    placePackage(Model::restormer, "identity");
    log::CapturedLog log;
    // An input 500 pixels wide is expected to be split into three tiles.
    const auto result = onWorker([] { return ModelStore::restormerOutput(picture(500, 8)); });
    ASSERT_TRUE(result);
    image::RenderContext::shared().renderFloat(*result, image::RenderContext::wholeRegion(*result));
    auto lines = log.messages("ModelStore");
    // The lines are sorted, so the check does not depend on the order in which the tiles were
    // logged.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Restormer: tile 1 of 3", "Restormer: tile 2 of 3",
                                               "Restormer: tile 3 of 3"}));
}

// CPU time is summed over the child's threads: the cap is the wall limit on every
// processor, not the wall limit once.
TEST(ConfinedProcess, TheCpuCapIsTheWallLimitOnEveryProcessor) {
    using std::chrono::milliseconds;
    // The expected numbers are consistent with whole wall seconds rounded up, plus one, times the
    // processor count: 120000 ms gives 121 × 8, and 1500 ms gives 3. A count of 0 is treated as 1.
    EXPECT_EQ(ml::cpuSecondsLimit(milliseconds(120000), 8), 121u * 8);
    EXPECT_EQ(ml::cpuSecondsLimit(milliseconds(1500), 1), 3u);
    EXPECT_EQ(ml::cpuSecondsLimit(milliseconds(1500), 0), 3u);
    const std::uint64_t wanted = 10u * std::uint64_t(ml::usableProcessors());
    // The child shell checks its own ulimit -t against 10 seconds per usable processor; exit code
    // 0 means the limit is at least that high.
    const auto outcome = ml::runConfined("/bin/sh", {"-c", "test \"$(ulimit -t)\" -ge " + std::to_string(wanted)},
                                         ml::ProcessLimits{std::chrono::seconds(10), std::uint64_t(256) << 20});
    EXPECT_EQ(outcome.end, ml::ProcessEnd::exited);
    EXPECT_EQ(outcome.exitCode, 0) << "the child's CPU limit is below " << wanted << " s";
}

TEST(ConfinedProcess, EndsAreToldApart) {
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        ml::ProcessEnd end;
        int exitCode;
    };
    // Normal exits keep their codes. A program that cannot be started is expected to report 127. A
    // timeout or a signal gives exit code -1, and the 30 s sleep is longer than the 1500 ms limit.
    const std::vector<Case> cases = {
        {"/bin/true", {}, ml::ProcessEnd::exited, 0},
        {"/bin/false", {}, ml::ProcessEnd::exited, 1},
        {"/nonexistent/program", {}, ml::ProcessEnd::exited, 127},
        {"/bin/sleep", {"30"}, ml::ProcessEnd::timedOut, -1},
        {"/bin/sh", {"-c", "kill -SEGV $$"}, ml::ProcessEnd::signalled, -1},
        // Beyond the memory limit the allocation fails inside the child.
        {"/usr/bin/python3", {"-c", "bytearray(1 << 30)"}, ml::ProcessEnd::exited, 1},
    };
    for (const auto& c : cases) {
        const auto outcome = ml::runConfined(c.program, c.arguments,
                                             ml::ProcessLimits{std::chrono::milliseconds(1500), std::uint64_t(256) << 20});
        EXPECT_EQ(outcome.end, c.end) << c.program;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.program;
    }
}

} // namespace
} // namespace vesk::models
