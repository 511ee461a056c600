/*
 * UpdateEngine runs feed checks and update downloads, one Transfer at a time, on a
 * QNetworkAccessManager with manual redirects. check() and downloadFoundUpdate() create the
 * transfer and sendHop() issues each hop, while onHeaders, onData and onFinished drive it to
 * feedFinished or verifyDownload. A download is streamed into a cache file, its Ed25519 signature
 * is checked on verifyQueue, and a verified file is delivered to the download folder. phase_,
 * transfer_ and found_ are the shared state. Posted callbacks check the alive_ weak pointer and
 * the transfer id, so they do nothing once the engine or that transfer is gone.
 */
#include "ZavonUpdate/UpdateEngine/UpdateEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <QNetworkReply>
#include <QSslConfiguration>

#include "Localization/L10n.h"
#include "ZavonUpdate/UpdateEngine/UpdateFiles.h"

namespace vesk {

namespace {

// This is both the reply's read buffer limit and the stack buffer used for download reads.
constexpr qint64 kReadChunk = 64 * 1024;

int portOrHttps(const QUrl& url) { return url.port(443); }

std::string feedFailureText() { return L10n::tr("The update feed could not be loaded.", "Update check error"); }
std::string downloadFailureText() { return L10n::tr("The update could not be downloaded.", "Update download error"); }
// The file arrived whole and its signature matched; only putting it in the download
// folder failed, which fetching it again would not mend.
std::string notSavedText() {
    return L10n::tr("The update was downloaded and verified but could not be saved.", "Update save error");
}
// A request that stalled: said in the user's language, never the network layer's own text.
std::string noAnswerText() { return L10n::tr("The update server did not answer in time.", "Update error: timeout"); }

// A negative status means none was received; otherwise it is appended, as in "… (404)".
std::string withStatus(std::string text, int status) {
    if (status >= 0) text += " (" + std::to_string(status) + ")";
    return text;
}

UpdateError networkError(const QString& text, int code) {
    return UpdateError{"qt.network", code, text.toStdString(), -1, nullptr};
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

} // namespace

// Decides whether headers_ may be attached: both URLs must be https with the same host
// (case-insensitive) and port. After a redirect to another origin, the feed headers are not sent.
bool sharesFeedOrigin(const QUrl& url, const QUrl& feedURL) {
    if (!url.isValid() || !feedURL.isValid()) return false;
    if (url.scheme().toLower() != QLatin1String("https") || feedURL.scheme().toLower() != QLatin1String("https")) return false;
    if (url.host().isEmpty() || feedURL.host().isEmpty()) return false;
    if (url.host().toLower() != feedURL.host().toLower()) return false;
    return portOrHttps(url) == portOrHttps(feedURL);
}

// One feed request or download across all its redirect hops. id tells it apart from earlier
// transfers in delayed callbacks.
struct UpdateEngine::Transfer {
    std::uint64_t id = 0;
    bool download = false;
    UpdateCheckKind kind = UpdateCheckKind::userInitiated;
    QUrl feedURL;
    QUrl url;
    int redirects = 0;
    QPointer<QNetworkReply> reply;
    bool headersSeen = false;
    int status = -1;
    QByteArray body;
    MonotonicTime lastActivity{};
    WorkHandle timeout;
    // Downloads.
    UpdateItem item;
    // -1 means no file is open, and an empty path means endTransfer has nothing to remove.
    int fd = -1;
    std::filesystem::path path;
    std::uint64_t received = 0;
};

// The cache is disabled and redirects are handled by hand. tls_ is set only when extra authorities
// are given; otherwise requests keep their default TLS settings.
UpdateEngine::UpdateEngine(UpdateEngineEnvironment environment, UpdateEngineDelegate& delegate, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), delegate_(delegate) {
    manager_.setCache(nullptr);
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!environment_.extraAuthorities.isEmpty()) {
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_->addCaCertificates(environment_.extraAuthorities);
    }
}

UpdateEngine::~UpdateEngine() {
    automaticCheck_.cancel();
    endTransfer();
}

// Calling start again does nothing. The signal fires only if canCheckForUpdates changed across the
// start.
void UpdateEngine::start() {
    if (started_) return;
    const bool before = canCheckForUpdates();
    started_ = true;
    if (automatic_) scheduleAutomaticCheck();
    if (before != canCheckForUpdates()) emit canCheckForUpdatesChanged(canCheckForUpdates());
}

void UpdateEngine::setAutomaticallyChecksForUpdates(bool on) {
    automatic_ = on;
    // The old handle is cancelled and cleared; a new check is scheduled only after start().
    automaticCheck_.cancel();
    automaticCheck_ = {};
    if (on && started_) scheduleAutomaticCheck();
}

// Each run schedules the next, so checks repeat every interval until cancelled. alive keeps a run
// from touching a destroyed engine.
void UpdateEngine::scheduleAutomaticCheck() {
    std::weak_ptr<int> alive = alive_;
    automaticCheck_ = environment_.mainQueue->postAfter(environment_.automaticCheckInterval, [this, alive] {
        if (alive.expired()) return;
        checkForUpdatesInBackground();
        scheduleAutomaticCheck();
    });
}

void UpdateEngine::setPhase(Phase phase) {
    const bool before = canCheckForUpdates();
    phase_ = phase;
    if (before != canCheckForUpdates()) emit canCheckForUpdatesChanged(canCheckForUpdates());
}

void UpdateEngine::check(UpdateCheckKind kind) {
    // Ignored before start() and whenever a check, download or verification is running.
    if (!started_ || phase_ != Phase::idle) return;
    if (delegate_.mayPerformUpdateCheck(kind)) return; // the delegate has said why
    auto feed = delegate_.feedURL();
    if (!feed || !feed->isValid()) {
        delegate_.didAbort(UpdateError::engine(UpdateEngineCode::feedFailed, feedFailureText()));
        return;
    }
    found_.reset();
    setPhase(Phase::checking);
    transfer_ = std::make_unique<Transfer>();
    transfer_->id = ++transferCounter_;
    transfer_->kind = kind;
    transfer_->feedURL = *feed;
    sendHop(*feed);
}

// Clears the per-hop fields so a redirect response's status or body cannot leak into the next hop.
// Each signal handler first checks that its reply is still the current one, so signals from an
// aborted earlier hop or an ended transfer are dropped.
void UpdateEngine::sendHop(const QUrl& url) {
    Transfer& t = *transfer_;
    t.url = url;
    t.headersSeen = false;
    t.status = -1;
    t.body.clear();
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (tls_) request.setSslConfiguration(*tls_);
    if (t.download) {
        delegate_.willDownloadUpdate(request);
    } else if (sharesFeedOrigin(url, t.feedURL)) {
        for (const auto& [name, value] : headers_) request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    QNetworkReply* reply = manager_.get(request);
    // Capping the buffer means data waits in the network layer until onData reads it.
    reply->setReadBufferSize(kReadChunk);
    t.reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (transfer_ && transfer_->reply == reply) onHeaders();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (transfer_ && transfer_->reply == reply) onData();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (transfer_ && transfer_->reply == reply) onFinished();
    });
    t.lastActivity = environment_.mainQueue->now();
    armTimeout();
}

