#include "core/async/pending_work.h"

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QSemaphore>
#include <QtCore/QTimer>
#include <memory>

#include "core/async/next_turn.h"

namespace tambrel {
namespace {

// Sets its flag when the frame that holds it is destroyed.
struct FrameMark {
    std::shared_ptr<bool> freed;
    ~FrameMark() { *freed = true; }
};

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
    owner.reset();
    EXPECT_FALSE(*freed);
    settlePendingWork();
    EXPECT_TRUE(*freed);
    EXPECT_FALSE(*touched);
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
    settlePendingWork();
    EXPECT_TRUE(task.isReady());
    EXPECT_TRUE(*freed);
}

TEST(SettlePendingWork, DeletesWhatANestedLoopLeftForDeletion) {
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
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++turns; });
    timer.start();
    settlePendingWork();
    timer.stop();
    EXPECT_GT(turns, 0);
}

}  // namespace
}  // namespace tambrel
