// GoogleTest main for widget tests: a QApplication on the offscreen platform unless the caller
// chose another.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "core/async/pending_work.h"

int main(int argc, char** argv) {
    tambrel::prepareProcessEnd();
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the last test left pending runs before the application goes (see pending_work.h).
    tambrel::settlePendingWork();
    return result;
}
