// The update window over the real updater and engine against the tests' TLS service:
// what a failed download, a server that stops answering and a build without a key to
// check downloads with look like, in English and in German. Deadlines run on a manual
// main queue the test moves on.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>

#include "App/Update/UpdateWindow.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "TestSupport/FakeAccountService.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/ShippedStringTable.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/UpdateSigning.h"
#include "ZavonUpdate/Updater/ZavonUpdater.h"

namespace vesk {
namespace {

using test::FakeReply;
using View = UpdateWindow::View;

constexpr const char* kWindowFeedTarget = "/functions/v1/appcast?app=vesk";
constexpr const char* kWindowDownloadTarget = "/dl/Vesk-2.0.0.tar.xz";

// The shell's updater as ZavonSoftwareUpdater builds it, with a key of the test's own
// (or none) and the service's certificate trusted.
struct LiveWindowRig {
    struct ApplicationFirst {
        ApplicationFirst() { test::qtApplication<QApplication>(); }
    } applicationFirst;
    test::TempDir dir;
    test::FakeAccountService service{test::FakeAccountService::Transport::https};
    ManualMainQueue queue;
    SerialQueue verifyQueue{"app.zavon.vesk.test.window-verify"};
    test::TestSigningKey key;
    QByteArray payload = QByteArray(2000, 'u');
    std::unique_ptr<UpdateWindow> window;
    std::unique_ptr<ZavonUpdater> updater;

    explicit LiveWindowRig(bool withKey) {
        window = std::make_unique<UpdateWindow>("1.0.0", UpdateWindow::Actions{});
        ZavonUpdater::Configuration configuration{
            "vesk", QUrl(service.origin() + "/functions/v1/appcast"), std::nullopt, false,
            ZavonUpdateLaunchCheckPolicy::disabled, [] { return std::optional<std::string>("tok-1"); }};
        UpdateEngineEnvironment environment;
        environment.mainQueue = &queue;
        environment.verifyQueue = &verifyQueue;
        environment.currentVersion = "1.0.0";
        if (withKey) environment.publicKey = key.rawPublicKey();
        environment.extraAuthorities = service.certificateAuthorities();
        environment.cacheFolder = dir / "cache";
        environment.downloadFolder = dir / "Downloads";
        environment.driver = window.get();
        updater = std::make_unique<ZavonUpdater>(configuration, environment);
        window->attach(*updater);
    }

    void offerUpdate() {
        const QByteArray feed =
            R"(<?xml version="1.0"?><rss version="2.0" xmlns:zu="urn:app.zavon.update:1"><channel><title>Vesk</title>)"
            "<item><zu:version>2.0.0</zu:version><enclosure url=\"" +
            (service.origin() + kWindowDownloadTarget).toUtf8() + "\" length=\"" + QByteArray::number(payload.size()) +
            "\" zu:signature=\"" + key.signBase64(payload) + "\"/></item></channel></rss>";
        service.script("GET", kWindowFeedTarget, FakeReply::with(200, feed));
    }
    // The user's check, as the Help item starts it; answers once the service has the request.
    void startCheck() {
        window->presentForUserCheck();
        updater->checkForUpdates();
        ASSERT_TRUE(waitFor([&] { return service.count("GET", kWindowFeedTarget) == 1; }));
    }
    // Runs the main loop until `done` holds (bounded, so a fault fails instead of hanging).
    static bool waitFor(const std::function<bool()>& done) {
        QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }
    // No progress for the engine's deadline: the manual queue is moved past it.
    void letTheDeadlinePass() { queue.advance(std::chrono::seconds(61)); }

