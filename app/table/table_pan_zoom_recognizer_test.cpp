/*
 * Drives the recognizer with made-up pointer and trackpad events and checks the calls it makes
 * back. Each scenario starts from a new Recorder, whose callbacks append to lists, so the number
 * and order of calls of one kind can be compared. Positions and times are passed in as plain
 * numbers, so no widget or clock takes part.
 */
#include "table/table_pan_zoom_recognizer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tambrel::table {
namespace {

// A recognizer whose callbacks record what it did; `canPan` stands for the camera's scale.
struct Recorder {
    struct Update {
        QPointF focal;
        QPointF delta;
        double ratio;
    };
    bool canPan = true;
    int starts = 0;
    std::vector<Update> updates;
    std::vector<std::pair<QPointF, bool>> ends;
    std::vector<bool> decisions;
    // The braces fill Callbacks by position, so the lambdas must keep the order canPan, onStart,
    // onUpdate, onEnd, decided. They capture this, so a Recorder has to stay where it was built.
    // The canPan field is read when asked, so a test can set it after construction.
    TablePanZoomRecognizer recognizer{{
        [this] { return canPan; },
        [this] { ++starts; },
        [this](QPointF f, QPointF d, double r) {
            updates.push_back({f, d, r});
        },
        [this](QPointF v, bool zoomed) { ends.emplace_back(v, zoomed); },
        [this](bool accepted) { decisions.push_back(accepted); },
    }};
};

TEST(PanZoomRecognizer, OnePointerDecidesOnlyPastTheSlop) {
    struct Case {
        const char* name;
        bool canPan;
        double moved;
        std::vector<bool> decisions;
        bool tracking;
    };
    // The slop comparison is strict: 18 stays undecided and tracked, while 19 asks canPan(), and a
    // false answer drops the pointer.
    const Case cases[] = {
        {"exactly 18 decides nothing", true, 18, {}, true},
        {"19 zoomed out pans", true, 19, {true}, true},
        {"19 at full detail goes to the content", false, 19, {false}, false},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.canPan = c.canPan;
        r.recognizer.addPointer(1, {100, 100}, 0);
        r.recognizer.pointerMove(1, {100 + c.moved, 100}, 10);
        EXPECT_EQ(r.decisions, c.decisions) << c.name;
        EXPECT_EQ(r.recognizer.isTracking(1), c.tracking) << c.name;
        EXPECT_EQ(r.starts, c.decisions == std::vector<bool>{true} ? 1 : 0) << c.name;
        for (const auto& u : r.updates) {
            EXPECT_EQ(u.delta, QPointF(0, 0)) << c.name;  // the deciding move itself pans nothing
        }
        // After a loss the pointer is no longer tracked and this lift is ignored; at 18 it closes
        // an undecided gesture, which reports no end either.
        r.recognizer.pointerUp(1);
        EXPECT_EQ(r.ends.size(), c.decisions == std::vector<bool>{true} ? 1u : 0u) << c.name;
    }
}

TEST(PanZoomRecognizer, AcceptedDragPansAndReportsItsVelocity) {
    Recorder r;
    r.recognizer.addPointer(1, {0, 0}, 0);
    for (int i = 1; i <= 6; ++i) r.recognizer.pointerMove(1, {i * 10.0, 0}, i * 10);
    // Six moves give five updates: 10 px is within the slop, 20 px decides with a zero delta, and
    // the four after it pan 10 px each.
    ASSERT_EQ(r.updates.size(), 5u);
    EXPECT_EQ(r.updates.back().delta, QPointF(10, 0));
    EXPECT_EQ(r.updates.back().ratio, 1.0);
    r.recognizer.pointerUp(1);
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_NEAR(r.ends[0].first.x(), 1000, 1e-6);  // 10 px every 10 ms
    EXPECT_FALSE(r.ends[0].second);
    EXPECT_FALSE(r.recognizer.isTrackingAny());
}

TEST(PanZoomRecognizer, SecondPointerMakesAPinchWithoutAJump) {
    Recorder r;
    r.canPan = false;  // a pinch wins even at full detail
    r.recognizer.addPointer(1, {100, 100}, 0);
    r.recognizer.addPointer(2, {300, 100}, 5);
    EXPECT_EQ(r.decisions, std::vector<bool>{true});
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(*r.recognizer.focalPoint(), QPointF(200, 100));
    EXPECT_DOUBLE_EQ(r.recognizer.span(), 100);
    r.recognizer.pointerMove(2, {500, 100}, 10);  // span 100 -> 200
    ASSERT_EQ(r.updates.size(), 1u);
    // Finger 1 stays at x = 100, so the centre moves to (100 + 500) ÷ 2 = 300; the mean distance
    // from it is now 200, twice the old 100.
    EXPECT_EQ(r.updates[0].focal, QPointF(300, 100));
    EXPECT_EQ(r.updates[0].delta, QPointF(100, 0));
    EXPECT_DOUBLE_EQ(r.updates[0].ratio, 2.0);

    // One finger lifted: the other's moves are ignored, and the end says zoomed.
    r.recognizer.pointerUp(2);
    r.recognizer.pointerMove(1, {50, 50}, 20);
    EXPECT_EQ(r.updates.size(), 1u);
    r.recognizer.pointerUp(1);
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_TRUE(r.ends[0].second);
}

TEST(PanZoomRecognizer, SecondFingerMidDragRecomputesTheFocalPoint) {
    Recorder r;
    r.recognizer.addPointer(1, {0, 0}, 0);
    r.recognizer.pointerMove(1, {30, 0}, 10);
    r.recognizer.pointerMove(1, {40, 0}, 20);
    // Adding the finger shifts the focal point from x = 40 to 90 without an update, and the next
    // move is measured from 90.
    r.recognizer.addPointer(2, {140, 0}, 25);
    r.recognizer.pointerMove(2, {140, 0}, 30);  // nothing moved: no jump
    ASSERT_EQ(r.updates.size(), 3u);
    EXPECT_EQ(r.updates[1].delta, QPointF(10, 0));
    EXPECT_EQ(r.updates[2].delta, QPointF(0, 0));
    EXPECT_DOUBLE_EQ(r.updates[2].ratio, 1.0);
    r.recognizer.pointerUp(1);
    r.recognizer.pointerUp(2);
    EXPECT_TRUE(r.ends.at(0).second);
}

TEST(PanZoomRecognizer, CancelEndsAsAZoom) {
    Recorder r;
    r.recognizer.addPointer(1, {0, 0}, 0);
    r.recognizer.pointerMove(1, {30, 0}, 10);
    // No second pointer took part; the cancel alone sets the zoom flag, before the end is
    // reported.
    r.recognizer.pointerCancel(1);
    ASSERT_EQ(r.ends.size(), 1u);
    EXPECT_TRUE(r.ends[0].second);
}

TEST(PanZoomRecognizer, TrackpadPinchWinsAtAnyScaleAndPanLosesAtFullDetail) {
    Recorder pinch;
    pinch.canPan = false;
    pinch.recognizer.addTrackpadPointer(9, {400, 300});
    EXPECT_TRUE(pinch.decisions.empty());
    // This update both wins the gesture and is reported, its ratio taken against the starting
    // scale 1.0.
    pinch.recognizer.trackpadUpdate(9, {400, 300}, {0, 0}, {0, 0}, 1.25, 10);
    pinch.recognizer.trackpadUpdate(9, {400, 300}, {0, 0}, {0, 0}, 1.5, 20);
    EXPECT_EQ(pinch.decisions, std::vector<bool>{true});
    ASSERT_EQ(pinch.updates.size(), 2u);
    EXPECT_DOUBLE_EQ(pinch.updates[0].ratio, 1.25);
    EXPECT_DOUBLE_EQ(pinch.updates[1].ratio, 1.2);
    pinch.recognizer.trackpadEnd(9);
    EXPECT_TRUE(pinch.ends.at(0).second);

    Recorder pan;
    pan.canPan = false;
    pan.recognizer.addTrackpadPointer(9, {400, 300});
    pan.recognizer.trackpadUpdate(9, {400, 300}, {0, 18}, {0, 18}, 1.0, 10);
    EXPECT_TRUE(pan.decisions.empty());
    // The accumulated pan of 19 decides here, not the step of 1.
    pan.recognizer.trackpadUpdate(9, {400, 300}, {0, 19}, {0, 1}, 1.0, 20);
    EXPECT_EQ(pan.decisions, std::vector<bool>{false});
    EXPECT_FALSE(pan.recognizer.isTracking(9));
    EXPECT_TRUE(pan.updates.empty());
}

TEST(PanZoomRecognizer, TrackpadPanZoomedOutWinsAtOnceAndPans) {
    Recorder r;
    r.recognizer.addTrackpadPointer(9, {400, 300});
    EXPECT_EQ(r.decisions, std::vector<bool>{true});
    r.recognizer.trackpadUpdate(9, {400, 300}, {5, 0}, {5, 0}, 1.0, 10);
    ASSERT_EQ(r.updates.size(), 1u);
    // The focal point is the gesture's position plus its accumulated pan: 400 + 5.
    EXPECT_EQ(r.updates[0].focal, QPointF(405, 300));
    EXPECT_EQ(r.updates[0].delta, QPointF(5, 0));
    r.recognizer.trackpadEnd(9);
    EXPECT_FALSE(r.ends.at(0).second);
}

TEST(PanZoomRecognizer, ARejectedPointerEndsNothingAndTheNextGestureStartsAfresh) {
    Recorder r;
    r.recognizer.addPointer(1, {0, 0}, 0);
    // A direct rejectPointer() does not pass through declare(), so decided() is not called and the
    // final check finds only the second gesture's win.
    r.recognizer.rejectPointer(1);  // a long press on a card took it
    EXPECT_FALSE(r.recognizer.isTrackingAny());
    EXPECT_TRUE(r.ends.empty());
    r.recognizer.addPointer(1, {0, 0}, 100);
    r.recognizer.pointerMove(1, {19, 0}, 110);
    EXPECT_EQ(r.decisions, std::vector<bool>{true});
}

}  // namespace
}  // namespace tambrel::table
