// The export folder dialog as the controller's request describes it.

#include <QApplication>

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

} // namespace
} // namespace vesk
