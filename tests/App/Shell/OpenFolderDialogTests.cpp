// Open Folder…: Qt's own folder dialog, confirmed with "Open", is the application's one
// way to choose a folder; a confirmed folder goes to the editor, a cancel goes nowhere.

#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "App/Shell/MainWindow.h"
#include "App/Shell/OpenFolderDialog.h"
#include "App/Shell/VeskApp.h"
#include "FakeEditorHost.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The button that confirms the dialog, as the user sees it.
QAbstractButton* folderDialogAcceptButton(QFileDialog& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return b;
    return nullptr;
}

QFileDialog* shownFolderDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

TEST(OpenFolderDialog, ChoosesOneFolderAndSaysOpen) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    fs::create_directories(dir / "photos");
    const auto dialog = makeOpenFolderDialog(dir / "photos");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->windowTitle(), "Open Folder");
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (dir / "photos").string());
    QAbstractButton* accept = folderDialogAcceptButton(*dialog);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->text().toStdString(), "Open");
}

// The window's Open Folder… item, as the application wires it: the dialog it shows says
// "Open" and starts in the photos' folder; confirming a folder opens it in the editor,
// cancelling opens nothing.
TEST(OpenFolderDialog, TheApplicationsOpenFolderOpensTheChosenFolderAndACancelNothing) {
    test::qtApplication<QApplication>();
    test::TempDir dir;
    fs::create_directories(dir / "photos");
    fs::create_directories(dir / "other" / "shoot");
    VeskApp app({{"HOME", dir.path().string()}});
    app.setSessionBus(QDBusConnection("no-session-bus")); // nothing reaches the desktop's bus
    test::FakeEditorHost* editor = nullptr;
    app.build(
        [&](const EditorParts&) {
            auto made = std::make_unique<test::FakeEditorHost>();
            made->shownFolder = dir / "photos";
            editor = made.get();
            return made;
        },
        [](ShellEditorHost&, std::function<void()>) {
            const auto page = [](QWidget* parent) -> QWidget* { return new QLabel(parent); };
            return StudioStageViews{page, page, page, page};
        },
        false);
    ASSERT_NE(editor, nullptr);

    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        std::string acceptText, startFolder;
        // Runs once the dialog's own event loop does.
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = shownFolderDialog();
            if (!dialog) {
                ADD_FAILURE() << "no folder dialog is shown";
                return;
            }
            QAbstractButton* accept = folderDialogAcceptButton(*dialog);
            if (accept) acceptText = accept->text().toStdString();
            startFolder = dialog->directory().absolutePath().toStdString();
            if (confirm && accept) {
                dialog->selectFile(QString::fromStdString((dir / "other" / "shoot").string()));
                accept->click();
            } else {
                dialog->reject();
            }
        });
        const std::size_t callsBefore = editor->calls.size();
        app.mainWindow().openFolderAction()->trigger();
        EXPECT_EQ(acceptText, "Open");
        EXPECT_EQ(startFolder, (dir / "photos").string());
        const std::vector<std::string> made(editor->calls.begin() + std::ptrdiff_t(callsBefore), editor->calls.end());
        EXPECT_EQ(made, confirm ? std::vector<std::string>{"open " + (dir / "other" / "shoot").string()}
                                : std::vector<std::string>{});
    }
    app.tearDown();
}

} // namespace
} // namespace vesk