// This is an idle timeout, not a total one. When the timer fires after data has arrived, it
// re-arms for the time left; for example, with a 30 s timeout and data at 20 s, it re-arms for 20
// s more. A timer from an ended transfer is stopped by the id check.
void UpdateEngine::armTimeout() {
    Transfer& t = *transfer_;
    t.timeout.cancel();
    const auto deadline = t.lastActivity + environment_.timeout;
    std::weak_ptr<int> alive = alive_;
    const std::uint64_t id = t.id;
    t.timeout = environment_.mainQueue->postAfter(deadline - environment_.mainQueue->now(), [this, alive, id] {
        if (alive.expired() || !transfer_ || transfer_->id != id) return;
        if (environment_.mainQueue->now() - transfer_->lastActivity < environment_.timeout) {
            armTimeout();
            return;
        }
        const UpdateError timedOut = networkError(QStringLiteral("The request timed out."), QNetworkReply::TimeoutError);
        if (transfer_->download) {
            downloadFinished(
                UpdateError::engine(UpdateEngineCode::downloadFailed, downloadFailureText() + " " + noAnswerText()).over(timedOut));
        } else {
            finishCheckWithError(UpdateError::engine(UpdateEngineCode::feedFailed, noAnswerText()).over(timedOut));
        }
    });
}

