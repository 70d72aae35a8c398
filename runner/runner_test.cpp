#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtGui/QPixmap>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <algorithm>

#include "host_window.h"
#include "paint_probe.h"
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

// With the paint probe asked for, a fresh start reports its first frame and the first frame
// that painted each named widget, then quits by itself.
TEST_F(RunnerTest, PaintProbeReportsTheNamedFramesAndQuits) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(PaintProbe::kVariable),
               QStringLiteral("aboutCreditsPage, examplePreview,exampleDeck*"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(TAMBREL_BINARY), QStringList());
    ASSERT_TRUE(child.waitForStarted());
    // Generous: a loaded machine may start slowly; the probe ends the program itself.
    ASSERT_TRUE(child.waitForFinished(120000)) << "the probe did not quit the program";
    EXPECT_EQ(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QStringList lines = out.split(QLatin1Char('\n'));
    const auto lineOf = [&](const QString& start) {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(start)) return i;
        }
        return -1;
    };
    const int first = lineOf(QStringLiteral("[PaintProbe] painted first-frame cpu_ms="));
    const int page = lineOf(QStringLiteral("[PaintProbe] painted aboutCreditsPage cpu_ms="));
    const int preview = lineOf(QStringLiteral("[PaintProbe] painted examplePreview cpu_ms="));
    const int zone = lineOf(QStringLiteral("[PaintProbe] painted exampleDeck* cpu_ms="));
    const int done = lineOf(QStringLiteral("[PaintProbe] done"));
    ASSERT_GE(first, 0) << out.toStdString();
    ASSERT_GE(page, 0) << out.toStdString();
    ASSERT_GE(preview, 0) << out.toStdString();
    ASSERT_GE(zone, 0) << out.toStdString();
    EXPECT_LT(first, page);
    EXPECT_GT(done, std::max({page, preview, zone}));
    EXPECT_TRUE(lines[page].contains(QStringLiteral(" peak_kib="))) << lines[page].toStdString();
}

TEST(PaintProbeNames, AreReadCommaSeparatedTrimmedAndOnce) {
    EXPECT_EQ(PaintProbe::namesFrom(QStringLiteral(" a, b ,,a,c* ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c*")}));
    EXPECT_TRUE(PaintProbe::namesFrom(QString()).isEmpty());
}

}  // namespace
}  // namespace tambrel::runner
