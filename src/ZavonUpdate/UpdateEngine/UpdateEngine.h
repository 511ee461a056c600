#pragma once
// The update engine: checks the signed update feed, and on the user's word downloads an
// update, checks its length and signature against the pinned key and hands the verified
// file to the user's download folder. Nothing is ever installed or run. It knows nothing
// of accounts: its delegate decides the feed address, the allowed channels, whether a
// check may run and which download requests carry credentials, and hears the outcomes.
//
// Requests: one QNetworkAccessManager, no cache, redirects followed by hand (at most 5,
// never from https to http), the extra feed headers sent on a hop only when it goes
// to the feed's own https origin, every download hop shown to the delegate. A hop
// without progress for 60 s ends it, said as the server not answering in time; the
// deadlines run on the MainQueue. Replies are read as they arrive: the feed stops at
// 1 MiB, a download once past its declared length.
//
// A check while one runs is ignored. Permission is asked first; a refusal ends the
// check with no further callback. A feed answer outside 2xx or a transport failure
// aborts with code 2001, its description ending in " (STATUS)" when there was one.
// Main thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/ProgramVersion.h"
#include "ZavonUpdate/UpdateEngine/UpdateError.h"
#include "ZavonUpdate/UpdateEngine/UpdateFeed.h"
#include "ZavonUpdate/UpdateEngine/UpdateSignature.h"

class QNetworkReply;

namespace vesk {

// The check kinds, numbered as the engine's callers know them.
enum class UpdateCheckKind { userInitiated = 0, background = 1, updateInformation = 2 };

using UpdateHeaders = std::map<std::string, std::string>;

// Whether a request to `url` may carry the feed's credentials: https, and the feed
// address https, the same host (ignoring case) and the same port (443 when none).
bool sharesFeedOrigin(const QUrl& url, const QUrl& feedURL);

class UpdateEngineDelegate {
public:
    virtual ~UpdateEngineDelegate() = default;
    virtual std::optional<QUrl> feedURL() = 0;
    virtual std::set<std::string> allowedChannels() = 0;
    // Called for each hop of a download before it is sent.
    virtual void willDownloadUpdate(QNetworkRequest& request) = 0;
    // Nothing allows the check; an error refuses it.
    virtual std::optional<UpdateError> mayPerformUpdateCheck(UpdateCheckKind kind) = 0;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void didNotFindUpdate(const UpdateError& error) = 0;
    virtual void didAbort(const UpdateError& error) = 0;
};

enum class UpdateRefusal { length, signature, noKey };

// The engine's own user interface: what the user is shown of an update once found.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    // `choose(true)` downloads the update, `choose(false)` lets it be. `canDownload` is
    // false when the engine has no key to check a download with: it would refuse any.
    virtual void showUpdateFound(const UpdateItem& item, UpdateCheckKind kind, bool canDownload,
                                 std::function<void(bool)> choose) = 0;
    virtual void showDownloadStarted(const UpdateItem& item, std::function<void()> cancel) = 0;
    virtual void showDownloadProgress(std::uint64_t received, std::uint64_t total) = 0;
    virtual void showVerified(const UpdateItem& item, const std::filesystem::path& file) = 0;
    virtual void showRefused(const UpdateItem& item, UpdateRefusal reason) = 0;
    virtual void showDownloadFailed(const UpdateItem& item, const UpdateError& error) = 0;
};

struct UpdateEngineEnvironment {
    MainQueue* mainQueue = nullptr;
    SerialExecutor* verifyQueue = nullptr;
    std::string currentVersion = programVersion(); // what the feed's versions are compared with
    std::optional<Ed25519PublicKey> publicKey;
    QList<QSslCertificate> extraAuthorities;
    // Where downloads wait. Partial downloads left over there (UpdateFiles) are removed
    // before each download; the application sweeps the folder at every start, whether
    // or not it makes an engine.
    std::filesystem::path cacheFolder;
    std::filesystem::path downloadFolder; // where verified files go
    std::chrono::milliseconds timeout{60000};
    std::chrono::hours automaticCheckInterval{24};
    UpdateUserDriver* driver = nullptr;
};

class UpdateEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 5;

    UpdateEngine(UpdateEngineEnvironment environment, UpdateEngineDelegate& delegate, QObject* parent = nullptr);
    ~UpdateEngine() override;

    // Starting makes checks possible (can-check turns true).
    void start();

    // The standard session's operations.
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyChecksForUpdates() const { return automatic_; }
    void setSendsSystemProfile(bool on) { sendsSystemProfile_ = on; } // never sent; kept for the setting
    bool sendsSystemProfile() const { return sendsSystemProfile_; }
    void setHTTPHeaders(UpdateHeaders headers) { headers_ = std::move(headers); }
    const UpdateHeaders& httpHeaders() const { return headers_; }
    bool canCheckForUpdates() const { return started_ && phase_ == Phase::idle; }
    bool sessionInProgress() const { return phase_ != Phase::idle; }
    void checkForUpdates() { check(UpdateCheckKind::userInitiated); }
    void checkForUpdatesInBackground() { check(UpdateCheckKind::background); }
    void checkForUpdateInformation() { check(UpdateCheckKind::updateInformation); }

    void setUserDriver(UpdateUserDriver* driver) { environment_.driver = driver; }

    // Downloads the update last found (the driver's choice); nothing when none.
    void downloadFoundUpdate();
    void cancelDownload();

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    enum class Phase { idle, checking, downloading, verifying };
    struct Transfer;

    void check(UpdateCheckKind kind);
    void setPhase(Phase phase);
    void scheduleAutomaticCheck();

    void sendHop(const QUrl& url);
    void onHeaders();
    void onData();
    void onFinished();
    void armTimeout();
    void endTransfer();
    void feedFinished();
    void downloadFinished(const std::optional<UpdateError>& failure);
    void finishCheckWithError(const UpdateError& error);
    void refuse(UpdateRefusal reason);
    // What the verification queue found: the signature, and where a verified file went.
    struct VerifiedDelivery {
        bool good = false;
        std::optional<Expected<std::filesystem::path, Error>> kept; // only when good
    };
    void verifyDownload();
    void verified(const VerifiedDelivery& outcome);

    UpdateEngineEnvironment environment_;
    UpdateEngineDelegate& delegate_;
    QNetworkAccessManager manager_;
    // The system's authorities and the environment's extra ones, when there are any.
    std::optional<QSslConfiguration> tls_;
    UpdateHeaders headers_;
    bool started_ = false;
    bool automatic_ = false;
    bool sendsSystemProfile_ = false;
    Phase phase_ = Phase::idle;
    WorkHandle automaticCheck_;
    std::unique_ptr<Transfer> transfer_;
    std::uint64_t transferCounter_ = 0;
    std::optional<UpdateItem> found_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vesk
