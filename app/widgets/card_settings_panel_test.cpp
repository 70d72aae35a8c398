/*
 * Plays synthetic mouse gestures on the settings panel and its tab and checks how often the
 * callback runs; a last test checks the layout of the media library page. The gestures carry their
 * own timestamps, starting with a press at 1000 ms, so the speeds the watcher computes don't
 * depend on how fast the test runs. Each table case builds a fresh widget, so no gesture state
 * carries over.
 */
#include "widgets/card_settings_panel.h"

#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <vector>

#include "testing/run_task.h"
#include "widgets/media_library_page.h"

namespace tambrel::widgets {
namespace {

using testing::drainEvents;

// One pointer event at `y` (x fixed) at `ms` on the events' own clock.
void send(QWidget* target, QEvent::Type type, double y, quint64 ms) {
    const QPointF local(20, y);
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    // The watcher reads the global position, so it is derived from where the widget really is.
    QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    event.setTimestamp(ms);
    QApplication::sendEvent(target, &event);
}

// A press at y 10, moves to each (y, ms), and a release at the last one (at `releaseMs`).
struct Gesture {
    const char* name;
    std::vector<std::pair<double, quint64>> moves;
    quint64 releaseMs;
};

void perform(QWidget* target, const Gesture& g) {
    send(target, QEvent::MouseButtonPress, 10, 1000);
    // With no moves the release lands on the press point, which makes the gesture a tap.
    double y = 10;
    for (const auto& [to, ms] : g.moves) {
        send(target, QEvent::MouseMove, to, ms);
        y = to;
    }
    send(target, QEvent::MouseButtonRelease, y, g.releaseMs);
}

// The speed comes from the last move: "fast fling up" goes from -10 to -30 in 100 ms, which is
// -200 per second and so not downward; "fast, then held still" is released 400 ms after its last
// move, past the watcher's 100 ms limit, so its 200 per second counts as 0.
TEST(CardSettingsGrabZone, HidesOnTapButtonAndFastDownwardFlingOnly) {
    struct Case {
        Gesture gesture;
        bool hides;
    };
    const Case cases[] = {
        {{"tap", {}, 1050}, true},
        // 40 points in 1 s: 40 per second.
        {{"slow drag down", {{30, 1500}, {50, 2000}}, 2000}, false},
        // The last stretch decides: 20 points in 100 ms is 200 per second.
        {{"fast fling down", {{20, 1500}, {40, 1600}}, 1600}, true},
        {{"fast fling up", {{-10, 1100}, {-30, 1200}}, 1200}, false},
        {{"fast, then held still", {{20, 1100}, {40, 1200}}, 1600}, false},
        // 8 points per 100 ms is 80 per second: not above the threshold.
        {{"exactly at the threshold", {{30, 1100}, {38, 1200}}, 1200}, false},
    };
    for (const auto& k : cases) {
        int hides = 0;
        // The zone makes the label its child and deletes it when it goes out of scope.
        auto* content = new QLabel(QStringLiteral("switches"));
        CardSettingsGrabZone zone(
            300, [&hides] { ++hides; }, content);
        zone.resize(400, 300);
        zone.show();
        drainEvents();
        EXPECT_EQ(zone.height(), 300) << k.gesture.name;
        EXPECT_EQ(zone.content(), content) << k.gesture.name;
        EXPECT_TRUE(content->isVisible()) << k.gesture.name;
        perform(zone.header(), k.gesture);
        EXPECT_EQ(hides, k.hides ? 1 : 0) << k.gesture.name;
    }
    int hides = 0;
    CardSettingsGrabZone zone(
        300, [&hides] { ++hides; }, nullptr);
    zone.show();
    drainEvents();
    EXPECT_EQ(zone.hideButton()->toolTip(), QStringLiteral("Hide settings"));
    QTest::mouseClick(zone.hideButton(), Qt::LeftButton);
    // Exactly one: the header's watcher must not take the button's click for a tap as well.
    EXPECT_EQ(hides, 1);
    EXPECT_NE(zone.findChild<QLabel*>(), nullptr);
}

// The panel's cases mirrored: going from 0 to -10 in 500 ms is -20 per second, too slow, while the
// fling's -200 is beyond the upward threshold of 80.
TEST(CardSettingsHandle, ShowsOnTapKeysAndFastUpwardFlingOnly) {
    struct Case {
        Gesture gesture;
        bool shows;
    };
    const Case cases[] = {
        {{"tap", {}, 1050}, true},
        {{"fast fling up", {{-10, 1100}, {-30, 1200}}, 1200}, true},
        {{"slow drag up", {{0, 1500}, {-10, 2000}}, 2000}, false},
        {{"fast fling down", {{30, 1100}, {50, 1200}}, 1200}, false},
    };
    for (const auto& k : cases) {
        int shows = 0;
        CardSettingsHandle handle([&shows] { ++shows; });
        handle.show();
        drainEvents();
        perform(&handle, k.gesture);
        EXPECT_EQ(shows, k.shows ? 1 : 0) << k.gesture.name;
    }
    int shows = 0;
    CardSettingsHandle handle([&shows] { ++shows; });
    handle.show();
    drainEvents();
    EXPECT_EQ(handle.accessibleName(), QStringLiteral("Show settings"));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_A}) {
        QTest::keyClick(&handle, key);
    }
    // Return and Space count, A doesn't.
    EXPECT_EQ(shows, 2);
}

TEST(MediaLibraryPage, HoldsTheViewAtAReadableWidthUnderItsTitle) {
    struct Case {
        int width;
        int viewWidth;
    };
    // The view is the box's child less 16 on each side.
    const Case cases[] = {{500, 500 - 32}, {1000, 618 - 32}, {1400, 760 - 32}};
    for (const auto& k : cases) {
        auto* view = new QLabel(QStringLiteral("library"));
        MediaLibraryPage page(view);
        page.resize(k.width, 700);
        page.show();
        drainEvents();
        EXPECT_EQ(page.title()->text(), QStringLiteral("Media library"));
        EXPECT_EQ(page.libraryView(), view);
        EXPECT_EQ(view->width(), k.viewWidth) << k.width;
        const QPoint at = view->mapTo(&page, QPoint());
        // The box is centred and the view sits 16 inside it: at width 1000 the box is 618 wide, so
        // x is (1000 - 618) / 2 + 16 = 207; at 500 the box fills the page and x is 16.
        EXPECT_EQ(at.x(), (k.width - (k.viewWidth + 32)) / 2 + 16) << k.width;
        EXPECT_EQ(at.y(), 56 + 16) << k.width;
    }
}

}  // namespace
}  // namespace tambrel::widgets
