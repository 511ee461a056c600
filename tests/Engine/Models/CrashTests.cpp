#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <algorithm>
#include <functional>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Models/OptionalModelDiskStore.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using namespace test;

// An 8 MB package of four files with content from `seed`.
fs::path makeLargePackage(const fs::path& path, std::uint64_t seed) {
    fs::create_directories(path / "weights");
    std::mt19937_64 random(seed);
    std::string block(2 << 20, '\0');
    for (int file = 0; file < 4; ++file) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(block.data() + i, &v, 8);
        }
        writeFile(file == 0 ? path / "model.onnx" : path / "weights" / ("part" + std::to_string(file)), block);
    }
    return path;
}

// Every point at which an install asks one of its test hooks (each walk, each file read,
// each named call such as a write, and the copy and commit steps): the places where a
// kill can land between two things the store does.
void onEveryInstallPoint(const std::function<void()>& point) {
    ModelStoreTestHooks& hooks = modelStoreTestHooks();
    hooks.afterFirstWalk = [point](const std::string&) { point(); };
    hooks.stableReadOpened = [point](const std::string&) { point(); };
    hooks.afterCopy = [point](const std::string&) { point(); };
    hooks.beforeCommit = [point](const std::string&) { point(); };
    hooks.afterCommit = [point](const std::string&) { point(); };
    hooks.failCall = [point](std::string_view, const std::string&) {
        point();
        return 0;
    };
}

// Installs alternate between two packages in a child that kills itself at one point of
// its work, swept over every point of two installs; the package path must show one whole
// package after every kill, and the next complete install must leave no staging item
// behind. The points are counted, not timed, so every phase is hit on any machine.
TEST(ModelStoreCrash, KilledInstallsLeaveOneWholePackage) {
    vesk::test::TempDir temp;
    const fs::path models = temp / "models";
    const OptionalModelDiskStore store(models.string());
    const fs::path a = makeLargePackage(temp / "a/Restormer.vmodel", 1);
    const fs::path b = makeLargePackage(temp / "b/Restormer.vmodel", 2);
    const std::string digestA = digest(a), digestB = digest(b);
    ASSERT_NE(digestA, digestB);
    ASSERT_EQ(store.install(a.string(), Model::restormer), InstallResult::installed);
    // The points of one replacing install, counted on the one the children repeat.
    int pointsPerInstall = 0;
    onEveryInstallPoint([&] { ++pointsPerInstall; });
    ASSERT_EQ(store.install(b.string(), Model::restormer), InstallResult::replaced);
    ASSERT_EQ(store.install(a.string(), Model::restormer), InstallResult::replaced);
    modelStoreTestHooks() = ModelStoreTestHooks{};
    pointsPerInstall /= 2;
    ASSERT_GT(pointsPerInstall, 5);

    // About 50 kills, spread evenly over the points of two installs.
    const int stride = std::max(1, 2 * pointsPerInstall / 50);
    int completedInChildren = 0;
    for (int killAt = 1; killAt <= 2 * pointsPerInstall; killAt += stride) {
        SCOPED_TRACE(killAt);
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(progress[0]);
            int points = 0;
            onEveryInstallPoint([&] {
                if (++points == killAt) ::raise(SIGKILL);
            });
            for (int i = 0;; ++i) {
                try {
                    store.install((i % 2 == 0 ? b : a).string(), Model::restormer);
                    char done = 'i';
                    (void)!::write(progress[1], &done, 1);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        ::close(progress[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        char done;
        while (::read(progress[0], &done, 1) == 1) ++completedInChildren;
        ::close(progress[0]);
        const std::string now = digest(models / "Restormer.vmodel");
        ASSERT_TRUE(now == digestA || now == digestB);
    }
    // Kills in the second half of the sweep land after the child's first whole install.
    EXPECT_GT(completedInChildren, 0);
    const bool showsA = digest(models / "Restormer.vmodel") == digestA;
    store.install((showsA ? b : a).string(), Model::restormer);
    EXPECT_EQ(countEntries(models, ".staging-"), 0);
    EXPECT_EQ(digest(models / "Restormer.vmodel"), showsA ? digestB : digestA);
}

} // namespace
} // namespace vesk::models
