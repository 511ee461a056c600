#pragma once
// Requests over HTTP(S) through one QNetworkAccessManager on the main thread: what the
// account client sends its requests with. Every request has a transfer timeout of its
// own; redirects are followed only within the same origin; nothing is cached on disk;
// certificates are checked against the system's authorities (plus any a caller adds)
// and a TLS error is never ignored.
//
// send() must be called on the main thread; its completion runs there, exactly once,
// unless the session is destroyed first. A stop request on the caller's token aborts
// the transfer and completes with Cancellation; a transfer that runs past its timeout
// completes with a TransportError of kind timedOut (Qt reports both the same way, so
// the session keeps its own record of who aborted).

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "Platform/Foundation/Expected.h"

namespace vesk::net {

inline constexpr std::chrono::milliseconds kDefaultTimeout{60000};

struct UrlRequest {
    QUrl url;
    QByteArray method = "GET";
    std::vector<std::pair<QByteArray, QByteArray>> headers; // sent in this order
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout = kDefaultTimeout;
};

struct UrlResponse {
    int status = -1; // the HTTP status, or -1 for an answer without one
    QByteArray body;
};

// A failure below HTTP: no connection, a timeout, a TLS failure. `text` is Qt's own
// description, the one shown to the user.
struct TransportError {
    enum class Kind { timedOut, connectionRefused, hostNotFound, tlsFailed, connectionClosed, other };
    Kind kind = Kind::other;
    QString text;
    bool operator==(const TransportError&) const = default;
};

// The caller stopped the request.
struct Cancellation {
    bool operator==(const Cancellation&) const = default;
};

using UrlFailure = std::variant<TransportError, Cancellation>;
using UrlResult = Expected<UrlResponse, UrlFailure>;

class UrlSession {
public:
    using Completion = std::function<void(UrlResult)>;

    UrlSession();
    UrlSession(const UrlSession&) = delete;
    UrlSession& operator=(const UrlSession&) = delete;
    ~UrlSession();

    // Trusts these authorities as well as the system's (tests with their own server).
    void addCertificateAuthorities(const QList<QSslCertificate>& authorities);

    void send(UrlRequest request, std::stop_token stop, Completion completion);

private:
    QNetworkAccessManager manager_;
    QList<QSslCertificate> extraAuthorities_;
};

const char* transportKindName(TransportError::Kind kind);

} // namespace vesk::net
