#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtGui/QPixmap>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <algorithm>
#include <memory>

#include "host_window.h"
#include "paint_probe.h"
#include "single_instance.h"
#include "testing/run_task.h"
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

// This test process is the running instance; the program started second hands it the link,
// a share link as the web gives it too (never taken for a file).
TEST_F(RunnerTest, SecondStartDeliversItsLinkToTheRunningInstance) {
    for (const QString& link :
         {QStringLiteral("tambrel://x"), QStringLiteral("https://tambrel.app/s/x#k=1&t=2&e=3")}) {
        SCOPED_TRACE(link.toStdString());
        SingleInstance first;
        ASSERT_TRUE(first.listen());
        QSignalSpy received(&first, &SingleInstance::linkReceived);
        bool fileOffered = false;
        first.setFileReceiver([&fileOffered](const QString&) {
            fileOffered = true;
            return false;
        });

        QProcess child;
        child.setProgram(QStringLiteral(TAMBREL_BINARY));
        child.setArguments({link});
        child.start();
        ASSERT_TRUE(child.waitForStarted());
        for (int i = 0; i < 400 && child.state() != QProcess::NotRunning; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 25);
            child.waitForFinished(25);
        }
        ASSERT_EQ(child.state(), QProcess::NotRunning) << "second start did not exit";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        tambrel::testing::waitUntil([&] { return !received.isEmpty(); });
        ASSERT_EQ(received.count(), 1);
        EXPECT_EQ(received.at(0).at(0).toString(), link);
        EXPECT_FALSE(fileOffered);
    }
}

TEST(HandOverMessage, RoundTripsAndRefusesWhatIsNotOne) {
    const struct {
        HandOver handOver;
    } rows[] = {
        {{QStringLiteral("tambrel://x"), QString()}},
        {{QString(), QStringLiteral("/home/a/Export 1.json")}},
        {{QStringLiteral("tambrel://s/abc?k=1"), QStringLiteral("/tmp/line\nbreak%20.json")}},
        {{QString(), QString()}},
    };
    for (const auto& row : rows) {
        const QByteArray wire = row.handOver.encode();
        EXPECT_EQ(wire.count('\n'), 2) << wire.toStdString();
        EXPECT_EQ(HandOver::decode(wire), row.handOver) << wire.toStdString();
    }
    for (const char* bad : {"", "tambrel://x\n", "a\nb\nc\n", "\nrelative/path.json\n",
                            "\nhttps://example.test/x.json\n", "\nfile:relative.json\n"}) {
        EXPECT_FALSE(HandOver::decode(QByteArray(bad))) << bad;
    }
}

