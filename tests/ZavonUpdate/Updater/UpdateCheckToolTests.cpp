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

// What one run of the tool leaves behind. status is the exit code, or -1 when the tool did not
// exit normally. lastLine is the final line of standard output, and standardError is kept whole
// for substring checks.
struct ToolResult {
    int status = -1;
    std::string lastLine;
    std::string standardError;
};

// Runs the tool built at UPDATE_CHECK_TOOL with the fixture's feed address, public key and
// certificate authority, followed by `extra`. It feeds `input` to the tool's standard input and
// blocks until the tool has ended.
ToolResult runUpdateCheckTool(test::ServiceFixture& f, QStringList extra, const QByteArray& input = {}) {
    const auto keyFile = f.dir.write("update-key.pem", f.key.publicKeyPem());
    // The service's first certificate authority, written out as PEM, is the file that --ca names.
    const auto caFile = f.dir.write("ca.pem", f.service.certificateAuthorities().front().toPem().toStdString());
    QStringList args = {"--feed", f.feedAddress(), "--key", QString::fromStdString(keyFile.string()), "--ca",
                        QString::fromStdString(caFile.string())};
    // Unless a case sets its own, the tool is told the current version is 1.0.0. That is below the
    // 2.0.0 item the outcome cases serve, so an update is on offer.
    if (!extra.contains("--current-version")) args += {"--current-version", "1.0.0"};
    args += extra;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each run gets a cache home inside the fixture's folder instead of the user's own.
    environment.insert("XDG_CACHE_HOME", QString::fromStdString((f.dir / "cache").string()));
    process.setProcessEnvironment(environment);
    // The service answers on this thread: its loop turns until the tool has ended (or
    // could not start).
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that fails to start never emits finished, so that one error must quit the loop
    // too. After other errors, such as a crash, finished still follows.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) loop.quit();
    });
    process.start(UPDATE_CHECK_TOOL, args);
    // Closing the write channel right after the input gives the tool end-of-file. An empty `input`
    // therefore reads as an immediately empty standard input.
    process.write(input);
    process.closeWriteChannel();
    // A start that failed at once leaves the process NotRunning, and its error may already have
    // been signalled; waiting then would never return.
    if (process.state() != QProcess::NotRunning) loop.exec();
    // Trailing whitespace is trimmed first, so back() is the last printed line rather than an
    // empty piece after the final newline.
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, lines.back().toStdString(),
            process.readAllStandardError().toStdString()};
}

// A token file of the given mode; --token-file and its path.
QStringList tokenFile(test::ServiceFixture& f, const std::string& token, std::filesystem::perms mode = std::filesystem::perms(0600)) {
    // The file name carries the mode as a number, so token files of different modes never share a
    // name. For example, 0600 gives "token-384".
    const auto file = f.dir.write("token-" + std::to_string(static_cast<int>(mode)), token + "\n");
    // The exact mode is set after writing, replacing whatever mode the file was created with.
    std::filesystem::permissions(file, mode);
    return {"--token-file", QString::fromStdString(file.string())};
}

