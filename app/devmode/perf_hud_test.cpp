/*
 * Checks the recorder on a clock that stands still at 1 s, so durations come only from the frames,
 * spans and tick times a test hands in. Each test starts with the sampler on and nothing stored.
 * The cases sit on both sides of the recorder's limits: 16.7 ms for a slow frame, 8 + 12 ms for a
 * stall and 1800 kept frames.
 */
#include "devmode/perf_hud.h"

#include <gtest/gtest.h>

#include "testing/run_task.h"

namespace tambrel::devmode {
namespace {

using tambrel::testing::runTask;

// A recorder on a hand-set timeline, switched on without preferences.
class PerfHudTest : public ::testing::Test {
protected:
    void SetUp() override { runTask(hud.setEnabled(true, false)); }
    void TearDown() override { runTask(hud.setEnabled(false, false)); }
    // A frame ending at `end` that took `total` micros (build a quarter, raster the rest).
    static FrameTiming frame(int64_t end, int64_t total) {
        // Vsync and build start coincide, so total is exactly build plus raster.
        const int64_t start = end - total;
        return FrameTiming{start, start, start + total / 4, start + total / 4, end};
    }
    int64_t now = 1000000;
    PerfHud hud{nullptr, [this] { return now; }};
};

TEST_F(PerfHudTest, JankAndNamedWorkStartAtSixteenPointSevenMilliseconds) {
    struct Case {
        int64_t total;
        bool jank;
    };
    for (const Case c : {Case{16699, false}, Case{16700, true}, Case{40000, true}}) {
        hud.clear();
        // Spans go in before the frame, which looks them up as it is recorded. The second lasts
        // 1999 and is dropped on arrival.
        hud.addSpan("loadMembersForView", 990000, 999000);
        hud.addSpan("tooShort", 990000, 991999);
        hud.recordFrames({frame(1000000, c.total)});
        ASSERT_EQ(hud.frames().size(), 1u);
        EXPECT_EQ(hud.jankCount(), c.jank ? 1 : 0) << c.total;
        const std::vector<std::string> expected =
            c.jank ? std::vector<std::string>{"loadMembersForView~ 9.00ms"}
                   : std::vector<std::string>{};
        EXPECT_EQ(hud.frames().back().namedWork, expected) << c.total;
    }
}

TEST_F(PerfHudTest, AGapOfTwentyMillisecondsIsAStallAndNineteenPointNineIsNot) {
    struct Case {
        int64_t gap;
        size_t stalls;
        int64_t blocked;
    };
    for (const Case c : {Case{19900, 0, 0}, Case{20000, 1, 12000}, Case{58000, 1, 50000}}) {
        hud.clear();
        // Off and on again, since asking for on alone changes nothing. The previous case's tick
        // lay ahead of now, and the restart puts the starting point back.
        runTask(hud.setEnabled(false, false));
        runTask(hud.setEnabled(true, false));  // the next tick measures from now
        hud.clear();
        const int64_t start = now;
        hud.onTick(start + c.gap);
        ASSERT_EQ(hud.stalls().size(), c.stalls) << c.gap;
        if (c.stalls == 1) {
            EXPECT_EQ(hud.stalls().back().blocked, c.blocked);
        }
    }
}

TEST_F(PerfHudTest, TheRingKeepsTheNewest1800FramesAndNumbersKeepCounting) {
    std::vector<FrameTiming> frames;
    // One frame more than the ring holds, so number 1 falls out.
    for (int i = 1; i <= 1801; ++i) frames.push_back(frame(int64_t{i} * 16000, 8000));
    hud.recordFrames(frames);
    ASSERT_EQ(hud.frames().size(), 1800u);
    EXPECT_EQ(hud.frames().front().number, 2);
    EXPECT_EQ(hud.frames().back().number, 1801);
    hud.clear();
    hud.recordFrames({frame(now + 16000, 8000)});
    EXPECT_EQ(hud.frames().back().number, 1) << "clear starts the numbers again";
}

TEST_F(PerfHudTest, FiguresFromFixedFrames) {
    // 60 frames 16 ms apart, one of them 50 ms long.
    std::vector<FrameTiming> frames;
    for (int i = 0; i < 60; ++i) {
        frames.push_back(frame(2000000 + int64_t{i} * 16000, i == 30 ? 50000 : 10000));
    }
    hud.recordFrames(frames);
    // Within the newest second: the frames from 1.944 s on: all 60 (0.944 s span).
    EXPECT_DOUBLE_EQ(hud.fpsOver(), 60.0);
    // The newest frame ends at 2.944 s, so the limit is 2.444 s and frames 28 to 59 count.
    EXPECT_DOUBLE_EQ(hud.fpsOver(500000), 32 / 0.5);  // the newest 32 frames span 0.496 s
    // One percent of 60 frames is rounded up to a single frame, the 50 ms one, which is 20 fps;
    // 0.1 percent picks the same one.
    EXPECT_DOUBLE_EQ(hud.lowFps(1), 1000000.0 / 50000);
    EXPECT_DOUBLE_EQ(hud.lowFps(0.1), 1000000.0 / 50000);
    EXPECT_EQ(hud.frameIntervals().size(), 59u);
    // The long frame still ends on its 16 ms mark, so the intervals stay equal.
    EXPECT_DOUBLE_EQ(hud.paceJitterMs(), 0.0);
    EXPECT_EQ(hud.jankCount(), 1);
}

TEST_F(PerfHudTest, ProvidersAreNamedFromTheFourthUpdateInTheirSecond) {
    for (int i = 0; i < 3; ++i) hud.providerUpdated("calm");
    for (int i = 0; i < 4; ++i) hud.providerUpdated("busy");
    EXPECT_EQ(hud.namedWorkBetween(0, 1), std::vector<std::string>{"busy x4/s"});
    hud.resetProviderWindow();
    EXPECT_TRUE(hud.namedWorkBetween(0, 1).empty());
    // The totals outlive the emptied window and are sorted by count.
    EXPECT_NE(hud.report().find("4  busy\n3  calm\n"), std::string::npos) << hud.report();
}

TEST_F(PerfHudTest, NothingIsRecordedWhileTheSamplerIsOff) {
    runTask(hud.setEnabled(false, false));
    hud.recordFrames({frame(now, 40000)});
    hud.onTick(now + 90000);
    hud.addSpan("work", 0, 90000);
    hud.providerUpdated("p");
    EXPECT_TRUE(hud.frames().empty());
    EXPECT_TRUE(hud.stalls().empty());
    EXPECT_TRUE(hud.spans().empty());
    const std::string report = hud.report();
    // The title is 19 characters long, so searching from 20 skips its line break and finds the end
    // of the second line.
    EXPECT_EQ(report.substr(0, report.find('\n', 20)),
              "Tambrel perf report\nframes=0 jank>=16.7ms=0 stalls=0");
}

TEST_F(PerfHudTest, TheReportListsTheWorstFramesFirstWithTimesFromTheRecordingStart) {
    hud.clear();  // recording starts at now = 1 s
    hud.setRoute("/deck");
    hud.recordFrames({frame(1500000, 10000), frame(1516000, 20000)});
    const std::string report = hud.report();
    // 1.516 s less the start at 1 s is 0.516, and a quarter of 20 ms is the build.
    const auto worst = report.find("#2 t=0.516 5.0/15.0/20.0 /deck");
    const auto other = report.find("#1 t=0.500 2.5/7.5/10.0 /deck");
    EXPECT_NE(worst, std::string::npos) << report;
    EXPECT_LT(worst, other) << report;
}

}  // namespace
}  // namespace tambrel::devmode
