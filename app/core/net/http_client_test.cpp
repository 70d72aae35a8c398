#include "core/net/http_client.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"

namespace tambrel {
namespace {

// A loopback server that reads requests and either answers each with a small fixed answer or
// never answers at all.
class LoopbackServer {
public:
    explicit LoopbackServer(bool answers) : m_answers(answers) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received += socket->readAll().size();
                    if (m_answers && m_received > 0) {
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                      "Connection: close\r\n\r\nok");
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/";
    }
    [[nodiscard]] bool received() const { return m_received > 0; }

private:
    bool m_answers;
    QTcpServer m_server;
    qint64 m_received = 0;
};

struct Outcome {
    bool done = false;
    std::optional<HttpResponse> response;
    std::string error;
};

bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Sends one GET through `client` and records how it ended; `owned` is dropped as soon as the
// answer is in, as a caller that owns its client for one request does.
QCoro::Task<void> sendOnce(HttpClient& client, std::string url, std::shared_ptr<Outcome> outcome,
                           std::unique_ptr<HttpClient> owned = {}) {
    HttpRequest request;
    request.url = std::move(url);
    try {
        auto sending = client.send(std::move(request));
        outcome->response = co_await std::move(sending);
        owned.reset();
    } catch (const std::exception& e) {
        outcome->error = e.what();
    }
    outcome->done = true;
}

TEST(PlatformHttpClient, AClientThatGoesEndsItsWaitingSendsOnALaterTurn) {
    LoopbackServer silent(false);
    auto client = std::make_unique<PlatformHttpClient>();
    auto outcome = std::make_shared<Outcome>();
    QCoro::Task<void> task = sendOnce(*client, silent.url(), outcome);
    ASSERT_TRUE(pumpUntil([&] { return silent.received(); }));

    client.reset();
    EXPECT_FALSE(outcome->done) << "the send went on inside the client's destructor";
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->response.has_value());
    EXPECT_NE(outcome->error.find("ended before the answer came"), std::string::npos)
        << outcome->error;
}

TEST(PlatformHttpClient, ACallerMayDropItsClientAsSoonAsTheAnswerIsIn) {
    LoopbackServer answering(true);
    auto owned = std::make_unique<PlatformHttpClient>();
    HttpClient& client = *owned;
    auto outcome = std::make_shared<Outcome>();
    QCoro::Task<void> task = sendOnce(client, answering.url(), outcome, std::move(owned));
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->response.has_value()) << outcome->error;
    EXPECT_EQ(outcome->response->status, 200);
    EXPECT_EQ(outcome->response->body, "ok");
}

TEST(PlatformHttpClient, EndingTheRequestsInFlightEndsOnlyThoseStillWaiting) {
    LoopbackServer silent(false);
    LoopbackServer answering(true);
    PlatformHttpClient client;
    auto waiting = std::make_shared<Outcome>();
    auto answered = std::make_shared<Outcome>();
    QCoro::Task<void> first = sendOnce(client, answering.url(), answered);
    ASSERT_TRUE(pumpUntil([&] { return answered->done; }));
    QCoro::Task<void> second = sendOnce(client, silent.url(), waiting);
    ASSERT_TRUE(pumpUntil([&] { return silent.received(); }));

    EXPECT_EQ(endPlatformRequestsInFlight(), 1);
    ASSERT_TRUE(pumpUntil([&] { return waiting->done; }));
    EXPECT_NE(waiting->error.find("ended before the answer came"), std::string::npos);
    EXPECT_EQ(endPlatformRequestsInFlight(), 0);
}

}  // namespace
}  // namespace tambrel
