#include "fronts/ui/vertical_timeline_view.h"

#include <gtest/gtest.h>

#include <QtGui/QAccessible>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPointingDevice>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <chrono>
#include <memory>

#include "core/preferences/preference_providers.h"
#include "deck/front_history_model.h"
#include "fronts/front_time_format.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/fronts_ui_test_support.h"
#include "fronts/ui/timeline_body.h"
#include "fronts/ui/timeline_views.h"
#include "fronts/ui/vertical_timeline_layout.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "testing/time_zone.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::fronts::ui {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using testing::spinUntil;

// A step's unit as the failure messages name it.
std::string tickUnitText(TickUnit unit) {
    switch (unit) {
        case TickUnit::Minute:
            return "_Unit.minute";
        case TickUnit::Hour:
            return "_Unit.hour";
        case TickUnit::Day:
            return "_Unit.day";
        case TickUnit::Month:
            break;
    }
    return "_Unit.month";
}

Instant local(int y, int mo, int d, int h, int mi) { return instantOfLocal({y, mo, d, h, mi}); }

// Summer time starts in Berlin on 2025-03-30 (02:00 -> 03:00).
class BerlinZone : public tambrel::testing::ScopedTimeZone {
public:
    BerlinZone() : ScopedTimeZone("Europe/Berlin") {}
};

const Instant kT0 = local(2025, 3, 10, 0, 0);

FrontEvent ev(std::string id, std::vector<std::string> members, Instant start,
              std::optional<Instant> end) {
    FrontEvent e;
    e.id = std::move(id);
    e.memberIds = std::move(members);
    e.start = start;
    e.end = end;
    e.isLive = !end;
    return e;
}

std::vector<std::string> laneKeys(const std::vector<TimelineLane>& lanes) {
    std::vector<std::string> out;
    for (const TimelineLane& l : lanes) out.push_back(l.key);
    return out;
}

// ---- Layout, as numbers ----------------------------------------------------------------------

