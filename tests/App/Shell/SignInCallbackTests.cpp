// `vesk --sign-in-callback URL` on a private message bus: it reaches the running
// editor's SignInCallback, which answers only when a sign-in in progress took the
// address; without one, or without an editor, it ends with 1 and one line saying which;
// without an address it is a usage error.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "TestSupport/PrivateBus.h"
#include "App/Shell/SingleInstance.h"
#include "TestSupport/QtApplication.h"

namespace vesk {
namespace {


struct CallbackRun {
    int exitCode = -1;
    QString standardError;
};

// Runs the program while this thread's event loop answers the bus.
CallbackRun runSignInCallback(const QString& busAddress, const QStringList& arguments) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    // No display: the program must not need one.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("QT_QPA_PLATFORM", "xcb");
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(VESK_PROGRAM, arguments);
    loop.exec();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

TEST(SignInCallback, ReachesTheRunningEditorOrEndsWithOne) {
    test::qtApplication<QApplication>();
    test::PrivateBus bus;
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available";
    const QString noEditor = "vesk: no running editor is waiting for this sign-in\n";
    const QString good = "app.zavon.account://oauth/callback?state=S&code=C";

    // No editor yet.
    auto alone = runSignInCallback(bus.address(), {"--sign-in-callback", good});
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.standardError.toStdString(), noEditor.toStdString());

    auto connection = QDBusConnection::connectToBus(bus.address(), "sign-in-editor");
    ASSERT_TRUE(connection.isConnected());
    SingleInstance editor;
    ASSERT_EQ(editor.claim({}, connection), SingleInstance::Role::primary);
    std::vector<std::string> received;
    editor.onSignInCallback = [&](const std::string& address) {
        received.push_back(address);
        return address == good.toStdString();
    };

    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        std::size_t received;
        QString standardError;
    };
    const std::vector<Case> cases = {
        {"taken", {"--sign-in-callback", good}, 0, 1, ""},
        {"not waited for", {"--sign-in-callback", good + "x"}, 1, 1, "vesk: no sign-in is waiting for this callback\n"},
        {"over 8 KiB", {"--sign-in-callback", good + "&" + QString(8 * 1024, 'x')}, 1, 0,
         "vesk: the sign-in callback is longer than 8 KiB\n"},
        {"no address", {"--sign-in-callback"}, 2, 0, "vesk: usage: vesk --sign-in-callback URL\n"},
        {"two addresses", {"--sign-in-callback", good, good}, 2, 0, "vesk: usage: vesk --sign-in-callback URL\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        auto run = runSignInCallback(bus.address(), c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.standardError.toStdString(), c.standardError.toStdString());
        EXPECT_EQ(received.size(), c.received);
    }
    // The callback never took the editor's name.
    EXPECT_EQ(connection.interface()->serviceOwner(SingleInstance::kServiceName).value(), connection.baseService());
    QDBusConnection::disconnectFromBus("sign-in-editor");
}

TEST(SignInCallback, ACallFromInsideTheProcessIsHandedOn) {
    test::qtApplication<QApplication>();
    SingleInstance editor;
    EXPECT_NO_THROW(editor.SignInCallback("app.zavon.account://oauth/callback?state=S&code=C"));
    int calls = 0;
    editor.onSignInCallback = [&](const std::string&) { return ++calls, true; };
    editor.SignInCallback("x");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace vesk
