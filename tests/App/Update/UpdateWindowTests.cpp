// The update window, offscreen: which view each check state and engine call shows, when
// it shows itself, and what its buttons do.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "App/Update/UpdateWindow.h"
#include "TestSupport/QtApplication.h"
#include "ZavonUpdate/Updater/UpdaterTestSupport.h"

namespace vesk {
namespace {

using View = UpdateWindow::View;
using K = ZavonUpdateCheckState::Kind;

// Each test gets a window attached to its own updater, so setUpdateCheckState on the updater
// drives the view. The actions only record: signIns counts sign-in requests, revealed lists the
// paths asked to be shown, and the reveal returns revealWorks as read at click time, so a test may
// flip it after construction. The window is declared last, so it is destroyed before the updater
// it is attached to.
struct WindowFixture {
    ManualMainQueue queue;
    test::InstalledScriptedEngine installed;
    std::unique_ptr<ZavonUpdater> updater;
    int signIns = 0;
    std::vector<std::filesystem::path> revealed;
    bool revealWorks = true;
    std::unique_ptr<UpdateWindow> window;

    WindowFixture() {
        test::qtApplication<QApplication>();
        ZavonUpdater::Configuration configuration{"vesk", QUrl("https://feed.example.com/f"), std::nullopt, false,
                                                  ZavonUpdateLaunchCheckPolicy::checkOnce, [] { return std::string("t"); }};
        UpdateEngineEnvironment environment;
        environment.mainQueue = &queue;
        updater = std::make_unique<ZavonUpdater>(configuration, environment);
        UpdateWindow::Actions actions;
        actions.signIn = [this] { ++signIns; };
        actions.revealFile = [this](const std::filesystem::path& p) {
            revealed.push_back(p);
            return revealWorks;
        };
        window = std::make_unique<UpdateWindow>("1.0.0", actions);
        window->attach(*updater);
    }
    QPushButton* button(const char* name) { return window->findChild<QPushButton*>(name); }
};

// An offered update ten bytes long; that length is what makes showDownloadProgress(5, 10) read as
// 500 on the progress bar.
UpdateItem windowItem() {
    UpdateItem item;
    item.versionText = "2.0.0";
    item.notesLink = "https://vesk.example.com/notes";
    item.url = QUrl("https://dl.example.com/Vesk-2.0.0.tar.xz");
    item.length = 10;
    return item;
}

// After presentForUserCheck every state keeps the window visible; the primary button shows only on
// the sign-in view, which both unauthenticated and sessionExpired lead to.
TEST(UpdateWindowTests, CheckStatesOfAUserCheck) {
    struct Case {
        ZavonUpdateCheckState state;
        View view;
        bool primaryVisible;
    };
    const Case cases[] = {
        {ZavonUpdateCheckState::of(K::checking), View::checking, false},
        {ZavonUpdateCheckState::of(K::upToDate), View::upToDate, false},
        {ZavonUpdateCheckState::of(K::unauthenticated), View::signIn, true},
        {ZavonUpdateCheckState::of(K::sessionExpired), View::signIn, true},
        {ZavonUpdateCheckState::failed("The update feed could not be loaded. (500)"), View::failed, false},
    };
    for (const auto& c : cases) {
        WindowFixture f;
        f.window->presentForUserCheck();
        f.updater->setUpdateCheckState(c.state);
        EXPECT_EQ(f.window->view(), c.view) << stateName(c.state);
        EXPECT_TRUE(f.window->isVisible()) << stateName(c.state);
        EXPECT_EQ(f.button("updatePrimary")->isVisibleTo(f.window.get()), c.primaryVisible) << stateName(c.state);
    }
    // For an expired session the message is the updater's own error description, and the primary
    // button calls the signIn action once.
    WindowFixture f;
    f.window->presentForUserCheck();
    f.updater->setUpdateCheckState(ZavonUpdateCheckState::of(K::sessionExpired));
    EXPECT_EQ(f.window->message().toStdString(), errorDescription(ZavonUpdateCheckError::sessionExpired));
    f.button("updatePrimary")->click();
    EXPECT_EQ(f.signIns, 1);
}

// closeSignInRequest hides the window only while it shows sign-in; an up-to-date view stays open.
TEST(UpdateWindowTests, SigningInClosesOnlyTheSignInView) {
    for (K kind : {K::unauthenticated, K::upToDate}) {
        WindowFixture f;
        f.window->presentForUserCheck();
        f.updater->setUpdateCheckState(ZavonUpdateCheckState::of(kind));
        ASSERT_TRUE(f.window->isVisible());
        f.window->closeSignInRequest();
        EXPECT_EQ(f.window->isVisible(), kind != K::unauthenticated) << stateName(ZavonUpdateCheckState::of(kind));
    }
}

// Every text is readable in full: the window is as high as its wrapped texts need.
TEST(UpdateWindowTests, TheWindowFitsItsWrappedTexts) {
    // A long path wraps in the detail label. After layout->activate() the window and both labels
    // must be at least as tall as their wrapped text needs at their current width.
    WindowFixture f;
    f.window->showUpdateFound(windowItem(), UpdateCheckKind::userInitiated, true, [](bool) {});
    const std::filesystem::path file = "/a/rather/long/folder/of/downloads/that/wraps/onto/more/lines/than/one/Vesk-2.0.0.tar.xz";
    f.window->showVerified(windowItem(), file);
    auto* layout = f.window->layout();
    layout->activate();
    EXPECT_GE(f.window->height(), layout->totalHeightForWidth(f.window->width()));
    for (const char* name : {"updateMessage", "updateDetail"}) {
        auto* label = f.window->findChild<QLabel*>(name);
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
    }
}

// Without presentForUserCheck, checking, upToDate and failed leave the window hidden; only
// showUpdateFound shows it. Later answers the reply with false and hides the window.
TEST(UpdateWindowTests, ABackgroundCheckShowsOnlyAnAvailableUpdate) {
    WindowFixture f;
    f.updater->setUpdateCheckState(ZavonUpdateCheckState::of(K::checking));
    f.updater->setUpdateCheckState(ZavonUpdateCheckState::of(K::upToDate));
    EXPECT_FALSE(f.window->isVisible());
    f.updater->setUpdateCheckState(ZavonUpdateCheckState::failed("x"));
    EXPECT_FALSE(f.window->isVisible());
    std::optional<bool> chosen;
    f.window->showUpdateFound(windowItem(), UpdateCheckKind::background, true, [&](bool d) { chosen = d; });
    EXPECT_TRUE(f.window->isVisible());
    EXPECT_EQ(f.window->view(), View::available);
    EXPECT_TRUE(f.window->message().contains("2.0.0"));
    EXPECT_TRUE(f.window->findChild<QLabel*>("updateDetail")->text().contains("https://vesk.example.com/notes"));
    f.button("updateSecondary")->click(); // Later
    EXPECT_EQ(chosen, false);
    EXPECT_FALSE(f.window->isVisible());
}

// Walks one download. Download answers true, and progress of 5 of 10 shows 500, so the bar counts
// in thousandths. The verified view shows the full path as its detail, and its primary button
// reveals that path without calling the cancel callback.
TEST(UpdateWindowTests, DownloadToVerifiedOrRefused) {
    WindowFixture f;
    std::optional<bool> chosen;
    f.window->showUpdateFound(windowItem(), UpdateCheckKind::userInitiated, true, [&](bool d) { chosen = d; });
    f.button("updatePrimary")->click();
    EXPECT_EQ(chosen, true);
    int cancels = 0;
    f.window->showDownloadStarted(windowItem(), [&] { ++cancels; });
    EXPECT_EQ(f.window->view(), View::downloading);
    f.window->showDownloadProgress(5, 10);
    EXPECT_EQ(f.window->findChild<QProgressBar*>("updateProgress")->value(), 500);
    f.window->showVerified(windowItem(), "/home/u/Downloads/Vesk-2.0.0.tar.xz");
    EXPECT_EQ(f.window->view(), View::verified);
    EXPECT_EQ(f.window->findChild<QLabel*>("updateDetail")->text(), "/home/u/Downloads/Vesk-2.0.0.tar.xz");
    f.button("updatePrimary")->click(); // Show in File Manager
    ASSERT_EQ(f.revealed.size(), 1u);
    EXPECT_EQ(f.revealed[0], "/home/u/Downloads/Vesk-2.0.0.tar.xz");
    EXPECT_EQ(cancels, 0);

    // A second download on the same window: its secondary button is Cancel and calls the new
    // cancel callback. A signature refusal then keeps the window visible on the refused view.
    f.window->showDownloadStarted(windowItem(), [&] { ++cancels; });
    f.button("updateSecondary")->click(); // Cancel
    EXPECT_EQ(cancels, 1);
    f.window->showRefused(windowItem(), UpdateRefusal::signature);
    EXPECT_EQ(f.window->view(), View::refused);
    EXPECT_TRUE(f.window->isVisible());
}

// Esc and Ctrl+W close it as they close the settings and sign-in windows, whatever it shows.
TEST(UpdateWindowTests, EscapeAndCtrlWCloseIt) {
    // Both Esc and Ctrl+W are tried, each with a fresh fixture, on an up-to-date view and then on
    // an offered update.
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                             {Qt::Key_W, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(QKeySequence(QKeyCombination(modifiers, key)).toString().toStdString());
        WindowFixture f;
        f.window->presentForUserCheck();
        f.updater->setUpdateCheckState(ZavonUpdateCheckState::of(K::upToDate));
        ASSERT_TRUE(f.window->isVisible());
        // The window is made active so the key goes to its focus widget, or to the window itself
        // when there is none.
        QApplication::setActiveWindow(f.window.get());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.window.get(), key, modifiers);
        EXPECT_FALSE(f.window->isVisible());

        std::optional<bool> chosen;
        f.window->showUpdateFound(windowItem(), UpdateCheckKind::userInitiated, true, [&](bool d) { chosen = d; });
        ASSERT_TRUE(f.window->isVisible());
        QApplication::setActiveWindow(f.window.get());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.window.get(), key, modifiers);
        EXPECT_FALSE(f.window->isVisible());
        // chosen is an optional, so this passes only if the reply was never called at all, unlike
        // Later, which answers false.
        EXPECT_FALSE(chosen); // closed, as with the close button: the update stays on offer
    }
}

