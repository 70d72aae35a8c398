// GoogleTest main for model tests: a QCoreApplication, so event loops, timers and QtConcurrent
// results work.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "core/async/pending_work.h"

int main(int argc, char** argv) {
    tambrel::prepareProcessEnd();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the last test left pending runs before the application goes (see pending_work.h).
    tambrel::settlePendingWork();
    return result;
}