TEST(VerticalTickStep, TakesTheFirstStepOfAtLeast56Pixels) {
    struct Case {
        const char* name;
        double msPerPixel;
        TickStep step;
    };
    const Case cases[] = {
        {"one hour in 600 px", 3'600'000.0 / 600, {TickUnit::Minute, 10}},
        {"one day in 600 px", 86'400'000.0 / 600, {TickUnit::Hour, 3}},
        {"30 days in 600 px", 30 * 86'400'000.0 / 600, {TickUnit::Day, 7}},
        {"365 days in 600 px: a month is 49 px", 365 * 86'400'000.0 / 600, {TickUnit::Month, 3}},
        {"finer than any step", 1, {TickUnit::Minute, 1}},
        {"coarser than any step", 1e12, {TickUnit::Month, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TickStep got = chooseTickStep(c.msPerPixel);
        EXPECT_EQ(tickUnitText(got.unit), tickUnitText(c.step.unit));
        EXPECT_EQ(got.count, c.step.count);
    }
    EXPECT_EQ(tickStepCandidates().size(), 16U);
    EXPECT_EQ(tickStepMs({TickUnit::Month, 3}), 90LL * 86'400'000);
}

TEST(VerticalLanes, RankByWholeFrontTimeAndKeepTheWindowsEvents) {
    const auto at = [](int minute) { return kT0 + minutes(minute); };
    const Instant now = at(300);
    // Newest first, as the history comes.
    const std::vector<FrontEvent> events = {
        ev("future", {"F"}, at(310), std::nullopt),
        ev("x", {"X"}, at(240), at(245)),
        ev("c_live", {"C"}, at(200), std::nullopt),  // 100 min up to now
        ev("ac", {"A", "C"}, at(100), at(130)),
        ev("y_touch", {"Y"}, at(20), at(50)),  // ends at the window's start
        ev("bad", {"X"}, at(60), at(30)),      // ends before it starts: counts nothing
        ev("a", {"A"}, at(0), at(60)),
        ev("b", {"B"}, at(0), at(30)),
        ev("d", {"D"}, at(0), at(30)),
    };
    const MemberRanks ranks = rankMembersByFrontTime(events, now);
    // C 130 min, A 90, then B, D and Y at 30 (by id), X 5; F's open event starts after now, so
    // up to now it is negative and F gets no rank.
    const std::vector<std::pair<std::string, int>> order = {{"C", 0}, {"A", 1}, {"B", 2},
                                                            {"D", 3}, {"Y", 4}, {"X", 5}};
    for (const auto& [id, rank] : order) EXPECT_EQ(ranks.at(id), rank) << id;
    EXPECT_EQ(ranks.count("F"), 0U);
    EXPECT_EQ(ranks.size(), 6U);

    graph::Member ash;
    ash.id = "A";
    ash.name = "Ash";
    const MembersById members(std::vector<graph::Member>{ash});
    const MemberRanks partial = {{"C", 0}, {"A", 1}};
    // The lanes as the view makes them: ordered from the history's index, then every one filled.
    const FrontTimelineIndex index(events);
    const auto lanesOver = [&](const MemberRanks& r, Instant start, Instant end) {
        LaneSkeleton skeleton = laneSkeleton(index, r, start, end, now);
        fillLanes(skeleton, 0, static_cast<int>(skeleton.lanes.size()) - 1, index, members, start,
                  end, now);
        return skeleton.lanes;
    };
    const auto lanes = lanesOver(partial, at(50), at(400));
    // Unranked ids go last, by id; Y's event ends at the window's start and is left out.
    EXPECT_EQ(laneKeys(lanes), (std::vector<std::string>{"C", "A", "F", "X"}));
    EXPECT_EQ(lanes[0].liveSince, at(200));
    EXPECT_FALSE(lanes[1].liveSince.has_value());
    EXPECT_FALSE(lanes[2].liveSince.has_value());  // open, but starts after now
    ASSERT_TRUE(lanes[1].member.has_value());
    EXPECT_EQ(laneHeaderLabel(lanes[1]), QStringLiteral("Open Ash"));
    EXPECT_EQ(laneHeaderLabel(lanes[0]), QStringLiteral("Open ?, fronting now"));
    // One event naming two members is a bar in both lanes; a lane keeps the list's order.
    EXPECT_EQ(lanes[0].events.size(), 2U);
    EXPECT_EQ(lanes[0].events[0]->id, "c_live");
    EXPECT_EQ(lanes[1].events[0]->id, "ac");
    EXPECT_EQ(lanes[1].events[1]->id, "a");
    // An event that starts at the window's end is not in it.
    EXPECT_TRUE(lanesOver(ranks, at(330), at(310)).empty());
}

TEST(VerticalLanes, WidthAndScrollFollowTheLaneArea) {
    struct Case {
        double area;
        size_t lanes;
        double width;
        double maxScroll;
    };
    const Case cases[] = {{300, 8, 44, 52}, {300, 2, 64, 0}, {300, 5, 60, 0}, {300, 0, 64, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lanes);
        EXPECT_EQ(laneWidthFor(c.area, c.lanes), c.width);
        const VerticalLayout l =
            layoutVerticalTimeline(c.area + 102, 668, kT0, kT0 + hours(1), kT0, c.lanes, 500);
        EXPECT_EQ(l.maxScroll, c.maxScroll);
        EXPECT_EQ(l.scroll, c.maxScroll);  // the stored offset is clamped
    }
    const VerticalLayout eight = layoutVerticalTimeline(402, 668, kT0, kT0 + hours(1), kT0, 8, 30);
    EXPECT_EQ(eight.firstLane, 0);
    EXPECT_EQ(eight.lastLane, 7);
    // Too small to show anything.
    EXPECT_FALSE(layoutVerticalTimeline(102, 668, kT0, kT0 + hours(1), kT0, 1, 0).valid);
    EXPECT_FALSE(layoutVerticalTimeline(400, 68, kT0, kT0 + hours(1), kT0, 1, 0).valid);
    EXPECT_TRUE(layoutVerticalTimeline(103, 69, kT0, kT0 + hours(1), kT0, 1, 0).valid);
}

TEST(VerticalAddPoints, LocalMidnightsUpToNowAndNowItself) {
    BerlinZone zone;
    // 29 March to 1 April is 71 hours: the night of the 30th loses one.
    const Instant start = local(2025, 3, 29, 0, 0);
    const Instant end = local(2025, 4, 1, 0, 0);
    ASSERT_EQ(end - start, hours(71));
    struct Case {
        const char* name;
        Instant now;
        std::vector<QString> labels;
        std::vector<double> boxTops;
    };
    const Case cases[] = {
        // 710 px over 71 h: 6 minutes a pixel, 240 px a day. The first midnight sits at the
        // top (offset 0 < 20) and is left out; the one after now too.
        {"midday",
         local(2025, 3, 31, 12, 0),
         {QStringLiteral("Add at Mar 30, 00:00"), QStringLiteral("Add at Mar 31, 00:00"),
          QStringLiteral("Add at now")},
         // The 31st's midnight lies 470 px down, not 480: the calendar day had 23 hours.
         {240 + 56 - 18, 470 + 56 - 18, 590 + 56 - 18}},
        {"half an hour after midnight: too near now",
         local(2025, 3, 31, 0, 30),
         {QStringLiteral("Add at Mar 30, 00:00"), QStringLiteral("Add at now")},
         {240 + 56 - 18, 475 + 56 - 18}},
        {"now after the window: no now point",
         local(2025, 4, 2, 0, 0),
         {QStringLiteral("Add at Mar 30, 00:00"), QStringLiteral("Add at Mar 31, 00:00")},
         {240 + 56 - 18, 470 + 56 - 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VerticalLayout l = layoutVerticalTimeline(500, 778, start, end, c.now, 1, 0);
        EXPECT_EQ(tickUnitText(l.tickStep.unit), "_Unit.hour");
        EXPECT_EQ(l.tickStep.count, 6);
        std::vector<QString> labels;
        std::vector<double> tops;
        for (const AddPoint& p : l.addPoints) {
            labels.push_back(addPointLabel(p));
            tops.push_back(p.box.top());
            EXPECT_EQ(p.box.left(), 500 - 44);
            EXPECT_EQ(p.box.size(), QSizeF(44, 36));
        }
        EXPECT_EQ(labels, c.labels);
        ASSERT_EQ(tops.size(), c.boxTops.size());
        for (size_t i = 0; i < tops.size(); ++i) EXPECT_NEAR(tops[i], c.boxTops[i], 1e-6) << i;
    }
    // A 30-day window in a 600 px plot: a day is 20 px, so only now is offered.
    const Instant monthEnd = local(2025, 3, 31, 0, 0);
    const VerticalLayout month = layoutVerticalTimeline(500, 668, monthEnd - hours(24 * 30),
                                                        monthEnd, monthEnd - hours(5), 1, 0);
    ASSERT_EQ(month.addPoints.size(), 1U);
    EXPECT_TRUE(month.addPoints[0].isNow);
    // A box near the bottom is kept inside the view.
    const VerticalLayout late = layoutVerticalTimeline(500, 778, start, end, end, 1, 0);
    EXPECT_EQ(late.addPoints.back().box.bottom(), 778);
}

TEST(VerticalHitTest, PicksTheLatestStartWithinSixPixels) {
    const Instant ten = kT0 + hours(10);
    const FrontEvent e1 = ev("e1", {"A"}, ten, ten + hours(1));
    const FrontEvent e2 = ev("e2", {"A"}, ten + minutes(30), ten + hours(2));
    const FrontEvent e3 = ev("e3", {"A"}, ten + hours(2), ten + hours(3));
    std::vector<TimelineLane> lanes(1);
    lanes[0].key = "A";
    lanes[0].events = {&e1, &e2, &e3};
    // 10:00 to 14:00 over 400 px: 36 s a pixel, a slack of 3.6 minutes.
    const VerticalLayout l = layoutVerticalTimeline(402, 468, ten, ten + hours(4), ten, 1, 0);
    const auto yOf = [](int minutesAfterTen) { return 56 + minutesAfterTen * 60.0 / 36.0; };
    struct Case {
        const char* name;
        double x;
        double y;
        const char* want;  // null: nothing
    };
    const Case cases[] = {
        {"overlap: the later start", 90, yOf(45), "e2"},
        {"just after the touch point", 90, yOf(120) + 2, "e3"},
        {"just before it, within the slack", 90, yOf(118), "e3"},
        {"inside the first only", 90, yOf(10), "e1"},
        {"clear of every bar", 90, yOf(210), nullptr},
        {"in the time gutter", 57, yOf(45), nullptr},
        {"in the add column", 402 - 43, yOf(45), nullptr},
        {"in the header strip", 90, 55, nullptr},
        {"right of the last lane", 58 + 64 + 1, yOf(45), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrontEvent* hit = hitTestLaneEvent(l, lanes, 402, c.x, c.y, ten + hours(5));
        if (c.want == nullptr) {
            EXPECT_EQ(hit, nullptr);
        } else {
            ASSERT_NE(hit, nullptr);
            EXPECT_EQ(hit->id, c.want);
        }
    }
}

TEST(FlingSimulation, DeceleratesAndSettles) {
    const FlingSimulation sim{2000};
    EXPECT_EQ(sim.x(0), 0);
    EXPECT_NEAR(sim.dx(0), 2000, 1e-9);
    EXPECT_GT(sim.x(0.5), 0);
    EXPECT_LT(sim.dx(0.5), 2000);
    EXPECT_FALSE(sim.done(1));
    EXPECT_TRUE(sim.done(3));  // 2000 × 0.135^3 ≈ 4.9 px/s
    EXPECT_NEAR(sim.x(50), 2000 / std::log(1 / FlingSimulation::kDrag), 1e-6);
}

// ---- Through the real widgets ----------------------------------------------------------------

class VerticalScreenTest : public testing::FrontsUiFixture {
protected:
    void SetUp() override {
        FrontsUiFixture::SetUp();
        addMember("m_ash", "Ash");
        addMember("m_bea", "Bea");
        addMember("m_cy", "Cy");
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        widgets::markRouterHost(window.get(), *router);
        router->go("/");
    }
    void TearDown() override {
        window.reset();
        router.reset();
        FrontsUiFixture::TearDown();
    }
    Instant now() const { return graph::instantFromEpochMs(clock.nowMs()); }
    deck::HistoryRange range() { return container->read(deck::historyRangeProvider); }

    // The body in vertical mode, chosen with its "Vertical view" button.
    VerticalTimelineView* openVertical(QSize size = QSize(900, 800)) {
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        body = new TimelineBody(*container, false);
        layout->addWidget(body);
        body->show();
        auto* button = body->findChild<QAbstractButton*>(QStringLiteral("timelineVerticalView"));
        EXPECT_TRUE(spinUntil([&] { return button != nullptr && button->isVisible(); }));
        if (button == nullptr) return nullptr;
        button->click();
        EXPECT_TRUE(spinUntil([&] {
            auto* v = body->modeView()->verticalView();
            return v != nullptr && v->isVisible() && v->layout().valid && !v->lanes().empty();
        }));
        return body->modeView()->verticalView();
    }
    void wheel(QWidget* target, QPoint angle, Qt::KeyboardModifiers mods, QPoint pixels = {}) {
        const QPointF at(300, 300);
        QWheelEvent e(at, target->mapToGlobal(at), pixels, angle, Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    }
    void gesture(QWidget* target, Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, {300, 300},
                              {300, 300}, target->mapToGlobal(QPointF(300, 300)), value, {0, 0});
        QApplication::sendEvent(target, &e);
    }
    QPoint at(VerticalTimelineView* v, int lane, Instant t) {
        const VerticalLayout& l = v->layout();
        return QPoint(static_cast<int>(58 + (lane + 0.5) * l.laneWidth - l.scroll),
                      static_cast<int>(std::lround(l.scale.offsetOf(t) + 56)));
    }

    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    TimelineBody* body = nullptr;
    BerlinZone zone;
};

TEST_F(VerticalScreenTest, TheModeButtonShowsRankedLanesWhoseHeadersOpenTheMember) {
    addEvent("f_ash", {"m_ash"}, 20 * 60, 14 * 60);
    addEvent("f_co", {"m_bea", "m_ash"}, 10 * 60, 6 * 60);
    addEvent("f_bea", {"m_bea"}, 90, -1);
    addEvent("f_cy", {"m_cy"}, 3 * 24 * 60, 3 * 24 * 60 - 120);
    publish();
    VerticalTimelineView* v = openVertical();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(container->read(timelineViewModeProvider).value(), TimelineViewMode::Vertical);
    EXPECT_EQ(laneKeys(v->lanes()), (std::vector<std::string>{"m_ash", "m_bea", "m_cy"}));
    std::vector<QString> labels;
    for (auto* h : v->headers()) labels.push_back(h->accessibleName());
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Open Ash"),
                                            QStringLiteral("Open Bea, fronting now"),
                                            QStringLiteral("Open Cy")}));
    // The window is the week before now: the plot spans the view between the header strip and
    // the bottom margin.
    EXPECT_EQ(v->layout().scale.plotHeight, v->height() - 68);
    EXPECT_EQ(v->layout().scale.end, now());
    ASSERT_FALSE(v->addButtons().empty());
    EXPECT_EQ(v->addButtons().back()->accessibleName(), QStringLiteral("Add at now"));
    QTest::mouseClick(v->headers()[0], Qt::LeftButton, {}, v->headers()[0]->rect().center());
    EXPECT_EQ(router->location(), "/member/m_ash");
    // A tap on a bar opens its event.
    router->go("/");
    const QPoint bar = at(v, 1, now() - minutes(30));
    QTest::mouseClick(v, Qt::LeftButton, {}, bar);
    EXPECT_EQ(router->location(), "/front/f_bea");

    // Assistive technology finds each drawn bar as a button of its own in the view's node.
    router->go("/");
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(v);
    ASSERT_NE(node, nullptr);
    std::vector<QString> bars;
    QAccessibleInterface* live = nullptr;
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr || child->object() != nullptr) continue;  // the widgets' own nodes
        EXPECT_EQ(child->role(), QAccessible::Button);
        EXPECT_EQ(node->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), node);
        bars.push_back(child->text(QAccessible::Name));
        if (child->text(QAccessible::Name).endsWith(QStringLiteral("to now, 1h 30m"))) live = child;
    }
    // Ash: two bars; Bea: the co-front and the live one; Cy: one.
    EXPECT_EQ(bars.size(), 5U);
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->text(QAccessible::Name).startsWith(QStringLiteral("Bea, ")));
    EXPECT_TRUE(v->rect().contains(v->mapFromGlobal(live->rect().center())));
    live->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(router->location(), "/front/f_bea");
}

