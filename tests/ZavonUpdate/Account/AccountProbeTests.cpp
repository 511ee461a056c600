// account-probe against the tests' service, as a user would run it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "TestSupport/FakeAccountService.h"
#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {
namespace {

// status stays -1, with both texts empty, when runProbe gives back its default value because the
// probe failed to start.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the probe with `input` on its standard input while this thread's loop lets the
// loopback service answer.
ProbeRun runProbe(const QStringList& arguments, const QByteArray& input, const QString& language = "en") {
    QProcess probe;
    // The system environment with LANGUAGE overridden picks the language of the probe's messages,
    // as the German and English runs below show.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANGUAGE", language);
    probe.setProcessEnvironment(environment);
    // done stays empty until the process finishes (true) or fails to start (false). false makes
    // runProbe return the default ProbeRun.
    std::optional<bool> done;
    QObject::connect(&probe, &QProcess::finished, [&] { done = true; });
    QObject::connect(&probe, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) done = false;
    });
    probe.start(ACCOUNT_PROBE, arguments);
    // The input is written and the write channel closed before the wait, so the probe sees end of
    // input right after it. An empty input therefore reads as no code given.
    probe.write(input);
    probe.closeWriteChannel();
    if (!test::waitForSlot(done)) return {};
    return {probe.exitCode(), probe.readAllStandardOutput().toStdString(), probe.readAllStandardError().toStdString()};
}

ProbeRun runAccountProbe(const QString& service, const QString& language) {
    // The code arrives on standard input with a trailing line feed, never as an argument.
    return runProbe({"--service", service, "--key", "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB", "verify",
                     "user@example.com"},
                    "123456\n", language);
}

TEST(AccountProbeTests, ExpiredCodeInBothLanguagesThenVerified) {
    test::ensureAccountTestApplication();
    test::FakeAccountService service;
    // Two scripted expired-code answers serve the first two runs. The third run finds no script
    // and gets the service's default working answer.
    for (int i = 0; i < 2; ++i) {
        service.script("POST", "/auth/v1/verify", test::FakeReply::with(400, R"({"error_code":"otp_expired"})"));
    }
    ProbeRun german = runAccountProbe(service.origin(), "de");
    ProbeRun english = runAccountProbe(service.origin(), "en");
    EXPECT_EQ(german.status, 1);
    EXPECT_EQ(english.status, 1);
    // Each error output is exactly the localised expired-code text for its language plus a line
    // feed, looked up in the same compiled-in tables the probe uses.
    EXPECT_EQ(german.err, ZavonUpdateL10n::StringLookup(ZavonUpdateL10n::compiledInTables(), "de").tr(ZavonUpdateL10n::Key::otpExpired) + "\n");
    EXPECT_EQ(english.err, ZavonUpdateL10n::StringLookup(ZavonUpdateL10n::compiledInTables(), "en").tr(ZavonUpdateL10n::Key::otpExpired) + "\n");
    EXPECT_NE(german.err, english.err);
    EXPECT_EQ(german.out, "");

    ProbeRun verified = runAccountProbe(service.origin(), "en");
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.out, "verified expires-in=3600\n");
    // The output gives the lifetime but no token; the service's default tokens begin with "fake-".
    EXPECT_EQ(verified.out.find("fake-"), std::string::npos);
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST(AccountProbeTests, PlainHttpOnlyOnLoopback) {
    test::ensureAccountTestApplication();
    // Each of these service values ends with status 2 and nothing on standard output, localhost
    // given by name included.
    for (const char* service : {"http://192.0.2.1:80", "http://localhost:80", "https://accounts.example.com/x"}) {
        ProbeRun run = runAccountProbe(service, "en");
        EXPECT_EQ(run.status, 2) << service;
        EXPECT_EQ(run.out, "") << service;
    }
}

// The code is read from standard input, never taken from the command line, where every
// local user could read it; the usage text names no secret.
TEST(AccountProbeTests, TheCodeComesFromStandardInputOnly) {
    test::ensureAccountTestApplication();
    test::FakeAccountService service;
    const QStringList base = {"--service", service.origin(), "--key", "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB"};
    struct Case {
        const char* name;
        QStringList command;
        QByteArray input;
        int status;
        std::size_t requests;
    };
    // Only the first line of standard input is read, and it is trimmed, so "  654321 \r\n" sends
    // 654321 and the second line is ignored. A code given as an argument to verify or sign-in is
    // refused with status 2 and no request.
    const Case cases[] = {
        {"from standard input", {"verify", "user@example.com"}, "  654321 \r\nnot this\n", 0, 1},
        {"none given", {"verify", "user@example.com"}, "", 2, 0},
        {"on the command line", {"verify", "user@example.com", "654321"}, "", 2, 0},
        {"sign-in's on the command line", {"sign-in", "user@example.com", "654321"}, "", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service is shared across the cases, so requests are counted per case as a
        // difference.
        const std::size_t before = service.requests().size();
        ProbeRun run = runProbe(base + c.command, c.input);
        EXPECT_EQ(run.status, c.status);
        ASSERT_EQ(service.requests().size() - before, c.requests);
        if (c.requests == 1) {
            EXPECT_EQ(run.out, "verified expires-in=3600\n");
            EXPECT_NE(service.requests().back().body.find(R"("token":"654321")"), std::string::npos)
                << service.requests().back().body;
        }
    }
    // The help text must show the code coming from standard input and must not show any form that
    // takes it as an argument.
    ProbeRun usage = runProbe({"--help"}, "");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("verify EMAIL < CODE"), std::string::npos) << usage.err;
    EXPECT_EQ(usage.err.find("EMAIL CODE"), std::string::npos) << usage.err;
}

} // namespace
} // namespace vesk
