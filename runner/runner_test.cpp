#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtGui/QPixmap>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>

#include "host_window.h"
#include "single_instance.h"
#include "testing/temp_home.h"

namespace tambrel::runner {
namespace {

class RunnerTest : public testing::TempHome {};

TEST_F(RunnerTest, WindowOpensWithTitleAndSize) {
    HostWindow window;
    ASSERT_TRUE(window.open({}));
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("tambrel"));
    EXPECT_EQ(window.pos(), QPoint(kWindowX, kWindowY));
    const QPixmap shot = window.grab();
    EXPECT_EQ(shot.size(), QSize(kWindowWidth, kWindowHeight) * 1);
    const QString out = qEnvironmentVariable("TAMBREL_SCREENSHOT_DIR");
    if (!out.isEmpty()) shot.save(out + QStringLiteral("/runner-window.png"));
}

// This test process is the running instance; the program started second hands it the link.
TEST_F(RunnerTest, SecondStartDeliversItsLinkToTheRunningInstance) {
    SingleInstance first;
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &SingleInstance::linkReceived);

    QProcess child;
    child.setProgram(QStringLiteral(TAMBREL_BINARY));
    child.setArguments({QStringLiteral("tambrel://x")});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    for (int i = 0; i < 400 && child.state() != QProcess::NotRunning; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 25);
        child.waitForFinished(25);
    }
    ASSERT_EQ(child.state(), QProcess::NotRunning) << "second start did not exit";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    for (int i = 0; i < 40 && received.isEmpty(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 25);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("tambrel://x"));
}

TEST_F(RunnerTest, NoRunningInstanceMeansNoForwarding) {
    SingleInstance nobody;
    EXPECT_FALSE(nobody.forwardToRunning(QStringLiteral("tambrel://x"), 200));
}

TEST_F(RunnerTest, StaleSocketFileIsReplaced) {
    {
        SingleInstance crashed;
        ASSERT_TRUE(crashed.listen());
    }
    // A socket file left behind by a start that died must not block the next one.
    SingleInstance next;
    EXPECT_TRUE(next.listen());
}

TEST_F(RunnerTest, SecondProgramStartHandsLinkToFirstAndExitsZero) {
    QProcess first;
    first.setProgram(QStringLiteral(TAMBREL_BINARY));
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    // Wait for its socket to appear.
    const QString socket = SingleInstance::defaultSocketPath();
    for (int i = 0; i < 200 && !QFile::exists(socket); ++i) QThread::msleep(25);
    ASSERT_TRUE(QFile::exists(socket)) << "first instance never listened";

    QProcess second;
    second.start(QStringLiteral(TAMBREL_BINARY), {QStringLiteral("tambrel://x")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    QByteArray out = first.readAllStandardOutput();
    first.terminate();
    first.waitForFinished(5000);
    if (first.state() != QProcess::NotRunning) first.kill();
    out += first.readAllStandardOutput();
    EXPECT_TRUE(out.contains("[AppLinks] link received (tambrel)")) << out.toStdString();
}

}  // namespace
}  // namespace tambrel::runner
