#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Models/OptionalModelDiskStore.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using namespace test;

// A 32 MB package of four files with content from `seed`.
fs::path makeLargePackage(const fs::path& path, std::uint64_t seed) {
    fs::create_directories(path / "weights");
    std::mt19937_64 random(seed);
    std::string block(8 << 20, '\0');
    for (int file = 0; file < 4; ++file) {
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(block.data() + i, &v, 8);
        }
        writeFile(file == 0 ? path / "model.onnx" : path / "weights" / ("part" + std::to_string(file)), block);
    }
    return path;
}

// Installs alternate between two packages in a child that is killed at random moments;
// the package path must show one whole package after every kill, and the next complete
// install must leave no staging item behind.
TEST(ModelStoreCrash, KilledInstallsLeaveOneWholePackage) {
    vesk::test::TempDir temp;
    const fs::path models = temp / "models";
    const OptionalModelDiskStore store(models.string());
    const fs::path a = makeLargePackage(temp / "a/Restormer.vmodel", 1);
    const fs::path b = makeLargePackage(temp / "b/Restormer.vmodel", 2);
    const std::string digestA = digest(a), digestB = digest(b);
    ASSERT_NE(digestA, digestB);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(store.install(a.string(), Model::restormer), InstallResult::installed);
    // Kill moments spread over about two installs of this machine.
    const auto oneInstall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::mt19937 random(12345);
    std::uniform_int_distribution<long> moment(0, 2 * oneInstall.count());
    int completedInChildren = 0;
    for (int kill = 0; kill < 50; ++kill) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(progress[0]);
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
        // A random moment of the child's work: the checks below hold at any moment.
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        char done;
        while (::read(progress[0], &done, 1) == 1) ++completedInChildren;
        ::close(progress[0]);
        const std::string now = digest(models / "Restormer.vmodel");
        ASSERT_TRUE(now == digestA || now == digestB) << "after kill " << kill;
    }
    // Killed at every phase, some installs must also have completed.
    EXPECT_GT(completedInChildren, 0);
    std::printf("installs completed by killed children: %d\n", completedInChildren);
    const bool showsA = digest(models / "Restormer.vmodel") == digestA;
    store.install((showsA ? b : a).string(), Model::restormer);
    EXPECT_EQ(countEntries(models, ".staging-"), 0);
    EXPECT_EQ(digest(models / "Restormer.vmodel"), showsA ? digestB : digestA);
}

} // namespace
} // namespace vesk::models
