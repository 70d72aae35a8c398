/*
 * Drives the list with synthetic wheel events and checks its layout, its gliding and its pull to
 * refresh. Events are delivered synchronously, so targets and pulls can be read right after a
 * turn, while scroll positions have to be waited for as the animation runs.
 */
#include "widgets/home_list_body.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace tambrel::widgets {
namespace {

// The labels have no parent yet; the list's layout gives them one, and they are then deleted with
// the body under test.
std::vector<QWidget*> rows(int count, int height) {
    std::vector<QWidget*> out;
    for (int i = 0; i < count; ++i) {
        auto* row = new QLabel(QString::number(i));
        row->setFixedHeight(height);
        out.push_back(row);
    }
    return out;
}

// Sends a turn to the middle of the target: 120 is one notch up, -120 one notch down.
void turnWheel(QWidget* target, int angle) {
    const QPoint at(target->width() / 2, target->height() / 2);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

TEST(HomeListBody, ChildrenInOrderThenTheTailSpace) {
    std::vector<QWidget*> children = rows(3, 40);
    HomeListBody body(children);
    auto* list = qobject_cast<QVBoxLayout*>(body.column()->layout());
    ASSERT_NE(list, nullptr);
    // With no refresh action there is no pull mark ahead of them, so the children start at index 0
    // and the tail follows at 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list->itemAt(i)->widget(), children[size_t(i)]);
    ASSERT_NE(list->itemAt(3)->spacerItem(), nullptr);
    EXPECT_EQ(list->itemAt(3)->spacerItem()->sizeHint().height(), HomeListBody::kTailSpace);
    EXPECT_FALSE(body.refreshable());
}

TEST(HomeListBody, TheWheelGlidesANotchAtATimeWithinTheLead) {
    HomeListBody body(rows(100, 100));
    body.resize(300, 400);
    body.show();
    QScrollBar* bar = body.verticalScrollBar();
    // The rows and the tail make 10100, less a view of 400, which leaves far more room than the
    // turns below use.
    ASSERT_GT(bar->maximum(), 5000);
    turnWheel(body.viewport(), -120);
    EXPECT_EQ(body.wheelTarget(), HomeListBody::kWheelStep);
    QTRY_COMPARE(bar->value(), HomeListBody::kWheelStep);
    // A fast spin goes no further than the lead ahead of where the list stands.
    for (int i = 0; i < 40; ++i) turnWheel(body.viewport(), -120);
    // The 40 notches ask for 3520, well short of the list's end, so it is the lead that holds the
    // target back.
    EXPECT_LE(body.wheelTarget() - bar->value(), HomeListBody::kMaxWheelLead);
    QTRY_COMPARE(bar->value(), body.wheelTarget());
}

TEST(HomeListBody, PullingPastTheTopRefreshesOnlyWithAnAction) {
    struct Case {
        const char* name;
        bool withAction;
        int rowCount;  // 1: too short to scroll
    };
    for (const Case& c :
         {Case{"short list", true, 1}, Case{"long list", true, 100}, Case{"no action", false, 1}}) {
        SCOPED_TRACE(c.name);
        // Declared before the body because the action captures it by reference.
        int refreshes = 0;
        HomeListBody body(rows(c.rowCount, 100), c.withAction
                                                     ? std::function<void()>([&] { ++refreshes; })
                                                     : std::function<void()>());
        body.resize(300, 400);
        body.show();
        turnWheel(body.viewport(), 120);
        EXPECT_EQ(refreshes, 0);  // not pulled far enough yet
        EXPECT_EQ(body.pull(), c.withAction ? HomeListBody::kWheelStep : 0);
        // No event loop runs between the two turns, so the spring-back timer cannot fire and the
        // pulls add up to 176, past the 120 needed.
        turnWheel(body.viewport(), 120);
        EXPECT_EQ(refreshes, c.withAction ? 1 : 0);
        EXPECT_EQ(body.pull(), 0);
        // Without an action the turn up becomes a glide whose target is clamped to 0, so the list
        // stays put here too.
        EXPECT_EQ(body.verticalScrollBar()->value(), 0);
    }
}

}  // namespace
}  // namespace tambrel::widgets
