/*
 * Drives the camera controller on a fake clock and checks where the camera lands, which entry is
 * focused and which signals fire. Containers are laid out at the viewport's size, so fitting one
 * gives scale 1. In the usual 1000 × 700 layout of three they start at x 0, 1072 and 2144 with
 * centres at 500, 1572 and 2644, and the bounds end at 3144; many expected numbers follow from
 * these. A duration of 0 jumps, while animated moves and flings run by advancing the clock.
 */
#include "table/table_camera_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testing/fake_clock.h"

namespace tambrel::table {
namespace {

// Counts the emissions of a signal.
template <typename Signal>
std::shared_ptr<int> countOf(TableCameraController& c, Signal signal) {
    auto n = std::make_shared<int>(0);
    QObject::connect(&c, signal, [n] { ++*n; });
    return n;
}

// Three viewport-sized containers in a 1000 × 700 viewport, on a fake clock.
class CameraController : public ::testing::Test {
public:
    void SetUp() override { layOut({1000, 700}, {"front", "members", "tags"}); }

    void layOut(QSizeF viewport, const std::vector<std::string>& ids) {
        controller.setViewportSize(viewport);
        controller.setEntries(layoutEntries(ids, viewport));
    }
    // Runs every tick of the running motion.
    void finish() { clock.advance(10'000); }

    // Declared before the controller so that it is destroyed after it: the controller's destructor
    // may still cancel timers on it.
    tambrel::testing::FakeClock clock;
    TableCameraController controller{clock};
};

TEST_F(CameraController, OverviewShowsAllContainersBelowFullDetail) {
    const auto overview = controller.overviewCamera();
    ASSERT_TRUE(overview);
    // The margin of 48 on both sides leaves 904 px for 3144 units. The height would allow 604 /
    // 700, about 0.86, so the width decides.
    EXPECT_NEAR(overview->scale, 904.0 / 3144, 1e-12);
    EXPECT_EQ(overview->focus, QPointF(1572, 350));
    EXPECT_EQ(surfaceLodForScale(overview->scale), SurfaceLod::Proxy);

    // A tall viewport would fit at more than 0.8; the overview stays just below it.
    layOut({1000, 700}, {"front"});
    // One container would fit at 0.904 by width and 0.863 by height, both above the cap.
    EXPECT_DOUBLE_EQ(controller.overviewCamera()->scale, TableCameraController::kOverviewMaxScale);
    EXPECT_EQ(surfaceLodForScale(controller.overviewCamera()->scale), SurfaceLod::Sketch);
}

TEST_F(CameraController, NarrowOverviewShowsTheFocusedContainerAndItsNeighbours) {
    struct Case {
        const char* focus;
        double left;
        double right;
    };
    // 500 wide: each neighbour shows a strip of 80.
    const Case cases[] = {{"members", 572 - 80, 1072 + 80}, {"front", 0, 500 + 80}};
    for (const auto& c : cases) {
        layOut({500, 700}, {"front", "members", "tags"});
        // The jump serves to set the focus; the overview is computed from the focused entry, not
        // from the current camera.
        controller.focusContainer(c.focus, 0);
        const SceneCamera expected =
            fitCamera(QRectF(QPointF(c.left, 0), QPointF(c.right, 700)), {500, 700}, 48,
                      TableCameraController::kOverviewMaxScale);
        EXPECT_EQ(*controller.overviewCamera(), expected) << c.focus;
    }
}

TEST_F(CameraController, NoEntriesOrNoViewportLeaveTheCameraAlone) {
    // Outside the bounds and above the scale limit, so an unchanged result shows that neither part
    // of the clamp ran.
    const SceneCamera far{{-5000, 9000}, 3.0};
    layOut({1000, 700}, {});
    EXPECT_EQ(controller.clampCamera(far), far);
    EXPECT_FALSE(controller.overviewCamera());
    controller.animateToOverview();
    EXPECT_FALSE(controller.isMoving());

    layOut({0, 0}, {"front"});
    EXPECT_EQ(controller.clampCamera(far), far);
    controller.fling({500, 0});
    EXPECT_FALSE(controller.isFlinging());
}

TEST_F(CameraController, ClampKeepsTheScaleAndAllowsSomeEmptyCanvas) {
    struct Case {
        const char* name;
        SceneCamera in;
        SceneCamera out;
    };
    // At scale 1 the half extents are 500 × 350, the slack 175 × 122.5.
    const Case cases[] = {
        {"inside", {{1572, 350}, 1.0}, {{1572, 350}, 1.0}},
        {"too far left", {{-1000, 350}, 1.0}, {{325, 350}, 1.0}},
        {"too far right", {{9000, 350}, 1.0}, {{2819, 350}, 1.0}},
        {"content shorter than the view is centred", {{1572, 900}, 0.5}, {{1572, 350}, 0.5}},
        {"scale above the limit", {{1572, 350}, 3.0}, {{1572, 350}, 2.5}},
        {"scale below the limit", {{1572, 350}, 0.01}, {{1572, 350}, 0.08}},
    };
    // The x limits are 0 − 175 + 500 = 325 and 3144 + 175 − 500 = 2819. At scale 0.08 the view is
    // 12500 units wide and 8750 high, so both axes are centred.
    for (const auto& c : cases) EXPECT_EQ(controller.clampCamera(c.in), c.out) << c.name;
}

TEST_F(CameraController, FocusingAContainerAnimatesToFitItOnTheClock) {
    const auto focus = countOf(controller, &TableCameraController::focusChanged);
    controller.focusContainer("members", std::nullopt);
    EXPECT_EQ(controller.focusedId(), "members");
    EXPECT_EQ(*focus, 1);
    EXPECT_TRUE(controller.isMoving());
    clock.advance(210);
    const SceneCamera halfway = controller.camera();
    EXPECT_GT(halfway.focus.x(), 0);
    EXPECT_LT(halfway.focus.x(), 1572);
    finish();
    EXPECT_EQ(controller.camera(), (SceneCamera{{1572, 350}, 1.0}));
    EXPECT_FALSE(controller.isMoving());
}

TEST_F(CameraController, ReducedMotionJumps) {
    controller.setReduceMotion(true);
    controller.focusContainer("tags", std::nullopt);
    EXPECT_EQ(controller.camera(), (SceneCamera{{2644, 350}, 1.0}));
    controller.animateToOverview();
    EXPECT_EQ(controller.camera(), *controller.overviewCamera());
    EXPECT_FALSE(controller.isMoving());
    // A released pan never flings either.
    controller.onGestureEnd({500, 0}, false);
    // After the overview the scale is about 0.29 and the pan is fast, so reduced motion alone
    // keeps it from flinging.
    EXPECT_FALSE(controller.isFlinging());
}

TEST_F(CameraController, DetailChangesOnlyAtTheThresholds) {
    // Set before connecting, so the start at full detail is not recorded.
    controller.setCamera({{500, 350}, 1.0});
    std::vector<SurfaceLod> detail;
    QObject::connect(&controller, &TableCameraController::detailChanged,
                     [&](SurfaceLod lod) { detail.push_back(lod); });
    const auto camera = countOf(controller, &TableCameraController::cameraChanged);
    for (const double s : {0.95, 0.9, 0.85, 0.82, 0.81, 0.5, 0.34, 0.3399, 0.1}) {
        controller.setCamera({{500, 350}, s});
    }
    // Nine cameras give nine signals, while the two thresholds are each crossed once on the way
    // down.
    EXPECT_EQ(*camera, 9);
    EXPECT_EQ(detail, (std::vector<SurfaceLod>{SurfaceLod::Sketch, SurfaceLod::Proxy}));
}

TEST_F(CameraController, SettleAtFullDetailSnapsToTheContainerUnderTheCentre) {
    struct Case {
        const char* name;
        SceneCamera before;
        bool moves;
    };
    const Case cases[] = {
        {"20 px off and within 4 %", {{1592, 350}, 1.0}, false},
        {"30 px off", {{1602, 350}, 1.0}, true},
        {"scale 5 % off", {{1572, 350}, 0.95}, true},
    };
    for (const auto& c : cases) {
        controller.setCamera(c.before);
        // The limits are 24 px and 4 %: 30 units at scale 1 is 30 px, and going from 0.95 to 1 is
        // a change of about 5.3 %.
        controller.settle();
        EXPECT_EQ(controller.focusedId(), "members") << c.name;
        EXPECT_EQ(controller.isMoving(), c.moves) << c.name;
        // Ends this case's move, so isMoving() in the next case tells only about its own settle.
        finish();
        if (c.moves) {
            EXPECT_EQ(controller.camera(), (SceneCamera{{1572, 350}, 1.0})) << c.name;
        }
    }
}

TEST_F(CameraController, SettleZoomedOutFocusesAndPullsBackWithinTheBounds) {
    // Beyond the right edge at 3144, so no container holds the centre and the nearest one counts.
    controller.setCamera({{3400, 350}, 0.5});
    controller.settle();
    EXPECT_EQ(controller.focusedId(), "tags");  // nearest centre
    finish();
    // Half the view is 1000 units wide and the slack 350, so the focus ends at x 3144 + 350 − 1000
    // = 2494.
    EXPECT_EQ(controller.camera(), controller.clampCamera({{3400, 350}, 0.5}));
}

TEST_F(CameraController, ReleaseFlingsOnlyAFastPurePanZoomedOut) {
    struct Case {
        const char* name;
        double speed;
        double scale;
        bool zoomed;
        bool flings;
    };
    const Case cases[] = {
        {"79 px/s", 79, 0.5, false, false},
        {"81 px/s", 81, 0.5, false, true},
        {"at full detail", 300, 0.9, false, false},
        {"after a zoom", 300, 0.5, true, false},
    };
    for (const auto& c : cases) {
        controller.stopMotion();
        controller.setCamera({{1572, 350}, c.scale});
        controller.onGestureEnd({-c.speed, 0}, c.zoomed);
        EXPECT_EQ(controller.isFlinging(), c.flings) << c.name;
    }
}

TEST_F(CameraController, FlingSlowsDownWithFrictionThenSettles) {
    controller.setCamera({{1572, 350}, 0.5});
    const auto focus = countOf(controller, &TableCameraController::focusChanged);
    controller.fling({-300, 0});  // the pointer went left: the view moves right
    clock.advance(1000);
    // The start is far enough inside the bounds that clamping takes nothing away: about 259 units
    // are covered, while the limit is at 2494.
    const double afterOneSecond = controller.camera().focus.x() - 1572;
    // 1 s of friction: |v| (0.135 − 1) ÷ ln 0.135 pixels, in canvas units at scale 0.5.
    EXPECT_NEAR(afterOneSecond, 300 * (0.135 - 1) / std::log(0.135) / 0.5, 8);
    EXPECT_TRUE(controller.isFlinging());
    EXPECT_EQ(*focus, 0);
    finish();
    EXPECT_FALSE(controller.isFlinging());
    EXPECT_EQ(*focus, 1);
}

TEST_F(CameraController, AStoppedOrDisposedFlingNeverSettles) {
    controller.setCamera({{1572, 350}, 0.5});
    const auto focus = countOf(controller, &TableCameraController::focusChanged);
    controller.fling({300, 0});
    clock.advance(100);
    controller.stopMotion();
    finish();
    // Ten seconds on there is still no focus signal, because the tick that would have led to the
    // settle was cancelled.
    EXPECT_EQ(*focus, 0);

    controller.fling({300, 0});
    clock.advance(100);
    const SceneCamera at = controller.camera();
    controller.dispose();
    finish();
    EXPECT_EQ(*focus, 0);
    EXPECT_EQ(controller.camera(), at);
    // Disposal cancels the pending tick instead of leaving it to fire and return.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(CameraController, EntriesKeepTheFocusWhileItsEntryStays) {
    controller.focusContainer("members", 0);
    // The order changed, but the focus is kept by id, not by position.
    layOut({1000, 700}, {"tags", "members"});
    EXPECT_EQ(controller.focusedId(), "members");
    // The focused members is gone, so the preferred id wins over front, the first entry.
    controller.setEntries(layoutEntries({"front", "tags"}, {1000, 700}), "tags");
    EXPECT_EQ(controller.focusedId(), "tags");
    controller.setEntries(layoutEntries({"front", "journals"}, {1000, 700}));
    EXPECT_EQ(controller.focusedId(), "front");
    controller.setEntries({});
    EXPECT_EQ(controller.focusedId(), std::nullopt);
}

TEST_F(CameraController, EntryAtTheCentreIsTheContainingOrElseTheNearest) {
    controller.setCamera({{1036, 350}, 0.5});            // in the gap, 36 from each
    EXPECT_EQ(controller.entryAtCenter()->id, "front");  // equal distance: the earlier
    // Still in the gap, now 522 from the centre of members and 550 from that of front.
    controller.setCamera({{1050, 350}, 0.5});
    EXPECT_EQ(controller.entryAtCenter()->id, "members");
    // The left edge belongs to the container, so this is a hit, not a nearest match.
    controller.setCamera({{1072, 350}, 0.5});
    EXPECT_EQ(controller.entryAtCenter()->id, "members");
}

}  // namespace
}  // namespace tambrel::table
