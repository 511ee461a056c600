// The main window as the application builds it, over a headless editor: every stage but
// the editor sits on the opaque panel colour with its title in white, the window keeps
// the desktop's title bar, and long mask names are shown whole or cut with an ellipsis,
// never clipped, with the whole name in the tooltip.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "App/Account/AccountSession.h"
#include "App/Inspector/AdjustmentTargetBanner.h"
#include "App/MaskStudio/MaskLayerStrip.h"
#include "App/Design/Theme.h"
#include "App/EditorView/EditorStageViews.h"
#include "App/EditorView/EditorStateShellHost.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/QuitPath.h"
#include "App/Shell/StudioRootView.h"
#include "App/Update/SoftwareUpdater.h"
#include "Editor/Masks/MaskPresentation.h"
#include "Editor/State/EditorStateTestSupport.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {
namespace {

// Builds the main window as the application does, over a shell host, with a quit path whose prompt
// always cancels and with null update and account services, so that each test can drive the host
// and read what the root view shows. SetUp must create the Qt application before any widget, then
// the host, the quit path and the window, each built on those before it. TearDown releases them in
// reverse, flushing deferred deletions once the window is gone and before the quit path and host
// go. stagePicture grabs the root view as it would be drawn.
class MainWindowStages : public EditorFixture {
protected:
    void SetUp() override {
        qtApplication<QApplication>();
        host = std::make_unique<EditorStateShellHost>(main, makeServices());
        // The prompt answers cancel whatever names it is given; the second callback does nothing.
        quitPath = std::make_unique<QuitPath>(
            *host, [](const std::vector<std::string>&) { return QuitChoice::cancel; }, [] {});
        // The account getter returns the fixture's own null session, so the window reads the same
        // object for its whole life.
        window = std::make_unique<MainWindow>(MainWindow::Services{*host, *quitPath, updater,
                                                                   [this]() -> AccountSession& { return account; },
                                                                   [] {}, [] {}},
                                              editorStageViews(*host, [] {}));
        window->show();
    }
    void TearDown() override {
        window.reset();
        // Widgets queued with deleteLater by the window are destroyed here, while the host is
        // still alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        quitPath.reset();
        host.reset();
    }

    // The shown stage's picture.
    QImage stagePicture() const { return window->rootView().grab().toImage(); }

    // Declared before the host and window, so they are destroyed after them even if TearDown does
    // not run.
    NullSoftwareUpdater updater{UpdaterConfiguration{"vesk", "/functions/v1/appcast", ""}};
    NullAccountSession account;
    std::unique_ptr<EditorStateShellHost> host;
    std::unique_ptr<QuitPath> quitPath;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowStages, EveryStageButTheEditorSitsOnThePanelColour) {
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint)) << "the desktop draws the title bar";
    // A folder with no photos in it is what brings the host to the empty-folder stage.
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    struct Stage {
        const char* name;
        std::function<void()> enter;
        StudioRootStage expected;
    };
    // The stages are entered in turn on one window. Opening a folder without settling catches the
    // passing opening stage; the empty folder settles so that its opening completes.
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
        // w and h are the last pixel indices, and the corners are sampled one pixel in: for a
        // picture 100 wide, w is 99 and x = 1 and x = 98 are read.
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
            // Taking the smallest channel means only pixels high in all three count: pure red
            // (255, 0, 0) scores 0, so only near-white text can pass the threshold.
            brightest = std::max(brightest, std::min({c.red(), c.green(), c.blue()}));
        }
    EXPECT_GT(brightest, 225);
}

