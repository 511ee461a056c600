/*
 * Tests a file-backed secret store. Each service name maps to one JSON file inside a folder named
 * Vesk, and a second store replaces that file with an owner-only one and leaves no other file
 * behind. Removal touches only its own service, and each SecretStatus has its word. Each test
 * creates a test::TempDir before the FileSecretOperations object and keeps it alive while the
 * operations run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "Platform/Secrets/FileSecretOperations.h"
#include "TestSupport/TempDir.h"

namespace vesk::secrets {
namespace {

TEST(FileSecretOperations, StoresOwnerOnlyUnderTheDataFolderAndReplacesInPlace) {
    test::TempDir home;
    FileSecretOperations operations;
    const auto path = operations.fileFor("app.zavon.vesk.account.dev");
    // ".dev.json" is appended to the whole service name, so "app.zavon.vesk.account.dev" becomes
    // "app.zavon.vesk.account.dev.dev.json" and its own ".dev" ending is not replaced.
    EXPECT_EQ(path.filename(), "app.zavon.vesk.account.dev.dev.json");
    EXPECT_EQ(path.parent_path().filename(), "Vesk");

    // Before any store, counting answers zero items and a lookup answers notFound instead of an
    // error.
    EXPECT_EQ(operations.count("app.zavon.vesk.account.dev").items, 0);
    EXPECT_EQ(operations.lookup("app.zavon.vesk.account.dev", false).status, SecretStatus::notFound);
    ASSERT_EQ(operations.store("app.zavon.vesk.account.dev", R"({"a":1})"), SecretStatus::ok);
    // The second store must overwrite the first: the later count of 1 and the secret {"a":2} show
    // it replaced the item rather than adding one.
    ASSERT_EQ(operations.store("app.zavon.vesk.account.dev", R"({"a":2})"), SecretStatus::ok);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits from st_mode, and 0600 means read and write for
    // the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto found = operations.lookup("app.zavon.vesk.account.dev", false);
    EXPECT_EQ(found.status, SecretStatus::ok);
    EXPECT_EQ(found.secret, R"({"a":2})");
    auto counted = operations.count("app.zavon.vesk.account.dev");
    EXPECT_EQ(counted.status, SecretStatus::ok);
    EXPECT_EQ(counted.items, 1);
    // Only the target is left in the folder: no temporary survives the write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(FileSecretOperations, RemoveDeletesOnlyItsServiceAndSaysWhenThereWasNothing) {
    test::TempDir home;
    FileSecretOperations operations;
    ASSERT_EQ(operations.store("one", "1"), SecretStatus::ok);
    ASSERT_EQ(operations.store("two", "2"), SecretStatus::ok);
    EXPECT_EQ(operations.remove("one"), SecretStatus::ok);
    // Removing a service that is already gone answers notFound, not ok.
    EXPECT_EQ(operations.remove("one"), SecretStatus::notFound);
    EXPECT_EQ(operations.lookup("one", false).status, SecretStatus::notFound);
    EXPECT_EQ(operations.lookup("two", false).secret, "2");
}

TEST(SecretStatusWords, EveryStatusHasItsWord) {
    const std::pair<SecretStatus, std::string_view> table[] = {
        {SecretStatus::ok, "ok"},           {SecretStatus::notFound, "not-found"},   {SecretStatus::locked, "locked"},
        {SecretStatus::denied, "denied"},   {SecretStatus::noService, "no-service"}, {SecretStatus::timedOut, "timed-out"},
        {SecretStatus::failed, "failed"},
    };
    // Only the rows in the table are checked, so a status added to the enum needs its own row
    // here.
    for (const auto& [status, word] : table) EXPECT_EQ(statusWord(status), word);
}

} // namespace
} // namespace vesk::secrets
