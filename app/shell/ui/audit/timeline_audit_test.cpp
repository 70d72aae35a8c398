// The front timeline opens inside the home table and over the window rather than as a route of
// its own. Here its body (graph, vertical lanes and list), the full-screen page, the custom range
// sheet and the legacy range chips are opened in each look and checked like a route, and the legacy
// chart with fronts that follow closely in each look at three window sizes (its markers and their
// names are painted, and told to the checks as painted marks). Pictures go to
// <build>/screenshots/audit/timeline-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "deck/front_history_model.h"
#include "fronts/ui/front_history_rail.h"
#include "fronts/ui/fronts_ui_test_support.h"
#include "fronts/ui/legacy_timeline_view.h"
#include "fronts/ui/time_range_chips.h"
#include "fronts/ui/timeline_body.h"
#include "fronts/ui/timeline_views.h"
#include "fronts/ui/vertical_timeline_view.h"
#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/audit/window_audit.h"
#include "widgets/full_screen_timeline_page.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

class TimelineAudit : public WindowAudit<fronts::ui::testing::FrontsUiFixture> {
protected:
    TimelineAudit() : WindowAudit(QStringLiteral("timeline")) {}
};

TEST_F(TimelineAudit, BodyFullScreenAndRangeSheetInEveryLook) {
    addMember("m_ash", "Ash");
    addMember("m_bea", "Bea Long-Named Member");
    // Ash's colour is a deep one, close to the dark looks' surfaces: what is drawn in a member's
    // colour (the list's duration chips) reads all the same.
    store->upsertNode(graph::GraphNode("m_ash", graph::NodeType::Member,
                                       Json{{"name", "Ash"}, {"color", "#33265e"}}));
    addEvent("f1", {"m_ash"}, 20 * 60, 14 * 60, "at work");
    addEvent("f2", {"m_bea", "m_ash"}, 10 * 60, 6 * 60);
    addEvent("f3", {"m_bea"}, 90, -1);
    addEvent("f4", {"m_ash"}, 3 * 24 * 60, 3 * 24 * 60 - 120);
    publish();
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        {
            QMainWindow top;
            tambrel::ui::setContainerOf(&top, container.get());
            themeWindow(top, look);
            top.resize(500, 120);
            auto* column = new QWidget;
            auto* layout = new QVBoxLayout(column);
            layout->addWidget(new fronts::ui::TimeRangeChips(*container));
            layout->addStretch(1);
            top.setCentralWidget(column);
            top.show();
            check(top, QStringLiteral("range-chips"), look);
        }
        for (const char* mode : {"graph", "vertical", "list"}) {
            const bool list = std::string_view(mode) == "list";
            const bool vertical = std::string_view(mode) == "vertical";
            tambrel::testing::runTask(prefs->setString("timeline_view_mode", mode));
            container->invalidate(timelineViewModeProvider);
            QMainWindow top;
            tambrel::ui::setContainerOf(&top, container.get());
            themeWindow(top, look);
            top.resize(900, 700);
            auto* body = new fronts::ui::TimelineBody(*container, false, [] {});
            top.setCentralWidget(body);
            top.show();
            ASSERT_TRUE(QTest::qWaitFor([&] {
                if (vertical) {
                    auto* lanes = body->modeView()->verticalView();
                    return lanes != nullptr && lanes->lanes().size() == 2;
                }
                return list ? body->findChild<fronts::ui::FrontHistoryList*>() != nullptr
                            : body->modeView()->rows().size() == 2;
            }));
            check(top, QString::fromLatin1(mode), look);
            if (list || vertical) continue;

            auto* page = qobject_cast<widgets::FullScreenTimelinePage*>(
                fronts::ui::openTimelineFullScreen(body));
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return page->graphicsEffect() == nullptr; }));
            // The page covers the whole window: it is checked as the screen it is.
            check(*page, QStringLiteral("fullscreen"), look);
            QTest::keyClick(page, Qt::Key_Escape);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            fronts::ui::CustomRangeSheet* sheet = fronts::ui::applyCustomRange(body);
            ASSERT_NE(sheet, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
            check(*sheet, QStringLiteral("range"), look);
            sheet->reject();
            tambrel::testing::drainEvents();
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// The legacy chart of a busy day: fronts minutes apart in one lane, three members fronting at
// once, a live front, and names long, Greek, Japanese and with an emoji. No marker's picture or
// name lies on another's, nor on a time beside the chart, in any look at any of the sizes a
// person opens the window at; the chart is checked at its top (now) and scrolled to its middle.
TEST_F(TimelineAudit, TheLegacyChartsMarkersInEveryLookAndSize) {
    addMember("m_ash", "Ash");
    addMember("m_bea", "Bea Long-Named Member of the Household Who Likes Long Names");
    addMember("m_kleio", "Κλειώ");
    addMember("m_aoki", "青木さくら");
    addMember("m_sun", "Sunny 🌻");
    addEvent("f_live", {"m_ash"}, 20, -1);
    addEvent("f_close1", {"m_bea"}, 35, 20);
    addEvent("f_close2", {"m_kleio"}, 50, 35);
    addEvent("f_close3", {"m_bea"}, 58, 50);
    addEvent("f_co", {"m_ash", "m_aoki", "m_sun"}, 3 * 60, 2 * 60);
    addEvent("f_mid1", {"m_aoki"}, 10 * 60, 9 * 60 + 50);
    addEvent("f_mid2", {"m_sun"}, 9 * 60 + 50, 9 * 60 + 40);
    addEvent("f_mid3", {"m_kleio", "m_bea"}, 12 * 60, 11 * 60);
    addEvent("f_early", {"m_ash"}, 22 * 60, 21 * 60);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const QSize size : {QSize(900, 600), QSize(1280, 800), QSize(1600, 1000)}) {
            SCOPED_TRACE(size.width());
            QMainWindow top;
            tambrel::ui::setContainerOf(&top, container.get());
            themeWindow(top, look);
            top.resize(size);
            auto* screen = new fronts::ui::LegacyTimelineScreen;
            top.setCentralWidget(screen);
            top.show();
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return screen->view() != nullptr && screen->view()->hasChart() &&
                       !screen->view()->building() && !screen->view()->markers().empty();
            }));
            fronts::ui::LegacyTimelineView* view = screen->view();
            clock.advance(1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->jumpedToTop(); }));
            const QString name =
                QStringLiteral("legacy-%1x%2").arg(size.width()).arg(size.height());
            check(top, name, look);
            QScrollBar* bar = view->scrollArea()->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            check(top, name + QStringLiteral("-middle"), look);
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// The vertical lanes with a time just above the now line, where the "Now" badge reaches: the
// gutter's times and days, and the badge, are told as painted marks, so that none lies under it.
TEST_F(TimelineAudit, TheVerticalLanesTimesBesideTheNowBadgeInEveryLook) {
    addMember("m_ash", "Ash");
    addEvent("f1", {"m_ash"}, 90, -1);
    publish();
    tambrel::testing::runTask(prefs->setString("timeline_view_mode", "vertical"));
    container->invalidate(timelineViewModeProvider);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(900, 700);
        auto* body = new fronts::ui::TimelineBody(*container, false, [] {});
        top.setCentralWidget(body);
        top.show();
        fronts::ui::VerticalTimelineView* lanes = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            lanes = body->modeView()->verticalView();
            return lanes != nullptr && lanes->layout().valid && !lanes->lanes().empty();
        }));
        // Now moves on until an hour's time stands 23 to 32 px above the now line.
        bool found = false;
        for (int step = 0; step < 120 && !found; ++step) {
            clock.advance(2 * 60'000);
            const graph::Instant now = graph::instantFromEpochMs(clock.nowMs());
            deck::HistoryRange range = container->read(deck::historyRangeProvider);
            range.customRange = std::pair{now - std::chrono::hours(5), now + std::chrono::hours(5)};
            container->notifier(deck::historyRangeProvider).set(range);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return lanes->painter().scale.start == range.customRange->first; }));
            const fronts::ui::VerticalTimelinePainter& painter = lanes->painter();
            for (const graph::Instant t : fronts::ui::ticksBetween(
                     painter.tickStep, painter.scale.start, painter.scale.end)) {
                const double above = painter.y(painter.now) - painter.y(t);
                if (above >= 23 && above <= 32) found = true;
            }
        }
        ASSERT_TRUE(found);
        check(top, QStringLiteral("vertical-now-badge"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// The density rail that could not draw its history says so in its own place.
TEST_F(TimelineAudit, TheRailThatCouldNotDrawInEveryLook) {
    addMember("m_ash", "Ash");
    addEvent("f1", {"m_ash"}, 90, -1);
    publish();
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QMainWindow top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(320, 480);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        auto* rail = new fronts::ui::FrontHistoryRail(
            *container, nullptr, [](const std::vector<fronts::FrontEvent>&) -> fronts::FrontGraph {
                throw std::bad_alloc();
            });
        layout->addWidget(rail);
        layout->addStretch(1);
        top.setCentralWidget(row);
        top.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rail->failureLabel()->isVisible(); }));
        check(top, QStringLiteral("rail-failed"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
