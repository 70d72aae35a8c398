/*
 * Checks the swipe against a real workspace state and camera controller, with a fake clock driving
 * the animations. Each test drags through start() and update(), then releases or cancels, lets the
 * queued work and the camera move finish in settle(), and compares the focus and camera with the
 * expected container.
 */
#include "table/table_swipe.h"

#include <gtest/gtest.h>

#include <memory>

#include "table/table_camera_controller.h"
#include "table/table_canvas_layout.h"
#include "table/table_workspace_state.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::table {
namespace {

using tambrel::testing::drainEvents;

constexpr double kWidth = 1000;
const QSizeF kSize(kWidth, 700);

// Three open containers on a 1000 × 700 canvas, the middle one focused at scale 1.
class Swipe : public ::testing::Test {
public:
    // Also called again inside a test to give each table row a fresh state, canvas and swipe.
    void SetUp() override {
        TableWorkspaceState::Options options;
        for (const char* key : {"front", "members", "tags"}) {
            TableContainerDef def;
            def.sourceKey = key;
            options.defs.push_back(def);
        }
        state = std::make_unique<TableWorkspaceState>(std::move(options));
        state->commitArrangement(TableArrangement::fromIds({"front", "members", "tags"})
                                     .withCollapsed("front", false)
                                     .withCollapsed("members", false)
                                     .withCollapsed("tags", false));
        auto made = std::make_unique<TableCameraController>(clock);
        canvas = made.get();
        canvas->setViewportSize(kSize);
        canvas->setEntries(layoutEntries({"front", "members", "tags"}, kSize), "members");
        // The fit of index 1 puts the camera at full detail; zoomed out, the swipe would ignore
        // the drags.
        canvas->setCamera(fitCamera(tableEntryRect(1, kSize), kSize));
        state->setCanvas(std::move(made));
        swipe = std::make_unique<TableSwipe>(*state, *canvas);
    }
    // Stepping waits for a frame before it moves the camera, so the first drain lets the move
    // begin, the clock then passes its end, and the second drain lets it land.
    void settle() {
        drainEvents();
        clock.advance(TableCameraController::kMoveMs + 50);
        drainEvents();
    }
    double centreX(size_t index) const { return tableEntryRect(index, kSize).center().x(); }

    // Declared first so that it is destroyed last: the canvas, owned by the state, was built on
    // this clock.
    tambrel::testing::FakeClock clock;
    std::unique_ptr<TableWorkspaceState> state;
    TableCameraController* canvas = nullptr;
    std::unique_ptr<TableSwipe> swipe;
};

TEST_F(Swipe, ADragPreviewsTheNeighbourByTheDraggedShare) {
    swipe->start();
    swipe->update(300, kWidth);
    // The movements add up: 300 + 200 = 500 of 1000 px, so the camera stands halfway.
    swipe->update(200, kWidth);
    EXPECT_DOUBLE_EQ(canvas->camera().focus.x(), (centreX(1) + centreX(0)) / 2);
    swipe->update(-1000, kWidth);  // now half a width to the left: towards the next one
    EXPECT_DOUBLE_EQ(canvas->camera().focus.x(), (centreX(1) + centreX(2)) / 2);
}

TEST_F(Swipe, ReleaseStepsOrSpringsBackByDistanceAndSpeed) {
    struct Case {
        const char* name;
        double distance;
        double velocity;
        const char* focused;
    };
    // Both limits are strict, so 240 px/s with 200 of 1000 px springs back, while 241 px/s steps
    // even though the drag went 10 px the other way.
    const Case cases[] = {
        {"slow, right, a quarter: previous", 250, 0, "front"},
        {"slow, right, 15 %: back", 150, 0, "members"},
        {"slow, left, a quarter: next", -250, 0, "tags"},
        {"fling left after a small right drag: next", 50, -500, "tags"},
        {"fling right: previous", -10, 241, "front"},
        {"exactly 240 px/s and a fifth: back", 200, 240, "members"},
    };
    for (const auto& c : cases) {
        SetUp();
        swipe->start();
        swipe->update(c.distance, kWidth);
        swipe->end(c.velocity, kWidth);
        settle();
        EXPECT_EQ(canvas->focusedId(), std::string(c.focused)) << c.name;
        const size_t index = c.focused == std::string("front")     ? 0
                             : c.focused == std::string("members") ? 1
                                                                   : 2;
        EXPECT_EQ(canvas->camera(), fitCamera(tableEntryRect(index, kSize), kSize)) << c.name;
        EXPECT_EQ(swipe->distance(), 0) << c.name;
    }
}

TEST_F(Swipe, ZoomedOutTheSwipeDoesNothing) {
    // A scale of 0.5 is zoomed out. At full detail either the 600 px or the 900 px/s would step.
    const SceneCamera out{{1000, 350}, 0.5};
    canvas->setCamera(out);
    swipe->start();
    swipe->update(600, kWidth);
    swipe->end(900, kWidth);
    settle();
    EXPECT_EQ(canvas->camera(), out);
    EXPECT_EQ(canvas->focusedId(), std::string("members"));
}

TEST_F(Swipe, ACancelledDragSpringsBack) {
    swipe->start();
    // 400 px is over a fifth of the width, so end() would have stepped here; cancel() ignores the
    // length.
    swipe->update(400, kWidth);
    swipe->cancel();
    settle();
    EXPECT_EQ(canvas->focusedId(), std::string("members"));
    EXPECT_EQ(canvas->camera(), fitCamera(tableEntryRect(1, kSize), kSize));
}

}  // namespace
}  // namespace tambrel::table
