#pragma once
// The application object: builds the editor's object graph once, in a fixed order,
// and owns it for the life of the process.
//
//   VeskApp(environment)  steps that need no user interface: the open-documents queue,
//                         the recipes of the hand-off consumer and the account session,
//                         the update channel and the updater, then the print-and-exit
//                         probes (which may end the process here);
//   build()               after the QApplication exists: preferences, the desktop's
//                         contrast (followed into the accessibility settings), the
//                         sweep of left-over partial update downloads, the
//                         updater, preset library, recent folders, the editor, the recipe
//                         of the agent service, the main window and the account's shell,
//                         the application-state rule (leaving writes pending saves,
//                         returning asks the hand-off inbox), then the open-documents
//                         handler, which delivers the waiting batches in arrival order;
//   showMainWindow()      the window, whose first appearance acts on the launch
//                         switches and asks the hand-off inbox.
//
// The editor is reached only through ShellEditorHost; `EditorFactory` builds it from
// the parts the graph made before it, and `StageViewsFactory` supplies the stage views.

#include <chrono>
#include <functional>
#include <memory>

#include <optional>

#include <QDBusConnection>
#include <QList>
#include <QSslCertificate>

#include "App/Shell/OpenDocumentsQueue.h"
#include "App/Shell/PackagingProbe.h"
#include "App/Shell/ShellServices.h"
#include "App/Shell/StudioRootView.h"
#include "ZavonUpdate/Account/ZavonAuthClient.h"

namespace vesk {

class DesktopAccessibility;
class MainQueue;
class MainWindow;
class Preferences;
class QuitPath;
class RecentFoldersStore;
class SettingsWindow;
class ShellEditorHost;
class ZavonAccountShell;

struct EditorParts {
    MainQueue& mainQueue;
    RecentFoldersStore& recentFolders;
    std::shared_ptr<Preferences> preferences;
};

class VeskApp {
public:
    using EditorFactory = std::function<std::unique_ptr<ShellEditorHost>(const EditorParts&)>;
    using StageViewsFactory = std::function<StudioStageViews(ShellEditorHost&, std::function<void()> openFolder)>;
    // Makes the agent service over the editor, on first use.
    using MCPServiceFactory = std::function<std::unique_ptr<MCPService>(ShellEditorHost&)>;

    static constexpr const char* kAppKey = "vesk";
    static constexpr const char* kFeedPath = "/functions/v1/appcast";
    static constexpr const char* kKeychainService = "app.zavon.vesk.account";
    static constexpr int kRecentFoldersMaximum = 10;

    explicit VeskApp(PackagingProbe::Environment environment,
                     std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now());
    ~VeskApp();

    OpenDocumentsQueue& openDocuments() { return delegate_; }
    SoftwareUpdater& updater() { return *updater_; }
    AccountSession& account() { return auth_.get(); }
    // The account service this start talks to (the build's own unless a start switch
    // named another; none: no account session) and the authorities its requests trust
    // beside the system's. Set before the account is first used.
    void setAccountService(std::optional<ZavonAuthServiceConfig> service, QList<QSslCertificate> authorities) {
        accountService_ = std::move(service);
        accountAuthorities_ = std::move(authorities);
    }
    // The account's windows and Help item, made by build() when there is an account
    // session (VESK_ACCOUNT_REPORT names its report file); none otherwise.
    ZavonAccountShell* accountShell() const { return accountShell_.get(); }
    HandoffConsumer& handoffConsumption() { return handoff_.get(); }
    // The session bus the application follows the desktop and the hand-off's wake on:
    // the desktop's own unless another is set before build().
    void setSessionBus(QDBusConnection bus) { sessionBus_ = std::move(bus); }
    QDBusConnection sessionBus() const;
    MCPService& mcp() { return mcp_.get(); }

    // Needs the QApplication. `editorFactory` is required; `views` empty: the
    // placeholder views. `handleSignals` false leaves the process's
    // signal handlers alone (tests).
    void build(EditorFactory editorFactory, StageViewsFactory views = {}, bool handleSignals = true);
    // The same with the agent service's factory (without one: the null service).
    void build(EditorFactory editorFactory, MCPServiceFactory mcpFactory, StageViewsFactory views = {},
               bool handleSignals = true);
    void showMainWindow();
    // Destroys everything build() made, windows first; call before the QApplication goes.
    void tearDown();

    ShellEditorHost& editor() { return *editor_; }
    MainWindow& mainWindow() { return *window_; }
    QuitPath& quitPath() { return *quitPath_; }
    RecentFoldersStore& recentFolders() { return *recentFolders_; }
    Preferences& preferences() { return *preferences_; }
    // The settings window once it was first shown.
    SettingsWindow* settingsWindow() const { return settings_.get(); }
    // The folder dialog over the window; a confirmed folder is opened, a cancel does
    // nothing.
    void chooseAndOpenFolder();
    void showSettings();
    // Stores the Shortcuts tab as the settings window's tab and shows the window on it.
    void showShortcutSettings();
    // VESK_PRINT_MENUS: prints the menus once they are complete; true when the process
    // should now end.
    bool printMenusIfRequested();

private:
    void firstAppearance();

    PackagingProbe::Environment environment_;
    std::chrono::steady_clock::time_point processStart_;
    OpenDocumentsQueue delegate_;
    Lazy<HandoffConsumer> handoff_;
    std::unique_ptr<SoftwareUpdater> updater_;
    std::optional<ZavonAuthServiceConfig> accountService_ = ZavonAuthServiceConfig::builtIn();
    QList<QSslCertificate> accountAuthorities_;
    Lazy<AccountSession> auth_;
    std::unique_ptr<MainQueue> mainQueue_;
    std::shared_ptr<Preferences> preferences_;
    std::optional<QDBusConnection> sessionBus_;
    std::unique_ptr<DesktopAccessibility> desktopAccessibility_;
    std::unique_ptr<RecentFoldersStore> recentFolders_;
    std::unique_ptr<ShellEditorHost> editor_;
    MCPServiceFactory mcpFactory_;
    Lazy<MCPService> mcp_;
    std::unique_ptr<QuitPath> quitPath_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ZavonAccountShell> accountShell_;
    std::unique_ptr<SettingsWindow> settings_;
    bool appeared_ = false;
    bool startupReported_ = false;
};

} // namespace vesk
