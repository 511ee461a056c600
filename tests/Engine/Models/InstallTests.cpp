/*
 * Runs OptionalModelDiskStore::install and ensureModelsDirectory against real folders inside a
 * temporary directory, and checks each result, each error text and what is left on disk. Each test
 * builds an InstallFixture whose store points at a models folder that does not exist yet. Faults
 * are injected through the global modelStoreTestHooks(): afterCopy and afterCommit run code at
 * those points of an install, and failCall makes a named system call fail with a chosen errno.
 * outcomeOf runs a callable and gives a record whose text, kind, posixErrno and operation fields
 * are compared exactly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Models/OptionalModelDiskStore.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using namespace test;

// Members are initialised in declaration order, so temp exists before models is derived from it
// and store is built from models; reordering them would read an unset path.
struct InstallFixture {
    vesk::test::TempDir temp;
    HookReset reset;
    fs::path models = temp / "models";
    OptionalModelDiskStore store{models.string()};
    fs::path package() const { return models / "Restormer.vmodel"; }
    // Each call makes a package with the exact expected name in its own folder under temp; equal
    // salts give byte-identical packages, which the unchanged case depends on.
    fs::path pick(const std::string& folder, const std::string& salt) const {
        return makePackage(temp / folder / "Restormer.vmodel", salt);
    }
    // Counts leftover staging entries in the models folder; zero means the install removed its
    // temporary copy.
    int stagingItems() const { return countEntries(models, ".staging-"); }
};

// The chosen name differs from the expected one only in letter case, and the comparison is exact.
// The refusal comes before the models folder is created.
TEST(ModelInstall, NameMustMatchExactlyAndNothingIsCreated) {
    InstallFixture f;
    const auto chosen = makePackage(f.temp / "pick/restormer.vmodel");
    const auto out = outcomeOf([&] { f.store.install(chosen.string(), Model::restormer); });
    EXPECT_EQ(out.text, "Expected Restormer.vmodel, but selected restormer.vmodel.");
    EXPECT_FALSE(fs::exists(f.models));
}

// One store goes through three installs: a first install, an install of the same bytes, and an
// install of different bytes.
TEST(ModelInstall, InstallUnchangedAndReplace) {
    InstallFixture f;
    const auto first = f.pick("one", "a");
    EXPECT_EQ(f.store.install(first.string(), Model::restormer), InstallResult::installed);
    EXPECT_EQ(digest(f.package()), digest(first));
    EXPECT_EQ(f.stagingItems(), 0);
    // A first install also leaves a lock file and makes the models folder mode 0700, with no group
    // or other access.
    EXPECT_TRUE(fs::is_regular_file(f.models / ".model-store.lock"));
    struct stat s {};
    ::stat(f.models.c_str(), &s);
    EXPECT_EQ(s.st_mode & 07777, 0700u);

    int copies = 0;
    // The counter shows whether an install copied anything; both unchanged installs below must
    // leave it at zero.
    modelStoreTestHooks().afterCopy = [&](const std::string&) { ++copies; };
    // The identity taken before the unchanged installs proves the installed package was neither
    // rewritten nor swapped.
    const auto inode = identityOf(f.package());
    // The installed package itself, and a byte-identical copy elsewhere: unchanged, no copy.
    EXPECT_EQ(f.store.install(f.package().string(), Model::restormer), InstallResult::unchanged);
    // Salt "a" again gives the same bytes as the first package, but at a different path.
    const auto same = f.pick("same", "a");
    EXPECT_EQ(f.store.install(same.string(), Model::restormer), InstallResult::unchanged);
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(identityOf(f.package()), inode);

    // A different package replaces it; the old compiled cache stays for its next use.
    fs::create_directories(f.models / "Restormer.vmodelc");
    writeFile(f.models / "Restormer.vmodelc/c", "compiled");
    const auto second = f.pick("two", "b");
    EXPECT_EQ(f.store.install(second.string(), Model::restormer), InstallResult::replaced);
    EXPECT_EQ(digest(f.package()), digest(second));
    EXPECT_EQ(f.stagingItems(), 0);
    EXPECT_EQ(countEntries(f.models, "Restormer.vmodel"), 2); // the package and the cache
    EXPECT_TRUE(fs::exists(f.models / "Restormer.vmodelc/c"));
}

// A directory symlink planted where the package belongs is refused, not followed or removed.
TEST(ModelInstall, ALinkAtThePackagePathIsRefusedAndLeft) {
    InstallFixture f;
    const auto valid = f.pick("valid", "v");
    fs::create_directories(f.models);
    // The link points at a valid package, so the refusal comes from the link itself, not from its
    // contents.
    fs::create_directory_symlink(valid, f.package());
    const auto out = outcomeOf([&] { f.store.install(f.pick("pick", "p").string(), Model::restormer); });
    EXPECT_EQ(out.text, "Unsafe model item at " + f.package().string() + "; expected an existing non-symlink package directory.");
    EXPECT_TRUE(fs::is_symlink(f.package()));
}

// Changes made at the hook points of an install, and what each leaves.
TEST(ModelInstall, ChangedMeanwhileTable) {
    // previous says whether an older package is installed first; hooks plants the fault for the
    // case; text is the expected error; stagingLeft is how many staging entries must remain.
    struct Case {
        const char* name;
        bool previous;
        std::function<void(InstallFixture&, const fs::path& selection)> hooks;
        std::function<std::string(const InstallFixture&, const fs::path& selection)> text;
        int stagingLeft;
    };
    const Case cases[] = {
        {"staged copy altered", true,
         [](InstallFixture&, const fs::path&) {
             // The staged copy is changed after it is made, so its digest no longer matches the
             // selection's.
             modelStoreTestHooks().afterCopy = [](const std::string& staging) { appendFile(fs::path(staging) / "model.onnx", "!"); };
         },
         [](const InstallFixture&, const fs::path&) {
             return std::string("Model checksum verification failed: the staged package differs from the selection.");
         },
         0}, // the copy no longer changes after its digest: removed
        {"selection edited during the copy", true,
         [](InstallFixture&, const fs::path& sel) {
             // The source is edited while the copy is made, so the second look at the selection
             // finds a different tree and names the selection in the error.
             modelStoreTestHooks().afterCopy = [sel](const std::string&) { appendFile(sel / "model.onnx", "!"); };
         },
         [](const InstallFixture&, const fs::path& sel) {
             return "The model tree changed while it was being verified: " + sel.string() + ".";
         },
         0},
        {"destination appeared while staging", false,
         [](InstallFixture& f, const fs::path&) {
             const fs::path pkg = f.package();
             // No package exists before this case, so the install expects an empty destination; a
             // directory created during staging must stop the commit.
             modelStoreTestHooks().afterCopy = [pkg](const std::string&) { fs::create_directories(pkg); };
         },
         [](const InstallFixture&, const fs::path&) {
             return std::string("The model transaction failed: the installed package path changed while the replacement was staged.");
         },
         0},
        {"published package altered before the final check", true,
         [](InstallFixture&, const fs::path&) {
             // The package is corrupted just after it is published, so the final comparison
             // against the staging tree fails.
             modelStoreTestHooks().afterCommit = [](const std::string& dest) { appendFile(fs::path(dest) / "model.onnx", "!"); };
         },
         [](const InstallFixture&, const fs::path&) {
             return std::string("Model checksum verification failed: the committed package differs from the verified staging tree.");
         },
         1},
        {"selection altered before the final check", true,
         [](InstallFixture&, const fs::path& sel) {
             modelStoreTestHooks().afterCommit = [sel](const std::string&) { appendFile(sel / "model.onnx", "!"); };
         },
         [](const InstallFixture&, const fs::path& sel) {
             return "The model tree changed while it was being verified: " + sel.string() + ".";
         },
         0},
    };
    // Each case gets a fresh fixture, and so its own temporary directory and store.
    for (const auto& c : cases) {
        InstallFixture f;
        std::string before;
        if (c.previous) {
            f.store.install(f.pick("old", "o").string(), Model::restormer);
            before = digest(f.package());
        }
        const auto selection = f.pick("new", "n");
        c.hooks(f, selection);
        const auto out = outcomeOf([&] { f.store.install(selection.string(), Model::restormer); });
        // The hooks are global, not part of the fixture, so they are cleared before the next
        // case's preparatory install; otherwise that install would run this case's lambdas, which
        // hold paths of a fixture that no longer exists.
        modelStoreTestHooks() = ModelStoreTestHooks{};
        EXPECT_EQ(out.text, c.text(f, selection)) << c.name;
        if (c.previous) {
            // A failed install must leave the earlier package byte for byte as it was.
            EXPECT_EQ(digest(f.package()), before) << c.name;
        } else if (fs::exists(f.package())) {
            EXPECT_TRUE(fs::is_empty(f.package())) << c.name; // the planted folder is left alone
        }
        EXPECT_EQ(f.stagingItems(), c.stagingLeft) << c.name;
    }
}

// A commit followed by a checksum failure starts a rollback; making that rollback fail too must
// produce one error holding both messages.
TEST(ModelInstall, AFailedRollbackReportsBothFailures) {
    InstallFixture f;
    f.store.install(f.pick("old", "o").string(), Model::restormer);
    bool committed = false;
    modelStoreTestHooks().afterCommit = [&](const std::string& dest) {
        committed = true;
        appendFile(fs::path(dest) / "model.onnx", "!");
    };
    modelStoreTestHooks().failCall = [&](std::string_view call, const std::string&) {
        // renameat2 fails only once the commit has happened, so the commit rename succeeds and
        // only the rollback rename fails.
        return committed && call == "renameat2" ? EIO : 0;
    };
    const auto out = outcomeOf([&] { f.store.install(f.pick("new", "n").string(), Model::restormer); });
    EXPECT_EQ(out.kind, E::Kind::rollbackFailed);
    EXPECT_EQ(out.text, "The model transaction failed (Model checksum verification failed: the committed package differs "
                        "from the verified staging tree.) and rollback failed (The model transaction failed: renameat2 failed for " +
                            f.package().string() + ": " + std::strerror(EIO) + ".).");
}

TEST(ModelInstall, AFullDiskDuringTheCopyLeavesNoStaging) {
    InstallFixture f;
    f.store.install(f.pick("old", "o").string(), Model::restormer);
    const std::string before = digest(f.package());
    int writes = 0;
    modelStoreTestHooks().failCall = [&](std::string_view call, const std::string&) {
        // The counter goes up only for write calls, because the check short-circuits; only the
        // second write fails, so the copy is already under way when the disk fills.
        return call == "write" && ++writes == 2 ? ENOSPC : 0;
    };
    const auto out = outcomeOf([&] { f.store.install(f.pick("new", "n").string(), Model::restormer); });
    EXPECT_EQ(out.posixErrno, ENOSPC);
    EXPECT_EQ(out.operation, "write");
    EXPECT_EQ(f.stagingItems(), 0);
    // The copy's failure must remove its staging entry and leave the installed package untouched.
    EXPECT_EQ(digest(f.package()), before);
}

// Listing the models folder is refused with EACCES, yet the install is still expected to report
// installed.
TEST(ModelInstall, AnUnlistableModelsFolderSkipsTheSweepOnly) {
    InstallFixture f;
    const std::string models = f.models.string();
    modelStoreTestHooks().failCall = [models](std::string_view call, const std::string& path) {
        return call == "open directory" && path == models ? EACCES : 0;
    };
    EXPECT_EQ(f.store.install(f.pick("p", "p").string(), Model::restormer), InstallResult::installed);
}

// The store must create missing parent folders, make the models folder private, repair loosened
// modes and refuse anything that is not a real directory owned by the current user.
TEST(ModelsDirectory, IsCreatedPrivateAndMustBeARealOwnDirectory) {
    vesk::test::TempDir temp;
    HookReset reset;
    const fs::path models = temp / "a/b/Models";
    OptionalModelDiskStore store(models.string());
    store.ensureModelsDirectory();
    struct stat s {};
    ::stat(models.c_str(), &s);
    EXPECT_EQ(s.st_mode & 07777, 0700u);
    ::chmod(models.c_str(), 0755);
    store.ensureModelsDirectory();
    ::stat(models.c_str(), &s);
    EXPECT_EQ(s.st_mode & 07777, 0700u);

    ::chmod(models.c_str(), 0755);
    // Only fchmod fails, so the repair's errno EPERM is what comes out of the call.
    modelStoreTestHooks().failCall = [](std::string_view call, const std::string&) { return call == "fchmod" ? EPERM : 0; };
    EXPECT_EQ(outcomeOf([&] { store.ensureModelsDirectory(); }).posixErrno, EPERM);
    // The fault is cleared so the symlink and file checks below run without it.
    modelStoreTestHooks().failCall = nullptr;

    const fs::path linked = temp / "linked";
    // The link points at a valid private folder, yet is still refused because it is a symlink.
    fs::create_directory_symlink(models, linked);
    EXPECT_EQ(outcomeOf([&] { OptionalModelDiskStore(linked.string()).ensureModelsDirectory(); }).text,
              "Unsafe model item at " + linked.string() + "; expected a non-symlink directory.");
    // A regular file where the folder should be is refused with the unsafeItem kind.
    writeFile(temp / "file", "x");
    EXPECT_EQ(outcomeOf([&] { OptionalModelDiskStore((temp / "file").string()).ensureModelsDirectory(); }).kind,
              E::Kind::unsafeItem);
}

// Another user's folder could hold a planted package. Run as that other user (a child
// under setresuid), the root-owned folder is refused.
TEST(ModelsDirectory, AFolderOfAnotherUserIsRefused) {
    // Changing to another user id needs root, so the test is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    vesk::test::TempDir temp;
    const fs::path shared = temp / "shared";
    const fs::path models = shared / "Models";
    fs::create_directories(models);
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(shared.c_str(), 0755);
    ::chmod(models.c_str(), 0755);
    // The id change happens in a forked child so the test process keeps its root privileges.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group ids are changed first, because once the user ids are dropped the process may
        // no longer change its group. Exit code 3 marks a failed switch and fails the parent's
        // check just as 1 does.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        // The child ends with _exit, so the exit handlers and test-framework state it inherited
        // from the parent never run.
        const auto out = outcomeOf([&] { OptionalModelDiskStore(models.string()).ensureModelsDirectory(); });
        ::_exit(out.text == "Unsafe model item at " + models.string() +
                                "; expected a non-symlink directory owned by the current user."
                    ? 0
                    : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that was killed by a signal fails here, before its exit status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat s {};
    ::stat(models.c_str(), &s);
    EXPECT_EQ(s.st_mode & 07777, 0755u); // nothing was changed on a folder not ours
}

} // namespace
} // namespace vesk::models