// Stops the transfer's reply (if any) and forgets it; a download's file is removed.
void UpdateEngine::endTransfer() {
    if (!transfer_) return;
    transfer_->timeout.cancel();
    if (QNetworkReply* reply = transfer_->reply) {
        // The reply is disconnected before abort, so the finished signal that abort emits no
        // longer reaches onFinished.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (transfer_->fd >= 0) ::close(transfer_->fd);
    if (!transfer_->path.empty()) ::unlink(transfer_->path.c_str());
    transfer_.reset();
}

// Runs from metaDataChanged and again from onData. headersSeen makes it act once per hop, and it
// waits while no status is known yet.
void UpdateEngine::onHeaders() {
    Transfer& t = *transfer_;
    if (t.headersSeen) return;
    const QVariant status = t.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    t.headersSeen = true;
    t.status = status.toInt();
    if (isRedirect(t.status)) {
        const QByteArray location = t.reply->rawHeader("Location");
        const QUrl target = t.url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        const QString scheme = target.scheme().toLower();
        // A relative Location is resolved against the current hop. https targets are allowed, http
        // only from an http hop, so https never drops to http. Refusals use code 1 for a bad
        // target and 2 for too many redirects.
        const bool allowed = !location.isEmpty() && target.isValid() && t.redirects < kMaxRedirects &&
                             (scheme == QLatin1String("https") ||
                              (scheme == QLatin1String("http") && t.url.scheme().toLower() == QLatin1String("http")));
        if (!allowed) {
            const UpdateError refused{"app.zavon.update.redirect", t.redirects < kMaxRedirects ? 1 : 2,
                                      "The redirect was not followed.", t.status, nullptr};
            if (t.download) {
                downloadFinished(UpdateError::engine(UpdateEngineCode::downloadFailed, downloadFailureText()).over(refused));
            } else {
                finishCheckWithError(UpdateError::engine(UpdateEngineCode::feedFailed, feedFailureText()).over(refused));
            }
            return;
        }
        ++t.redirects;
        // The old reply is disconnected and aborted first, so its remaining signals cannot reach
        // the new hop.
        QNetworkReply* old = t.reply;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
        t.reply = nullptr;
        sendHop(target);
        return;
    }
    // Any status outside 2xx ends the transfer, with the status shown in the message.
    if (t.status < 200 || t.status > 299) {
        if (t.download) {
            downloadFinished(UpdateError::engine(UpdateEngineCode::downloadFailed, withStatus(downloadFailureText(), t.status), t.status));
        } else {
            finishCheckWithError(UpdateError::engine(UpdateEngineCode::feedFailed, withStatus(feedFailureText(), t.status), t.status));
        }
    }
}

void UpdateEngine::onData() {
    // Headers are handled before any body data. That may end the transfer or, on a redirect,
    // replace the reply with one not yet seen, hence the checks that follow.
    onHeaders();
    if (!transfer_ || !transfer_->reply || !transfer_->headersSeen) return;
    Transfer& t = *transfer_;
    QNetworkReply* reply = t.reply;
    t.lastActivity = environment_.mainQueue->now();
    if (!t.download) {
        while (reply->bytesAvailable() > 0) {
            // Reads only up to the limit plus one byte, so an oversized feed is caught without
            // buffering more than that.
            t.body += reply->read(kMaxUpdateFeedBytes + 1 - t.body.size());
            if (t.body.size() > kMaxUpdateFeedBytes) {
                finishCheckWithError(UpdateError::engine(UpdateEngineCode::feedUnreadable, feedFailureText()));
                return;
            }
        }
        return;
    }
    char buffer[kReadChunk];
    while (reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(buffer, sizeof buffer);
        if (n <= 0) break;
        t.received += static_cast<std::uint64_t>(n);
        // The count is checked before writing, so no byte beyond the advertised length reaches the
        // file.
        if (t.received > t.item.length) {
            refuse(UpdateRefusal::length);
            return;
        }
        // Short writes continue from where they stopped and EINTR retries. A zero or failed write
        // ends the download with errno as the cause.
        for (qint64 done = 0; done < n;) {
            ssize_t w = ::write(t.fd, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const UpdateError writeFailed{"posix", errno, "The download could not be written.", -1, nullptr};
                downloadFinished(UpdateError::engine(UpdateEngineCode::downloadFailed, downloadFailureText()).over(writeFailed));
                return;
            }
            done += w;
        }
    }
    if (environment_.driver) environment_.driver->showDownloadProgress(t.received, t.item.length);
}

void UpdateEngine::onFinished() {
    // Any data still buffered is drained first. That may end the transfer, so it is checked again
    // afterwards.
    onData();
    if (!transfer_ || !transfer_->reply || !transfer_->reply->isFinished()) return;
    Transfer& t = *transfer_;
    QNetworkReply* reply = t.reply;
    if (!t.headersSeen || reply->error() != QNetworkReply::NoError) {
        const UpdateError cause = networkError(reply->errorString(), reply->error());
        if (t.download) {
            downloadFinished(UpdateError::engine(UpdateEngineCode::downloadFailed, downloadFailureText()).over(cause));
        } else {
            finishCheckWithError(UpdateError::engine(UpdateEngineCode::feedFailed, feedFailureText()).over(cause));
        }
        return;
    }
    // The reply and timer are released before parsing or verification, so a late timeout cannot
    // end this transfer.
    t.reply->deleteLater();
    t.reply = nullptr;
    t.timeout.cancel();
    if (t.download) {
        if (t.received < t.item.length) {
            refuse(UpdateRefusal::length);
        } else {
            verifyDownload();
        }
        return;
    }
    feedFinished();
}

void UpdateEngine::finishCheckWithError(const UpdateError& error) {
    // The transfer ends and the phase returns to idle before the delegate hears of it, so the
    // delegate can start another check at once.
    endTransfer();
    setPhase(Phase::idle);
    delegate_.didAbort(error);
}

void UpdateEngine::feedFinished() {
    // The body and kind are taken out before endTransfer destroys the transfer.
    const QByteArray body = std::move(transfer_->body);
    const UpdateCheckKind kind = transfer_->kind;
    endTransfer();
    setPhase(Phase::idle);
    auto items = parseUpdateFeed(body);
    if (!items) {
        delegate_.didAbort(UpdateError::engine(UpdateEngineCode::feedUnreadable, feedFailureText()));
        return;
    }
    auto newest = newestUpdateItem(*items, delegate_.allowedChannels());
    // An unparsable current version falls back to UpdateVersion{{0}, {}}. Only an item strictly
    // newer than the current version is offered.
    const UpdateVersion current = UpdateVersion::parse(environment_.currentVersion).value_or(UpdateVersion{{0}, {}});
    if (!newest || !(newest->version > current)) {
        delegate_.didNotFindUpdate(
            UpdateError::engine(UpdateEngineCode::noUpdateFound, L10n::tr("You have the newest version.", "Update check result")));
        return;
    }
    found_ = *newest;
    delegate_.didFindValidUpdate(*newest);
    if (environment_.driver) {
        // The user may answer after the engine is gone, and QPointer turns that answer into
        // nothing. Declining clears found_.
        QPointer<UpdateEngine> self(this);
        environment_.driver->showUpdateFound(*newest, kind, environment_.publicKey.has_value(), [self](bool download) {
            if (!self) return;
            if (download) {
                self->downloadFoundUpdate();
            } else {
                self->found_.reset();
            }
        });
    }
}

void UpdateEngine::downloadFoundUpdate() {
    // Needs a found update and an idle engine. Without a public key nothing is downloaded and the
    // driver shows a noKey refusal.
    if (!found_ || phase_ != Phase::idle) return;
    const UpdateItem item = *found_;
    if (!environment_.publicKey) {
        if (environment_.driver) environment_.driver->showRefused(item, UpdateRefusal::noKey);
        return;
    }
    UpdateFiles::removeStalePartialDownloads(environment_.cacheFolder);
    auto file = UpdateFiles::createDownloadFile(environment_.cacheFolder);
    // If the file cannot be created the phase never leaves idle and only the driver is told.
    if (!file) {
        const UpdateError cause{"posix", file.error().sysErrno, file.error().message, -1, nullptr};
        if (environment_.driver)
            environment_.driver->showDownloadFailed(item, UpdateError::engine(UpdateEngineCode::downloadFailed, downloadFailureText()).over(cause));
        return;
    }
    setPhase(Phase::downloading);
    transfer_ = std::make_unique<Transfer>();
    transfer_->id = ++transferCounter_;
    transfer_->download = true;
    transfer_->item = item;
    transfer_->fd = file->fd;
    transfer_->path = file->path;
    if (environment_.driver) {
        QPointer<UpdateEngine> self(this);
        environment_.driver->showDownloadStarted(item, [self] {
            if (self) self->cancelDownload();
        });
    }
    sendHop(item.url);
}

void UpdateEngine::cancelDownload() {
    if (!transfer_ || !transfer_->download) return;
    endTransfer(); // removes the partial file; a verification under way finds itself stale
    setPhase(Phase::idle);
}

void UpdateEngine::downloadFinished(const std::optional<UpdateError>& failure) {
    // The item is copied before endTransfer destroys the transfer. With no failure given, the
    // driver is not called.
    const UpdateItem item = transfer_->item;
    endTransfer();
    setPhase(Phase::idle);
    if (failure && environment_.driver) environment_.driver->showDownloadFailed(item, *failure);
}

void UpdateEngine::refuse(UpdateRefusal reason) {
    const UpdateItem item = transfer_->item;
    endTransfer();
    setPhase(Phase::idle);
    if (environment_.driver) environment_.driver->showRefused(item, reason);
}

void UpdateEngine::verifyDownload() {
    Transfer& t = *transfer_;
    // Closing first makes every write reach the file before it is read for verification, and a
    // failed close is reported as a write error.
    if (::close(t.fd) != 0) {
        t.fd = -1;
        const UpdateError cause{"posix", errno, "The download could not be written.", -1, nullptr};
        downloadFinished(UpdateError::engine(UpdateEngineCode::downloadFailed, downloadFailureText()).over(cause));
        return;
    }
    t.fd = -1;
    setPhase(Phase::verifying);
    const std::uint64_t id = t.id;
    const auto path = t.path;
    // The values are copied because the worker outlives this call, and transfer_ may be gone when
    // it runs.
    const auto key = *environment_.publicKey;
    const auto signature = t.item.signature;
    const auto folder = environment_.downloadFolder;
    const auto name = UpdateFiles::deliveredFileName(t.item.url, t.item.versionText);
    std::weak_ptr<int> alive = alive_;
    MainQueue* mainQueue = environment_.mainQueue;
    // Reading the whole file and a copy to another file system both take a while: off
    // the main thread, one after the other, and only a verified file is moved.
    const bool queued = environment_.verifyQueue->async([=, this] {
        VerifiedDelivery outcome;
        outcome.good = verifyEd25519File(path, key, signature);
        // Delivery happens only after a good signature, so an unverified file is never moved.
        if (outcome.good) outcome.kept = UpdateFiles::deliver(path, folder, name);
        mainQueue->post([=, this] {
            if (alive.expired() || !transfer_ || transfer_->id != id) {
                // Cancelled or gone meanwhile: nothing of it stays.
                ::unlink(path.c_str());
                // The delivered copy is removed too, not just the temporary file.
                if (outcome.kept && *outcome.kept) ::unlink((*outcome.kept)->c_str());
                return;
            }
            verified(outcome);
        });
    });
    // If the work cannot be queued, the download is refused as unverified.
    if (!queued) refuse(UpdateRefusal::signature);
}

void UpdateEngine::verified(const VerifiedDelivery& outcome) {
    if (!outcome.good) {
        refuse(UpdateRefusal::signature);
        return;
    }
    const UpdateItem item = transfer_->item;
    // outcome.kept is set whenever the signature is good, because delivery was attempted in that
    // case.
    const auto& kept = *outcome.kept;
    if (!kept) {
        const UpdateError cause{"posix", kept.error().sysErrno, kept.error().message, -1, nullptr};
        downloadFinished(UpdateError::engine(UpdateEngineCode::downloadFailed, notSavedText()).over(cause));
        return;
    }
    transfer_->path.clear(); // delivered: no longer ours to remove
    endTransfer();
    setPhase(Phase::idle);
    // found_ is cleared once the update is delivered, so it cannot be downloaded again.
    found_.reset();
    if (environment_.driver) environment_.driver->showVerified(item, *kept);
}

} // namespace vesk