// With no file manager to show the file, the window says so and shows the folder as
// selectable text; a later download starts without that note.
TEST(UpdateWindowTests, AFailedRevealShowsTheFolderToCopy) {
    // revealWorks is false before any click, so the first reveal fails; until that click the note
    // and the folder label stay hidden.
    WindowFixture f;
    f.revealWorks = false;
    auto* note = f.window->findChild<QLabel*>("updateRevealFailed");
    auto* folder = f.window->findChild<QLabel*>("updateFolder");
    f.window->showVerified(windowItem(), "/home/u/Downloads/Vesk-2.0.0.tar.xz");
    EXPECT_FALSE(note->isVisibleTo(f.window.get()));
    EXPECT_FALSE(folder->isVisibleTo(f.window.get()));
    f.button("updatePrimary")->click(); // Show in File Manager
    ASSERT_EQ(f.revealed.size(), 1u);
    EXPECT_TRUE(note->isVisibleTo(f.window.get()));
    EXPECT_EQ(note->text(), "No file manager could show the file. It is in this folder:");
    EXPECT_TRUE(folder->isVisibleTo(f.window.get()));
    // The folder is the file path's parent, shown as plain text that can be selected by mouse and
    // keyboard, and the window grows to fit the extra lines.
    EXPECT_EQ(folder->text(), "/home/u/Downloads");
    EXPECT_EQ(folder->textFormat(), Qt::PlainText);
    EXPECT_TRUE(folder->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(folder->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    auto* layout = f.window->layout();
    layout->activate();
    EXPECT_GE(f.window->height(), layout->totalHeightForWidth(f.window->width()));

    // A new verified file hides the note again, and a working reveal leaves both the note and the
    // folder hidden.
    f.revealWorks = true;
    f.window->showVerified(windowItem(), "/home/u/Downloads/Vesk-2.0.0-2.tar.xz");
    EXPECT_FALSE(note->isVisibleTo(f.window.get()));
    f.button("updatePrimary")->click();
    EXPECT_EQ(f.revealed.size(), 2u);
    EXPECT_FALSE(note->isVisibleTo(f.window.get()));
    EXPECT_FALSE(folder->isVisibleTo(f.window.get()));
}

} // namespace
} // namespace vesk
