#pragma once
// A session bus daemon of the test's own, ended with the test, so that bus tests never
// reach the desktop's bus. Header only: the test programs that use it link Qt themselves.
// address() is empty when no dbus-daemon could be started.

#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace vesk::test {

class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) return;
        process_.start(daemon, {"--session", "--nofork", "--print-address=1"});
        if (!process_.waitForStarted(5000)) return;
        for (int i = 0; i < 50 && address_.isEmpty(); ++i) {
            process_.waitForReadyRead(100);
            address_ = QString::fromUtf8(process_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        process_.terminate();
        process_.waitForFinished(3000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const QString& address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

} // namespace vesk::test
