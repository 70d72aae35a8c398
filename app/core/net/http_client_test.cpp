/*
 * Runs PlatformHttpClient, alone and inside the client built by buildHttpClient, against small
 * loopback servers to pin down how a send ends. The servers live in the test's own thread, so no
 * request is read or answered until pumpUntil or settlePendingWork turns the event loop. A test
 * starts sendOnce, which runs at once up to its wait and later writes into an Outcome shared with
 * the test. The test then drops the client, ends the requests or lets the answer come, pumps again
 * and reads the Outcome. Tests that need a request in flight first pump until the server has
 * received bytes.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/pending_work.h"
#include "core/errors.h"

namespace tambrel {
namespace {

// A loopback server that reads requests and either answers each with a small fixed answer or
// never answers at all.
class LoopbackServer {
public:
    // Port 0 lets the system pick a free port, so two servers can listen in one test; url() reads
    // the chosen port back.
    explicit LoopbackServer(bool answers) : m_answers(answers) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The count runs over all connections of this server, so with two sends under
                    // way it turns positive at the first bytes of either one.
                    m_received += socket->readAll().size();
                    if (m_answers && m_received > 0) {
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                            "Connection: close\r\n\r\nok");
                        // disconnectFromHost() closes after the buffered answer has been written,
                        // so the body is not cut short.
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

// How one send ended. It is held by shared_ptr because the coroutine frame may outlive the scope
// that started it; a successful send leaves `error` empty, a failed one leaves `response` empty.
struct Outcome {
    bool done = false;
    std::optional<HttpResponse> response;
    std::string error;
};

// Turns the event loop until `done` holds or 20 seconds have passed. The condition is asked once
// more at the end, so one that came true in the last turn still counts; false means the time ran
// out.
bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20'000);
    while (!done() && !deadline.hasExpired()) {
        // The 5 ms bound brings control back to the loop condition, so a steady stream of events
        // cannot hide the deadline.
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
        // The send is started before the wait is entered, and from then on the frame holds the
        // task and does not use `client` again until `owned` is dropped. That is what lets a test
        // destroy the client while this coroutine is suspended.
        auto sending = client.send(std::move(request));
        outcome->response = co_await std::move(sending);
        // This destroys the client from within the resumption that its own send brought about.
        // When the send throws instead, `owned` goes with the frame.
        owned.reset();
    } catch (const std::exception& e) {
        outcome->error = e.what();
    }
    // Set last, so a test that sees `done` can read the response or the error right away.
    outcome->done = true;
}

TEST(PlatformHttpClient, AClientThatGoesEndsItsWaitingSendsOnALaterTurn) {
    LoopbackServer silent(false);
    auto client = std::make_unique<PlatformHttpClient>();
    auto outcome = std::make_shared<Outcome>();
    QCoro::Task<void> task = sendOnce(*client, silent.url(), outcome);
    ASSERT_TRUE(pumpUntil([&] { return silent.received(); }));

    client.reset();
    // No event loop turn lies between the reset and this check, so a true value here could only
    // come from the coroutine being resumed inside the destructor. The pump that follows must then
    // deliver the end.
    EXPECT_FALSE(outcome->done) << "the send went on inside the client's destructor";
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->response.has_value());
    EXPECT_NE(outcome->error.find("ended before the answer came"), std::string::npos)
        << outcome->error;
}

// The client the program builds (the capture around the header stripping around the platform
// client) may go while a send waits: the send ends without touching what went with it, and the
// ended-request watcher still hears of it.
TEST(PlatformHttpClient, TheWrappedClientMayGoWhileASendWaits) {
    LoopbackServer silent(false);
    // The watcher holds its own share of the count, so it can be called after the client has been
    // reset.
    auto endedCount = std::make_shared<int>(0);
    std::unique_ptr<HttpClient> client = buildHttpClient(
        {}, [](const FailedRequest&) {}, [](std::string_view) { return true; },
        [endedCount](const EndedRequest& ended) {
            // No answer came, so an ended request must carry no status.
            EXPECT_FALSE(ended.status.has_value());
            ++*endedCount;
        });
    auto outcome = std::make_shared<Outcome>();
    QCoro::Task<void> task = sendOnce(*client, silent.url(), outcome);
    ASSERT_TRUE(pumpUntil([&] { return silent.received(); }));

    client.reset();
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->response.has_value());
    EXPECT_NE(outcome->error.find("ended before the answer came"), std::string::npos)
        << outcome->error;
    // Exactly one: a count of 0 would mean the end was lost with the client, 2 that it was
    // reported twice.
    EXPECT_EQ(*endedCount, 1);
}

TEST(PlatformHttpClient, ACallerMayDropItsClientAsSoonAsTheAnswerIsIn) {
    LoopbackServer answering(true);
    auto owned = std::make_unique<PlatformHttpClient>();
    // The reference is taken before `owned` is moved into the call. Moving a unique_ptr leaves the
    // object where it is, so the reference stays valid until sendOnce resets its owner.
    HttpClient& client = *owned;
    auto outcome = std::make_shared<Outcome>();
    QCoro::Task<void> task = sendOnce(client, answering.url(), outcome, std::move(owned));
    ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
    // The client is already destroyed by now, so these checks also show that the response does not
    // depend on it.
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
    // The first send is finished before the second starts, so just one request is in flight when
    // the requests are ended below.
    QCoro::Task<void> first = sendOnce(client, answering.url(), answered);
    ASSERT_TRUE(pumpUntil([&] { return answered->done; }));
    QCoro::Task<void> second = sendOnce(client, silent.url(), waiting);
    ASSERT_TRUE(pumpUntil([&] { return silent.received(); }));

    // The result is the number of requests ended: 1 for the silent server's, not 2, as the
    // answered one no longer counts. The second call further down finds none left and gives 0.
    EXPECT_EQ(endPlatformRequestsInFlight(), 1);
    ASSERT_TRUE(pumpUntil([&] { return waiting->done; }));
    EXPECT_NE(waiting->error.find("ended before the answer came"), std::string::npos);
    EXPECT_EQ(endPlatformRequestsInFlight(), 0);
}

TEST(PlatformHttpClient, AClientThatGoesResumesAndFreesEveryWaitingSendWhateverItsReply) {
    struct GoneCase {
        const char* name;
        // Whether the requests were already ended, their ends not yet delivered, when the
        // client went.
        bool endedJustBefore;
    };
    const std::vector<GoneCase> cases = {
        {"still waiting for the answer", false},
        {"ended in the same turn", true},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer silent(false);
        auto client = std::make_unique<PlatformHttpClient>();
        // The tasks are let go at once: each frame is freed when its coroutine ends, and with
        // it the frame's share of its outcome.
        std::vector<std::shared_ptr<Outcome>> outcomes;
        // Two sends share the client, so a client that resumed just one of its waiting sends would
        // fail the checks below.
        for (int i = 0; i < 2; ++i) {
            outcomes.push_back(std::make_shared<Outcome>());
            (void)sendOnce(*client, silent.url(), outcomes.back());
        }
        ASSERT_TRUE(pumpUntil([&] { return silent.received(); }));

        if (c.endedJustBefore) {
            // The event loop does not run between this call and the reset, so the client goes
            // while both ends are still to be delivered.
            EXPECT_EQ(endPlatformRequestsInFlight(), 2);
        }
        client.reset();
        settlePendingWork();

        for (const auto& outcome : outcomes) {
            EXPECT_TRUE(outcome->done) << "a send was left waiting after its client went";
            EXPECT_FALSE(outcome->response.has_value());
            EXPECT_NE(outcome->error.find("ended before the answer came"), std::string::npos)
                << outcome->error;
            // The vector holds the one remaining share. A count of 2 would mean that the coroutine
            // frame, which holds the other, still exists; the loop variable is a reference and
            // adds none.
            EXPECT_EQ(outcome.use_count(), 1) << "a send's frame was never freed";
        }
    }
}

// A loopback server that answers every request with "404 Not Found".
class NotFoundServer {
public:
    NotFoundServer() {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // The zero Content-Length tells the client that the answer is complete
                    // although the connection stays open.
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                });
            }
        });
    }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/";
    }

private:
    QTcpServer m_server;
};

// Runs `act` once, as the first event reaches a reply that already holds its error but has not
// finished yet: the moment between the network code reporting a failed answer and ending it.
class BetweenErrorAndFinish final : public QObject {
public:
    explicit BetweenErrorAndFinish(std::function<void()> act) : m_act(std::move(act)) {
        // A filter on the application object sees events before their receivers do, which gives
        // access to replies that the client creates internally.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BetweenErrorAndFinish() override { QCoreApplication::instance()->removeEventFilter(this); }
    // eventFilter empties `m_act` before running it, so an empty function doubles as the record
    // that the moment came.
    [[nodiscard]] bool happened() const { return !m_act; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* reply = qobject_cast<QNetworkReply*>(watched);
        // Queued slot calls arrive as MetaCall events. The cast gives null for objects that are
        // not replies, and the last two conditions narrow the match to a reply with an error set
        // but not yet finished.
        if (m_act && reply && event->type() == QEvent::MetaCall && !reply->isFinished() &&
            reply->error() != QNetworkReply::NoError) {
            std::function<void()> act = std::move(m_act);
            // A moved-from std::function has no specified content, so it is cleared by hand. This
            // must happen before act() runs, because destroying the client may send further events
            // through this filter.
            m_act = nullptr;
            act();
        }
        // False passes the event on, so the filter does not swallow what it watches.
        return false;
    }

private:
    std::function<void()> m_act;
};

// A Qt message handler is a plain function pointer and cannot capture, so it finds the test's list
// through this global. While it is null, messages are dropped.
std::vector<std::string>* g_messages = nullptr;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (g_messages) g_messages->push_back(text.toStdString());
}

TEST(PlatformHttpClient, AClientThatGoesAsAFailedAnswerEndsReportsNoSecondError) {
    NotFoundServer server;
    auto client = std::make_unique<PlatformHttpClient>();
    auto outcome = std::make_shared<Outcome>();
    (void)sendOnce(*client, server.url(), outcome);
    std::vector<std::string> messages;
    // The list is set before the handler is installed and cleared after the previous handler is
    // back, so the pointer never refers to a list that has gone out of scope.
    g_messages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    {
        BetweenErrorAndFinish between([&] { client.reset(); });
        // EXPECT rather than ASSERT, since a failed ASSERT would return from the test and leave
        // keepMessage installed.
        EXPECT_TRUE(pumpUntil([&] { return between.happened(); }));
        settlePendingWork();
    }
    qInstallMessageHandler(previous);
    g_messages = nullptr;

    EXPECT_TRUE(outcome->done);
    EXPECT_FALSE(outcome->response.has_value());
    EXPECT_NE(outcome->error.find("ended before the answer came"), std::string::npos)
        << outcome->error;
    EXPECT_EQ(outcome.use_count(), 1);
    // Other messages may appear; just those holding this phrase fail the test.
    for (const std::string& message : messages) {
        EXPECT_EQ(message.find("only be called once"), std::string::npos) << message;
    }
}

// A loopback server that answers every request with one body, written in pieces of at most
// 64 KiB as a large answer arrives.
class BodyServer {
public:
    explicit BodyServer(std::string body) : m_body(std::move(body)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Each connection has its own buffer, as a request may arrive over several reads.
                // The answer waits for the blank line that ends the headers.
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    request->append(socket->readAll());
                    if (!request->contains("\r\n\r\n")) return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                  QByteArray::number(static_cast<qint64>(m_body.size())) +
                                  "\r\nConnection: close\r\n\r\n");
                    constexpr size_t kPiece = 64 * 1024;
                    for (size_t at = 0; at < m_body.size(); at += kPiece) {
                        // The last piece takes what is left: 200,000 bytes go out as three pieces
                        // of 65,536 and one of 3,392. An empty body skips the loop and sends
                        // headers alone.
                        const size_t n = std::min(kPiece, m_body.size() - at);
                        socket->write(m_body.data() + at, static_cast<qint64>(n));
                    }
                    socket->disconnectFromHost();
                });
            }
        });
    }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/";
    }

private:
    std::string m_body;
    QTcpServer m_server;
};

std::string binaryBody(size_t size) {
    std::string out(size, '\0');
    // The `i / 251` term shifts the pattern so that pieces differ: byte 0 is 0, while byte 65,536
    // is 261 & 0xff = 5. Swapped or repeated pieces therefore show up in the comparison.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return out;
}

struct BodyCase {
    const char* name;
    std::string body;
    int64_t maxBodyBytes;
    bool tooLarge;
};

TEST(PlatformHttpClient, AnswersTheBodyByteForByteUpToTheLimit) {
    // The limit is inclusive: 200,000 bytes pass a limit of 200,000 and 200,001 do not. The body
    // with nul bytes gives its length of 6 explicitly, because a string built from the bare
    // literal would stop at the first nul.
    const std::vector<BodyCase> cases = {
        {"empty", "", PlatformHttpClient::kDefaultMaxBodyBytes, false},
        {"nul and high bytes", std::string("a\0b\xff\x80\0", 6),
         PlatformHttpClient::kDefaultMaxBodyBytes, false},
        {"three MiB in many pieces", binaryBody(3 * 1024 * 1024 + 17),
         PlatformHttpClient::kDefaultMaxBodyBytes, false},
        {"exactly the limit", binaryBody(200'000), 200'000, false},
        {"one byte over the limit", binaryBody(200'001), 200'000, true},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        BodyServer server(c.body);
        PlatformHttpClient client(c.maxBodyBytes);
        auto outcome = std::make_shared<Outcome>();
        QCoro::Task<void> task = sendOnce(client, server.url(), outcome);
        ASSERT_TRUE(pumpUntil([&] { return outcome->done; }));
        if (c.tooLarge) {
            EXPECT_FALSE(outcome->response.has_value());
            EXPECT_NE(outcome->error.find("too large"), std::string::npos) << outcome->error;
            continue;
        }
        ASSERT_TRUE(outcome->response.has_value()) << outcome->error;
        EXPECT_EQ(outcome->response->status, 200);
        EXPECT_EQ(outcome->response->body.size(), c.body.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary; the
        // size check above gives the readable hint.
        EXPECT_TRUE(outcome->response->body == c.body);
    }
}

}  // namespace
}  // namespace tambrel