// The running instance's answer reaches the start that handed the file over: taken, or not.
TEST_F(RunnerTest, AFileTheRunningInstanceDoesNotTakeIsNotReportedAsHanded) {
    SingleInstance running;
    ASSERT_TRUE(running.listen());
    QSignalSpy raised(&running, &SingleInstance::linkReceived);
    const struct {
        const char* name;
        bool receiver;
        bool takes;
        HandOverResult result;
    } cases[] = {
        {"taken", true, true, HandOverResult::Taken},
        {"refused", true, false, HandOverResult::Refused},
        {"nobody takes files", false, false, HandOverResult::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList received;
        running.setFileReceiver(nullptr);
        if (c.receiver) {
            running.setFileReceiver([&received, takes = c.takes](const QString& path) {
                received << path;
                return takes;
            });
        }
        // The hand-over waits for its answer; this thread has to serve the listener meanwhile.
        HandOverResult result = HandOverResult::NoInstance;
        QThread* sender = QThread::create([&result, path = running.socketPath()] {
            SingleInstance later(path);
            result = later.handOver({QString(), QStringLiteral("/data/export.json")});
        });
        sender->start();
        while (!sender->isFinished()) QApplication::processEvents(QEventLoop::AllEvents, 10);
        sender->wait();
        delete sender;
        EXPECT_EQ(result, c.result);
        if (c.receiver) {
            EXPECT_EQ(received, QStringList{QStringLiteral("/data/export.json")});
        }
    }
    // The window came forward each time, so that it can say why it did not take a file.
    tambrel::testing::waitUntil([&] { return raised.count() >= 3; });
    EXPECT_EQ(raised.count(), 3);
}

TEST(RefusedHandOver, TheBoxNamesTheFile) {
    std::unique_ptr<QMessageBox> box(refusedHandOverBox(QStringLiteral("/data/My Export.json")));
    EXPECT_TRUE(box->text().contains(QStringLiteral("“My Export.json”")))
        << box->text().toStdString();
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
}

// `tambrel FILE` while Tambrel runs: the program started second hands the file, made absolute
// against its own working folder, to the running instance and exits 0 only once it was taken.
// More fixtures join as rows.
TEST_F(RunnerTest, AFileOnASecondStartsCommandLineIsHandedOverAbsolute) {
    const struct {
        const char* name;
        QStringList arguments;
        const char* file;  // the file the running instance is handed, below the folder
        bool takes;
        int exitCode;
    } cases[] = {
        {"relative path", {QStringLiteral("pk.json")}, "pk.json", true, 0},
        {"beside an option",
         {QStringLiteral("--flag"), QStringLiteral("sub/../pk.json")},
         "pk.json",
         true,
         0},
        {"file URL", {QStringLiteral("FILEURL")}, "pk.json", true, 0},
    };
    SingleInstance running;
    ASSERT_TRUE(running.listen());
    const QString folder = root();
    QFile file(folder + QStringLiteral("/pk.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList received;
        running.setFileReceiver([&received, takes = c.takes](const QString& path) {
            received << path;
            return takes;
        });
        QStringList arguments = c.arguments;
        for (QString& a : arguments) {
            if (a == QStringLiteral("FILEURL")) {
                a = QUrl::fromLocalFile(folder + QStringLiteral("/pk.json")).toString();
            }
        }
        QProcess child;
        child.setProgram(QStringLiteral(TAMBREL_BINARY));
        child.setArguments(arguments);
        child.setWorkingDirectory(folder);
        child.start();
        ASSERT_TRUE(child.waitForStarted());
        for (int i = 0; i < 400 && child.state() != QProcess::NotRunning; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 25);
            child.waitForFinished(25);
        }
        ASSERT_EQ(child.state(), QProcess::NotRunning) << "second start did not exit";
        EXPECT_EQ(child.exitCode(), c.exitCode);
        EXPECT_EQ(received, QStringList{folder + QStringLiteral("/") + QString::fromUtf8(c.file)});
    }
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

// The program with a script driving its window (driven/driven_program_main.cpp), on this
// test's fresh profile; its standard output once it has ended, or been killed.
struct DrivenRun {
    QByteArray out;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
};

QProcessEnvironment drivenEnvironment(const char* script, bool haltWhenGone) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAMBREL_DRIVE"), QString::fromLatin1(script));
    if (haltWhenGone) env.insert(QStringLiteral("TAMBREL_DRIVE_HALT_WHEN_GONE"), "1");
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

// Generous waits: a loaded machine may start the program slowly; they only keep a broken run
// from hanging the test.
constexpr int kProgramWaitMs = 180'000;

DrivenRun runDriven(const char* script) {
    QProcess child;
    child.setProcessEnvironment(drivenEnvironment(script, false));
    child.start(QStringLiteral(TAMBREL_DRIVEN_PROGRAM), QStringList());
    DrivenRun run;
    if (!child.waitForStarted() || !child.waitForFinished(kProgramWaitMs)) {
        child.kill();
        child.waitForFinished();
    }
    run.out = child.readAllStandardOutput();
    run.status = child.exitStatus();
    run.exitCode = child.exitCode();
    return run;
}

// Every way a person ends the program ends it with status 0, and the window is gone first.
TEST_F(RunnerTest, EachWayOfQuittingExitsZero) {
    const struct Case {
        const char* script;
        const char* how;
    } cases[] = {
        {"close-button", "the window's close button"},
        {"ctrl-q", "Ctrl+Q"},
        {"starting", "the close button while start-up still runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const DrivenRun run = runDriven(c.script);
        EXPECT_FALSE(run.out.contains("[drive] failed")) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("[drive] window gone")) << run.out.toStdString();
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    }
}

// The application's views could not be built: the program says so in a box before it exits
// with 1, instead of vanishing.
TEST_F(RunnerTest, AWindowThatCannotBeBuiltIsToldBeforeTheProgramExits) {
    const DrivenRun run = runDriven("cannot-build");
    EXPECT_TRUE(
        run.out.contains("[drive] box: Tambrel couldn't open its window, so it will close "
                         "now. Nothing was changed; start Tambrel again, and if this "
                         "keeps happening, reinstall it."))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("the application's views could not be built: "))
        << run.out.toStdString();
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
}

// A member saved in the editor and a switch confirmed on the deck, then the window closed: the
// process is killed the moment the window is gone (it stops itself there), and the next start
// shows both. The close comes once the switch shows, or in the same turn as the CONFIRM click.
TEST_F(RunnerTest, WhatWasSavedBeforeTheCloseSurvivesAKillRightAfterTheWindowIsGone) {
    const struct Case { const char* script; } cases[] = {{"edit"}, {"switch-at-once"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Each case on a fresh profile of its own.
        TearDown();
        SetUp();
        QProcess child;
        child.setProcessEnvironment(drivenEnvironment(c.script, true));
        child.start(QStringLiteral(TAMBREL_DRIVEN_PROGRAM), QStringList());
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        while (!out.contains("[drive] window gone\n") && !out.contains("[drive] failed") &&
               child.state() == QProcess::Running) {
            if (!child.waitForReadyRead(kProgramWaitMs)) break;
            out += child.readAllStandardOutput();
        }
        const bool gone = out.contains("[drive] window gone\n");
        child.kill();
        child.waitForFinished();
        ASSERT_TRUE(gone) << out.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        const DrivenRun again = runDriven("check");
        EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
        EXPECT_TRUE(again.out.contains("[drive] members: Rowan\n")) << again.out.toStdString();
        EXPECT_TRUE(again.out.contains("[drive] fronting: Rowan\n")) << again.out.toStdString();
    }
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

// With a hold as well, the program runs on after the named frames until it is that old, then
// reports what it spent by then and quits; a hold shorter than the start waits for the names.
TEST_F(RunnerTest, PaintProbeHoldsTheProgramAndReportsItsFirstMilliseconds) {
    const struct Case { int holdMs; } cases[] = {{1500}, {1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdMs);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(PaintProbe::kVariable), QStringLiteral("aboutCreditsPage"));
        env.insert(QString::fromLatin1(PaintProbe::kHoldVariable), QString::number(c.holdMs));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        QElapsedTimer lived;
        lived.start();
        child.start(QStringLiteral(TAMBREL_BINARY), QStringList());
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(120000)) << "the probe did not quit the program";
        // The program's start is known to a clock tick (10 ms), rounded down.
        EXPECT_GE(lived.elapsed(), c.holdMs - 10);
        EXPECT_EQ(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        const auto lineOf = [&](const QString& start) {
            for (int i = 0; i < lines.size(); ++i) {
                if (lines[i].startsWith(start)) return i;
            }
            return -1;
        };
        const auto cpuOf = [&](int line) {
            return lines[line].section(QStringLiteral("cpu_ms="), 1).section(' ', 0, 0).toDouble();
        };
        const int page = lineOf(QStringLiteral("[PaintProbe] painted aboutCreditsPage cpu_ms="));
        const int held = lineOf(QStringLiteral("[PaintProbe] held %1 cpu_ms=").arg(c.holdMs));
        const int done = lineOf(QStringLiteral("[PaintProbe] done"));
        ASSERT_GE(page, 0) << lines.join('\n').toStdString();
        ASSERT_GE(held, 0) << lines.join('\n').toStdString();
        ASSERT_GE(done, 0) << lines.join('\n').toStdString();
        EXPECT_GT(done, std::max(page, held));
        if (held > page) {
            EXPECT_GE(cpuOf(held), cpuOf(page));
        }
        EXPECT_TRUE(lines[held].contains(QStringLiteral(" peak_kib=")))
            << lines[held].toStdString();
    }
}

TEST(PaintProbeNames, AreReadCommaSeparatedTrimmedAndOnce) {
    EXPECT_EQ(PaintProbe::namesFrom(QStringLiteral(" a, b ,,a,c* ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c*")}));
    EXPECT_TRUE(PaintProbe::namesFrom(QString()).isEmpty());
}

}  // namespace
}  // namespace tambrel::runner
