// Showing a file in the file manager over a private message bus with a fake file manager.

#include <mutex>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include "TestSupport/PrivateBus.h"
#include "App/Library/FileManagerReveal.h"
#include "TestSupport/QtApplication.h"

namespace vesk::test {

// Answers ShowItems calls over D-Bus on the file-manager interface and collects the URIs it
// receives. A mutex guards the list, because the slot runs on the service thread while the test
// reads the list on its own thread.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    std::mutex mutex;
    QStringList shown;
public slots:
    // The second string argument is ignored.
    void ShowItems(const QStringList& uris, const QString&) {
        std::lock_guard lock(mutex);
        shown += uris;
    }
};

namespace {


TEST(FileManagerReveal, AsksTheFileManagerToShowTheFile) {
    qtApplication<QApplication>();
    test::PrivateBus bus;
    // Without a dbus-daemon there is no private bus, and the test is skipped.
    if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon is not available; the reveal call is not tested";

    // The fake lives on its own running thread, so its slot runs there. Once the thread finishes,
    // deleteLater frees the fake on that thread.
    QThread serviceThread;
    serviceThread.start();
    auto* fakeObject = new FakeFileManager;
    FakeFileManager& fake = *fakeObject;
    fakeObject->moveToThread(&serviceThread);
    QObject::connect(&serviceThread, &QThread::finished, fakeObject, &QObject::deleteLater);
    {
        // The service connection is named and stays registered under that name after this scope
        // ends. Its name is reused below to unregister the service and to disconnect.
        auto service = QDBusConnection::connectToBus(bus.address(), "fake-file-manager");
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(
            service.registerObject("/org/freedesktop/FileManager1", fakeObject, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    }
    auto client = QDBusConnection::connectToBus(bus.address(), "reveal-client");
    ASSERT_TRUE(client.isConnected());

    FileManagerReveal reveal;
    int folderOpens = 0;
    reveal.openFolder = [&](const std::filesystem::path&) { return ++folderOpens, true; };
    EXPECT_TRUE(reveal.reveal("/photos/a b/IMG 1.dng", client));
    EXPECT_EQ(folderOpens, 0);
    {
        std::lock_guard lock(fake.mutex);
        EXPECT_EQ(fake.shown, QStringList{"file:///photos/a%20b/IMG%201.dng"});
    }

    // Without a file manager on the bus, the folder is opened instead.
    QDBusConnection::connectToBus(bus.address(), "fake-file-manager").unregisterService("org.freedesktop.FileManager1");
    std::filesystem::path opened;
    reveal.openFolder = [&](const std::filesystem::path& folder) { return opened = folder, true; };
    EXPECT_TRUE(reveal.reveal("/photos/a b/IMG 1.dng", client));
    EXPECT_EQ(opened, std::filesystem::path("/photos/a b"));

    // Both named connections are closed before the service thread stops.
    QDBusConnection::disconnectFromBus("reveal-client");
    QDBusConnection::disconnectFromBus("fake-file-manager");
    serviceThread.quit();
    serviceThread.wait();
}

TEST(FileManagerReveal, WithoutABusTheFolderOpens) {
    qtApplication<QApplication>();
    FileManagerReveal reveal;
    std::filesystem::path opened;
    reveal.openFolder = [&](const std::filesystem::path& folder) { return opened = folder, true; };
    // The connection named here was never connected, so reveal opens the parent folder "/photos"
    // instead.
    EXPECT_TRUE(reveal.reveal("/photos/IMG_1.jpg", QDBusConnection("not-connected")));
    EXPECT_EQ(opened, std::filesystem::path("/photos"));
}

} // namespace
} // namespace vesk::test

#include "FileManagerRevealTests.moc"