    QString title() const { return window->findChild<QLabel*>("updateTitle")->text(); }
    QPushButton* download() const { return window->findChild<QPushButton*>("updatePrimary"); }
};

struct Language {
    const char* name;
    QString downloadFailed;   // the heading
    QString couldNotDownload; // the message's first sentence
    QString noAnswer;
    QString notSaved; // a download verified but not kept
};

const Language kWindowLanguages[] = {
    {"en", "The download failed", "The update could not be downloaded.", "The update server did not answer in time.",
     "The update was downloaded and verified but could not be saved."},
    {"de", "Der Download ist fehlgeschlagen", "Die Aktualisierung konnte nicht geladen werden.",
     "Der Aktualisierungsserver hat nicht rechtzeitig geantwortet.",
     "Die Aktualisierung wurde geladen und geprüft, konnte aber nicht gesichert werden."},
};

// The check found the update; only its download failed, and the window says that.
TEST(UpdateWindowServiceTests, AFailedDownloadSaysTheUpdateCouldNotBeDownloaded) {
    struct Case {
        const char* name;
        std::function<void(LiveWindowRig&)> serve;
        bool stalls;
        QString detail; // what follows the first sentence, language aside
    };
    const Case cases[] = {
        {"not found", [](LiveWindowRig& r) { r.service.script("GET", kWindowDownloadTarget, FakeReply::with(404)); }, false,
         " (404)"},
        {"server error", [](LiveWindowRig& r) { r.service.script("GET", kWindowDownloadTarget, FakeReply::with(500)); },
         false, " (500)"},
        {"dropped connection",
         [](LiveWindowRig& r) {
             // Qt asks again on a fresh connection when one closes unanswered.
             for (int i = 0; i < 4; ++i)
                 r.service.script("GET", kWindowDownloadTarget, FakeReply::of(FakeReply::Action::close));
         },
         false, ""},
        {"redirect to http",
         [](LiveWindowRig& r) {
             FakeReply redirect = FakeReply::with(302);
             redirect.headers.push_back({"Location", "http://127.0.0.1:1/Vesk-2.0.0.tar.xz"});
             r.service.script("GET", kWindowDownloadTarget, redirect);
         },
         false, ""},
        {"stall", [](LiveWindowRig& r) { r.service.script("GET", kWindowDownloadTarget, FakeReply::of(FakeReply::Action::hang)); },
         true, "noAnswer"},
    };
    for (const Language& language : kWindowLanguages) {
        test::ShippedStringTable texts(language.name);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(language.name) + " / " + c.name);
            LiveWindowRig r(true);
            r.offerUpdate();
            c.serve(r);
            r.startCheck();
            ASSERT_TRUE(LiveWindowRig::waitFor([&] { return r.window->view() == View::available; }));
            r.download()->click();
            ASSERT_TRUE(LiveWindowRig::waitFor([&] { return r.service.count("GET", kWindowDownloadTarget) >= 1; }));
            if (c.stalls) {
                EXPECT_EQ(r.window->view(), View::downloading);
                r.letTheDeadlinePass();
            }
            ASSERT_TRUE(LiveWindowRig::waitFor([&] { return r.window->view() != View::downloading; }));
            EXPECT_EQ(r.window->view(), View::downloadFailed);
            EXPECT_TRUE(r.window->isVisible());
            EXPECT_EQ(r.title(), language.downloadFailed);
            const QString detail = c.detail == "noAnswer" ? " " + language.noAnswer : c.detail;
            EXPECT_EQ(r.window->message(), language.couldNotDownload + detail);
        }
    }
}

// The whole file arrived and its signature matched, but it could not be put in the
// download folder (a file stands where the folder should be): the window says just that,
// not that the download failed, and nothing of it stays in the cache.
TEST(UpdateWindowServiceTests, AVerifiedDownloadThatCannotBeSavedSaysSo) {
    for (const Language& language : kWindowLanguages) {
        SCOPED_TRACE(language.name);
        test::ShippedStringTable texts(language.name);
        LiveWindowRig r(true);
        r.dir.write("Downloads", "a file where the download folder should be");
        r.offerUpdate();
        r.service.script("GET", kWindowDownloadTarget, FakeReply::with(200, r.payload));
        r.startCheck();
        ASSERT_TRUE(LiveWindowRig::waitFor([&] { return r.window->view() == View::available; }));
        r.download()->click();
        // Verification answers through the manual main queue.
        ASSERT_TRUE(LiveWindowRig::waitFor([&] {
            r.queue.runReady();
            return r.window->view() != View::downloading;
        }));
        EXPECT_EQ(r.window->view(), View::downloadFailed);
        EXPECT_TRUE(r.window->isVisible());
        EXPECT_EQ(r.window->message(), language.notSaved);
        EXPECT_EQ(r.service.count("GET", kWindowDownloadTarget), 1u);
        EXPECT_TRUE(std::filesystem::is_empty(r.dir / "cache"));
    }
}

// A feed that never answers: the check says the update server did not answer in time,
// never the network layer's own English text.
TEST(UpdateWindowServiceTests, AStalledCheckSaysTheServerDidNotAnswerInTime) {
    for (const Language& language : kWindowLanguages) {
        SCOPED_TRACE(language.name);
        test::ShippedStringTable texts(language.name);
        LiveWindowRig r(true);
        r.service.script("GET", kWindowFeedTarget, FakeReply::of(FakeReply::Action::hang));
        r.startCheck();
        EXPECT_EQ(r.window->view(), View::checking);
        r.letTheDeadlinePass();
        EXPECT_EQ(r.window->view(), View::failed);
        EXPECT_EQ(r.window->message(), language.noAnswer);
    }
}

// A build without a key would refuse every download: it offers none and says why, where
// Download would be.
TEST(UpdateWindowServiceTests, ABuildWithoutAKeyOffersNoDownload) {
    for (bool withKey : {false, true}) {
        SCOPED_TRACE(withKey ? "with a key" : "without a key");
        LiveWindowRig r(withKey);
        r.offerUpdate();
        r.startCheck();
        ASSERT_TRUE(LiveWindowRig::waitFor([&] { return r.window->view() == View::available; }));
        auto* note = r.window->findChild<QLabel*>("updateNoDownload");
        EXPECT_EQ(r.download()->isVisibleTo(r.window.get()), withKey);
        EXPECT_EQ(note->isVisibleTo(r.window.get()), !withKey);
        EXPECT_EQ(note->text(), "This build cannot check downloads, so it offers none.");
        if (withKey) {
            EXPECT_EQ(r.download()->text(), "Download");
        }
        auto* later = r.window->findChild<QPushButton*>("updateSecondary");
        EXPECT_EQ(later->text(), withKey ? "Later" : "Close");
        later->click();
        EXPECT_FALSE(r.window->isVisible());
        EXPECT_EQ(r.service.count("GET", kWindowDownloadTarget), 0u);
    }
}

} // namespace
} // namespace vesk
