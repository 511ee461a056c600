// The main window as the application builds it, over a headless editor: every stage but
// the editor sits on the opaque panel colour with its title in white, and the window
// keeps the desktop's title bar.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include "App/Account/AccountSession.h"
#include "App/Design/Theme.h"
#include "App/EditorView/EditorStageViews.h"
#include "App/EditorView/EditorStateShellHost.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/QuitPath.h"
#include "App/Shell/StudioRootView.h"
#include "App/Update/SoftwareUpdater.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

class MainWindowStages : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        host = std::make_unique<EditorStateShellHost>(main, makeServices());
        quitPath = std::make_unique<QuitPath>(
            *host, [](const std::vector<std::string>&) { return QuitChoice::cancel; }, [] {});
        window = std::make_unique<MainWindow>(
            MainWindow::Services{*host, *quitPath, updater, [this]() -> AccountSession& { return account; }, [] {},
                                 [] {}},
            editorStageViews(*host, [] {}));
        window->show();
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        quitPath.reset();
        host.reset();
    }

    // The shown stage's picture.
    QImage stagePicture() const { return window->rootView().grab().toImage(); }

    NullSoftwareUpdater updater{UpdaterConfiguration{"vesk", "/functions/v1/appcast", ""}};
    NullAccountSession account;
    std::unique_ptr<EditorStateShellHost> host;
    std::unique_ptr<QuitPath> quitPath;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowStages, EveryStageButTheEditorSitsOnThePanelColour) {
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint)) << "the desktop draws the title bar";
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    struct Stage {
        const char* name;
        std::function<void()> enter;
        StudioRootStage expected;
    };
    const Stage stages[] = {
        {"open screen", [] {}, StudioRootStage::openScreen},
        {"opening a folder", [&] { host->open(makeFolder("shoot", 1)); }, StudioRootStage::openingFolder},
        {"empty folder",
         [&] {
             host->open(empty);
             settle();
         },
         StudioRootStage::emptyFolder},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        stage.enter();
        ASSERT_EQ(window->rootView().stage(), stage.expected);
        const QImage picture = stagePicture();
        const int w = picture.width() - 1, h = picture.height() - 1;
        for (const QPoint corner : {QPoint(1, 1), QPoint(w - 1, 1), QPoint(1, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(picture.pixelColor(corner).rgb(), Theme::panelBG().rgb()) << corner.x() << "," << corner.y();
    }

    // The open screen's product title is drawn in white.
    host->editorState().closeFolder();
    ASSERT_EQ(window->rootView().stage(), StudioRootStage::openScreen);
    QLabel* title = nullptr;
    for (QLabel* l : window->rootView().findChildren<QLabel*>())
        if (l->text() == "Zavon Photo" && l->isVisible()) title = l;
    ASSERT_NE(title, nullptr);
    const QImage text = title->grab().toImage();
    int brightest = 0;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x) {
            const QColor c = text.pixelColor(x, y);
            brightest = std::max(brightest, std::min({c.red(), c.green(), c.blue()}));
        }
    EXPECT_GT(brightest, 225);
}

} // namespace
} // namespace vesk::test