// No time beside the lanes lies under the "Now" badge, which is drawn over them: wherever the
// now line falls between two ticks, mid-plot or at the bottom edge (where the badge is lifted),
// the gutter just above and below the badge is bare.
TEST_F(VerticalScreenTest, NoTimeLiesUnderTheNowBadge) {
    addEvent("f_bea", {"m_bea"}, 90, -1);
    publish();
    VerticalTimelineView* v = openVertical();
    ASSERT_NE(v, nullptr);
    struct Case {
        const char* name;
        std::chrono::minutes after;  // of the window beyond now
    };
    const Case cases[] = {{"now mid-plot", minutes(5 * 60)},
                          {"now at the bottom edge", minutes(1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Now moves on across two hours of ticks, two minutes at a time.
        for (int shift = 0; shift < 120; shift += 2) {
            SCOPED_TRACE(shift);
            clock.advance(2 * 60'000);
            deck::HistoryRange r = range();
            r.customRange = std::pair{now() - hours(5), now() + c.after};
            container->notifier(deck::historyRangeProvider).set(r);
            ASSERT_TRUE(
                spinUntil([&] { return v->painter().scale.start == r.customRange->first; }));
            const double height = v->height();
            ASSERT_TRUE(v->painter().nowVisible(height));
            const QImage drawn = v->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const QRectF badge = v->painter().nowBadgeArea(height);
            const int top = static_cast<int>(std::floor(badge.top()));
            const int bottom = static_cast<int>(std::ceil(badge.bottom()));
            // (The row next to each edge takes the smoothing of the badge's outline.)
            for (int row : {top - 4, top - 3, top - 2, bottom + 2, bottom + 3, bottom + 4}) {
                if (row < 56 || row >= drawn.height()) continue;
                const QRgb bare = drawn.pixel(2, row);
                for (int x = 6; x <= 34; ++x) {
                    ASSERT_EQ(drawn.pixel(x, row), bare)
                        << "a time reaches the badge at " << x << "," << row;
                }
            }
        }
    }
}

// A live lane's length under the now line stands on the page's colour: a day line at its height
// does not run through it.
TEST_F(VerticalScreenTest, NoDayLineRunsThroughALiveLength) {
    addEvent("f_bea", {"m_bea"}, 90, -1);
    publish();
    VerticalTimelineView* v = openVertical();
    ASSERT_NE(v, nullptr);
    // The window grows until a midnight falls across the middle of the length's box.
    std::optional<double> line;
    for (int after = 60; after < 72 * 60 && !line; after += 5) {
        deck::HistoryRange r = range();
        r.customRange = std::pair{now() - hours(20), now() + minutes(after)};
        container->notifier(deck::historyRangeProvider).set(r);
        ASSERT_TRUE(spinUntil([&] { return v->painter().scale.end == r.customRange->second; }));
        const VerticalTimelinePainter& p = v->painter();
        if (p.pixelsPerDay() < 28 || !p.nowVisible(v->height())) continue;
        const QRectF box = p.liveDurationBox(p.laneCentre(0), v->height());
        for (const Instant m : midnightsBetween(p.scale.start, p.scale.end)) {
            const double ym = p.y(m);
            if (ym > box.top() + 4 && ym < box.bottom() - 4) line = ym;
        }
    }
    ASSERT_TRUE(line.has_value());
    const VerticalTimelinePainter& p = v->painter();
    ASSERT_EQ(p.lanes->front().key, "m_bea");
    QFont small = p.baseFont;
    small.setPixelSize(10);
    const double text = QFontMetricsF(small).horizontalAdvance(QStringLiteral("1h 30m"));
    const QImage drawn = v->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor page = widgets::toQColor(widgets::currentThemeLook().background);
    // Just beside the text, on the line's row (and the rows next to it, which its smoothing
    // reaches): the page.
    const int row = static_cast<int>(std::lround(*line));
    for (const double x : {p.laneCentre(0) - text / 2 - 2, p.laneCentre(0) + text / 2 + 2}) {
        for (int y = row - 1; y <= row + 1; ++y) {
            EXPECT_EQ(QColor(drawn.pixel(static_cast<int>(std::lround(x)), y)), page)
                << "at " << x << "," << y;
        }
    }
}

TEST_F(VerticalScreenTest, WheelPinchAndTrackpadZoomAndPan) {
    addEvent("f_ash", {"m_ash"}, 20 * 60, -1);
    publish();
    VerticalTimelineView* v = openVertical();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(range().bucket, deck::ZoomBucket::Week);
    // Two ticks of 30 towards the user with Ctrl gather to one step out; one of 120 zooms back.
    wheel(v, {0, -30}, Qt::ControlModifier);
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Week);
    wheel(v, {0, -30}, Qt::ControlModifier);
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Month);
    wheel(v, {0, 120}, Qt::ControlModifier);
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Week);
    // A trackpad's pixel deltas count the same way.
    wheel(v, {0, 0}, Qt::ControlModifier, {0, 70});
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Day);
    wheel(v, {0, 0}, Qt::ControlModifier, {0, -70});
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Week);
    // Without Ctrl the wheel pans: towards the user shows later times.
    const double msPerPixel = v->layout().scale.msPerPixel();
    wheel(v, {0, 120}, Qt::NoModifier);
    ASSERT_TRUE(range().anchorEnd.has_value());
    EXPECT_NEAR(static_cast<double>((now() - *range().anchorEnd).count()) / 1000.0,
                120 * msPerPixel, 1.0);
    deck::jumpToNow(*container);
    // A trackpad pinch steps once its scale has grown by 40 %, then again from there.
    gesture(v, Qt::BeginNativeGesture, 0);
    gesture(v, Qt::ZoomNativeGesture, 0.2);
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Week);
    gesture(v, Qt::ZoomNativeGesture, 0.2);  // 1.44
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Day);
    gesture(v, Qt::ZoomNativeGesture, 0.1);  // 1.58, only 1.1 since the step
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Day);
    gesture(v, Qt::EndNativeGesture, 0);
    gesture(v, Qt::BeginNativeGesture, 0);
    gesture(v, Qt::ZoomNativeGesture, -0.35);  // 0.65
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Week);
    gesture(v, Qt::EndNativeGesture, 0);
    // Two fingers on a touch screen.
    // The test owns the simulated device.
    const std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
    QTest::touchEvent(v, touch.get()).press(0, {300, 300}).press(1, {400, 300});
    QTest::touchEvent(v, touch.get()).move(0, {280, 300}).move(1, {430, 300});  // 1.5
    EXPECT_EQ(range().bucket, deck::ZoomBucket::Day);
    QTest::touchEvent(v, touch.get()).release(0, {280, 300}).release(1, {430, 300});
}

