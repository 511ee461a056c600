// account-probe against the tests' service, as a user would run it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "TestSupport/FakeAccountService.h"
#include "ZavonUpdate/Account/AccountTestSupport.h"
#include "ZavonUpdate/Strings/ZavonUpdateL10n.h"

namespace vesk {
namespace {

struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

ProbeRun runAccountProbe(const QString& service, const QString& language) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANGUAGE", language);
    probe.setProcessEnvironment(environment);
    std::optional<bool> done;
    QObject::connect(&probe, &QProcess::finished, [&] { done = true; });
    QObject::connect(&probe, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) done = false;
    });
    probe.start(ACCOUNT_PROBE, {"--service", service, "--key", "pk_test_0123456789abcdefghijklmnopqrstuvwxyzAB", "verify",
                                "user@example.com", "123456"});
    // The loopback service answers on this loop while the probe runs.
    if (!test::waitForSlot(done)) return {};
    return {probe.exitCode(), probe.readAllStandardOutput().toStdString(), probe.readAllStandardError().toStdString()};
}

TEST(AccountProbeTests, ExpiredCodeInBothLanguagesThenVerified) {
    test::ensureAccountTestApplication();
    test::FakeAccountService service;
    for (int i = 0; i < 2; ++i) {
        service.script("POST", "/auth/v1/verify", test::FakeReply::with(400, R"({"error_code":"otp_expired"})"));
    }
    ProbeRun german = runAccountProbe(service.origin(), "de");
    ProbeRun english = runAccountProbe(service.origin(), "en");
    EXPECT_EQ(german.status, 1);
    EXPECT_EQ(english.status, 1);
    EXPECT_EQ(german.err, ZavonUpdateL10n::StringLookup(ZavonUpdateL10n::compiledInTables(), "de").tr(ZavonUpdateL10n::Key::otpExpired) + "\n");
    EXPECT_EQ(english.err, ZavonUpdateL10n::StringLookup(ZavonUpdateL10n::compiledInTables(), "en").tr(ZavonUpdateL10n::Key::otpExpired) + "\n");
    EXPECT_NE(german.err, english.err);
    EXPECT_EQ(german.out, "");

    ProbeRun verified = runAccountProbe(service.origin(), "en");
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.out, "verified expires-in=3600\n");
    EXPECT_EQ(verified.out.find("fake-"), std::string::npos);
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST(AccountProbeTests, PlainHttpOnlyOnLoopback) {
    test::ensureAccountTestApplication();
    for (const char* service : {"http://192.0.2.1:80", "http://localhost:80", "https://accounts.example.com/x"}) {
        ProbeRun run = runAccountProbe(service, "en");
        EXPECT_EQ(run.status, 2) << service;
        EXPECT_EQ(run.out, "") << service;
    }
}

} // namespace
} // namespace vesk
