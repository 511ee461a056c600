/*
 * Pins the exact user-facing text of each OptionalModelStoreError factory and of PosixError, and
 * the catalogue's fixed names, parsing of raw values, models folder and installed check.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "Engine/Models/ModelCatalogue.h"
#include "Engine/Models/ModelStoreError.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using namespace ModelStore;

// Each factory's what() must equal the text shown to the user.
TEST(ModelStoreError, DescriptionsReadAsTheStoreShowsThem) {
    struct Case {
        E error;
        const char* text;
    };
    // The treeChanged case shows the message adds its own full stop after the path, giving
    // "/t/a..", and rollbackFailed puts both inner texts, each with its own stop, inside
    // parentheses.
    const Case cases[] = {
        {E::packageNotInstalled("Restormer.vmodel"), "The required package is not installed: Restormer.vmodel."},
        {E::unexpectedPackageName("Restormer.vmodel", "restormer.vmodel"),
         "Expected Restormer.vmodel, but selected restormer.vmodel."},
        {E::unsafeItem("/m/x", "a non-symlink directory"), "Unsafe model item at /m/x; expected a non-symlink directory."},
        {E::emptyTree("/t"), "The model tree contains no regular files: /t."},
        {E::treeChanged("/t/a."), "The model tree changed while it was being verified: /t/a.."},
        {E::checksumMismatch("x"), "Model checksum verification failed: x."},
        {E::transactionFailed("why"), "The model transaction failed: why."},
        {E::rollbackFailed("first.", "second."), "The model transaction failed (first.) and rollback failed (second.)."},
        {E::backgroundWorkRequired(), "Model hashing, copying, and compiling must run outside the main thread."},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.text);
}

// PosixError can be caught as std::system_error; its code compares equal to the portable errc, and
// its text is "operation failed for path: " followed by strerror.
TEST(ModelStoreError, PosixErrorIsASystemErrorWithTheOperationAndPath) {
    const PosixError error(ENOENT, "lstat", "/nowhere");
    const std::system_error& asSystem = error;
    EXPECT_EQ(asSystem.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(std::string(asSystem.what()), std::string("lstat failed for /nowhere: ") + std::strerror(ENOENT));
}

TEST(ModelCatalogue, NamesOnLinux) {
    EXPECT_EQ(modelNames(Model::realESRGAN).packageFileName, "RealESRGAN-x4plus.vmodel");
    EXPECT_EQ(modelNames(Model::realESRGAN).compiledFileName, "RealESRGAN-x4plus.vmodelc");
    EXPECT_EQ(modelNames(Model::realESRGAN).displayName, "Real-ESRGAN");
    EXPECT_EQ(modelNames(Model::restormer).packageFileName, "Restormer.vmodel");
    EXPECT_EQ(modelNames(Model::restormer).compiledFileName, "Restormer.vmodelc");
    EXPECT_EQ(modelNames(Model::restormer).displayName, "Restormer");
    // Raw values are parsed case-sensitively, so only "restormer" is accepted; unknown
    // availability strings give nullopt instead of a default value.
    EXPECT_EQ(modelFromRawValue("restormer"), Model::restormer);
    EXPECT_EQ(modelFromRawValue("Restormer"), std::nullopt);
    EXPECT_EQ(availabilityFromRawValue("modelMissing"), OptionalModelAvailability::modelMissing);
    EXPECT_EQ(availabilityFromRawValue("missing"), std::nullopt);
    // preflight maps "package present" straight to installed and its absence to modelMissing.
    EXPECT_EQ(preflight(true), OptionalModelAvailability::installed);
    EXPECT_EQ(preflight(false), OptionalModelAvailability::modelMissing);
}

TEST(ModelCatalogue, ModelsFolderComesFromTheUsersDataFolder) {
    vesk::test::TempDir temp;
    // The expected path puts the models folder under home/.local/share inside the temporary
    // directory, so each test's models stay in its own TempDir.
    EXPECT_EQ(modelsDirectory(), (temp.path() / "home/.local/share/Vesk/Models").string());
}

// Only a real directory with the exact package name counts as installed: a symlink to a valid
// package and a regular file do not, and the directory's contents are not checked.
TEST(ModelCatalogue, InstalledMeansARealDirectoryOfTheExactName) {
    vesk::test::TempDir temp;
    const test::fs::path models = modelsDirectory();
    test::fs::create_directories(models);
    test::makePackage(temp / "elsewhere.vmodel");
    // A link to a valid package, a regular file: not installed.
    test::fs::create_directory_symlink(temp / "elsewhere.vmodel", models / "Restormer.vmodel");
    test::writeFile(models / "RealESRGAN-x4plus.vmodel", "file");
    EXPECT_FALSE(hasRestormer());
    EXPECT_FALSE(hasRealESRGAN());
    // An empty directory of the exact name: installed.
    test::fs::remove(models / "RealESRGAN-x4plus.vmodel");
    test::fs::create_directory(models / "RealESRGAN-x4plus.vmodel");
    EXPECT_TRUE(hasRealESRGAN());
    EXPECT_EQ(realESRGANPackageURL(), (models / "RealESRGAN-x4plus.vmodel").string());
}

} // namespace
} // namespace vesk::models