TEST_F(VerticalScreenTest, DragsScrubInTheGutterPanElsewhereAndFlingOnTheClock) {
    addEvent("f_ash", {"m_ash"}, 20 * 60, -1);
    publish();
    VerticalTimelineView* v = openVertical();
    ASSERT_NE(v, nullptr);
    const VerticalTimeScale scale = v->layout().scale;
    // A tap in the time gutter scrubs to the time under it.
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(20, 256));
    EXPECT_EQ(container->read(deck::scrubAtProvider),
              scale.start + milliseconds(std::llround(200 * scale.msPerPixel())));
    QTest::mouseMove(v, QPoint(20, 356));
    QTest::mouseMove(v, QPoint(20, 5000));  // kept inside the plot
    EXPECT_EQ(container->read(deck::scrubAtProvider), scale.end);
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(20, 5000));
    EXPECT_FALSE(range().anchorEnd.has_value());
    EXPECT_FALSE(v->flinging());

    // Dragging down over the lanes shows earlier times; the release flings on.
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(300, 200));
    for (int y = 220; y <= 300; y += 20) {
        clock.advance(10);
        QTest::mouseMove(v, QPoint(300, y));
    }
    ASSERT_TRUE(range().anchorEnd.has_value());
    const double msPerPixel = scale.msPerPixel();
    const auto movedPx = [&] {
        return static_cast<double>((now() - *range().anchorEnd).count()) / 1000.0 / msPerPixel;
    };
    EXPECT_NEAR(movedPx(), 100, 0.01);
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(300, 300));
    ASSERT_TRUE(v->flinging());
    clock.advance(16);
    const double first = movedPx();
    EXPECT_NEAR(first - 100, FlingSimulation{2000}.x(0.016), 0.05);
    int ticks = 0;
    while (v->flinging() && ticks < 1000) {
        clock.advance(16);
        ++ticks;
    }
    EXPECT_FALSE(v->flinging());
    EXPECT_NEAR(movedPx() - 100, 2000 / std::log(1 / FlingSimulation::kDrag), 6);
    // A press stops a fling at once.
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(300, 200));
    QTest::mouseMove(v, QPoint(300, 180));
    clock.advance(10);
    QTest::mouseMove(v, QPoint(300, 160));
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(300, 160));
    ASSERT_TRUE(v->flinging());
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_FALSE(v->flinging());
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(300, 200));
}

