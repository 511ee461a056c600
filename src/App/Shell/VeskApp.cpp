#include "App/Shell/VeskApp.h"

#include <cstdlib>

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QTimer>

#include "App/Account/AccountStartup.h"
#include "App/Design/AccessibilitySettings.h"
#include "App/Design/DesktopAccessibility.h"
#include "App/Design/FileDialogFolders.h"
#include "App/Shell/AccountSessionAdapter.h"
#include "Editor/Library/RecentFoldersStore.h"
#include "Platform/Foundation/PerfLog.h"
#include "App/Shell/LaunchSwitches.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/MenuProbe.h"
#include "App/Shell/OpenFolderDialog.h"
#include "App/Shell/QuitPath.h"
#include "App/Shell/SelectionReport.h"
#include "App/Shell/SettingsWindow.h"
#include "App/Shell/ShellEditorHost.h"
#include "App/Shell/StagePlaceholders.h"
#include "App/Shell/StudioHandoffService.h"
#include "App/Shell/UpdateChannel.h"
#include "App/Update/ZavonSoftwareUpdater.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Foundation/AppPaths.h"
#include "Platform/Preferences/Preferences.h"
#include "ZavonUpdate/UpdateEngine/UpdateFiles.h"

namespace vesk {

VeskApp::VeskApp(PackagingProbe::Environment environment, std::chrono::steady_clock::time_point processStart)
    : environment_(std::move(environment)), processStart_(processStart),
      // The delegate exists first, so open-documents batches can wait for the editor.
      // The hand-off opens into the editor, so it is first asked for after build().
      handoff_([this]() -> std::unique_ptr<HandoffConsumer> {
          if (!mainQueue_ || !editor_) return std::make_unique<NullHandoffConsumer>();
          return std::make_unique<StudioHandoffService>(*mainQueue_, *editor_, sessionBus());
      }),
      updater_(std::make_unique<NullSoftwareUpdater>(
          UpdaterConfiguration{kAppKey, kFeedPath, UpdateChannel::updaterChannel(UpdateChannel::bundledValue()), false,
                               LaunchCheckPolicy::checkOnce})),
      // The account session exists only in a build configured with an account service,
      // and only once the application's preference store does.
      auth_([this]() -> std::unique_ptr<AccountSession> {
          if (!accountService_ || !preferences_) return std::make_unique<NullAccountSession>();
          return AccountSessionAdapter::forApplication(*accountService_, accountAuthorities_, kKeychainService,
                                                       preferences_);
      }),
      // The agent service works on the editor, so it too is made after build().
      mcp_([this]() -> std::unique_ptr<MCPService> {
          if (mcpFactory_ && editor_) {
              if (auto made = mcpFactory_(*editor_)) return made;
          }
          return std::make_unique<NullMCPService>();
      }) {
    // Before anything of the editor exists; may end the process.
    PackagingProbe::runIfRequested(environment_);
}

VeskApp::~VeskApp() { tearDown(); }

void VeskApp::tearDown() {
    handoff_.reset();
    settings_.reset();
    mcp_.reset();
    // The sign-in window's presenter lives in the main window and uses the account
    // shell's parts: the window goes first.
    window_.reset();
    accountShell_.reset();
    // The update window and engine go while the application and the main queue still exist.
    if (dynamic_cast<ZavonSoftwareUpdater*>(updater_.get())) updater_ = std::make_unique<NullSoftwareUpdater>(updater_->configuration());
    quitPath_.reset();
    editor_.reset();
    recentFolders_.reset();
    desktopAccessibility_.reset();
    mainQueue_.reset();
}

QDBusConnection VeskApp::sessionBus() const { return sessionBus_ ? *sessionBus_ : QDBusConnection::sessionBus(); }

void VeskApp::build(EditorFactory editorFactory, StageViewsFactory views, bool handleSignals) {
    build(std::move(editorFactory), MCPServiceFactory{}, std::move(views), handleSignals);
}

void VeskApp::build(EditorFactory editorFactory, MCPServiceFactory mcpFactory, StageViewsFactory views,
                    bool handleSignals) {
    mcpFactory_ = std::move(mcpFactory);
    mainQueue_ = std::make_unique<QtMainQueue>();
    // Before anything asks for the account: the account session is made on first use,
    // and only over the preference store (without it, it would be the stand-in for good).
    preferences_ = Preferences::atFile(paths::preferencesFile());
    // Qt does not report the desktop's contrast: asked now, the chrome restyles when the
    // answer comes and whenever the desktop changes it.
    desktopAccessibility_ = std::make_unique<DesktopAccessibility>(sessionBus(), AccessibilitySettings::shared());
    // A download killed with its program left its partial file behind. Swept at every
    // start, whether or not this start makes an updater (only an account service gives
    // it a feed).
    UpdateFiles::removeStalePartialDownloads(UpdateFiles::cacheFolder());
    // The updater replaces its stand-in once there is a main queue, when the build or
    // the start names an account service to find the feed on.
    if (accountService_)
        updater_ = std::make_unique<ZavonSoftwareUpdater>(
            updater_->configuration(), QUrl(QString::fromStdString(accountService_->url)), accountAuthorities_,
            *mainQueue_, [this]() -> AccountSession& { return account(); });
    recentFolders_ = std::make_unique<RecentFoldersStore>(*mainQueue_, std::nullopt, kRecentFoldersMaximum);
    recentFolders_->load();
    const EditorParts parts{*mainQueue_, *recentFolders_, preferences_};
    editor_ = editorFactory(parts);
    installSelectionReport(*editor_, environment_);

    quitPath_ = std::make_unique<QuitPath>(*editor_, askAboutUnsavedEdits, [] { QCoreApplication::quit(); });
    // An agent connected at quit has the outcome of a call it had running, its
    // connection's end and the server's on record.
    quitPath_->setBeforeQuit([this](std::function<void()> done) {
        if (!mcp_.isBuilt()) return done();
        mcp().switchOff(std::move(done));
    });
    if (handleSignals) quitPath_->installSignalHandlers();

    auto openFolder = [this] { chooseAndOpenFolder(); };
    StudioStageViews stageViews;
    if (views) {
        stageViews = views(*editor_, openFolder);
    } else {
        stageViews = placeholderStageViews(openFolder, nullptr);
    }
    window_ = std::make_unique<MainWindow>(
        MainWindow::Services{*editor_, *quitPath_, *updater_, [this]() -> AccountSession& { return account(); },
                             openFolder, [this] { showSettings(); }, [this] { showShortcutSettings(); }},
        std::move(stageViews));

    // The account's own Help item and sign-in window, when there is an account session;
    // the Help item otherwise stays the disabled stand-in.
    if (auto* session = dynamic_cast<AccountSessionAdapter*>(&account())) {
        const auto report = environment_.find("VESK_ACCOUNT_REPORT");
        accountShell_ = std::make_unique<ZavonAccountShell>(
            session->auth(), *mainQueue_, *window_,
            report != environment_.end() && !report->second.empty() ? std::optional(report->second) : std::nullopt);
        window_->setAccountItem(accountShell_->menuItem());
    }

    // Leaving the application (another window active) writes pending saves at once;
    // coming back asks the hand-off inbox.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, window_.get(), [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive) {
            handoffConsumption().requestConsume();
        } else {
            (void)editor_->flush();
        }
    });
    QObject::connect(&window_->rootView(), &StudioRootView::stageChanged, window_.get(), [this](StudioRootStage s) {
        if (s != StudioRootStage::editor || startupReported_ || !PerfLog::enabled()) return;
        startupReported_ = true;
        PerfLog::timing("startup.firstWindowWithFolder", PerfLog::msSince(processStart_));
        PerfLog::dump("start-up \u00b7 first window with an open folder");
    });

    // The handler goes last: waiting batches reach the editor now, in arrival order.
    delegate_.bindOpenDocuments([this](const QList<QUrl>& batch) { (void)editor_->importExternalURLs(batch); });
}

