#include "core/async/pending_work.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include "core/net/http_client.h"
#include "crypto/init.h"

namespace tambrel {

namespace {

// Work that posts more work every turn (a zero-delay timer that re-arms itself) must not keep
// the end waiting for ever; no real teardown comes near this.
constexpr int kMostRounds = 10000;
// How long one wait for the pool lasts before the loop's queued calls run again: a task may be
// waiting for a call it queued to this thread.
constexpr int kPoolWaitMs = 10;

}  // namespace

void settlePendingWork() {
    if (QCoreApplication::instance() == nullptr) return;
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (dispatcher == nullptr) return;
    QThreadPool& pool = *QThreadPool::globalInstance();
    for (int round = 0; round < kMostRounds; ++round) {
        const bool poolBusy = pool.activeThreadCount() > 0;
        if (poolBusy) (void)pool.waitForDone(kPoolWaitMs);
        // Deletions first: a deleted watcher or socket may post what the next turn delivers.
        // Asked for by type, the deletions run at any loop level, also those a nested loop that
        // has already returned left behind.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool ran = dispatcher->processEvents(QEventLoop::AllEvents);
        if (!ran && !poolBusy && pool.activeThreadCount() == 0) {
            // Nothing else can happen now but an answer to a request in flight, which may never
            // come: end those requests, and let their work end in the next rounds.
            if (endPlatformRequestsInFlight() > 0) continue;
            break;
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void prepareProcessEnd() { crypto::keepOpenSslStateUntilExit(); }

}  // namespace tambrel