// What a user reads of a name: all of it, or its beginning followed by an ellipsis.
::testing::AssertionResult wholeOrElided(const QString& shown, const QString& full) {
    if (shown == full) return ::testing::AssertionSuccess();
    // For a shown "Abc…" and a full "Abcdef", chopping the ellipsis leaves "Abc", a prefix of the
    // name. The size check rejects a lone ellipsis, whose empty prefix would match any name.
    if (shown.endsWith(QChar(0x2026)) && shown.size() > 1 && full.startsWith(shown.chopped(1)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << shown.toStdString() << "\" for \"" << full.toStdString() << "\"";
}

// Two masks with long names beside the whole image, one selected: in the mask studio's
// strip every chip lies inside the strip, its name whole or elided, its tooltip naming
// the whole mask; the inspector's banner names the selected mask the same way.
TEST_F(MainWindowStages, LongMaskNamesAreWholeOrElidedNeverClipped) {
    host->open(makeFolder("shoot", 1));
    settle();
    EditorState& editor = host->editorState();
    const LocalAdjustment sharpen = LocalAdjustment::sharpenObject(std::nullopt);
    const LocalAdjustment eyes = LocalAdjustment::enhanceEyes(NormPoint(0.5, 0.5), 0.05);
    editor.session().updateRecipe([&](EditRecipe& r) {
        r.locals.push_back(eyes);
        r.locals.push_back(sharpen);
    });
    // The expanded strip and the detailed surface are needed for the chips and the inspector's
    // banner to be shown at all.
    editor.setMaskStripCollapsed(false);
    editor.quickFinishService().setEditorSurface(EditorSurface::detailed);
    const QSize sizes[] = {QSize(MainWindow::kDefaultWidth, MainWindow::kDefaultHeight), QSize(1200, 800)};
    for (const QSize size : sizes) {
        // Each size is tried with each mask selected, four combinations in all.
        for (const std::string& selected : {sharpen.id, eyes.id}) {
            SCOPED_TRACE(std::to_string(size.width()) + " wide, " + (selected == sharpen.id ? "sharpen" : "eyes"));
            window->resize(size);
            editor.toolState().setSelectedMaskID(selected);
            settle();
            // Posted layout requests are flushed so that the chip and banner geometry read below
            // is up to date.
            QCoreApplication::sendPostedEvents();
            auto* strip = window->findChild<MaskLayerStrip*>();
            ASSERT_NE(strip, nullptr);
            ASSERT_TRUE(strip->isVisible());
            const QWidget* viewport = strip->findChild<QScrollArea*>()->viewport();
            const auto chips = strip->chips();
            ASSERT_EQ(chips.size(), 2u);
            for (const LocalAdjustment& local : {eyes, sharpen}) {
                const MaskLayerChip* chip = strip->chip(local.id);
                ASSERT_NE(chip, nullptr);
                const QString full = QString::fromStdString(MaskPresentation::label(local));
                // The chip's rectangle in viewport coordinates; lying inside the viewport's
                // rectangle means no part of it is scrolled or cut off.
                const QRect shown(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
                EXPECT_TRUE(viewport->rect().contains(shown)) << full.toStdString() << " lies outside the strip";
                EXPECT_TRUE(wholeOrElided(chip->textLabel()->shownText(), full));
                EXPECT_TRUE(chip->selectButton()->toolTip().contains(full))
                    << chip->selectButton()->toolTip().toStdString();
            }
            const LocalAdjustment& chosen = selected == sharpen.id ? sharpen : eyes;
            const QString chosenName = QString::fromStdString(MaskPresentation::label(chosen));
            // Only visible banners count, and exactly one must name the selected mask: its full
            // text and tooltip equal the name, while its shown text may be elided.
            int banners = 0;
            for (const AdjustmentTargetBanner* banner : window->findChildren<AdjustmentTargetBanner*>()) {
                if (!banner->isVisible()) continue;
                ++banners;
                EXPECT_EQ(banner->title()->text(), chosenName);
                EXPECT_TRUE(wholeOrElided(banner->title()->shownText(), chosenName));
                EXPECT_EQ(banner->title()->toolTip(), chosenName);
            }
            EXPECT_EQ(banners, 1);
        }
    }
}

} // namespace
} // namespace vesk::test
