/*
 * Sends each request through the session's QNetworkAccessManager and turns the finished reply into
 * a response or a failure. send() builds a QNetworkRequest that never uses the cache, has a
 * transfer timeout of at least 1 ms and carries any added authorities. A shared Transfer record
 * then links two parties: a stop callback that may fire on any thread and posts an abort to the
 * reply, and the reply's finished handler on the main thread. The handler clears the record's
 * reply before anything else, so a late abort finds nothing to act on. It then sorts the outcome
 * in this order: the caller's cancellation, a timeout, an HTTP answer, a transport error.
 */
#include "Platform/Network/UrlSession.h"

#include <memory>
#include <mutex>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

namespace vesk::net {

namespace {

// What the stop callback and the main thread share about one transfer.
struct Transfer {
    // Guards `reply` between the thread that requests the stop and the main thread.
    std::mutex mutex;
    QNetworkReply* reply = nullptr; // cleared on the main thread before the reply is deleted
    // Written by the posted abort and read by the finished handler, both on the main thread, so it
    // needs no lock.
    bool cancelledByCaller = false;  // main thread only
};

// Any Qt error not listed here falls to `other`.
TransportError::Kind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return TransportError::Kind::connectionRefused;
    case QNetworkReply::HostNotFoundError:
        return TransportError::Kind::hostNotFound;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return TransportError::Kind::timedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError::Kind::tlsFailed;
    case QNetworkReply::RemoteHostClosedError:
        return TransportError::Kind::connectionClosed;
    default:
        return TransportError::Kind::other;
    }
}

} // namespace

const char* transportKindName(TransportError::Kind kind) {
    switch (kind) {
    case TransportError::Kind::timedOut:
        return "timed-out";
    case TransportError::Kind::connectionRefused:
        return "connection-refused";
    case TransportError::Kind::hostNotFound:
        return "host-not-found";
    case TransportError::Kind::tlsFailed:
        return "tls-failed";
    case TransportError::Kind::connectionClosed:
        return "connection-closed";
    case TransportError::Kind::other:
        return "other";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "other";
}

UrlSession::UrlSession() {
    // No cache of any kind: answers of the account service are never kept.
    manager_.setCache(nullptr);
    // A redirect to another scheme, host or port is not followed; the reply then finishes with its
    // 3xx status, which the finished handler returns as an HTTP answer.
    manager_.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

UrlSession::~UrlSession() = default;

void UrlSession::addCertificateAuthorities(const QList<QSslCertificate>& authorities) {
    extraAuthorities_.append(authorities);
}

void UrlSession::send(UrlRequest request, std::stop_token stop, Completion completion) {
    if (stop.stop_requested()) {
        // Even an already stopped request completes later from the event loop, never inside
        // send(). The manager is the context, so the completion is dropped if the session is
        // destroyed first.
        QTimer::singleShot(0, &manager_, [completion = std::move(completion)] { completion(unexpected(UrlFailure(Cancellation{}))); });
        return;
    }
    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    qrequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A zero transfer timeout disables Qt's timer, so anything below 1 ms is raised to 1 ms; for
    // example, a timeout of 0 ms still times out after 1 ms.
    qrequest.setTransferTimeout(std::max<int>(1, static_cast<int>(request.timeout.count())));
    // The configuration is built per request from the default, so authorities added later apply
    // only to requests sent afterwards.
    if (!extraAuthorities_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraAuthorities_);
        qrequest.setSslConfiguration(tls);
    }

    // The method is sent as given, with a body only when the request has one.
    QNetworkReply* reply = request.body ? manager_.sendCustomRequest(qrequest, request.method, *request.body)
                                        : manager_.sendCustomRequest(qrequest, request.method);
    auto transfer = std::make_shared<Transfer>();
    transfer->reply = reply;
    // The caller's stop may come from any thread: the abort itself is posted to the
    // reply, which still lives while the shared record names it.
    auto stopCallback = std::make_shared<std::stop_callback<std::function<void()>>>(stop, std::function<void()>([transfer] {
        std::lock_guard lock(transfer->mutex);
        if (transfer->reply == nullptr) return;
        QNetworkReply* target = transfer->reply;
        // The reply is the context of the queued call, so the call is dropped if the reply is
        // deleted before it runs.
        QMetaObject::invokeMethod(
            target,
            [transfer, target] {
                {
                    std::lock_guard inner(transfer->mutex);
                    // The reply may have finished between posting and running; it is then pending
                    // deletion and its result already delivered, so nothing is done.
                    if (transfer->reply == nullptr) return;
                }
                // Set before abort() and outside the lock, so the finished handler, which takes
                // the same mutex, reports Cancellation rather than the timeout Qt reports for
                // both.
                transfer->cancelledByCaller = true;
                target->abort();
            },
            Qt::QueuedConnection);
    }));

    // The reply is the context, so the handler runs on the main thread. It owns the stop callback,
    // which stays registered until the reply finishes.
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, transfer, stopCallback, completion = std::move(completion)]() mutable {
                         {
                             std::lock_guard lock(transfer->mutex);
                             // Cleared first, so a stop arriving from now on, or an abort already
                             // posted, does nothing.
                             transfer->reply = nullptr;
                         }
                         // Destroying the stop_callback deregisters it, waiting for one running on
                         // another thread. This cannot block for long, since that callback holds
                         // the mutex only briefly and this thread no longer holds it.
                         stopCallback.reset();
                         // deleteLater defers deletion to the event loop, so the reads below still
                         // see a live reply.
                         reply->deleteLater();
                         const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         const QNetworkReply::NetworkError error = reply->error();
                         if (transfer->cancelledByCaller) {
                             completion(unexpected(UrlFailure(Cancellation{})));
                             return;
                         }
                         // Any abort not made by the caller is Qt's transfer timeout; a request
                         // that stalls past its 5000 ms, say, lands here as timedOut.
                         if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
                             completion(unexpected(UrlFailure(TransportError{TransportError::Kind::timedOut, reply->errorString()})));
                             return;
                         }
                         // An HTTP answer, whatever Qt thinks of its status (an error
                         // status, or a redirect to another origin that is not followed).
                         if (statusAttribute.isValid()) {
                             // An HTTP status means the server answered, so 404 or 500 return here
                             // with their body even though Qt also sets an error.
                             completion(UrlResponse{statusAttribute.toInt(), reply->readAll()});
                             return;
                         }
                         if (error != QNetworkReply::NoError) {
                             completion(unexpected(UrlFailure(TransportError{kindOf(error), reply->errorString()})));
                             return;
                         }
                         // A reply with neither an error nor an HTTP status gets -1, as
                         // UrlResponse documents.
                         completion(UrlResponse{-1, reply->readAll()});
                     });
}

} // namespace vesk::net