// Lanes closed while they fling leave nothing running: the fling's tick goes with them (no timer
// is left beyond those the screen had before the fling) and the visible range stays where the
// last tick left it.
TEST_F(VerticalScreenTest, LanesClosedMidFlingStopTheFling) {
    addEvent("f_ash", {"m_ash"}, 20 * 60, -1);
    publish();
    VerticalTimelineView* v = openVertical();
    ASSERT_NE(v, nullptr);
    const size_t timersBefore = clock.pendingTimers();
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(300, 200));
    for (int y = 220; y <= 300; y += 20) {
        clock.advance(10);
        QTest::mouseMove(v, QPoint(300, y));
    }
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(300, 300));
    ASSERT_TRUE(v->flinging());
    clock.advance(16);
    const auto left = range().anchorEnd;
    delete body;  // the timeline screen closes with its lanes
    body = nullptr;
    EXPECT_LE(clock.pendingTimers(), timersBefore);
    clock.advance(2000);
    EXPECT_EQ(range().anchorEnd, left);
}

TEST_F(VerticalScreenTest, ManyLanesScrollSidewaysAndTheMemberOrderFollowsTheList) {
    for (int i = 0; i < 12; ++i) {
        const std::string id = "m_" + std::to_string(10 + i);
        addMember(id, "Member " + std::to_string(i));
        addEvent("f_" + std::to_string(i), {id}, 60 * (i + 2), 60 * (i + 1));
    }
    publish();
    VerticalTimelineView* v = openVertical(QSize(500, 800));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->lanes().size(), 12U);
    EXPECT_EQ(v->layout().laneWidth, 44);
    const double max = v->layout().maxScroll;
    EXPECT_EQ(max, 12 * 44 - (v->width() - 102));
    QTest::mousePress(v, Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mouseMove(v, QPoint(280, 302));
    QTest::mouseMove(v, QPoint(200, 302));
    QTest::mouseRelease(v, Qt::LeftButton, {}, QPoint(200, 302));
    EXPECT_GT(v->scrollOffset(), 70);
    EXPECT_FALSE(range().anchorEnd.has_value());  // a sideways drag does not pan
    wheel(v, {-1000, 0}, Qt::NoModifier);
    EXPECT_EQ(v->scrollOffset(), max);
    EXPECT_EQ(v->layout().firstLane, static_cast<int>(max / 44));
    EXPECT_EQ(v->headers().size(),
              static_cast<size_t>(v->layout().lastLane - v->layout().firstLane + 1));
    // Panning keeps the order; a changed history works it out again.
    const int rankings = v->rankings();
    wheel(v, {0, 120}, Qt::NoModifier);
    EXPECT_EQ(v->rankings(), rankings);
    EXPECT_EQ(v->scrollOffset(), max);
    addEvent("f_more", {"m_21"}, 30, -1);
    publish();
    ASSERT_TRUE(spinUntil([&] { return v->rankings() == rankings + 1; }));
    // Leaving the mode drops the view and its scroll.
    saveTimelineViewMode(*container, TimelineViewMode::List);
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->verticalView() == nullptr; }));
    saveTimelineViewMode(*container, TimelineViewMode::Vertical);
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->verticalView() != nullptr; }));
    EXPECT_EQ(body->modeView()->verticalView()->scrollOffset(), 0);
}