void VeskApp::showMainWindow() {
    window_->show();
    if (!appeared_) {
        appeared_ = true;
        // After the window is on screen, as its first appearance.
        QTimer::singleShot(0, window_.get(), [this] { firstAppearance(); });
    }
}

void VeskApp::firstAppearance() {
    // The launch task: the updater decides whether a check runs.
    updater_->checkForUpdatesAtLaunch(account(), {});
    const char* home = std::getenv("HOME");
    LaunchSwitches::autoOpenFromEnvironment(*editor_, environment_, home ? home : "");
    handoffConsumption().requestConsume();
    LaunchSwitches::runPerfHarnessIfRequested(*editor_, *mainQueue_, environment_,
                                              [](int status) { QCoreApplication::exit(status); });
    LaunchSwitches::switchOnMCPIfRequested(environment_, [this]() -> MCPService& { return mcp(); });
}

void VeskApp::chooseAndOpenFolder() {
    const auto dialog = makeOpenFolderDialog(fileDialogStartFolder(editor_->photoFolder()), window_.get());
    if (dialog->exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return;
    editor_->open(chosen.front().toStdString());
}

void VeskApp::showSettings() {
    if (!settings_) {
        settings_ = std::make_unique<SettingsWindow>(preferences_, nullptr, nullptr,
                                                     [this] { return mcp().makeSettingsPane(); });
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void VeskApp::showShortcutSettings() {
    // Stored first, so a window made now opens on the tab and one already open switches.
    (void)preferences_->set(SettingsWindow::kTabKey, SettingsWindow::rawValue(SettingsTab::shortcuts));
    showSettings();
    settings_->selectTab(SettingsTab::shortcuts);
}

bool VeskApp::printMenusIfRequested() { return MenuProbe::printIfRequested(environment_, *window_->menuBar()); }

} // namespace vesk