TEST(UpdateCheckToolTests, OutcomeTable) {
    // 5000 bytes, the length the "available" line must report.
    const QByteArray payload = QByteArray(5000, 'b');
    struct Case {
        const char* name;
        QStringList extra;
        bool tamper;
        int status;
        std::string line; // "PATH" stands for the download folder's file
    };
    const Case cases[] = {
        {"available", {"TOKEN"}, false, 0, "update-available version=2.0.0 length=5000"},
        {"verified", {"TOKEN", "--download", "DL"}, false, 0, "verified version=2.0.0 path=PATH"},
        {"refused", {"TOKEN", "--download", "DL"}, true, 1, "refused version=2.0.0 reason=signature"},
        {"up to date", {"TOKEN", "--current-version", "2.0.0"}, false, 0, "up-to-date"},
        {"signed out", {}, false, 1, "not-allowed state=unauthenticated"},
    };
    for (const auto& c : cases) {
        test::ServiceFixture f;
        const std::string url = f.service.origin().toStdString() + "/dl/Vesk-2.0.0.tar.xz";
        // The item is signed over the genuine payload, so the signature matches only the unaltered
        // bytes.
        test::ServiceItem item{"2.0.0", "", url, static_cast<std::uint64_t>(payload.size()), f.key.signBase64(payload)};
        f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({item})));
        QByteArray served = payload;
        // Changing byte 10 after signing makes the served file differ from what was signed. The
        // "refused" case expects reason=signature and status 1 for it.
        if (c.tamper) served[10] = 'X';
        f.service.script("GET", "/dl/Vesk-2.0.0.tar.xz", FakeReply::with(200, served));
        // The download folder exists before the tool runs, in every case.
        std::filesystem::create_directories(f.downloadFolder());
        QStringList extra;
        // "TOKEN" stands for a fresh 0600 token file in this case's folder; other arguments pass
        // as written. The "signed out" case has no token and must come out unauthenticated.
        for (const QString& argument : c.extra) extra += argument == "TOKEN" ? tokenFile(f, "t") : QStringList{argument};
        // The pattern is anchored, so only an argument that is exactly "DL" becomes the download
        // folder's path.
        extra.replaceInStrings(QRegularExpression("^DL$"), QString::fromStdString(f.downloadFolder().string()));
        const ToolResult result = runUpdateCheckTool(f, extra);
        std::string expected = c.line;
        // Replaces the four letters of "PATH" with the file the download should have produced in
        // the download folder.
        if (auto at = expected.find("PATH"); at != std::string::npos)
            expected.replace(at, 4, (f.downloadFolder() / "Vesk-2.0.0.tar.xz").string());
        EXPECT_EQ(result.lastLine, expected) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST(UpdateCheckToolTests, FailuresAndUsage) {
    test::ServiceFixture f;
    // The feed answers 401, and the tool must show that status on its last line and exit with 1.
    f.service.script("GET", kFeedTarget, FakeReply::with(401, "{}"));
    ToolResult refused = runUpdateCheckTool(f, tokenFile(f, "t"));
    EXPECT_EQ(refused.lastLine, "failed code=2001 status=401");
    EXPECT_EQ(refused.status, 1);
    // An unknown argument is a usage error with exit 2, distinct from the 1 of a failed check.
    ToolResult usage = runUpdateCheckTool(f, {"--bogus"});
    EXPECT_EQ(usage.status, 2);
}

// The token comes from a file only its owner may read, or from standard input; never
// from the command line, where every local user could read it.
TEST(UpdateCheckToolTests, TheTokenComesFromAPrivateFileOrStandardInput) {
    struct Case {
        const char* name;
        // Built from the case's own fixture, since token files must live in that fixture's folder.
        std::function<QStringList(test::ServiceFixture&)> arguments;
        QByteArray input;
        int status;
        std::optional<std::string> bearer; // the feed request's, when one was sent
        // An empty message matches any standard error, because find("") returns 0.
        std::string message;               // in standard error
    };
    const std::vector<Case> cases = {
        {"a 0600 file", [](auto& f) { return tokenFile(f, "file-token"); }, "", 0, "Bearer file-token", ""},
        {"standard input", [](auto&) { return QStringList{"--token-file", "-"}; }, "stdin-token\n", 0, "Bearer stdin-token", ""},
        {"a 0644 file", [](auto& f) { return tokenFile(f, "shared-token", std::filesystem::perms(0644)); }, "", 2, std::nullopt,
         "may be read by others (mode 0644)"},
        {"a 0640 file", [](auto& f) { return tokenFile(f, "group-token", std::filesystem::perms(0640)); }, "", 2, std::nullopt,
         "chmod 600"},
        {"an empty standard input", [](auto&) { return QStringList{"--token-file", "-"}; }, "", 2, std::nullopt, "no token"},
        {"the old form", [](auto&) { return QStringList{"--token", "argument-token"}; }, "", 2, std::nullopt,
         "unknown argument --token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ServiceFixture f;
        // An empty feed, so the cases that reach the service end with nothing to offer.
        f.service.script("GET", kFeedTarget, FakeReply::with(200, test::serviceFeed({})));
        const ToolResult result = runUpdateCheckTool(f, c.arguments(f), c.input);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
        // A rejected token must stop the tool before it contacts the service. ASSERT ends the test
        // here, so back() below never runs on an empty request list.
        ASSERT_EQ(f.service.count("GET", kFeedTarget), c.bearer ? 1u : 0u);
        if (c.bearer) EXPECT_EQ(f.service.requests().back().headers.at("authorization"), *c.bearer);
    }
    // The usage text names no argument that holds a secret.
    test::ServiceFixture f;
    const ToolResult usage = runUpdateCheckTool(f, {"--bogus"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.standardError.find("--token-file FILE|-"), std::string::npos) << usage.standardError;
    // The old --token form must be gone from the usage text, not only rejected when given.
    EXPECT_EQ(usage.standardError.find("--token T"), std::string::npos) << usage.standardError;
}

} // namespace
} // namespace vesk
