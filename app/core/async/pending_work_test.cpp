/*
 * Leaves several kinds of unfinished work behind (a suspended coroutine, an unanswered request, a
 * blocked pool task, a deferred deletion, a timer that never rests) and checks that one
 * settlePendingWork() call deals with it and returns. The helper coroutines each hold a FrameMark,
 * so a test can tell a frame that was freed from one that was merely abandoned. The tests need a
 * QCoreApplication, since the settle does nothing without one.
 */
#include "core/async/pending_work.h"

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QSemaphore>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <memory>
#include <string>

#include "core/async/next_turn.h"
#include "core/net/http_client.h"

namespace tambrel {
namespace {

// Sets its flag when the frame that holds it is destroyed.
struct FrameMark {
    std::shared_ptr<bool> freed;
    ~FrameMark() { *freed = true; }
};

// The owner is held weakly, so the suspended frame does not keep it alive; touchedOwner turns true
// only if the owner still exists when the turn comes.
QCoro::Task<void> waitOneTurn(std::shared_ptr<bool> freed, std::weak_ptr<int> owner,
                              std::shared_ptr<bool> touchedOwner) {
    FrameMark mark{std::move(freed)};
    co_await NextTurn{};
    if (owner.expired()) co_return;
    *touchedOwner = true;
}

QCoro::Task<int> awaitWorker(QFuture<int> future, std::shared_ptr<bool> freed) {
    FrameMark mark{std::move(freed)};
    co_return co_await std::move(future);
}

TEST(SettlePendingWork, AnUnresumedTurnRunsAndEndsItsCoroutineOnceTheOwnerIsGone) {
    auto freed = std::make_shared<bool>(false);
    auto touched = std::make_shared<bool>(false);
    auto owner = std::make_shared<int>(1);
    {
        // Dropped at once, as a detached start is: only the turn can end the frame.
        (void)waitOneTurn(freed, owner, touched);
    }
    // The owner goes while the coroutine is still suspended, so the resumed frame takes the early
    // co_return.
    owner.reset();
    EXPECT_FALSE(*freed);
    settlePendingWork();
    EXPECT_TRUE(*freed);
    EXPECT_FALSE(*touched);
}

// Owns its client, as a fetcher left to run by itself does, and waits for an answer.
QCoro::Task<void> fetchHoldingTheClient(std::string url, std::shared_ptr<bool> freed,
                                        std::shared_ptr<std::string> failure) {
    FrameMark mark{std::move(freed)};
    // The client lives in the frame that awaits it, so neither can go until the send ends: if the
    // await were never resumed, both would leak.
    auto client = std::make_unique<PlatformHttpClient>();
    HttpRequest request;
    request.url = std::move(url);
    try {
        auto sending = client->send(std::move(request));
        (void)co_await std::move(sending);
    } catch (const std::exception& e) {
        *failure = e.what();
    }
}

TEST(SettlePendingWork, EndsARequestWhoseAnswerNeverComesAndFreesItsWork) {
    // Takes the connection and the request, and never answers.
    QTcpServer silent;
    // Port 0 lets the system pick a free port, which serverPort() reports below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    bool received = false;
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket* socket = silent.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                received = received || !socket->readAll().isEmpty();
            });
        }
    });
    auto freed = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::string>();
    {
        (void)fetchHoldingTheClient(
            "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/", freed, failure);
    }
    // The settle must find the request already in flight, so events are pumped until its bytes
    // reach the server; after 20 s the assertion below fails instead.
    QDeadlineTimer deadline(20'000);
    while (!received && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    ASSERT_TRUE(received);

    settlePendingWork();
    EXPECT_TRUE(*freed) << "the frame and the client it holds were left waiting";
    EXPECT_NE(failure->find("ended before the answer came"), std::string::npos) << *failure;
}

TEST(SettlePendingWork, WaitsForThePoolAndDeliversTheResult) {
    QSemaphore go;
    QFuture<int> future = QtConcurrent::run([&go] {
        go.acquire();
        return 7;
    });
    auto freed = std::make_shared<bool>(false);
    QCoro::Task<int> task = awaitWorker(future, freed);
    // The worker ends only after the settle has begun waiting for it.
    QTimer::singleShot(0, [&go] { go.release(); });
    // The semaphore is released by a zero-delay timer, which needs this thread's event loop. The
    // settle's 10 ms pool wait therefore runs out first, its event turn releases the worker, and a
    // later round delivers the result; a pool wait without a limit would block for ever.
    settlePendingWork();
    EXPECT_TRUE(task.isReady());
    EXPECT_TRUE(*freed);
}

TEST(SettlePendingWork, DeletesWhatANestedLoopLeftForDeletion) {
    // A QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching the object.
    QPointer<QObject> left;
    {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            left = new QObject();
            left->deleteLater();
            loop.quit();
        });
        loop.exec();
    }
    ASSERT_FALSE(left.isNull()) << "the nested loop returned before the deletion ran";
    settlePendingWork();
    EXPECT_TRUE(left.isNull());
}

TEST(SettlePendingWork, EndsEvenWhenATurnKeepsPostingTheNext) {
    int turns = 0;
    QTimer timer;
    // With interval 0 the timer is due on every turn, so no round finds the loop idle and only the
    // settle's limit of 10000 rounds ends it. That the call returns at all is the main check.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++turns; });
    timer.start();
    settlePendingWork();
    timer.stop();
    EXPECT_GT(turns, 0);
}

}  // namespace
}  // namespace tambrel
