/*
 * Tests the store's sweep of abandoned staging entries, the naming of staging paths, path overlap,
 * and OwnedTemporaryModelTree. The sweep table shows which names and contents are removed. An
 * entry must be hidden, end in staging-<pid>-<uuid> with the pid of an ended process other than
 * this one and a canonical uuid, and hold content of the right kind for its family. A package
 * staging folder that holds a symlink is kept, while a compiled-cache one is disposed of.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Models/OptionalModelDiskStore.h"
#include "ModelsTestSupport.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using namespace test;

// The id of a process that has ended and been reaped.
pid_t deadProcessId() {
    // The child exits at once and is reaped, so the returned pid belongs to a process that has
    // ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(StagingSweep, Table) {
    vesk::test::TempDir temp;
    const fs::path models = temp / "models";
    fs::create_directories(models);
    OptionalModelDiskStore store(models.string());
    // Ended, current and fixed pids plus one valid uuid make the name variants below.
    const std::string dead = std::to_string(deadProcessId());
    const std::string self = std::to_string(::getpid());
    const std::string uuid = makeUuidString();
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    auto package = [](const fs::path& p) { makePackage(p); };
    auto file = [](const fs::path& p) { writeFile(p, "{}"); };
    auto withLink = [](const fs::path& p) {
        makePackage(p);
        fs::create_symlink("/", p / "link");
    };
    auto onlyDirectories = [](const fs::path& p) { fs::create_directories(p / "a/b"); };
    const Case cases[] = {
        {".Restormer.vmodel.staging-" + dead + "-" + uuid, package, true},
        {".Restormer.vmodel.staging-" + self + "-" + uuid, package, false},
        {".Restormer.vmodel.staging-1-" + uuid, package, false}, // a living process
        {".Restormer.vmodel.staging-" + dead + "-not-a-uuid", package, false},
        {".Restormer.vmodel.staging-abc-" + uuid, package, false},
        {".Restormer.vmodel.staging-0-" + uuid, package, false},
        {".Restormer.vmodel.staging-" + dead, package, false},
        {".RealESRGAN-x4plus.vmodel.staging-" + dead + "-" + makeUuidString(), file, false}, // kind mismatch
        {".Restormer.vmodelc.manifest.json.staging-" + dead + "-" + makeUuidString(), package, false},
        {".Restormer.vmodelc.manifest.json.staging-+" + dead + "-" + makeUuidString(), file, true},
        {".RealESRGAN-x4plus.vmodelc.staging-" + dead + "-" + makeUuidString(), withLink, true}, // derived: disposed
        {".RealESRGAN-x4plus.vmodel.staging-" + dead + "-" + makeUuidString(), withLink, false},  // package data kept
        {".RealESRGAN-x4plus.vmodel.staging-" + dead + "-" + makeUuidString(), onlyDirectories, true},
        {"Restormer.vmodel.staging-" + dead + "-" + makeUuidString(), package, false}, // not hidden: no family
    };
    // Each entry is created before the single sweep, so all cases share one folder and one pass.
    for (const auto& c : cases) c.make(models / c.name);
    store.cleanupAbandonedStaging();
    // symlink_status checks the entry itself, so a leftover link counts as present even if its
    // target is gone.
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(models / c.name)), c.removed) << c.name;
}

TEST(StagingSweep, NamesAndOverlaps) {
    // A staging path is the hidden name, then ".staging-", this process's pid, "-" and a uuid
    // already in canonical form. Two calls on one path differ.
    const std::string staging = OptionalModelDiskStore::stagingURL("/m/Restormer.vmodel");
    const std::string prefix = "/m/.Restormer.vmodel.staging-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(staging.compare(0, prefix.size(), prefix), 0);
    EXPECT_TRUE(canonicalUuidString(staging.substr(prefix.size())).has_value());
    EXPECT_EQ(staging.substr(prefix.size()), *canonicalUuidString(staging.substr(prefix.size())));
    EXPECT_NE(OptionalModelDiskStore::stagingURL("/m/x"), OptionalModelDiskStore::stagingURL("/m/x"));

    struct Case {
        const char *a, *b;
        bool overlap;
    };
    // Equal paths and ancestors overlap, even with a trailing slash. "/m" against "/models" does
    // not, so overlap goes by path component, not string prefix.
    const Case cases[] = {
        {"/m", "/m", true},         {"/m", "/m/x", true},   {"/m/x", "/m", true},
        {"/m/", "/m/x", true},      {"/m/x", "/m/", true},  {"/m", "/models", false},
        {"/models", "/m", false},   {"/m/x", "/m/y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OptionalModelDiskStore::pathsOverlap(c.a, c.b), c.overlap) << c.a << " " << c.b;
}

TEST(OwnedTemporaryModelTree, CapturesOnlyARealDirectoryAndRemovesItWhileUnchanged) {
    vesk::test::TempDir temp;
    makePackage(temp / "out");
    fs::create_directory_symlink(temp / "out", temp / "linked");
    // Capture refuses a symlink, even one that points to a real output folder.
    EXPECT_EQ(outcomeOf([&] { OwnedTemporaryModelTree::capture((temp / "linked").string()); }).text,
              "Unsafe model item at " + (temp / "linked").string() + "; expected a non-symlink compiler-output directory.");
    const auto tree = OwnedTemporaryModelTree::capture((temp / "out").string());
    writeFile(temp / "out/extra", "e");
    // The extra file changed the tree's digest, so the folder is kept.
    tree.removeIfStable();
    EXPECT_TRUE(fs::exists(temp / "out"));
    fs::remove(temp / "out/extra");
    // Removing a file changed the folder's times, not its digest: still removed.
    tree.removeIfStable();
    EXPECT_FALSE(fs::exists(temp / "out"));
}

} // namespace
} // namespace vesk::models
