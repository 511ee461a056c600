// The editor's entry point.
//
// Order matters: --help and --version, then the print-and-exit probes, answer before
// any user-interface object exists (they work without a display or a session bus); a
// missing resource folder ends start-up with a message; then the QApplication
// (offscreen for the menu probe, which needs no display either), the single-instance
// check (a later start hands its files to the running editor and ends), the object
// graph and the window.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QThread>

#include "App/Account/AccountStartup.h"
#include "App/Design/AccessibilitySettings.h"
#include "App/EditorView/EditorCommandMenus.h"
#include "App/EditorView/EditorStageViews.h"
#include "App/EditorView/EditorStateShellHost.h"
#include "App/Export/PhotoExportCommandItems.h"
#include "App/MCP/MCPShellService.h"
#include "App/Shell/LaunchSwitches.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/MenuProbe.h"
#include "App/Shell/SingleInstance.h"
#include "App/Shell/VeskApp.h"
#include "Editor/Models/CommandsModel.h"
#include "Editor/Models/ExportModel.h"
#include "Engine/Models/ModelStoreFacade.h"
#include "Localization/L10n.h"

namespace {

void writeError(const std::string& text) {
    const std::string line = "vesk: " + text + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

void writeOutput(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += std::size_t(n);
    }
}

// The working folder's bytes; "/" when it cannot be had.
std::string workingFolder() {
    std::error_code ec;
    const auto folder = std::filesystem::current_path(ec);
    return ec ? std::string("/") : folder.string();
}

} // namespace

int main(int argc, char** argv) {
    const auto processStart = std::chrono::steady_clock::now();
    using namespace vesk;

    // The browser's answer to a sign-in, handed over by the desktop: it goes to the
    // running editor and nowhere else (no window, no name on the bus, no file opened).
    if (argc >= 2 && std::string(argv[1]) == "--sign-in-callback") {
        if (argc != 3) {
            writeError("usage: vesk --sign-in-callback URL");
            return 2;
        }
        QCoreApplication core(argc, argv);
        using Delivery = SingleInstance::SignInCallbackDelivery;
        Delivery delivery = Delivery::noEditor;
        {
            // A connection of its own, closed before the process ends, so the bus's thread
            // is quiet by the time the program's types go.
            auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "vesk-sign-in-callback");
            delivery = SingleInstance::sendSignInCallback(QString::fromUtf8(argv[2]), bus);
        }
        QDBusConnection::disconnectFromBus("vesk-sign-in-callback");
        switch (delivery) {
        case Delivery::taken: break;
        case Delivery::notWaitedFor: writeError("no sign-in is waiting for this callback"); break;
        case Delivery::noEditor: writeError("no running editor is waiting for this sign-in"); break;
        case Delivery::tooLong: writeError("the sign-in callback is longer than 8 KiB"); break;
        }
        // Nothing is left to save: end here, before the bus library's teardown can add
        // lines of its own to standard error after the one above.
        std::_Exit(delivery == Delivery::taken ? 0 : 1);
    }

    if (auto answer = LaunchSwitches::commandLineAnswer(std::vector<std::string>(argv + 1, argv + argc))) {
        writeOutput(answer->standardOutput);
        return answer->exitStatus;
    }

    VeskApp app(PackagingProbe::processEnvironment(), processStart);

    const auto& resources = L10n::processResources();
    if (!resources.folder) {
        writeError(resources.failure);
        return 1;
    }
    L10n::setStringTable(L10n::loadPreferredTable(*resources.folder, L10n::currentLocale()));

    // The account service this start talks to, and what it trusts beyond the system.
    const auto environment = PackagingProbe::processEnvironment();
    const auto accountService = AccountStartup::service(environment, ZavonAuthServiceConfig::builtIn());
    if (!accountService) {
        writeError(accountService.error());
        return 1;
    }

    // The menu probe shows nothing: like the other probes it answers without a display,
    // on the offscreen platform unless one was named.
    const bool printingMenus = MenuProbe::requested(PackagingProbe::processEnvironment());
    if (printingMenus && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // Certificates are read once the application exists: reading one loads the TLS back
    // end, which attaches itself to the application object.
    const auto accountAuthorities = AccountStartup::extraAuthorities(environment);
    if (!accountAuthorities) {
        writeError(accountAuthorities.error());
        return 1;
    }
    app.setAccountService(*accountService, *accountAuthorities);
    QApplication::setApplicationName("Vesk");
    QApplication::setDesktopFileName("vesk");
    QApplication::setQuitOnLastWindowClosed(false);
    // Model work never runs on the toolkit's thread: the model store asks it this.
    models::ModelStore::setMainThreadCheck([] { return QThread::currentThread() == qApp->thread(); });

    // The arguments' own bytes (the toolkit has taken its options out of argv): a name
    // that is not UTF-8 must reach the editor as the file it names.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const auto paths = SingleInstance::handOffPaths(arguments, workingFolder());

    // The menu probe builds the window and ends: it neither claims the session's
    // instance nor hands files anywhere, and opens nothing.
    SingleInstance instance;
    if (!printingMenus) {
        switch (instance.claim(paths)) {
        case SingleInstance::Role::forwarded:
            return 0;
        case SingleInstance::Role::primary:
        case SingleInstance::Role::alone:
            break;
        }
        // This start's own files wait in the open-documents queue until the editor exists.
        app.openDocuments().receiveOpenURLs(SingleInstance::fileURLs(paths));
    }

    app.build(
        [&](const EditorParts& parts) -> std::unique_ptr<ShellEditorHost> {
            AccessibilitySettings::shared().attach(parts.preferences);
            return EditorStateShellHost::live(parts);
        },
        [](ShellEditorHost& host) -> std::unique_ptr<MCPService> {
            return std::make_unique<MCPShellService>(editor_mcp::VeskMCPService::live(
                static_cast<EditorStateShellHost&>(host).editorState(), MCPShellService::desktopDialogs()));
        },
        [](ShellEditorHost& host, std::function<void()> openFolder) {
            return editorStageViews(static_cast<EditorStateShellHost&>(host), std::move(openFolder));
        });
    // The Photo menu's export items (they live as long as the menu).
    new PhotoExportCommandItems(*app.mainWindow().photoMenu(),
                                std::make_unique<ExportModel>(static_cast<EditorStateShellHost&>(app.editor()).editorState()));
    installEditorCommandMenus(app.mainWindow(),
                              std::make_unique<CommandsModel>(static_cast<EditorStateShellHost&>(app.editor()).editorState()));
    // The browser's answers to a sign-in reach the account, when there is one.
    if (app.accountShell()) instance.onSignInCallback = &ZavonAccountShell::receiveSignInCallback;
    if (app.printMenusIfRequested()) {
        app.tearDown();
        return 0;
    }
    instance.onOpenFiles = [&app](const QList<QUrl>& urls) {
        app.openDocuments().receiveOpenURLs(urls);
        app.showMainWindow();
        app.mainWindow().raise();
        app.mainWindow().activateWindow();
    };
    app.showMainWindow();
    const int status = QApplication::exec();
    // The windows and the editor go before the QApplication does.
    app.tearDown();
    return status;
}
