/*
 * Tests how ExternalImportPlanner::plan turns a list of import items into a single folder, a list
 * of files, or a rejection. A temporary directory holds two folders and files of several kinds. A
 * table covers duplicates, mixed kinds, missing paths and items without a path. A second test
 * checks that a folder comes back as spelled.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "Engine/Library/ExternalImportPlanner.h"
#include "TestSupport/TempDir.h"

using namespace vesk;
namespace fs = std::filesystem;

namespace {

ImportItem file(const fs::path& p) { return ImportItem{p}; }
// An item with no path, used for the non-file cases.
ImportItem web() { return ImportItem{std::nullopt}; }

} // namespace

TEST(ExternalImportPlanner, Table) {
    test::TempDir dir;
    const fs::path folderA = dir / "A";
    const fs::path folderB = dir / "B";
    fs::create_directories(folderA);
    fs::create_directories(folderB);
    const fs::path jpg = dir.write("one.jpg", "x");
    const fs::path raw1 = dir.write("IMG_1.CR3", "x");
    const fs::path raw2 = dir.write("IMG_2.arw", "x");
    const fs::path pdf = dir.write("doc.pdf", "x");
    const fs::path text = dir.write("notes.txt", "x");
    // Never written, so this path does not exist on disk.
    const fs::path missing = dir / "missing.jpg";

    using P = ExternalImportPlan;
    struct Case {
        const char* name;
        std::vector<ImportItem> items;
        P expected;
    };
    // Two spellings of the same folder give one folder, while two folders, or a folder with an
    // image, are rejected. Text, pdf and pathless items are dropped. Files keep their order
    // without duplicates, so raw1, pdf, raw2 gives raw1 then raw2.
    const std::vector<Case> cases = {
        {"one folder", {file(folderA)}, P::makeFolder(folderA)},
        {"same folder twice", {file(folderA), file(folderA)}, P::makeFolder(folderA)},
        {"same folder, other spelling", {file(folderA), file(dir / "A/../A/.")}, P::makeFolder(folderA)},
        {"two folders", {file(folderA), file(folderB)}, P::rejected()},
        {"folder and image", {file(folderA), file(jpg)}, P::rejected()},
        {"folder and text", {file(folderA), file(text)}, P::makeFolder(folderA)},
        {"images with a pdf", {file(raw1), file(pdf), file(raw2)}, P::makeFiles({raw1, raw2})},
        {"image twice", {file(jpg), file(jpg)}, P::makeFiles({jpg})},
        {"only pdf", {file(pdf)}, P::rejected()},
        {"only non-file items", {web(), web()}, P::rejected()},
        {"missing file ignored", {file(missing), file(jpg)}, P::makeFiles({jpg})},
        {"empty", {}, P::rejected()},
        {"web item with a folder", {web(), file(folderB)}, P::makeFolder(folderB)},
    };
    // EXPECT lets every case run, and each failure is tagged with its case name.
    for (const auto& c : cases) EXPECT_EQ(ExternalImportPlanner::plan(c.items), c.expected) << c.name;
}

TEST(ExternalImportPlanner, KeepsTheGivenSpelling) {
    test::TempDir dir;
    fs::create_directories(dir / "A");
    const fs::path spelled = dir / "A/./";
    const auto plan = ExternalImportPlanner::plan({ImportItem{spelled}});
    ASSERT_EQ(plan.kind, ExternalImportPlan::Kind::folder);
    // Comparing native strings demands the exact characters of A/./, so a normalized path would
    // fail.
    EXPECT_EQ(plan.folder.native(), spelled.native());
}
