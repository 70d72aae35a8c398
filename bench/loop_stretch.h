#pragma once

// The longest time the calling thread went without an event-loop turn while a task ran to its
// end, seen by a zero-delay call that re-posts itself on `context`'s thread.

#include <qcoro/qcorotask.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <algorithm>
#include <chrono>
#include <functional>

#include "testing/run_task.h"

namespace tambrel::bench {

template <typename T>
double longestStretchMs(QObject& context, QCoro::Task<T> task) {
    QElapsedTimer stretch;
    stretch.start();
    double longest = 0;
    bool running = true;
    std::function<void()> tick;
    tick = [&] {
        longest = std::max(longest, static_cast<double>(stretch.nsecsElapsed()) / 1e6);
        stretch.restart();
        if (running) QMetaObject::invokeMethod(&context, tick, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&context, tick, Qt::QueuedConnection);
    (void)tambrel::testing::runTask(std::move(task), std::chrono::minutes(5));
    running = false;
    tambrel::testing::drainEvents();
    return longest;
}

}  // namespace tambrel::bench
