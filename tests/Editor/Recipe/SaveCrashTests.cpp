// Killing the program in the middle of saving must never leave a damaged sidecar: a
// child process saves one recipe after another and is killed with SIGKILL at a random
// point; the sidecar must then load as one of the complete recipes, and at most the
// one temporary file of the interrupted write may be left.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "Editor/Recipe/RecipePersistence.h"
#include "Platform/Foundation/Files.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

EditRecipe generation(int k) {
    EditRecipe r;
    r.global.exposureEV = k;
    BrushMask brush;
    brush.strokes.assign(8, BrushStroke(std::vector<NormPoint>(16, NormPoint(0.25, 0.75)), 0.05, 0.5));
    for (int i = 0; i < 6; ++i) {
        LocalAdjustment local = LocalAdjustment::newBrush();
        local.id = "6F9619FF-8B86-D011-B42D-00C04FC964F" + std::to_string(i);
        local.name = "generation " + std::to_string(k);
        local.mask = MaskSpec(brush);
        r.locals.push_back(std::move(local));
    }
    return r;
}

// The child: saves generations start, start+1, ... through the writer, telling the
// parent after each completed save. Never returns.
[[noreturn]] void saveForever(const fs::path& photo, int start, int pipeOut) {
    {
        ManualMainQueue main;
        SerialQueue queue("app.zavon.vesk.recipe-save");
        RecipePersistence persistence(queue, main);
        for (int k = start;; ++k) {
            persistence.schedule(generation(k), photo);
            persistence.flush();
            const char done = 1;
            if (::write(pipeOut, &done, 1) != 1) break;
        }
    }
    ::_exit(0);
}

// A folder in memory when there is one: the durability calls of every save then cost
// nothing, and the test stays short. What is checked is the order of the steps.
fs::path crashFolder(const test::TempDir& dir) {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
        std::string pattern = "/dev/shm/vesk-crash-XXXXXX";
        if (::mkdtemp(pattern.data())) return pattern;
    }
    fs::create_directories(dir / "photos");
    return dir / "photos";
}

TEST(RecipeSaveCrash, KilledWhileSavingAlwaysLeavesALoadableSidecar) {
    test::TempDir dir;
    const fs::path folder = crashFolder(dir);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    const fs::path photo = folder / "crash.raf";
    const fs::path sidecar = EditRecipe::sidecarURL(photo);
    ASSERT_TRUE(generation(0).save(photo));
    std::mt19937 random(12345);
    int onDisk = 0;
    for (int round = 0; round < 200; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const int start = (round + 1) * 100000; // this round's generations are new values
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            saveForever(photo, start, fds[1]);
        }
        ::close(fds[1]);
        // Let a few saves complete, then kill at whatever point the next one has reached.
        const int completed = std::uniform_int_distribution<int>(0, 2)(random);
        for (int i = 0; i < completed; ++i) {
            char byte;
            ASSERT_EQ(::read(fds[0], &byte, 1), 1);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(fds[0]);

        auto loaded = EditRecipe::load(photo);
        ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error().message;
        ASSERT_TRUE(*loaded) << "round " << round;
        const int k = static_cast<int>((*loaded)->global.exposureEV);
        ASSERT_EQ(**loaded, generation(k)) << "round " << round;
        ASSERT_TRUE(k == onDisk || (k >= start && k < start + 100000)) << "round " << round << ": " << k;
        onDisk = k;

        int temporaries = 0;
        for (const auto& entry : fs::directory_iterator(photo.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name == sidecar.filename().string()) continue;
            ASSERT_TRUE(files::isAtomicWriteTemporary(name)) << "unexpected file " << name;
            ++temporaries;
            fs::remove(entry.path()); // the next round starts clean
        }
        ASSERT_LE(temporaries, 1) << "round " << round;
    }
}

} // namespace
} // namespace vesk
