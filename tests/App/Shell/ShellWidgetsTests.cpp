/*
 * Tests the shell's windows and start-up paths: the quit path that ends the editor's look and
 * flushes before quitting, the root view that swaps stage pages, the main window's menus and
 * shortcuts, the settings window and its stored tab, the keyboard shortcut sheet, command-line and
 * environment switches, the application object's build order, and the drop banner's geometry. Most
 * tests use an editor host whose calls list records each request in order, so a test can compare
 * the exact sequence. Widget tests need the shared QApplication first; tests that build a VeskApp
 * give it a temporary HOME and a session bus connection that reaches no desktop bus, and end with
 * tearDown.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "Platform/Foundation/PerfLog.h"
#include "App/Account/AccountStartup.h"
#include "App/Commands/KeyboardShortcutsView.h"
#include "App/Commands/ShortcutSettingsView.h"
#include "App/Shell/DropFeedback.h"
#include "App/Shell/LaunchSwitches.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/QuitPath.h"
#include "App/Shell/AccountSessionAdapter.h"
#include "App/Shell/SettingsWindow.h"
#include "App/Shell/ShellServices.h"
#include "App/Shell/StudioRootView.h"
#include "App/Shell/VeskApp.h"
#include "App/Update/ZavonSoftwareUpdater.h"
#include "Editor/Commands/KeymapResolver.h"
#include "Editor/Library/RecentFoldersStore.h"
#include "FakeEditorHost.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Foundation/ProgramVersion.h"
#include "Platform/Preferences/Preferences.h"
#include "TestSupport/CommandOutput.h"
#include "TestSupport/FakeAccountService.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"
#include "ZavonUpdate/UpdateEngine/UpdateFiles.h"

using namespace vesk;

namespace {

// The program's one application object, shared with the other files of this folder.
QApplication& qtApp() { return test::qtApplication<QApplication>(); }

// Builds the four stage page factories, each making a label whose text names its stage, so a test
// can tell from a page's text which one the root view made; the editor stage gets the fourth.
StudioStageViews labelledViews() {
    auto label = [](const char* text) {
        // Capturing the pointer is enough because every text passed here is a string literal that
        // outlives the factory.
        return [text](QWidget* parent) -> QWidget* { return new QLabel(text, parent); };
    };
    return {label("open"), label("opening"), label("empty"), label("editor")};
}

// Records what the quit path asks and how often it quits; each question takes the next queued
// choice from the front, so a case must queue one choice for every question it expects.
struct QuitRecorder {
    std::vector<std::vector<std::string>> asked;
    std::deque<QuitChoice> choices;
    int quits = 0;
    // The returned callback logs the failed names it is shown, then answers with the next queued
    // choice.
    QuitPath::Ask ask() {
        return [this](const std::vector<std::string>& failures) {
            asked.push_back(failures);
            auto c = choices.front();
            choices.pop_front();
            return c;
        };
    }
    QuitPath::Quit quit() {
        return [this] { ++quits; };
    }
};

} // namespace

// A request returns true when quitting goes ahead; with no failures from the flush, nothing is
// asked and the quit runs once, after endPreservingLook and then flush.
TEST(QuitPath, EndsTheLookThenFlushesThenQuits) {
    test::FakeEditorHost editor;
    QuitRecorder r;
    QuitPath path(editor, r.ask(), r.quit());
    EXPECT_TRUE(path.requestQuit());
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"endPreservingLook", "flush"}));
    EXPECT_TRUE(r.asked.empty());
    EXPECT_EQ(r.quits, 1);
    // Once quitting, further requests (a second signal, the window closing) do nothing.
    EXPECT_TRUE(path.requestQuit());
    EXPECT_EQ(r.quits, 1);
}

// Each case gives the flush results in order, the user's answers, whether quitting happens and how
// many flushes run: retry flushes again, quitAnyway quits with failures left, and cancel stops.
TEST(QuitPath, RemainingFailuresAreAskedAbout) {
    struct Case {
        std::vector<std::vector<std::string>> flushes;
        std::vector<QuitChoice> choices;
        bool quit;
        int flushCount;
    };
    const std::vector<Case> cases = {
        // Retry succeeds the second time: quits without asking again.
        {{{"a.jpg"}, {}}, {QuitChoice::retry}, true, 2},
        {{{"a.jpg"}}, {QuitChoice::quitAnyway}, true, 1},
        {{{"a.jpg"}}, {QuitChoice::cancel}, false, 1},
        {{{"a.jpg", "b.dng"}, {"b.dng"}}, {QuitChoice::retry, QuitChoice::cancel}, false, 2},
    };
    for (const auto& c : cases) {
        test::FakeEditorHost editor;
        // Flush answers are used one per flush; an empty list is a flush with no failures, which
        // is why a retry followed by {} quits without a second question.
        for (const auto& f : c.flushes) editor.flushAnswers.push_back(f);
        QuitRecorder r;
        r.choices.assign(c.choices.begin(), c.choices.end());
        QuitPath path(editor, r.ask(), r.quit());
        EXPECT_EQ(path.requestQuit(), c.quit);
        EXPECT_EQ(r.quits, c.quit ? 1 : 0);
        EXPECT_EQ(std::count(editor.calls.begin(), editor.calls.end(), "flush"), c.flushCount);
        // One question per queued choice; the first question shows the first flush's failures,
        // e.g. a.jpg and b.dng in the last case before the retry narrows them to b.dng.
        EXPECT_EQ(r.asked.size(), c.choices.size());
        EXPECT_EQ(r.asked.front(), c.flushes.front());
        // isQuitting stays false after a cancel, which lets a later request start over.
        EXPECT_EQ(path.isQuitting(), c.quit);
    }
}

// After a cancel, a new request flushes again; the second flush answer is empty, so it quits
// without asking and without needing another choice.
TEST(QuitPath, CancelledQuitCanBeAskedAgain) {
    test::FakeEditorHost editor;
    editor.flushAnswers = {{"a.jpg"}, {}};
    QuitRecorder r;
    r.choices = {QuitChoice::cancel};
    QuitPath path(editor, r.ask(), r.quit());
    EXPECT_FALSE(path.requestQuit());
    EXPECT_TRUE(path.requestQuit());
    EXPECT_EQ(r.quits, 1);
}

// As the calls below show, setStage(true, true, false) gives the opening stage, (true, false,
// true) the editor and (true, false, false) an empty folder.
TEST(StudioRootView, FollowsTheStageAndMakesAFreshEditorViewOnEveryEntry) {
    qtApp();
    test::FakeEditorHost editor;
    StudioRootView root(editor, labelledViews());
    std::vector<StudioRootStage> seen;
    QObject::connect(&root, &StudioRootView::stageChanged, [&](StudioRootStage s) { seen.push_back(s); });
    // Before any stage signal the view shows the open screen, and no editor view exists yet.
    EXPECT_EQ(root.stage(), StudioRootStage::openScreen);
    EXPECT_EQ(root.editorView(), nullptr);

    editor.setStage(true, true, false);
    EXPECT_EQ(root.stage(), StudioRootStage::openingFolder);
    editor.setStage(true, false, true);
    EXPECT_EQ(root.stage(), StudioRootStage::editor);
    QPointer<QWidget> first = root.editorView();
    ASSERT_TRUE(first);
    EXPECT_EQ(static_cast<QLabel*>(first.data())->text(), "editor");
    // A repeated signal without a change keeps the same view.
    editor.setStage(true, false, true);
    EXPECT_EQ(root.editorView(), first.data());

    editor.setStage(true, true, false);
    ASSERT_FALSE(first.isNull()) << "the view may still be handling the signal that left the stage";
    EXPECT_TRUE(first->isHidden());
    EXPECT_EQ(root.editorView(), nullptr);
    // The old view is deleted later rather than at once, so it only disappears after posted
    // DeferredDelete events run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "leaving the editor stage destroys its view";
    editor.setStage(true, false, true);
    EXPECT_NE(root.editorView(), nullptr);
    // Entering the editor stage again made a second view instead of reusing the first.
    EXPECT_EQ(root.editorViewsMade(), 2);
    editor.setStage(true, false, false);
    EXPECT_EQ(root.stage(), StudioRootStage::emptyFolder);
    // Only real changes are reported, so the repeated editor signal adds no entry.
    EXPECT_EQ(seen, (std::vector<StudioRootStage>{StudioRootStage::openingFolder, StudioRootStage::editor,
                                                  StudioRootStage::openingFolder, StudioRootStage::editor,
                                                  StudioRootStage::emptyFolder}));
}

// The banner follows the saveFailureChanged signal: shown while saveFailed is true, ending with
// saveDetail when one is set and with the default text otherwise, and hidden once saveFailed is
// false again.
TEST(StudioRootView, SaveFailureBanner) {
    qtApp();
    test::FakeEditorHost editor;
    StudioRootView root(editor, labelledViews());
    EXPECT_FALSE(root.isBannerShown());
    editor.saveFailed = true;
    emit editor.saveFailureChanged();
    EXPECT_TRUE(root.isBannerShown());
    EXPECT_TRUE(root.bannerText().endsWith(StudioRootView::defaultSaveFailureText()));
    editor.saveDetail = "IMG_1.CR3: disk full";
    emit editor.saveFailureChanged();
    EXPECT_TRUE(root.bannerText().endsWith("IMG_1.CR3: disk full"));
    editor.saveFailed = false;
    emit editor.saveFailureChanged();
    EXPECT_FALSE(root.isBannerShown());
}

// The window is given the editor, the quit path, the updater, a function returning the account
// session, and callbacks for Open Folder and Settings, counted here by opened and settings.
TEST(MainWindow, SizeTitleMenusAndCloseGoesThroughTheQuitPath) {
    qtApp();
    test::FakeEditorHost editor;
    QuitRecorder r;
    QuitPath path(editor, r.ask(), r.quit());
    NullSoftwareUpdater updater(UpdaterConfiguration{"vesk", "/functions/v1/appcast", "beta"});
    NullAccountSession account;
    int opened = 0, settings = 0;
    MainWindow window(
        {editor, path, updater, [&]() -> AccountSession& { return account; }, [&] { ++opened; }, [&] { ++settings; }},
        labelledViews());
    EXPECT_EQ(window.size(), QSize(1500, 950));
    EXPECT_EQ(window.windowTitle(), "Zavon Photo");
    EXPECT_EQ(window.openFolderAction()->shortcut(), QKeySequence("Ctrl+O"));
    EXPECT_EQ(window.undoAction()->shortcut(), QKeySequence("Ctrl+Z"));
    EXPECT_EQ(window.redoAction()->shortcut(), QKeySequence("Ctrl+Shift+Z"));
    EXPECT_EQ(window.quitAction()->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(window.settingsAction()->shortcut(), QKeySequence("Ctrl+,"));
    // The Photo menu opens only once it holds an item.
    EXPECT_FALSE(window.photoMenu()->menuAction()->isEnabled());
    // Adding an item enables the Photo menu, and removing that only item disables it again.
    QAction* item = window.photoMenu()->addAction("Rotate");
    EXPECT_TRUE(window.photoMenu()->menuAction()->isEnabled());
    window.photoMenu()->removeAction(item);
    EXPECT_FALSE(window.photoMenu()->menuAction()->isEnabled());
    // Signing in needs accounts, which are only a stand-in here.
    int signInItems = 0;
    // The test emits aboutToShow before reading the Help items, as opening the menu would, so any
    // items set up on showing are present.
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != "&Help") continue;
        emit top->menu()->aboutToShow();
        for (QAction* a : top->menu()->actions())
            if (a->text().startsWith("Sign In")) {
                EXPECT_FALSE(a->isEnabled());
                ++signInItems;
            }
    }
    // Exactly one Sign In item exists, and it is disabled with the NullAccountSession.
    EXPECT_EQ(signInItems, 1);

    // Undo and Redo follow the editor.
    EXPECT_FALSE(window.undoAction()->isEnabled());
    // Undo enables once the editor reports undoable and signals the change; redo stays disabled
    // because nothing made it available.
    editor.undoable = true;
    emit editor.undoStateChanged();
    EXPECT_TRUE(window.undoAction()->isEnabled());
    EXPECT_FALSE(window.redoAction()->isEnabled());
    window.undoAction()->trigger();
    EXPECT_EQ(editor.calls.back(), "undo");

    // Open Folder works at any stage; there is no new-window item.
    editor.setStage(true, false, true);
    // The action calls the open callback even while the editor stage is showing.
    window.openFolderAction()->trigger();
    EXPECT_EQ(opened, 1);
    for (auto* menu : window.menuBar()->findChildren<QMenu*>())
        for (auto* action : menu->actions()) EXPECT_FALSE(action->text().contains("New"));

    // Closing the window goes through the quit path: the recorder counts one quit, and the
    // editor's last call is the flush.
    QCloseEvent close;
    QApplication::sendEvent(&window, &close);
    EXPECT_EQ(r.quits, 1);
    EXPECT_EQ(editor.calls.back(), "flush");
}

// The chosen tab is stored under vesk.settings.tab by name; a first window with nothing stored
// opens on the MCP tab.
TEST(SettingsWindow, TabIsKeptInThePreferences) {
    qtApp();
    auto prefs = Preferences::inMemory();
    {
        SettingsWindow first(prefs);
        EXPECT_EQ(first.selectedTab(), SettingsTab::mcp) << "nothing stored: the MCP tab";
        first.selectTab(SettingsTab::shortcuts);
    }
    EXPECT_EQ(prefs->stringValue("vesk.settings.tab", ""), "shortcuts");
    SettingsWindow second(prefs);
    EXPECT_EQ(second.selectedTab(), SettingsTab::shortcuts);
    second.selectTab(SettingsTab::mcp);
    // Checked while the second window is still open, so the tab is stored when selected, not only
    // when the window goes away.
    EXPECT_EQ(prefs->stringValue("vesk.settings.tab", ""), "mcp");

    // An unknown name, or a value of another type such as an integer, falls back to the MCP tab.
    ASSERT_TRUE(prefs->set("vesk.settings.tab", std::string("bogus")));
    EXPECT_EQ(SettingsWindow(prefs).selectedTab(), SettingsTab::mcp);
    ASSERT_TRUE(prefs->set("vesk.settings.tab", std::int64_t(1)));
    EXPECT_EQ(SettingsWindow(prefs).selectedTab(), SettingsTab::mcp);
}

// Esc and Ctrl+W close the settings window, except while a shortcut recorder takes the
// press: then Esc only ends the recording and Ctrl+W is a chord refused for a command.
TEST(SettingsWindow, EscapeAndCtrlWCloseItUnlessARecorderTakesThem) {
    qtApp();
    test::TempDir dir;
    KeymapResolver keymap(dir / "keymap.json");
    SettingsWindow window(Preferences::inMemory(), nullptr, &keymap);
    window.selectTab(SettingsTab::shortcuts);
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                             {Qt::Key_W, Qt::ControlModifier}};
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(QKeySequence(QKeyCombination(modifiers, key)).toString().toStdString());
        window.show();
        QApplication::setActiveWindow(&window);
        // Clicking the auto-tone command's recorder field starts recording; the first key press
        // only ends it, leaves the window open and stores no override.
        ShortcutRecorderField* recorder = window.shortcuts().recorder(CommandID::autoTone);
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
        QTest::keyClick(recorder, key, modifiers);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_FALSE(keymap.hasAnyOverride());

        // The second press goes to whatever now has focus, or to the window if nothing does, and
        // this time closes the window.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, key, modifiers);
        EXPECT_FALSE(window.isVisible());
    }
}

// Builds a whole VeskApp to check the shortcut sheet: it is the last Help item, triggering it
// twice keeps one sheet, Escape closes it, and its customise button opens the settings on the
// shortcuts tab.
TEST(ShortcutHelp, OpensOnceClosesWithEscapeAndLeadsToTheShortcutsTab) {
    qtApp();
    test::TempDir dir;
    VeskApp app({{"HOME", dir.path().string()}});
    app.setSessionBus(QDBusConnection("no-session-bus")); // nothing reaches the desktop's bus
    app.build([](const EditorParts&) { return std::make_unique<test::FakeEditorHost>(); },
              [](ShellEditorHost&, std::function<void()>) { return labelledViews(); }, false);
    MainWindow& window = app.mainWindow();
    // The settings window was last left on the agent tab.
    app.showSettings();
    app.settingsWindow()->selectTab(SettingsTab::mcp);
    app.settingsWindow()->hide();

    QAction* item = window.keyboardShortcutsAction();
    EXPECT_EQ(item, window.helpMenu()->actions().back());
    EXPECT_EQ(item->shortcut().toString(QKeySequence::NativeText), "Ctrl+/");
    window.show();
    item->trigger();
    QPointer<KeyboardShortcutsView> sheet = window.shortcutHelp();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // Asking again while it is open keeps the same sheet open.
    item->trigger();
    EXPECT_EQ(window.shortcutHelp(), sheet.data());
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    // The sheet may have been deleted after Escape, so it counts as closed when it is gone or
    // hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!sheet || !sheet->isVisible());

    item->trigger();
    ASSERT_TRUE(window.shortcutHelp());
    // Customising closes the sheet and shows the settings window switched from mcp to the
    // shortcuts tab, which is also stored under kTabKey.
    window.shortcutHelp()->customizeButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window.shortcutHelp() && window.shortcutHelp()->isVisible());
    ASSERT_NE(app.settingsWindow(), nullptr);
    EXPECT_TRUE(app.settingsWindow()->isVisible());
    EXPECT_EQ(app.settingsWindow()->selectedTab(), SettingsTab::shortcuts);
    EXPECT_EQ(app.preferences().stringValue(SettingsWindow::kTabKey, ""), "shortcuts");
    EXPECT_EQ(app.settingsWindow()->shortcuts().rowCount(), 20);
    app.tearDown();
}

// Only exact --help or --version are answered, and the first one in the arguments wins; anything
// else, such as "-h", "--helpful" or "-version", gives no answer so the arguments go on as names,
// and after "--" every argument is a name.
TEST(LaunchSwitches, HelpAndVersionAreAnsweredAndEverythingElseIsAName) {
    const std::string usage = "usage: vesk [FOLDER | PHOTO…]\n"
                              "       vesk --sign-in-callback URL\n"
                              "       vesk --help | --version\n"
                              "Opens the folder, or the photos, in the editor; an editor that is already running "
                              "receives them. --sign-in-callback hands the browser's answer to a sign-in to the "
                              "running editor.\n";
    const std::string version = "vesk " + programVersion() + "\n";
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
        {{"--help"}, usage},
        {{"--version"}, version},
        {{"/photos/a.dng", "--version", "--help"}, version}, // the first asked
        {{}, std::nullopt},
        {{"/photos"}, std::nullopt},
        {{"-h", "--helpful", "-version"}, std::nullopt},
        {{"--", "--help"}, std::nullopt}, // a file of that name
    };
    for (const auto& [arguments, expected] : cases) {
        const auto answer = LaunchSwitches::commandLineAnswer(arguments);
        ASSERT_EQ(answer.has_value(), expected.has_value()) << (arguments.empty() ? "" : arguments.front());
        if (!answer) continue;
        EXPECT_EQ(answer->standardOutput, *expected);
        EXPECT_EQ(answer->exitStatus, 0);
    }
}

TEST(LaunchSwitches, TheProgramAnswersHelpAndVersionWithoutADisplayOrASessionBus) {
    // Nothing to show a window on and no bus: any window or bus name would fail first.
    const std::string environment = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus ";
    // Each run adds a folder name after the option and discards standard error; its output must
    // equal the in-process answer for that option alone, with status 0.
    for (const std::string option : {"--help", "--version"}) {
        const test::CommandOutput run =
            test::runCommand(environment + "\"" VESK_PROGRAM "\" " + option + " /photos 2>/dev/null");
        EXPECT_EQ(run.exitCode, 0) << option;
        EXPECT_EQ(run.out, LaunchSwitches::commandLineAnswer({option})->standardOutput);
    }
}

// The program with an account service and its own authority: the account's Help item is
// live, and start-up says nothing on standard error.
TEST(LaunchSwitches, TheProgramStartsItsAccountQuietly) {
    qtApp();
    test::TempDir dir;
    test::FakeAccountService service(test::FakeAccountService::Transport::https);
    const auto ca = dir.write("ca.pem", service.certificateAuthorities().front().toPem().toStdString());
    const std::string environment = "env QT_QPA_PLATFORM=offscreen VESK_PRINT_MENUS=1 HOME=" + dir.path().string() +
                                    " XDG_CONFIG_HOME=" + (dir / "config").string() +
                                    " XDG_DATA_HOME=" + (dir / "data").string() + " XDG_CACHE_HOME=" + (dir / "cache").string() +
                                    " "
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "
                                    "VESK_ACCOUNT_SERVICE_URL=https://127.0.0.1 VESK_ACCOUNT_PUBLISHABLE_KEY=" +
                                    std::string(46, 'k') + " VESK_ACCOUNT_SERVICE_CA=" + ca.string() + " ";
    const auto errors = dir / "stderr.txt";
    const test::CommandOutput run =
        test::runCommand(environment + "\"" VESK_PROGRAM "\" 2>\"" + errors.string() + "\"");
    EXPECT_EQ(run.exitCode, 0);
    // The printed menu line is tab-separated: menu, item, an empty field, then the item's state,
    // here enabled.
    EXPECT_NE(run.out.find("Help\tSign In\u2026\t\tenabled\n"), std::string::npos) << run.out;
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Standard error is read back whole and must hold no QObject::connect message.
    EXPECT_EQ(said.find("QObject::connect"), std::string::npos) << said;
}

// Unset or empty VESK_OPEN gives no folder; a leading "~" alone or before "/" expands to the given
// home, while "~other" and relative paths pass through unchanged.
TEST(LaunchSwitches, FolderToOpen) {
    const std::filesystem::path home = "/home/u";
    const std::vector<std::pair<PackagingProbe::Environment, std::optional<std::filesystem::path>>> cases = {
        {{}, std::nullopt},
        {{{"VESK_OPEN", ""}}, std::nullopt},
        {{{"VESK_OPEN", "~"}}, "/home/u"},
        {{{"VESK_OPEN", "~/Pictures"}}, "/home/u/Pictures"},
        {{{"VESK_OPEN", "~other/x"}}, "~other/x"},
        {{{"VESK_OPEN", "/data/shoot"}}, "/data/shoot"},
        {{{"VESK_OPEN", "relative"}}, "relative"},
    };
    for (const auto& [env, expected] : cases) EXPECT_EQ(LaunchSwitches::folderToOpen(env, home), expected);
}

TEST(LaunchSwitches, OpenThenDemoEditsAfterTheOpenEnds) {
    test::FakeEditorHost editor;
    // VESK_DEMO counts as set even when empty; the open is requested at once, but the demo's edits
    // wait until the open finishes.
    LaunchSwitches::autoOpenFromEnvironment(editor, {{"VESK_OPEN", "/p"}, {"VESK_DEMO", ""}}, "/home/u");
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"open /p"}));
    editor.finishOpen();
    // After finishOpen the demo applies its edits in this fixed order with these exact values,
    // after the open and before anything else.
    const std::vector<std::string> demo = {"open /p",
                                           "set exposureEV 0.350000",
                                           "set contrast 0.220000",
                                           "set highlights -0.450000",
                                           "set shadows 0.550000",
                                           "set whites 0.180000",
                                           "set temperature 0.300000",
                                           "set tint -0.180000",
                                           "set vibrance 0.320000",
                                           "set clarity 0.420000"};
    EXPECT_EQ(editor.calls, demo);
}

// Nothing happens without a folder in VESK_OPEN, even with VESK_DEMO set, nor when the editor
// already has a folder open.
TEST(LaunchSwitches, NothingWithoutAFolderOrWhenOneIsOpen) {
    {
        test::FakeEditorHost editor;
        LaunchSwitches::autoOpenFromEnvironment(editor, {{"VESK_DEMO", "1"}}, "/h");
        LaunchSwitches::autoOpenFromEnvironment(editor, {{"VESK_OPEN", ""}, {"VESK_DEMO", "1"}}, "/h");
        EXPECT_TRUE(editor.calls.empty());
    }
    {
        test::FakeEditorHost editor;
        editor.folder = true;
        LaunchSwitches::autoOpenFromEnvironment(editor, {{"VESK_OPEN", "/p"}, {"VESK_DEMO", "1"}}, "/h");
        EXPECT_TRUE(editor.calls.empty());
    }
}

// VESK_PERF other than "drag" does nothing; "drag" first asks for a synthetic image, then runs its
// phases on the manual queue, logging with PerfLog enabled for the test.
TEST(LaunchSwitches, DragMeasurementRunsThreePhasesAndEnds) {
    PerfLog::setEnabledForTesting(true);
    test::FakeEditorHost editor;
    ManualMainQueue queue;
    std::optional<int> exitStatus;
    LaunchSwitches::runPerfHarnessIfRequested(editor, queue, {{"VESK_PERF", "other"}}, [&](int s) { exitStatus = s; });
    EXPECT_TRUE(editor.calls.empty());
    LaunchSwitches::runPerfHarnessIfRequested(editor, queue, {{"VESK_PERF", "drag"}}, [&](int s) { exitStatus = s; });
    EXPECT_EQ(editor.calls, (std::vector<std::string>{"synthetic"}));
    // Advancing the queue's clock to just under 2.66 seconds runs the drag: a press, 60 sets
    // stepping exposure from 0 to 0.6, then a release, and the harness has not exited yet.
    queue.advanceSeconds(1.2 + 1.46 - 0.001);
    EXPECT_EQ(std::count_if(editor.calls.begin(), editor.calls.end(), [](auto& c) { return c.starts_with("set "); }),
              60);
    EXPECT_EQ(editor.calls[1], "press");
    EXPECT_EQ(editor.calls[2], "set exposureEV 0.000000");
    EXPECT_EQ(editor.calls[61], "set exposureEV 0.600000");
    EXPECT_EQ(editor.calls[62], "release");
    EXPECT_FALSE(exitStatus);
    // Draining the queue runs the rest: 60 status calls ending with noise 59, then a final press
    // and release on 0.6, and exit status 0.
    queue.runUntilIdle();
    EXPECT_EQ(std::count_if(editor.calls.begin(), editor.calls.end(), [](auto& c) { return c.starts_with("status "); }),
              60);
    // Last, a press and release on the value the drag ended at.
    const std::vector<std::string> tail(editor.calls.end() - 4, editor.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"status perf noise 59", "press", "set exposureEV 0.600000", "release"}));
    EXPECT_EQ(exitStatus, 0);
    // PerfLog's switch is shared state, so it is turned off again before the next test.
    PerfLog::setEnabledForTesting(false);
}

// The updater is made when VeskApp is constructed, before build; URL batches received before build
// wait in the open-documents queue and reach the editor when build makes it.
TEST(VeskApp, BuildsTheGraphInOrderAndDeliversWaitingBatches) {
    qtApp();
    test::TempDir dir;
    VeskApp app({{"HOME", dir.path().string()}});
    app.setSessionBus(QDBusConnection("no-session-bus")); // nothing reaches the desktop's bus
    // Built eagerly: the updater, with the application's configuration; nothing contacts anything.
    EXPECT_EQ(app.updater().configuration().appKey, "vesk");
    EXPECT_EQ(app.updater().configuration().feedPath, "/functions/v1/appcast");
    EXPECT_FALSE(app.updater().configuration().automaticallyChecks);
    EXPECT_EQ(app.updater().configuration().launchCheckPolicy, LaunchCheckPolicy::checkOnce);

    // Batches before the editor exists wait for it.
    app.openDocuments().receiveOpenURLs({QUrl::fromLocalFile("/a.jpg")});
    app.openDocuments().receiveOpenURLs({QUrl("https://example.org"), QUrl::fromLocalFile("/b")});
    test::FakeEditorHost* made = nullptr;
    int factoryCalls = 0;
    app.build(
        [&](const EditorParts& parts) {
            ++factoryCalls;
            EXPECT_EQ(parts.recentFolders.maximumCount(), 10);
            EXPECT_NE(parts.preferences, nullptr);
            auto editor = std::make_unique<test::FakeEditorHost>();
            made = editor.get();
            return editor;
        },
        [](ShellEditorHost&, std::function<void()>) { return labelledViews(); }, false);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(&app.editor(), made);
    // The waiting batches arrive as imports in arrival order, with the https URL left out of the
    // second batch.
    EXPECT_EQ(made->calls, (std::vector<std::string>{"import /a.jpg", "import /b"}));
    // Later batches go straight to the editor.
    app.openDocuments().receiveOpenURLs({QUrl::fromLocalFile("/c.png")});
    EXPECT_EQ(made->calls.back(), "import /c.png");
    EXPECT_EQ(app.mainWindow().size(), QSize(1500, 950));
    EXPECT_EQ(app.preferences().file(), dir / "home/.config/Vesk/preferences.json");
    app.tearDown();
}

// With an account service named, the account is the real session once the graph is
// built, although the updater (made first) already holds a way to it.
TEST(VeskApp, WithAnAccountServiceTheAccountIsTheRealSession) {
    qtApp();
    test::TempDir dir;
    // No session bus: the session lives in memory only, and nothing waits for a keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    VeskApp app({{"HOME", dir.path().string()}});
    app.setAccountService(ZavonAuthServiceConfig{"https://127.0.0.1", std::string(46, 'k')}, {});
    app.build([](const EditorParts&) { return std::make_unique<test::FakeEditorHost>(); },
              [](ShellEditorHost&, std::function<void()>) { return labelledViews(); }, false);
    // With a service configured, the account session is an AccountSessionAdapter, not yet signed
    // in.
    EXPECT_NE(dynamic_cast<AccountSessionAdapter*>(&app.account()), nullptr);
    EXPECT_FALSE(app.account().isSignedIn());
    // Its own Help item replaced the stand-in.
    ASSERT_NE(app.accountShell(), nullptr);
    EXPECT_TRUE(app.mainWindow().helpMenu()->actions().contains(app.accountShell()->menuItem()));
    app.tearDown();
    // The bus variable is process-wide, so it is removed again before other tests run.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A download killed with the editor leaves its partial file behind. Every start sweeps
// what has not changed for an hour, with or without an account service (only with one
// does the start make an updater), and leaves a download still being written.
TEST(VeskApp, EveryStartSweepsLeftOverPartialDownloads) {
    qtApp();
    test::TempDir dir;
    // No session bus: nothing waits for a keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // Sets a file's access and modification times to the given whole seconds before now, without
    // following links, and fails the test if the call fails.
    const auto setModified = [](const std::filesystem::path& path, std::chrono::seconds ago) {
        const auto since = (std::chrono::system_clock::now() - ago).time_since_epoch();
        timespec t{};
        t.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        const timespec times[2] = {t, t};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // Each pass writes a stale and a fresh partial download, backdates the stale one by two hours,
    // builds the app and expects only the stale one swept; the fresh one is removed afterwards so
    // the next pass starts the same way.
    for (const bool withService : {false, true}) {
        SCOPED_TRACE(withService ? "with an account service" : "without an account service");
        const std::filesystem::path folder = UpdateFiles::cacheFolder();
        // The cache folder must resolve under the temporary home, so the files written next are
        // the ones the sweep sees.
        ASSERT_EQ(folder, dir / "home/.cache/Vesk/updates");
        const auto stale = dir.write("home/.cache/Vesk/updates/download-stale.part", "partial");
        const auto fresh = dir.write("home/.cache/Vesk/updates/download-fresh.part", "partial");
        setModified(stale, std::chrono::hours(2));
        VeskApp app({{"HOME", (dir / "home").string()}});
        app.setSessionBus(QDBusConnection("no-session-bus"));
        app.setAccountService(withService ? std::optional(ZavonAuthServiceConfig{"https://127.0.0.1", std::string(46, 'k')})
                                          : std::nullopt,
                              {});
        app.build([](const EditorParts&) { return std::make_unique<test::FakeEditorHost>(); },
                  [](ShellEditorHost&, std::function<void()>) { return labelledViews(); }, false);
        // The updater's class, checked by dynamic_cast, differs only by whether a service was
        // given, while the sweep happens in both passes.
        EXPECT_EQ(dynamic_cast<ZavonSoftwareUpdater*>(&app.updater()) != nullptr, withService);
        EXPECT_FALSE(std::filesystem::exists(stale));
        EXPECT_TRUE(std::filesystem::exists(fresh));
        app.tearDown();
        std::filesystem::remove(fresh);
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The refused-drop banner stays inside the window whatever its text, and above the
// band of the editor's status pill, which shows the same guidance.
TEST(DropFeedback, BannerFitsTheWindowAndClearsTheStatusPill) {
    // A 300-wide text gives a 328-wide banner, centred: left = (900 - 328) / 2 = 286.
    const QSize window(900, 600);
    const QRect narrow = DropFeedback::bannerRect(QSize(300, 14), window);
    EXPECT_EQ(narrow.width(), 328);
    EXPECT_EQ(narrow.left(), (900 - 328) / 2);
    // A 2000-wide text is clamped so the banner spans the window minus bannerMargin on each side.
    const QRect wide = DropFeedback::bannerRect(QSize(2000, 14), window);
    EXPECT_EQ(wide.left(), DropFeedback::bannerMargin);
    EXPECT_EQ(wide.right() + 1, window.width() - DropFeedback::bannerMargin);
    // The status pill is at most 28 points high and 8 above the bottom edge.
    EXPECT_LE(wide.bottom() + 1, window.height() - 8 - 28);
}
