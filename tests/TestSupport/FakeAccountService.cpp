/*
 * Runs a loopback HTTP/1.1 server, plain TCP or TLS with a self-signed certificate built here with
 * OpenSSL. Each accepted socket gets a byte buffer in buffers_. receive() turns that buffer into a
 * RecordedRequest once the headers and the declared body are in, records it, calls onRequest, then
 * hands it to answer(). answer() takes the next queued reply for the exact method and target from
 * scripts_, or the built-in route table in unscriptedReply(). It then sends that reply at once or
 * after a delay, leaves the connection hanging, closes it, or streams a body for as long as the
 * client reads.
 */
#include "TestSupport/FakeAccountService.h"

#include <cstdio>
#include <memory>

#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vesk::test {

namespace {

// Carries the two PEM texts from the OpenSSL builder to Qt, which parses them again with
// QSslCertificate::fromData and QSslKey.
struct CertificateAndKey {
    QByteArray certificatePem;
    QByteArray keyPem;
};

// BIO_get_mem_data only points at the memory BIO's bytes; the QByteArray copies them, so the
// caller can free the BIO right after.
QByteArray pemOf(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

// The certificate is both issuer and subject in the context, as it signs itself; the certificate
// keeps its own copy of the extension, so the local one is freed.
void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed P-256 certificate for 127.0.0.1 (and localhost, a second host name), its own authority, valid for a day.
CertificateAndKey makeLoopbackCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    // The version field counts from zero, so 2 makes an X.509 v3 certificate, which the extensions
    // below require.
    X509_set_version(certificate, 2);
    // A serial and a subject of its own: several services of one test are several
    // authorities, and a verifier looks an issuer up by its name.
    unsigned char unique[8];
    RAND_bytes(unique, sizeof unique);
    char uniqueText[17];
    // Each byte becomes two hex digits; a size of 3 leaves room for the terminating NUL, so 8
    // bytes fill 16 characters of the 17-byte array.
    for (int i = 0; i < 8; ++i) std::snprintf(uniqueText + 2 * i, 3, "%02x", unique[i]);
    // Packs the first three random bytes big-endian into the serial: bytes 0x01, 0x02, 0x03 give
    // 0x010203.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(unique[0]) << 16 | unique[1] << 8 | unique[2]);
    // Valid from an hour back, so a verifier whose clock reads slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(uniqueText), -1, -1, 0);
    // Issuer equals subject: the certificate is its own authority, which a test session adds to
    // its trusted authorities.
    X509_set_issuer_name(certificate, name);
    addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_sign(certificate, key, EVP_sha256());

    CertificateAndKey result;
    BIO* certificateBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certificateBio, certificate);
    result.certificatePem = pemOf(certificateBio);
    BIO_free(certificateBio);
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    result.keyPem = pemOf(keyBio);
    BIO_free(keyBio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

// Statuses not listed get the generic phrase "Status"; the numeric code stays exact.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// The TLS server presents the first parsed certificate and does not ask clients for one. If
// listening fails, serverPort() stays 0, which callers check through port().
FakeAccountService::FakeAccountService(Transport transport, std::uint16_t port) : transport_(transport) {
    if (transport == Transport::https) {
        auto made = makeLoopbackCertificate();
        certificates_ = QSslCertificate::fromData(made.certificatePem, QSsl::Pem);
        auto* sslServer = new QSslServer(this);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificates_.front());
        tls.setPrivateKey(QSslKey(made.keyPem, QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        sslServer->setSslConfiguration(tls);
        server_ = sslServer;
    } else {
        server_ = new QTcpServer(this);
    }
    server_->listen(QHostAddress::LocalHost, port);
    // Drains every pending connection each time the signal fires, since one signal can stand for
    // several.
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) accept(socket);
    });
}

FakeAccountService::~FakeAccountService() = default;

std::uint16_t FakeAccountService::port() const { return server_->serverPort(); }

QString FakeAccountService::origin() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(transport_ == Transport::https ? "https" : "http").arg(port());
}

QList<QSslCertificate> FakeAccountService::certificateAuthorities() const { return certificates_; }

void FakeAccountService::script(const std::string& method, const std::string& target, FakeReply reply) {
    scripts_[{method, target}].push_back(std::move(reply));
}

// Each exact match of method and target adds 1, since the bool converts to 0 or 1.
std::size_t FakeAccountService::count(const std::string& method, const std::string& target) const {
    std::size_t n = 0;
    for (const auto& request : requests_) n += request.method == method && request.target == target;
    return n;
}

// Binds port 0 to learn a free port, then closes it, so nothing listens there unless another
// program takes it in the meantime.
std::uint16_t FakeAccountService::refusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    std::uint16_t port = probe.serverPort();
    probe.close();
    return port;
}

QByteArray FakeAccountService::userJson() {
    return R"({"id":"6f1c2a34-5b7d-4e8f-9a0b-1c2d3e4f5a6b","aud":"authenticated","email":"user@example.com",)"
           R"("email_confirmed_at":"2026-01-02T03:04:05.678Z","identities":[{"provider":"apple"},{"provider":"google"}],)"
           R"("user_metadata":{"eula_accepted_version":"1.1","eula_accepted_at":"2026-01-02T03:04:05.678Z"}})";
}

// Registers the buffer before any read, because receive() ignores sockets it has no buffer for.
// Bytes that arrived before the readyRead connection are read at once.
void FakeAccountService::accept(QTcpSocket* socket) {
    buffers_[socket] = {};
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        buffers_.erase(socket);
        socket->deleteLater();
    });
    if (socket->bytesAvailable() > 0) receive(socket);
}