TEST_F(VerticalScreenTest, AddPointsOpenTheEditorAtTheirTimeAndAnEmptyWindowSaysSo) {
    addEvent("f_ash", {"m_ash"}, 20 * 60, -1);
    publish();
    VerticalTimelineView* v = openVertical();
    ASSERT_NE(v, nullptr);
    auto* addNow = v->findChild<widgets::LabeledTapSurface*>(QStringLiteral("verticalAddAtNow"));
    ASSERT_NE(addNow, nullptr);
    QTest::mouseClick(addNow, Qt::LeftButton, {}, addNow->rect().center());
    auto* sheet = window->findChild<FrontEventEditorSheet*>();
    ASSERT_TRUE(spinUntil([&] {
        sheet = window->findChild<FrontEventEditorSheet*>();
        return sheet != nullptr;
    }));
    sheet->reject();
    tambrel::testing::drainEvents();
    // Pan a month back: nothing fronted then.
    container->notifier(deck::historyRangeProvider).panHistoryRange(-30LL * 86'400'000);
    ASSERT_TRUE(spinUntil([&] { return v->lanes().empty(); }));
    EXPECT_TRUE(v->emptyText()->isVisible());
    EXPECT_EQ(v->emptyText()->text(), QStringLiteral("No fronts in this range"));
    EXPECT_TRUE(v->headers().empty());
    const QString before = QString::fromStdString(router->location());
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(QString::fromStdString(router->location()), before);
}

}  // namespace
}  // namespace tambrel::fronts::ui
