#pragma once
// The updater's engine and feed delegate against the tests' TLS service: a feed written
// for the test, a download signed with a key made for this run, a driver that records
// what the user would be shown and says yes to a download when told to.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "TestSupport/FakeAccountService.h"
#include "TestSupport/QtApplication.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/UpdateSigning.h"
#include "ZavonUpdate/Updater/UpdateFeedDelegate.h"

namespace vesk::test {

inline constexpr const char* kFeedTarget = "/functions/v1/appcast?app=vesk";

struct ServiceItem {
    std::string version;
    std::string channel;
    std::string url;
    std::uint64_t length = 0;
    QByteArray signature; // base64
};

inline QByteArray serviceFeed(const std::vector<ServiceItem>& items) {
    QByteArray xml = R"(<?xml version="1.0"?><rss version="2.0" xmlns:zu="urn:app.zavon.update:1"><channel><title>Vesk</title>)";
    for (const auto& item : items) {
        xml += "<item><zu:version>" + QByteArray::fromStdString(item.version) + "</zu:version>";
        if (!item.channel.empty()) xml += "<zu:channel>" + QByteArray::fromStdString(item.channel) + "</zu:channel>";
        xml += "<enclosure url=\"" + QByteArray::fromStdString(item.url) + "\" length=\"" + QByteArray::number(item.length) +
               "\" zu:signature=\"" + item.signature + "\"/></item>";
    }
    return xml + "</channel></rss>";
}

class RecordingDriver final : public UpdateUserDriver {
public:
    std::vector<std::string> events;
    bool download = false;
    std::optional<std::filesystem::path> verifiedFile;
    std::optional<UpdateItem> found;
    bool finished = false; // a download ended one way or the other

    void showUpdateFound(const UpdateItem& item, UpdateCheckKind, bool canDownload, std::function<void(bool)> choose) override {
        events.push_back("found " + item.versionText + (canDownload ? "" : " (no download)"));
        found = item;
        if (download) choose(true);
    }
    void showDownloadStarted(const UpdateItem&, std::function<void()>) override { events.push_back("downloading"); }
    void showDownloadProgress(std::uint64_t, std::uint64_t) override {}
    void showVerified(const UpdateItem&, const std::filesystem::path& file) override {
        events.push_back("verified");
        verifiedFile = file;
        finished = true;
    }
    void showRefused(const UpdateItem&, UpdateRefusal reason) override {
        events.push_back(reason == UpdateRefusal::length      ? "refused length"
                         : reason == UpdateRefusal::signature ? "refused signature"
                                                              : "refused no-key");
        finished = true;
    }
    void showDownloadFailed(const UpdateItem&, const UpdateError& error) override {
        events.push_back("download failed " + std::to_string(error.code));
        finished = true;
    }
};

struct ServiceFixture {
    // First: the service's server needs the application object.
    struct ApplicationFirst {
        ApplicationFirst() { qtApplication<QCoreApplication>(); }
    } applicationFirst;
    TempDir dir;
    FakeAccountService service{FakeAccountService::Transport::https};
    std::unique_ptr<QtMainQueue> queue;
    SerialQueue verifyQueue{"app.zavon.vesk.test.verify"};
    SerialExecutor* verifyExecutor = &verifyQueue; // a test may hold the jobs back
    TestSigningKey key;
    std::optional<std::string> token = "tok-1";
    std::optional<std::string> channel;
    std::vector<ZavonUpdateCheckState> states;
    RecordingDriver driver;
    std::unique_ptr<UpdateFeedDelegate> delegate;
    std::unique_ptr<UpdateEngine> engine;
    std::optional<Ed25519PublicKey> pinned;
    QList<QSslCertificate> authorities;

    ServiceFixture() {
        queue = std::make_unique<QtMainQueue>();
        pinned = key.rawPublicKey();
        authorities = service.certificateAuthorities();
    }
    std::filesystem::path cacheFolder() const { return dir / "cache" / "Vesk" / "updates"; }
    std::filesystem::path downloadFolder() const { return dir / "Downloads"; }
    QString feedAddress() const { return service.origin() + "/functions/v1/appcast"; }

    void build() {
        delegate = std::make_unique<UpdateFeedDelegate>("vesk", QUrl(feedAddress()), channel, [this] { return token; });
        delegate->setStateHandler([this](const ZavonUpdateCheckState& s) { states.push_back(s); });
        std::filesystem::create_directories(downloadFolder());
        UpdateEngineEnvironment environment;
        environment.mainQueue = queue.get();
        environment.verifyQueue = verifyExecutor;
        environment.currentVersion = "1.0.0";
        environment.publicKey = pinned;
        environment.extraAuthorities = authorities;
        environment.cacheFolder = cacheFolder();
        environment.downloadFolder = downloadFolder();
        environment.driver = &driver;
        engine = std::make_unique<UpdateEngine>(environment, *delegate);
        engine->start();
    }

    // The user's check with the current token, as the updater starts it.
    void check() {
        if (!engine) build();
        engine->setHTTPHeaders(delegate->authHeaders());
        states.clear();
        engine->checkForUpdates();
        if (!engine->sessionInProgress()) return; // refused before any request
        while (engine->sessionInProgress()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void downloadFound() {
        driver.finished = false;
        engine->downloadFoundUpdate();
        while (!driver.finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    std::string lastState() const { return states.empty() ? "none" : stateName(states.back()); }
    std::size_t feedRequests() const { return service.count("GET", kFeedTarget); }
    std::optional<std::string> authorizationOf(const RecordedRequest& request) const {
        auto found = request.headers.find("authorization");
        if (found == request.headers.end()) return std::nullopt;
        return found->second;
    }
};

} // namespace vesk::test
