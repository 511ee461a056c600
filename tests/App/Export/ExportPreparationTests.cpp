// The export folder dialog as the controller's request describes it.

#include <fstream>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "App/Export/ExportPreparation.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

TEST(ExportPreparation, TheDialogChoosesOneFolderMayMakeFoldersAndSaysExportHere) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "photos");
    ExportController::DestinationRequest request{dir / "photos", "Export Here", "Choose a folder for 2 photos as JPEG."};
    auto dialog = ExportPreparation::makeDestinationDialog(request);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Export Here");
    EXPECT_EQ(dialog->windowTitle(), "Choose a folder for 2 photos as JPEG.");
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (dir / "photos").string());
}

// Types the path into the dialog's name field key by key without letting the folder
// listing catch up, as a fast typist does, then confirms with Return. `focused`: the
// window is active and the field holds the focus; otherwise the keys arrive while Qt
// sees no focus in the field, as with keys injected into an inactive window.
void typeAndConfirm(ExportPreparation::DestinationDialog& dialog, const std::string& path, bool focused) {
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    if (focused) {
        QApplication::setActiveWindow(&dialog);
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
    }
    for (QChar c : QString::fromStdString(path)) QTest::keyClicks(field, QString(c));
    QTest::keyClick(field, Qt::Key_Return);
}

// What the picker hands the controller: the folder when confirmed, else nothing.
std::optional<std::filesystem::path> outcome(const ExportPreparation::DestinationDialog& dialog) {
    if (dialog.result() != QDialog::Accepted) return std::nullopt;
    return dialog.chosenFolder() ? dialog.chosenFolder() : std::filesystem::path("(accepted without a folder)");
}

TEST(ExportPreparation, AFastTypedFolderInTheFocusedFieldIsTheChoice) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "photos");
    std::filesystem::create_directories(dir / "out" / "jpegs");
    ExportController::DestinationRequest request{dir / "photos", "Export Here", "Choose a folder."};
    for (const std::string& typed : {(dir / "out" / "jpegs").string(), (dir / "out" / "jpegs").string() + "/",
                                    std::string("../out/jpegs")}) {
        SCOPED_TRACE(typed);
        auto dialog = ExportPreparation::makeDestinationDialog(request);
        dialog->show();
        typeAndConfirm(*dialog, typed, true);
        EXPECT_EQ(outcome(*dialog), dir / "out" / "jpegs");
    }
}

// Completion can select "/" and the other parents of a path typed ahead of the folder
// listing; the stock dialog then confirmed "/" as the export folder.
TEST(ExportPreparation, AFastTypedPathNeverBecomesAnotherFolder) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "photos");
    std::filesystem::create_directories(dir / "out" / "jpegs");
    ExportController::DestinationRequest request{dir / "photos", "Export Here", "Choose a folder."};
    for (const bool focused : {false, true}) {
        for (const std::string& typed : {(dir / "out" / "jpegs").string(), (dir / "missing" / "jpegs").string()}) {
            SCOPED_TRACE(typed + (focused ? " focused" : " unfocused"));
            auto dialog = ExportPreparation::makeDestinationDialog(request);
            dialog->show();
            typeAndConfirm(*dialog, typed, focused);
            const auto chosen = outcome(*dialog);
            if (chosen) {
                EXPECT_EQ(*chosen, std::filesystem::path(typed));
            }
            if (!chosen) {
                const auto* warning = dialog->findChild<QMessageBox*>();
                ASSERT_NE(warning, nullptr);
                EXPECT_TRUE(warning->isVisible());
            }
        }
    }
}

TEST(ExportPreparation, ATypedPathThatIsNoFolderKeepsTheDialogOpenWithAWarning) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "photos");
    std::ofstream(dir / "photos" / "note.txt") << "x";
    ExportController::DestinationRequest request{dir / "photos", "Export Here", "Choose a folder."};
    for (const std::string& typed : {(dir / "missing" / "jpegs").string(), std::string("note.txt")}) {
        SCOPED_TRACE(typed);
        auto dialog = ExportPreparation::makeDestinationDialog(request);
        dialog->show();
        typeAndConfirm(*dialog, typed, true);
        EXPECT_EQ(outcome(*dialog), std::nullopt);
        const auto* warning = dialog->findChild<QMessageBox*>();
        ASSERT_NE(warning, nullptr);
        EXPECT_TRUE(warning->isVisible());
    }
}

} // namespace
} // namespace vesk
