/*
 * Checks that the selection report, installed with VESK_SELECTION_REPORT naming a file, appends a
 * line each time the editor's selected photo changes, and that without the variable nothing is
 * written.
 */
#include <gtest/gtest.h>

#include "App/Shell/FakeEditorHost.h"
#include "App/Shell/SelectionReport.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

TEST(SelectionReport, AppendsEachChangeOfTheSelectedPhoto) {
    test::TempDir dir;
    const auto file = dir / "selection.txt";
    test::FakeEditorHost editor;
    installSelectionReport(editor, {{"VESK_SELECTION_REPORT", file.string()}});
    editor.select(std::filesystem::path("/photos/a.jpg"));
    editor.select(std::filesystem::path("/photos/a.jpg")); // the same photo: no line
    editor.select(std::nullopt);
    editor.select(std::filesystem::path("/photos/b.jpg"));
    // Four selects give three lines: the repeat of a.jpg adds none, and the cleared selection adds
    // an empty line.
    EXPECT_EQ(test::readFile(file), "/photos/a.jpg\n\n/photos/b.jpg\n");

    // Without the variable nothing is written anywhere.
    test::FakeEditorHost quiet;
    installSelectionReport(quiet, {});
    quiet.select(std::filesystem::path("/photos/c.jpg"));
    EXPECT_EQ(test::readFile(file), "/photos/a.jpg\n\n/photos/b.jpg\n");
}

} // namespace
} // namespace vesk