// Accumulates bytes until the blank line ending the headers, then until the body is complete. With
// headerEnd 100 and Content-Length 20 it waits for 124 bytes. Lines are split at '\n' and trimmed,
// which drops each '\r'. Bytes past this request are cleared with the buffer.
void FakeAccountService::receive(QTcpSocket* socket) {
    auto found = buffers_.find(socket);
    if (found == buffers_.end()) return;
    QByteArray& buffer = found->second;
    buffer += socket->readAll();
    qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    RecordedRequest request;
    const QList<QByteArray> first = lines.front().trimmed().split(' ');
    // A request line without both a method and a target aborts the connection unrecorded.
    if (first.size() < 2) {
        socket->abort();
        return;
    }
    request.method = first[0].toStdString();
    request.target = first[1].toStdString();
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        std::string name = lines[i].left(colon).trimmed().toLower().toStdString();
        std::string value = lines[i].mid(colon + 1).trimmed().toStdString();
        if (name == "content-length") contentLength = std::stoll(value);
        request.headers[name] = value;
    }
    if (buffer.size() < headerEnd + 4 + contentLength) return;
    request.body = buffer.mid(headerEnd + 4, contentLength).toStdString();
    buffer.clear();
    requests_.push_back(request);
    if (onRequest) onRequest(request);
    answer(socket, request);
}

// tokenCounter_ rises with every token answer, so the first gives fake-access-1 and
// fake-refresh-1, the next one 2.
FakeReply FakeAccountService::unscriptedReply(const RecordedRequest& request) {
    auto tokens = [this](bool withUser) {
        ++tokenCounter_;
        QByteArray body = QByteArray(R"({"access_token":"fake-access-)") + QByteArray::number(tokenCounter_) +
                          R"(","token_type":"bearer","expires_in":3600,"refresh_token":"fake-refresh-)" +
                          QByteArray::number(tokenCounter_) + "\"";
        if (withUser) body += ",\"user\":" + userJson();
        return body + "}";
    };
    const std::string route = request.method + " " + request.target;
    if (route == "POST /auth/v1/verify" || route == "POST /auth/v1/token?grant_type=refresh_token") return FakeReply::with(200, tokens(true));
    if (route == "POST /auth/v1/token?grant_type=pkce") return FakeReply::with(200, tokens(true));
    if (route == "POST /auth/v1/otp") return FakeReply::with(200, "{}");
    if (route == "GET /auth/v1/settings")
        return FakeReply::with(200, R"({"external":{"apple":true,"google":true,"email":true},"disable_signup":false})");
    if (route == "GET /auth/v1/user" || route == "PUT /auth/v1/user") return FakeReply::with(200, userJson());
    if (route == "POST /auth/v1/logout?scope=local") return FakeReply::with(204);
    return FakeReply::with(404, R"({"code":404,"error_code":"not_found","msg":"no such route"})");
}

// A scripted reply is consumed from the front of its route's queue. An exhausted queue falls back
// to the unscripted answer. hang sends nothing and leaves the socket open until the client leaves.
void FakeAccountService::answer(QTcpSocket* socket, const RecordedRequest& request) {
    FakeReply reply;
    auto scripted = scripts_.find({request.method, request.target});
    if (scripted != scripts_.end() && !scripted->second.empty()) {
        reply = std::move(scripted->second.front());
        scripted->second.pop_front();
    } else {
        reply = unscriptedReply(request);
    }
    if (reply.action == FakeReply::Action::hang) return;
    // send may run from a timer after the socket was deleted on disconnect; the QPointer then
    // reads null and nothing is written.
    QPointer<QTcpSocket> target(socket);
    auto send = [this, target, reply] {
        if (!target) return;
        if (reply.action == FakeReply::Action::close) {
            target->disconnectFromHost();
            return;
        }
        if (reply.action == FakeReply::Action::endless) {
            // The endless answer sends no Content-Length, only Connection: close, so the body runs
            // until the client disconnects.
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
            for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
            target->write(head + "Connection: close\r\n\r\n");
            // Keeps at most a few chunks in flight: more only as the client takes them.
            auto refill = [this, target, chunk = reply.body.isEmpty() ? QByteArray(16384, 'x') : reply.body] {
                if (!target || target->state() != QAbstractSocket::ConnectedState) return;
                auto* tls = qobject_cast<QSslSocket*>(target.data());
                const qint64 pending = target->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
                // Pending is measured once, so each chunk written in this call is added as i times
                // the chunk size. With 16384-byte chunks and 20000 bytes pending, three chunks are
                // written (20000, 36384 and 52768 are below 65536), and the fourth check at 69152
                // stops.
                for (int i = 0; i < 4 && pending + i * chunk.size() < 4 * chunk.size(); ++i) {
                    target->write(chunk);
                    endlessBytesSent_ += static_cast<std::uint64_t>(chunk.size());
                }
            };
            connect(target, &QTcpSocket::bytesWritten, target, refill);
            // For TLS the still-encrypted queue counts as pending above, and draining it also
            // triggers a refill.
            if (auto* tls = qobject_cast<QSslSocket*>(target.data())) connect(tls, &QSslSocket::encryptedBytesWritten, target, refill);
            refill();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        // Content-Type is only announced when there is a body.
        if (!reply.body.isEmpty()) out += "Content-Type: application/json\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        // Content-Length is always sent, 0 for an empty body. disconnectFromHost closes only after
        // Qt has written the queued bytes.
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        target->write(out);
        target->disconnectFromHost();
    };
    if (reply.delayMs > 0) {
        // The socket is the timer's context, so the delayed send is dropped if the socket is
        // destroyed first.
        QTimer::singleShot(reply.delayMs, socket, send);
    } else {
        send();
    }
}

} // namespace vesk::test
