// GoogleTest main for the screen audit: a QApplication on the offscreen platform whose one screen
// is much larger than the audit's windows, as a desktop's is. On the platform's own small screen
// (800 by 600) the toolkit pulls every popup back onto the screen, and so into the audit's larger
// windows: a menu that opens past its window's edge on a desktop never did here.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "core/async/pending_work.h"

int main(int argc, char** argv) {
    tambrel::prepareProcessEnd();
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir config;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform == "offscreen") && config.isValid()) {
        const QString path = config.filePath(QStringLiteral("screen.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "audit", "x": 0, "y": 0, "width": 3840,)"
                       R"( "height": 2400, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the last test left pending runs before the application goes (see pending_work.h).
    tambrel::settlePendingWork();
    return result;
}
