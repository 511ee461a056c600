// vesk-update-check against the tests' TLS service: the last output line and the exit
// status of each outcome.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>

#include "ZavonUpdate/Updater/ServiceFixture.h"

namespace vesk {
namespace {

using test::FakeReply;
using test::kFeedTarget;

struct ToolResult {
    int status = -1;
    std::string lastLine;
};

ToolResult runUpdateCheckTool(test::ServiceFixture& f, QStringList extra) {
    const auto keyFile = f.dir.write("update-key.pem", f.key.publicKeyPem());
    const auto caFile = f.dir.write("ca.pem", f.service.certificateAuthorities().front().toPem().toStdString());
    QStringList args = {"--feed", f.feedAddress(), "--key", QString::fromStdString(keyFile.string()), "--ca",
                        QString::fromStdString(caFile.string())};
    if (!extra.contains("--current-version")) args += {"--current-version", "1.0.0"};
    args += extra;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((f.dir / "cache").string()));
    process.setProcessEnvironment(environment);
    // The service answers on this thread: its loop turns until the tool has ended (or
    // could not start).
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) loop.quit();
    });
    process.start(UPDATE_CHECK_TOOL, args);
    if (process.state() != QProcess::NotRunning) loop.exec();
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, lines.back().toStdString()};
}

TEST(UpdateCheckToolTests, OutcomeTable) {
    const QByteArray payload = QByteArray(5000, 'b');
    struct Case {
        const char* name;
        QStringList extra;
        bool tamper;
        int status;
        std::string line; // "PATH" stands for the download folder's file
    };
    const Case cases[] = {
        {"available", {"--token", "t"}, false, 0, "update-available version=2.0.0 length=5000"},
        {"verified", {"--token", "t", "--download", "DL"}, false, 0, "verified version=2.0.0 path=PATH"},
        {"refused", {"--token", "t", "--download", "DL"}, true, 1, "refused version=2.0.0 reason=signature"},
        {"up to date", {"--token", "t", "--current-version", "2.0.0"}, false, 0, "up-to-date"},
        {"signed out", {}, false, 1, "not-allowed state=unauthenticated"},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        const std::string url = f.service.origin().toStdString() + "/dl/Vesk-2.0.0.tar.xz";
        test::ServiceItem item{"2.0.0", "", url, static_cast<std::uint64_t>(payload.size()), f.key.signBase64(payload)};
        f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({item})));
        QByteArray served = payload;
        if (c.tamper) served[10] = 'X';
        f.service.script("GET", "/dl/Vesk-2.0.0.tar.xz", FakeReply::with(200, served));
        std::filesystem::create_directories(f.downloadFolder());
        QStringList extra = c.extra;
        extra.replaceInStrings(QRegularExpression("^DL$"), QString::fromStdString(f.downloadFolder().string()));
        const ToolResult result = runUpdateCheckTool(f, extra);
        std::string expected = c.line;
        if (auto at = expected.find("PATH"); at != std::string::npos)
            expected.replace(at, 4, (f.downloadFolder() / "Vesk-2.0.0.tar.xz").string());
        EXPECT_EQ(result.lastLine, expected) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST(UpdateCheckToolTests, FailuresAndUsage) {
    test::ServiceFixture f;
    f.service.script("GET", kFeedTarget, FakeReply::with(401, "{}"));
    ToolResult refused = runUpdateCheckTool(f, {"--token", "t"});
    EXPECT_EQ(refused.lastLine, "failed code=2001 status=401");
    EXPECT_EQ(refused.status, 1);
    ToolResult usage = runUpdateCheckTool(f, {"--bogus"});
    EXPECT_EQ(usage.status, 2);
}

} // namespace
} // namespace vesk
