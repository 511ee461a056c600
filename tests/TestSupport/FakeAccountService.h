#pragma once
// The tests' account service: a small HTTP/1.1 server on 127.0.0.1 (port 0, so the
// system picks a free one), plain or TLS with a certificate made for this run and
// trusted only by a test's own UrlSession.
//
// Unscripted it answers as a working service: fresh "fake-access-N"/"fake-refresh-N"
// tokens that last 3600 seconds, both social providers on, and a confirmed user with
// both identities and the current terms. script() queues answers for one route
// (method and target exactly as requested), each used once and in order: any status and
// body bytes with extra headers (a Location), after a delay, or no answer at all (hang),
// or the connection closed unanswered, or an endless body: the status and headers, then
// `body` repeated for as long as the client keeps reading (bytes counted in endlessBytesSent()). Every request is recorded with its method, target, lower-cased headers
// and body. Lives on the main thread.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace vesk::test {

struct FakeReply {
    enum class Action { answer, hang, close, endless };
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers; // extra headers (a Location)
    int delayMs = 0;
    Action action = Action::answer;

    static FakeReply with(int status, QByteArray body = {}) {
        FakeReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
    static FakeReply of(Action action) {
        FakeReply reply;
        reply.action = action;
        return reply;
    }
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names lower-cased
    std::string body;
};

class FakeAccountService : public QObject {
public:
    enum class Transport { http, https };
    // `port` 0: one the system picks.
    explicit FakeAccountService(Transport transport = Transport::http, std::uint16_t port = 0);
    ~FakeAccountService() override;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    QString origin() const;
    // The certificate the TLS server presents; a test's session trusts it as an authority.
    QList<QSslCertificate> certificateAuthorities() const;

    void script(const std::string& method, const std::string& target, FakeReply reply);
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    // The requests of one route.
    std::size_t count(const std::string& method, const std::string& target) const;
    // Called with each request as soon as it is recorded.
    std::function<void(const RecordedRequest&)> onRequest;

    // Body bytes written so far by endless answers.
    std::uint64_t endlessBytesSent() const { return endlessBytesSent_; }

    // A loopback port that refuses connections: bound once, then closed.
    static std::uint16_t refusedPort();

    // The body of a token answer and of the user record as the unscripted service sends them.
    static QByteArray userJson();

private:
    void accept(QTcpSocket* socket);
    void receive(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const RecordedRequest& request);
    FakeReply unscriptedReply(const RecordedRequest& request);

    Transport transport_;
    QTcpServer* server_ = nullptr;
    QList<QSslCertificate> certificates_;
    std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> scripts_;
    std::vector<RecordedRequest> requests_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    int tokenCounter_ = 0;
    std::uint64_t endlessBytesSent_ = 0;
};

} // namespace vesk::test
