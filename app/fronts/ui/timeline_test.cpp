#include <QtCore/QPropertyAnimation>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtCore/QVariantAnimation>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "deck/front_history_model.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/ui/fronts_ui_test_support.h"
#include "fronts/ui/time_range_chips.h"
#include "fronts/ui/timeline_body.h"
#include "fronts/ui/timeline_index_provider.h"
#include "fronts/ui/timeline_layout.h"
#include "fronts/ui/timeline_painters.h"
#include "fronts/ui/timeline_views.h"
#include "fronts/ui/vertical_timeline_view.h"
#include "onboarding/screen_offers.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "shell/theme_editor.h"
#include "testing/time_zone.h"
#include "testing/word_translator.h"
#include "widgets/elided_text.h"
#include "widgets/full_screen_timeline_page.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::fronts::ui {
namespace {

using deck::ZoomBucket;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using testing::HeldPool;
using testing::spinUntil;
using testing::waitUntil;

Instant local(int y, int mo, int d, int h, int mi) { return instantOfLocal({y, mo, d, h, mi}); }

// Local times in a zone with summer time, whatever the machine's zone.
class BerlinZone : public tambrel::testing::ScopedTimeZone {
public:
    BerlinZone() : ScopedTimeZone("Europe/Berlin") {}
};

FrontEvent event(std::string id, std::vector<std::string> members, Instant start,
                 std::optional<Instant> end, bool live = false) {
    FrontEvent e;
    e.id = std::move(id);
    e.memberIds = std::move(members);
    e.start = start;
    e.end = end;
    e.isLive = live;
    return e;
}

std::vector<std::string> idsOf(const std::vector<const FrontEvent*>& events) {
    std::vector<std::string> out;
    for (const FrontEvent* e : events) out.push_back(e->id);
    return out;
}

// ---- Painters as geometry ----------------------------------------------------------------------

TEST(TimelineAxisPainter, PlacesTicksFromTheWindowStartByBucket) {
    BerlinZone zone;
    struct Case {
        const char* name;
        ZoomBucket bucket;
        Instant start;
        // The first tick (possibly left of the strip) and the first two drawn ones.
        Instant first;
        std::vector<QString> drawnLabels;
    };
    const Case cases[] = {
        {"hour: from the hour, minutes lowered to tens",
         ZoomBucket::Hour,
         local(2025, 3, 5, 13, 47),
         local(2025, 3, 5, 13, 40),
         {"13:50", "14:00"}},
        {"day: 3-hour steps from the window's first hour, not midnight",
         ZoomBucket::Day,
         local(2025, 3, 5, 13, 40),
         local(2025, 3, 5, 13, 0),
         {"16:00", "19:00"}},
        {"week: daily from midnight",
         ZoomBucket::Week,
         local(2025, 3, 5, 13, 40),
         local(2025, 3, 5, 0, 0),
         {"3/6", "3/7"}},
        {"month: five days from midnight",
         ZoomBucket::Month,
         local(2025, 3, 5, 13, 40),
         local(2025, 3, 5, 0, 0),
         {"3/10", "3/15"}},
        {"year: thirty days from midnight",
         ZoomBucket::Year,
         local(2025, 3, 5, 13, 40),
         local(2025, 3, 5, 0, 0),
         {"2025-04", "2025-05"}},
        // Fixed steps: across the change to summer time a 3-hour step lands on 04:00 local.
        {"day: fixed steps across the change to summer time",
         ZoomBucket::Day,
         local(2025, 3, 30, 0, 30),
         local(2025, 3, 30, 0, 0),
         {"04:00", "07:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double width = 1000;
        const int64_t span = deck::zoomBucketSpanMs(c.bucket);
        const TimelineAxisPainter axis{
            c.start, c.start + milliseconds(span), c.bucket, c.start, span / width, 44};
        EXPECT_EQ(TimelineAxisPainter::firstTick(c.start, c.bucket), c.first);
        const auto ticks = axis.ticks(width);
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_EQ(ticks[0].label, c.drawnLabels[0]);
        EXPECT_EQ(ticks[1].label, c.drawnLabels[1]);
        for (const AxisTick& t : ticks) {
            const double expected =
                std::chrono::duration<double, std::milli>(t.time - c.start).count() /
                (span / width);
            EXPECT_DOUBLE_EQ(t.x, expected);
            EXPECT_GE(t.x, 0);
            EXPECT_LE(t.x, width);
        }
        // Consecutive drawn ticks are one fixed step apart.
        EXPECT_EQ(ticks[1].time - ticks[0].time,
                  milliseconds(TimelineAxisPainter::stepMs(c.bucket)));
    }
}

TEST(TimelineAxisPainter, PullsLabelsOffTheRightEdgeAndDropsThoseThatCannotFit) {
    BerlinZone zone;
    const Instant start = local(2025, 3, 5, 0, 0);
    // One day over 240 px: a tick every 30 px, the last ones near the right edge.
    const TimelineAxisPainter axis{start, start + hours(24),  ZoomBucket::Day,
                                   start, 86'400'000.0 / 240, 44};
    const QFontMetricsF metrics(TimelineAxisPainter::labelFont());
    const auto ticks = axis.ticks(240);
    ASSERT_EQ(ticks.size(), 8u);  // 00:00 .. 21:00; 24:00 is the window's end, not before it
    EXPECT_EQ(ticks[0].labelLeft, 2.0);
    const AxisTick& last = ticks.back();
    EXPECT_EQ(last.label, QStringLiteral("21:00"));
    ASSERT_TRUE(last.labelLeft);
    EXPECT_DOUBLE_EQ(*last.labelLeft, 240 - 44 - metrics.horizontalAdvance(last.label));
    // No two drawn labels touch: one that would run into the next keeps its mark only.
    constexpr double kNoLabelYet = -std::numeric_limits<double>::infinity();
    double previousRight = kNoLabelYet;
    for (const AxisTick& t : ticks) {
        if (!t.labelLeft) continue;
        EXPECT_GE(*t.labelLeft, previousRight + 6) << t.label.toStdString();
        previousRight = *t.labelLeft + metrics.horizontalAdvance(t.label);
    }
    // A week over a narrow side-by-side pane: every day keeps its mark, and the labels drawn
    // stand apart.
    const TimelineAxisPainter week{start, start + hours(24 * 7),  ZoomBucket::Week,
                                   start, 7 * 86'400'000.0 / 170, 44};
    const auto days = week.ticks(170);
    EXPECT_EQ(days.size(), 7u);
    int drawn = 0;
    previousRight = kNoLabelYet;
    for (const AxisTick& t : days) {
        if (!t.labelLeft) continue;
        ++drawn;
        EXPECT_GE(*t.labelLeft, previousRight + 6) << t.label.toStdString();
        previousRight = *t.labelLeft + metrics.horizontalAdvance(t.label);
    }
    EXPECT_GE(drawn, 2);
    EXPECT_LT(drawn, 7);
    // A strip too narrow for any label keeps the marks and draws no label.
    const auto narrow = axis.ticks(40);
    ASSERT_FALSE(narrow.empty());
    for (const AxisTick& t : narrow) EXPECT_FALSE(t.labelLeft) << t.label.toStdString();

    // The now line only inside the strip.
    TimelineAxisPainter withNow = axis;
    withNow.now = start + hours(6);
    EXPECT_EQ(withNow.nowX(240), 60.0);
    withNow.now = start - hours(1);
    EXPECT_FALSE(withNow.nowX(240));
    // Repaint rules: now and the window repaint, the height alone does not.
    TimelineAxisPainter taller = axis;
    taller.height = 60;
    EXPECT_FALSE(taller.shouldRepaint(axis));
    EXPECT_TRUE(withNow.shouldRepaint(axis));
}

TEST(ScrubHandlePainter, KnobAtTheTopAndALineDownToItsHeight) {
    QImage image(24, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        ScrubHandlePainter{80}.paint(p, QSizeF(24, 120));
    }
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    const auto near = [&](QColor c, QColor want) {
        return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
               std::abs(c.blue() - want.blue()) < 40 && c.alpha() > 150;
    };
    EXPECT_TRUE(near(image.pixelColor(12, 10), accent));  // knob centre
    EXPECT_TRUE(near(image.pixelColor(12, 60), accent));  // the line
    EXPECT_EQ(image.pixelColor(12, 100).alpha(), 0);      // below the handle's height
    EXPECT_EQ(image.pixelColor(2, 60).alpha(), 0);        // beside the line
    EXPECT_TRUE(ScrubHandlePainter{80}.shouldRepaint(ScrubHandlePainter{44}));
    EXPECT_FALSE(ScrubHandlePainter{80}.shouldRepaint(ScrubHandlePainter{80}));
}

// ---- Layout --------------------------------------------------------------------------------

TEST(FrontTimelineIndex, FindsExactlyTheEventsOverlappingAWindow) {
    const Instant t0 = graph::instantFromEpochMs(1'700'000'000'000);
    const auto at = [&](int h) { return t0 + hours(h); };
    const Instant now = at(100);
    const FrontTimelineIndex index({
        event("long", {"a"}, at(0), at(90)),    // starts long before, ends inside
        event("before", {"b"}, at(5), at(10)),  // wholly before
        event("edge", {"c"}, at(10), at(20)),   // ends exactly at the window start
        event("inside", {"d"}, at(25), at(30)),
        event("atEnd", {"e"}, at(40), at(45)),       // starts exactly at the window end
        event("open", {"f"}, at(15), std::nullopt),  // open: ends at now
    });
    EXPECT_EQ(idsOf(index.overlapping(at(20), at(40), now)),
              (std::vector<std::string>{"long", "open", "inside"}));
    EXPECT_TRUE(index.overlapping(at(95), at(99), at(96)).size() == 1);  // only the open one
    EXPECT_TRUE(FrontTimelineIndex().overlapping(at(0), at(1), now).empty());
}

// The index reads the history it shares in place (newest first, as the provider gives it) and
// equal starts keep the given order.
TEST(FrontTimelineIndex, OrdersTheSharedHistoryInPlace) {
    const Instant t0 = graph::instantFromEpochMs(1'700'000'000'000);
    const auto at = [&](int h) { return t0 + hours(h); };
    const auto history = std::make_shared<const std::vector<FrontEvent>>(std::vector<FrontEvent>{
        event("late", {"a"}, at(9), at(10)),
        event("tie1", {"b"}, at(5), at(6)),
        event("tie2", {"c"}, at(5), at(7)),
        event("early", {"a"}, at(1), at(2)),
    });
    const FrontTimelineIndex index(history);
    EXPECT_EQ(index.source(), history);
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(&index.at(0), &(*history)[3]);
    EXPECT_EQ(idsOf(index.overlapping(at(0), at(24), at(24))),
              (std::vector<std::string>{"early", "tie1", "tie2", "late"}));
    EXPECT_EQ(idsOf(index.slotEventsIn(0, at(0), at(24), at(24))),
              (std::vector<std::string>{"early", "late"}));  // "a", the first member seen
}

TEST(MembersById, PointsIntoTheSharedListAndFindsTheLaterOfTwoWithOneId) {
    const auto member = [](std::string id, std::string name) {
        Member m;
        m.id = std::move(id);
        m.name = std::move(name);
        return m;
    };
    auto list = std::make_shared<const graph::SharedMembers>(std::vector<Member>{
        member("a", "Ash"), member("b", "Bea"), member("a", "Ashley"), member("", "Nameless")});
    std::weak_ptr<const graph::SharedMembers> held = list;
    auto lookup = std::make_unique<MembersById>(list);
    EXPECT_EQ(lookup->source(), list);
    EXPECT_EQ(lookup->size(), 3u);
    struct Case {
        const char* id;
        const Member* found;
    };
    const Case cases[] = {
        {"a", &(*list)[2]}, {"b", &(*list)[1]}, {"", &(*list)[3]}, {"c", nullptr}, {"A", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(lookup->find(c.id), c.found);
    }
    // The lookup keeps its list alive: the members it points at outlive every other holder.
    const Member* bea = lookup->find("b");
    list.reset();
    ASSERT_FALSE(held.expired());
    EXPECT_EQ(bea->name, "Bea");
    lookup.reset();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(MembersById().find("a"), nullptr);
    EXPECT_EQ(MembersById(nullptr).size(), 0u);
}

TEST(GraphRows, OneRowPerMemberRankedByWholeLength) {
    const Instant t0 = graph::instantFromEpochMs(1'700'000'000'000);
    const auto at = [&](int h) { return t0 + hours(h); };
    const FrontTimelineIndex index({
        // 50 hours, only the last of which lies in the window: ranked by all 50.
        event("edge", {"long"}, at(-49), at(1)),
        event("a1", {"busy", "gone"}, at(2), at(6)),
        event("a2", {"busy"}, at(7), at(9)),
        event("outside", {"never"}, at(30), at(31)),
    });
    // The rows as the graph takes them: the totals, then a shown row's events from its slot.
    const auto rows = graphRowTotals(index, at(0), at(24), at(24));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(index.memberIdOfSlot(rows[0].slot), "long");
    EXPECT_EQ(rows[0].totalMs, 50 * 3'600'000LL);
    EXPECT_EQ(index.memberIdOfSlot(rows[1].slot), "busy");
    EXPECT_EQ(rows[1].totalMs, 6 * 3'600'000LL);
    EXPECT_EQ(idsOf(index.slotEventsIn(rows[1].slot, at(0), at(24), at(24))),
              (std::vector<std::string>{"a1", "a2"}));
    // A member id without a member still has a row.
    EXPECT_EQ(index.memberIdOfSlot(rows[2].slot), "gone");
}

// Rows of a long history zoomed out are added up member by member: they must come out as
// walking the window's events does, for any history (unordered, overlapping, open, ending
// before they start, naming a member twice) and any window, the clock before or in it.
TEST(GraphRows, TotalsMemberByMemberAsWalkingTheEvents) {
    const Instant t0 = graph::instantFromEpochMs(1'700'000'000'000);
    std::mt19937 random(11);
    const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
    std::vector<FrontEvent> events;
    for (int i = 0; i < 3000; ++i) {
        const Instant start = t0 + minutes(pick(20000));
        std::vector<std::string> members{"m" + std::to_string(pick(40))};
        if (pick(5) == 0) members.push_back("m" + std::to_string(pick(40)));
        if (pick(50) == 0) members.push_back(members.front());
        std::optional<Instant> end = start + minutes(pick(300));
        if (pick(40) == 0) end = start - minutes(pick(30));  // damaged: ends before it starts
        if (pick(60) == 0) end.reset();                      // open
        events.push_back(event("e" + std::to_string(i), members, start, end));
    }
    const FrontTimelineIndex index(events);
    // The window's rows as walking its events in start order gives them.
    const auto walked = [&](Instant start, Instant end, Instant now) {
        std::vector<std::pair<std::string, int64_t>> rows;
        std::map<std::string, size_t> rowOf;
        for (const FrontEvent* e : index.overlapping(start, end, now)) {
            const int64_t length =
                std::chrono::duration_cast<milliseconds>(e->end.value_or(now) - e->start).count();
            for (const std::string& id : e->memberIds) {
                auto [it, added] = rowOf.try_emplace(id, rows.size());
                if (added) rows.emplace_back(id, 0);
                rows[it->second].second += length;
            }
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        return rows;
    };
    const auto named = [&](const std::vector<GraphRowTotal>& totals) {
        std::vector<std::pair<std::string, int64_t>> rows;
        for (const GraphRowTotal& t : totals)
            rows.emplace_back(index.memberIdOfSlot(t.slot), t.totalMs);
        return rows;
    };
    for (int w = 0; w < 60; ++w) {
        const Instant start = t0 + minutes(pick(22000) - 1000);
        const Instant end = start + minutes(w % 3 == 0 ? pick(60) : pick(25000));
        const Instant now = w % 4 == 0 ? start - minutes(5) : end + minutes(pick(100));
        const auto expected = walked(start, end, now);
        EXPECT_EQ(named(index.rowTotalsBySlot(start, end, now)), expected) << "window " << w;
        EXPECT_EQ(named(graphRowTotals(index, start, end, now)), expected) << "window " << w;
    }
    EXPECT_TRUE(FrontTimelineIndex().rowTotalsBySlot(t0, t0 + hours(1), t0).empty());
}

TEST(GraphBars, PlacesBarsAlongThePlot) {
    const Instant s = graph::instantFromEpochMs(1'700'000'000'000);
    const Instant e = s + milliseconds(1000);
    const auto ms = [&](int v) { return s + milliseconds(v); };
    struct Case {
        const char* name;
        FrontEvent event;
        Instant now;
        std::optional<GraphBarPlace> place;
    };
    // 10 ms per pixel over a 100 px plot.
    const Case cases[] = {
        {"inside", event("x", {}, ms(100), ms(300)), ms(900), GraphBarPlace{10, 20, std::nullopt}},
        {"shorter than 2 px is 2 px wide", event("x", {}, ms(500), ms(505)), ms(900),
         GraphBarPlace{50, 2, std::nullopt}},
        {"starting before the window begins 2 px left", event("x", {}, ms(-5000), ms(200)), ms(900),
         GraphBarPlace{-2, 22, std::nullopt}},
        {"running past the end stops 2 px right", event("x", {}, ms(800), ms(5000)), ms(900),
         GraphBarPlace{80, 22, std::nullopt}},
        {"live: the part up to now", event("x", {}, ms(200), std::nullopt, true), ms(600),
         GraphBarPlace{20, 40, 1.0}},
        {"live with a planned end past now", event("x", {}, ms(200), ms(1000), true), ms(600),
         GraphBarPlace{20, 80, 0.5}},
        {"ended before the window", event("x", {}, ms(-500), ms(-1)), ms(900), std::nullopt},
        {"starts after the window", event("x", {}, ms(1001), ms(1200)), ms(900), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placeGraphBar(c.event, s, e, 10, 100, c.now), c.place);
    }
}

TEST(FrontHistoryDays, GroupsByStartDayNewestFirst) {
    BerlinZone zone;
    const Instant now = local(2025, 3, 10, 12, 0);
    const FrontTimelineIndex index({
        event("old-open", {"a"}, local(2025, 3, 1, 22, 0), std::nullopt),  // open since before
        event("d8-early", {"a"}, local(2025, 3, 8, 8, 0), local(2025, 3, 8, 9, 0)),
        event("d8-late", {"b"}, local(2025, 3, 8, 23, 30), local(2025, 3, 9, 1, 0)),
        event("d9", {"b"}, local(2025, 3, 9, 10, 0), local(2025, 3, 9, 11, 0)),
        event("endsAtStart", {"c"}, local(2025, 3, 6, 0, 0), local(2025, 3, 7, 0, 0)),
        event("startsAtEnd", {"c"}, local(2025, 3, 10, 0, 0), local(2025, 3, 10, 1, 0)),
    });
    const auto days =
        frontHistoryDays(index, local(2025, 3, 7, 0, 0), local(2025, 3, 10, 0, 0), now);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].day, local(2025, 3, 9, 0, 0));
    EXPECT_EQ(idsOf(days[0].events), (std::vector<std::string>{"d9"}));
    EXPECT_EQ(days[1].day, local(2025, 3, 8, 0, 0));
    EXPECT_EQ(idsOf(days[1].events), (std::vector<std::string>{"d8-late", "d8-early"}));
    // Listed under the day it started, although that day is outside the window.
    EXPECT_EQ(days[2].day, local(2025, 3, 1, 0, 0));
    EXPECT_EQ(idsOf(days[2].events), (std::vector<std::string>{"old-open"}));

    struct Label {
        Instant day;
        const char* text;
    };
    const Label labels[] = {
        {local(2025, 3, 10, 0, 0), "Today"},
        {local(2025, 3, 9, 0, 0), "Yesterday"},
        {local(2025, 3, 3, 0, 0), "Mon, Mar 3"},
        {local(2024, 1, 5, 0, 0), "Fri, Jan 5 2024"},
    };
    for (const Label& l : labels) EXPECT_EQ(frontHistoryDayLabel(l.day, now), l.text);
}

// ---- Screens ---------------------------------------------------------------------------------

class TimelineScreenTest : public testing::FrontsUiFixture {
protected:
    void SetUp() override {
        FrontsUiFixture::SetUp();
        addMember("m_ash", "Ash");
        addMember("m_bea", "Bea");
        addMember("m_cy", "Cy");
    }
    Instant now() const { return graph::instantFromEpochMs(clock.nowMs()); }
    deck::HistoryRange range() { return container->read(deck::historyRangeProvider); }
    Instant scrub() { return container->read(deck::scrubAtProvider); }

    TimelineBody* openBody(QSize size = QSize(900, 800)) {
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* body = new TimelineBody(*container, false);
        layout->addWidget(body);
        body->show();
        return body;
    }
    template <typename T = QAbstractButton>
    T* find(QWidget* root, const char* name) {
        return root->findChild<T*>(QString::fromLatin1(name));
    }

    BerlinZone zone;
};

// Until the user scrubs, "AT …" is the clock's time and moves on with it; a scrub holds the
// chosen time while the clock runs, and "Now" makes it follow the clock again.
TEST_F(TimelineScreenTest, TheScrubTimeFollowsTheClockUntilTheUserScrubs) {
    addEvent("f_bea", {"m_bea"}, 30, -1);
    publish();
    TimelineBody* body = openBody();
    TimelineModeView* view = body->modeView();
    ASSERT_TRUE(spinUntil([&] { return view->rows().size() == 1; }));
    auto* label = find<QLabel>(body, "timelineScrubLabel");
    ASSERT_NE(label, nullptr);
    const auto shows = [&](Instant t) {
        return label->text() ==
               QStringLiteral("AT ") + QString::fromStdString(formatDateTimeMinutes(t));
    };
    ASSERT_TRUE(spinUntil([&] { return shows(now()); }));
    const Instant opened = now();
    clock.advance(3 * 60'000);
    ASSERT_TRUE(spinUntil([&] { return shows(now()); }));
    EXPECT_NE(formatDateTimeMinutes(now()), formatDateTimeMinutes(opened));
    EXPECT_LE(now() - scrub(), std::chrono::minutes(1));

    // A tap in the axis strip chooses a time: it stays while the clock runs on.
    QTest::mouseClick(view->graphCanvas(), Qt::LeftButton, {}, QPoint(kGraphLabelWidth + 100, 20));
    const Instant chosen = scrub();
    EXPECT_LT(chosen, now() - std::chrono::minutes(5));
    clock.advance(5 * 60'000);
    tambrel::testing::drainEvents();
    EXPECT_EQ(scrub(), chosen);
    EXPECT_TRUE(shows(chosen));

    // "Now" follows the clock again.
    find(body, "timelineNow")->click();
    clock.advance(2 * 60'000);
    ASSERT_TRUE(spinUntil([&] { return shows(now()); }));
}

TEST_F(TimelineScreenTest, GraphRowsFollowTheWindowAndItsControls) {
    addEvent("f_ash", {"m_ash"}, 5 * 60, 60);                   // 4 h, ended an hour ago
    addEvent("f_bea", {"m_bea"}, 30, -1);                       // live for 30 min
    addEvent("f_cy", {"m_cy"}, 3 * 24 * 60, 3 * 24 * 60 - 10);  // three days ago
    publish();
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->rows().size() == 3; }));
    auto* chip = find<QLabel>(body, "timelineBucketChip");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), QStringLiteral("WEEK"));
    const auto rowNames = [&] {
        std::vector<QString> names;
        for (FrontGraphRow* row : body->modeView()->rows()) {
            names.push_back(row->name());
        }
        return names;
    };
    EXPECT_EQ(rowNames(), (std::vector<QString>{"Ash", "Bea", "Cy"}));

    // Zoom in to a day: Cy's front three days ago leaves the graph.
    find(body, "timelineZoomIn")->click();
    EXPECT_EQ(range().bucket, ZoomBucket::Day);
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->rows().size() == 2; }));
    EXPECT_EQ(chip->text(), QStringLiteral("DAY"));
    EXPECT_EQ(rowNames(), (std::vector<QString>{"Ash", "Bea"}));

    // The scrub label names the scrub time; "Now" brings back a panned window and the scrub.
    container->notifier(deck::historyRangeProvider).panHistoryRange(-48 * 3'600'000LL);
    container->notifier(deck::scrubAtProvider).set(now() - hours(50));
    clock.advance(120'000);
    find(body, "timelineNow")->click();
    EXPECT_EQ(range(), (deck::HistoryRange{std::nullopt, ZoomBucket::Day, std::nullopt}));
    EXPECT_EQ(scrub(), now());
    ASSERT_TRUE(spinUntil([&] {
        return find<QLabel>(body, "timelineScrubLabel")->text() ==
               QStringLiteral("AT ") + QString::fromStdString(formatDateTimeMinutes(now()));
    }));
    // A bar opens nothing by itself here (no router), but carries its label.
    const auto& bars = body->modeView()->rows()[0]->bars();
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].first, "f_ash");
    EXPECT_EQ(bars[0].second->accessibleName(), QStringLiteral("Front event details"));
}

TEST_F(TimelineScreenTest, DragsScrubInTheAxisAndOverTheHandleAndPanOverTheRows) {
    addEvent("f_ash", {"m_ash"}, 5 * 60, 60);
    publish();
    TimelineBody* body = openBody();
    TimelineModeView* view = body->modeView();
    ASSERT_TRUE(spinUntil([&] { return view->rows().size() == 1; }));
    container->notifier(deck::historyRangeProvider).setZoomBucket(ZoomBucket::Day);
    ASSERT_TRUE(spinUntil([&] {
        return view->window() && view->window()->end == now() &&
               view->window()->start == now() - hours(24);
    }));
    QWidget* canvas = view->graphCanvas();
    const double plot = view->width() - kGraphLabelWidth - kGraphRightMargin;
    const deck::ScaledWindow shown = *view->window();

    // A tap in the axis strip scrubs to the time under it.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(kGraphLabelWidth + 100, 20));
    EXPECT_EQ(scrub(), deck::timeAtPlotOffset(shown, 100));
    // The handle sits on the scrub time, as high as the rows and the axis.
    QWidget* handle = view->scrubHandle();
    EXPECT_EQ(handle->geometry(), QRect(kGraphLabelWidth + 100 - 12, 0, 24, 36 + 44));

    // Dragging the handle far right stops at the window's end.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(kGraphLabelWidth + 100, 60));
    QTest::mouseMove(canvas, QPoint(kGraphLabelWidth + 140, 60));
    QTest::mouseMove(canvas, QPoint(kGraphLabelWidth + 5000, 60));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(kGraphLabelWidth + 5000, 60));
    EXPECT_EQ(scrub(), deck::timeAtPlotOffset(shown, plot));
    EXPECT_EQ(scrub(), shown.end);

    // A drag over the rows pans: 50 px to the right moves the window back by 50 px of time.
    const Instant scrubBefore = scrub();
    QWidget* row = view->rows()[0];
    const QPoint start = row->mapTo(canvas, QPoint(kGraphLabelWidth + 20, 18));
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    QTest::mouseMove(canvas, start + QPoint(20, 0));
    QTest::mouseMove(canvas, start + QPoint(50, 0));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, start + QPoint(50, 0));
    ASSERT_TRUE(range().anchorEnd);
    // Each movement pans by its own whole milliseconds.
    EXPECT_EQ(*range().anchorEnd, now() - milliseconds(roundToMs(20 * shown.msPerPixel)) -
                                      milliseconds(roundToMs(30 * shown.msPerPixel)));
    EXPECT_EQ(scrub(), scrubBefore);  // panning never moves the scrub time
    ASSERT_TRUE(spinUntil([&] { return view->window()->end == *range().anchorEnd; }));
    // The scrub time now lies after the window: the handle rests at the plot's right end.
    EXPECT_EQ(handle->geometry().left(), std::lround(kGraphLabelWidth + plot - 12));
}

TEST_F(TimelineScreenTest, ListModeIsStoredAndGroupsTheWindowByDay) {
    addEvent("f_ash", {"m_ash", "m_gone"}, 90, 30, "co-con");
    addEvent("f_bea", {"m_bea"}, 20, -1);
    publish();
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] {
        return find(body, "timelineListView") != nullptr &&
               find(body, "timelineListView")->isVisible();
    }));
    find(body, "timelineListView")->click();
    ASSERT_TRUE(spinUntil([&] { return body->findChild<FrontHistoryList*>() != nullptr; }));
    EXPECT_EQ(prefs->getString("timeline_view_mode"), "list");
    const auto entries =
        body->findChildren<widgets::LabeledTapSurface*>(QStringLiteral("frontHistoryEntry"));
    ASSERT_EQ(entries.size(), 2u);
    const QString ashFrom = QString::fromStdString(formatClock24(now() - minutes(90)));
    const QString ashTo = QString::fromStdString(formatClock24(now() - minutes(30)));
    const QString beaFrom = QString::fromStdString(formatClock24(now() - minutes(20)));
    // Newest first; a gap reads "?"; the open one runs to now.
    EXPECT_EQ(entries[0]->accessibleName(),
              QStringLiteral("Bea, ") + beaFrom + QStringLiteral(" to now, 20m"));
    EXPECT_EQ(entries[1]->accessibleName(), QStringLiteral("Ash & ?, ") + ashFrom +
                                                QStringLiteral(" to ") + ashTo +
                                                QStringLiteral(", 1h 0m, co-con"));

    // Back to the graph.
    find(body, "timelineGraphView")->click();
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->rows().size() == 3; }));
    EXPECT_EQ(prefs->getString("timeline_view_mode"), "graph");
}

// The list's rows read out and show their times in the application's language, the ongoing
// one too as the clock moves it on.
TEST_F(TimelineScreenTest, ListRowsSpeakInTheApplicationsLanguage) {
    addEvent("f_ash", {"m_ash"}, 90, 30);
    addEvent("f_bea", {"m_bea"}, 2, -1);
    publish();
    const tambrel::testing::WordTranslator german({
        {"%1, %2 to now, %3", QStringLiteral("%1, %2 bis jetzt, %3")},
        {"%1, %2 to %3, %4", QStringLiteral("%1, %2 bis %3, %4")},
        {"%1 – ongoing", QStringLiteral("%1 – läuft")},
    });
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] {
        return find(body, "timelineListView") != nullptr &&
               find(body, "timelineListView")->isVisible();
    }));
    find(body, "timelineListView")->click();
    ASSERT_TRUE(spinUntil([&] { return body->findChild<FrontHistoryList*>() != nullptr; }));
    const auto entries =
        body->findChildren<widgets::LabeledTapSurface*>(QStringLiteral("frontHistoryEntry"));
    ASSERT_EQ(entries.size(), 2u);
    const QString beaFrom = QString::fromStdString(formatClock24(now() - minutes(2)));
    const QString ashFrom = QString::fromStdString(formatClock24(now() - minutes(90)));
    const QString ashTo = QString::fromStdString(formatClock24(now() - minutes(30)));
    EXPECT_EQ(entries[0]->accessibleName(),
              QStringLiteral("Bea, ") + beaFrom + QStringLiteral(" bis jetzt, 2m"));
    EXPECT_EQ(entries[1]->accessibleName(), QStringLiteral("Ash, ") + ashFrom +
                                                QStringLiteral(" bis ") + ashTo +
                                                QStringLiteral(", 1h 0m"));
    bool ongoingShown = false;
    for (QLabel* label : entries[0]->findChildren<QLabel*>()) {
        ongoingShown = ongoingShown || label->text() == beaFrom + QStringLiteral(" – läuft");
    }
    EXPECT_TRUE(ongoingShown);
    clock.advance(6 * 60'000);
    tambrel::testing::drainEvents();
    EXPECT_EQ(entries[0]->accessibleName(),
              QStringLiteral("Bea, ") + beaFrom + QStringLiteral(" bis jetzt, 8m"));
}

// The scrub time's heading stays on one line however narrow the bar: it is drawn smaller where
// its room is short, cut only below a size still read, and back at its own size where there is
// room again.
TEST_F(TimelineScreenTest, TheScrubHeadingShrinksToFitItsRoom) {
    addEvent("f_bea", {"m_bea"}, 2, -1);
    publish();
    TimelineBody* body = openBody(QSize(900, 800));
    auto* heading = find<widgets::FittedLabel>(body, "timelineScrubLabel");
    ASSERT_NE(heading, nullptr);
    const auto fits = [&] {
        return QFontMetricsF(heading->shownFont()).horizontalAdvance(heading->shownText()) <=
               heading->contentsRect().width();
    };
    ASSERT_TRUE(spinUntil([&] { return heading->width() > 0 && fits(); }));
    const int full = heading->font().pixelSize();
    EXPECT_EQ(heading->shownFont().pixelSize(), full);
    EXPECT_EQ(heading->shownText(), heading->text());
    const struct Case {
        int width;
        bool whole;
    } cases[] = {{360, true}, {320, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        window->resize(c.width, 800);
        ASSERT_TRUE(spinUntil([&] { return heading->width() < 200; }));
        EXPECT_TRUE(fits());
        EXPECT_LT(heading->shownFont().pixelSize(), full);
        EXPECT_GE(heading->shownFont().pixelSize(), 9);
        EXPECT_EQ(heading->shownText() == heading->text(), c.whole)
            << heading->shownText().toStdString();
        EXPECT_EQ(heading->font().pixelSize(), full) << "the label's own font stays";
    }
    window->resize(900, 800);
    ASSERT_TRUE(spinUntil([&] { return heading->width() > 200; }));
    EXPECT_EQ(heading->shownFont().pixelSize(), full);
    EXPECT_EQ(heading->shownText(), heading->text());
}

// The controls bar's words reach the screen through the application's translation: the scrub
// time's heading and the new-front button's name.
TEST_F(TimelineScreenTest, TheControlsBarSpeaksInTheApplicationsLanguage) {
    addEvent("f_bea", {"m_bea"}, 2, -1);
    publish();
    const tambrel::testing::WordTranslator german({
        {"AT %1", QStringLiteral("UM %1")},
        {"New %1", QStringLiteral("Neu: %1")},
    });
    TimelineBody* body = openBody();
    auto* heading = find<QLabel>(body, "timelineScrubLabel");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(),
              QStringLiteral("UM ") + QString::fromStdString(formatDateTimeMinutes(scrub())));
    auto* plus = find(body, "timelineNewFront");
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->toolTip(), QStringLiteral("Neu: Front"));
    EXPECT_EQ(plus->accessibleName(), QStringLiteral("Neu: Front"));
}

// An ongoing period's length reads against the clock while it is shown, in the list and in the
// vertical lanes, with nothing else changing.
TEST_F(TimelineScreenTest, AnOngoingPeriodsLengthFollowsTheClock) {
    addEvent("f_bea", {"m_bea"}, 2, -1);
    publish();
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] {
        return find(body, "timelineListView") != nullptr &&
               find(body, "timelineListView")->isVisible();
    }));
    find(body, "timelineListView")->click();
    ASSERT_TRUE(spinUntil([&] { return body->findChild<FrontHistoryList*>() != nullptr; }));
    auto* chip = body->findChild<QLabel*>(QStringLiteral("frontHistoryEntryDuration"));
    auto* entry = body->findChild<widgets::LabeledTapSurface*>(QStringLiteral("frontHistoryEntry"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), QStringLiteral("2m"));
    const QString from = QString::fromStdString(formatClock24(now() - minutes(2)));
    clock.advance(6 * 60'000);
    tambrel::testing::drainEvents();
    // The same row, moved on.
    EXPECT_EQ(body->findChild<QLabel*>(QStringLiteral("frontHistoryEntryDuration")), chip);
    EXPECT_EQ(chip->text(), QStringLiteral("8m"));
    EXPECT_EQ(entry->accessibleName(),
              QStringLiteral("Bea, ") + from + QStringLiteral(" to now, 8m"));

    find(body, "timelineVerticalView")->click();
    ASSERT_TRUE(spinUntil([&] {
        auto* lanes = body->modeView()->verticalView();
        return lanes != nullptr && !lanes->barNodes().empty();
    }));
    VerticalTimelineView* lanes = body->modeView()->verticalView();
    EXPECT_TRUE(lanes->barNodes().front().label.endsWith(QStringLiteral(", 8m")));
    clock.advance(5 * 60'000);
    tambrel::testing::drainEvents();
    EXPECT_EQ(lanes->painter().now, now());
    ASSERT_FALSE(lanes->barNodes().empty());
    EXPECT_TRUE(lanes->barNodes().front().label.endsWith(QStringLiteral(", 13m")))
        << lanes->barNodes().front().label.toStdString();
}

// The controls' icons are drawn again in a new look: after a switch to high contrast, the
// calendar and zoom icons stand in its strongest text colour, not the last look's grey.
TEST_F(TimelineScreenTest, TheControlsIconsFollowALookSwitch) {
    addEvent("f_ash", {"m_ash"}, 90, -1);
    publish();
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] { return find(body, "timelineCustomRange") != nullptr; }));
    const shell::ThemeData before = widgets::currentThemeData();
    const shell::ThemeData high =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::HighContrastDark));
    // The strongest colour an icon is drawn in.
    const auto inkOf = [](const QAbstractButton* button) {
        const QImage image =
            button->icon().pixmap(20).toImage().convertToFormat(QImage::Format_ARGB32);
        QColor best;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                if (!best.isValid() || c.alpha() > best.alpha()) best = c;
            }
        }
        best.setAlpha(255);
        return best;
    };
    widgets::setCurrentThemeData(high);
    for (const char* name : {"timelineCustomRange", "timelineZoomOut", "timelineZoomIn"}) {
        SCOPED_TRACE(name);
        const QColor ink = inkOf(find(body, name));
        EXPECT_EQ(ink, widgets::toQColor(high.look.textPrimary));
        EXPECT_GE(shell::contrastRatio(0xFF000000u | ink.rgb(), high.look.background), 7.0);
    }
    widgets::setCurrentThemeData(before);
    EXPECT_EQ(inkOf(find(body, "timelineZoomIn")), widgets::toQColor(before.look.textPrimary));
}

TEST_F(TimelineScreenTest, NarrowAndShortBodiesUseTheirCompactForms) {
    addEvent("f_ash", {"m_ash"}, 90, -1);
    publish();
    TimelineBody* body = openBody(QSize(599, 519));
    ASSERT_TRUE(spinUntil([&] { return body->strip()->isVisible(); }));
    auto* bar = body->findChild<TimelineControlsBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->wide());
    EXPECT_TRUE(body->strip()->compact());
    EXPECT_EQ(body->strip()->height(), FrontersAtStrip::kCompactHeight);
    window->resize(600, 520);
    ASSERT_TRUE(spinUntil([&] { return bar->wide() && !body->strip()->compact(); }));
    EXPECT_EQ(body->strip()->height(), FrontersAtStrip::kHeight);
    // The strip names who fronts at the scrub time.
    ASSERT_TRUE(
        spinUntil([&] { return body->strip()->shownIds() == std::vector<std::string>{"m_ash"}; }));
}

TEST_F(TimelineScreenTest, AnEmptyHistoryOffersTheDeck) {
    int opened = 0;
    window->resize(700, 600);
    auto* layout = new QVBoxLayout(window.get());
    auto* body = new TimelineBody(*container, false, [&] { ++opened; });
    layout->addWidget(body);
    ASSERT_TRUE(spinUntil([&] {
        auto* open = find<QPushButton>(body, "timelineOpenDeck");
        return open != nullptr && open->isVisible();
    }));
    EXPECT_FALSE(body->strip()->isVisible());
    find<QPushButton>(body, "timelineOpenDeck")->click();
    EXPECT_EQ(opened, 1);
}

TEST_F(TimelineScreenTest, FullScreenOpensOverTheWindowAndEscapeClosesIt) {
    addEvent("f_ash", {"m_ash"}, 90, -1);
    publish();
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->rows().size() == 1; }));
    find(body, "timelineFullScreen")->click();
    auto* page = window->findChild<widgets::FullScreenTimelinePage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->geometry(), window->rect());
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 1);
    // Full screen has the whole toolbar and no controls bar.
    EXPECT_EQ(page->findChild<TimelineControlsBar*>(), nullptr);
    ASSERT_NE(find(page, "timelineExitFullScreen"), nullptr);
    QPointer<QWidget> guard(page);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &escape);
    EXPECT_TRUE(escape.isAccepted());
    // It leaves as it came, fading out over 180 ms, and takes no input meanwhile; a second
    // Escape changes nothing.
    auto* fade = page->findChild<QPropertyAnimation*>(QStringLiteral("timelineFullScreenFadeOut"));
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 180);
    EXPECT_TRUE(page->isVisible());
    EXPECT_TRUE(page->testAttribute(Qt::WA_TransparentForMouseEvents));
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page, &again);
    EXPECT_EQ(
        page->findChildren<QPropertyAnimation*>(QStringLiteral("timelineFullScreenFadeOut")).size(),
        1);
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 1);
    fade->setCurrentTime(180);
    EXPECT_FALSE(guard->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(spinUntil([&] { return guard == nullptr; }));
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 0);

    // "Exit full screen" closes it too, at once with motion reduced.
    widgets::lookNotifier().setReducedMotion(true);
    find(body, "timelineFullScreen")->click();
    guard = window->findChild<widgets::FullScreenTimelinePage*>();
    ASSERT_NE(guard, nullptr);
    auto* exitButton = find(guard, "timelineExitFullScreen");
    ASSERT_NE(exitButton, nullptr);
    EXPECT_EQ(exitButton->window(), window.get());
    exitButton->click();
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_FALSE(guard->isVisible());
    // The page goes on the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(spinUntil([&] { return guard == nullptr; }));
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 0);
}

// In the application's window the page lies over the central view, which the application ends
// before its container: the page, which reads the container, goes with the view.
TEST_F(TimelineScreenTest, FullScreenInAMainWindowGoesWithItsCentralView) {
    addEvent("f_ash", {"m_ash"}, 90, -1);
    publish();
    QMainWindow main;
    main.resize(900, 700);
    auto* view = new QWidget;
    tambrel::ui::setContainerOf(view, container.get());
    auto* layout = new QVBoxLayout(view);
    auto* body = new TimelineBody(*container, false);
    layout->addWidget(body);
    main.setCentralWidget(view);
    main.show();
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->rows().size() == 1; }));
    find(body, "timelineFullScreen")->click();
    QPointer<widgets::FullScreenTimelinePage> page =
        main.findChild<widgets::FullScreenTimelinePage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parentWidget(), view);
    EXPECT_EQ(page->geometry(), view->rect());
    main.resize(1000, 760);
    ASSERT_TRUE(spinUntil([&] { return page->geometry() == view->rect(); }));
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 1);
    delete view;
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 0);
}

TEST_F(TimelineScreenTest, StripShowsTheFirstChangeAtOnceAndTheLastWhenTheWindowEnds) {
    // Ash, then Bea, then Cy, one hour each, ending an hour ago.
    addEvent("f1", {"m_ash"}, 4 * 60, 3 * 60);
    addEvent("f2", {"m_bea"}, 3 * 60, 2 * 60);
    addEvent("f3", {"m_cy"}, 2 * 60, 60);
    publish();
    FrontersAtStrip strip(*container, false, window.get());
    strip.show();
    const auto ago = [&](int min) { return now() - minutes(min); };
    strip.setTime(ago(210));
    ASSERT_TRUE(spinUntil([&] { return strip.shownIds().has_value(); }));
    EXPECT_EQ(strip.shownIds(), std::vector<std::string>{"m_ash"});
    // Within the 350 ms window: Bea, then Cy. Neither shows yet.
    clock.advance(100);
    strip.setTime(ago(150));
    testing::drainTurns();
    EXPECT_EQ(strip.shownIds(), std::vector<std::string>{"m_ash"});
    strip.setTime(ago(90));
    testing::drainTurns();
    EXPECT_EQ(strip.shownIds(), std::vector<std::string>{"m_ash"});
    // When the window ends, the last one shows; Bea never did.
    clock.advance(250);
    EXPECT_EQ(strip.shownIds(), std::vector<std::string>{"m_cy"});
    // Nobody fronting an hour later than the last front.
    clock.advance(350);
    strip.setTime(ago(10));
    ASSERT_TRUE(spinUntil([&] { return strip.shownIds() == std::vector<std::string>{}; }));
    EXPECT_NE(strip.findChild<QLabel*>(QStringLiteral("frontersAtNone")), nullptr);
}

// A lookup that fails leaves the strip as it was, and the log says why.
TEST_F(TimelineScreenTest, AFailedFrontersLookupIsLoggedAndShowsNothingNew) {
    state::Container panel(*container, {fronts::frontHistoryProvider.overrideWith(
                                           [](state::Ref) -> QCoro::Task<std::vector<FrontEvent>> {
                                               throw IoError("the history file went away");
                                               co_return std::vector<FrontEvent>{};
                                           })});
    std::vector<std::string> lines;
    const auto previous =
        setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    FrontersAtStrip strip(panel, false, window.get());
    strip.show();
    strip.setTime(now());
    const auto logged = [&] {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("[tambrel/timeline]") != std::string::npos &&
                   line.find("the history file went away") != std::string::npos;
        });
    };
    const bool found = waitUntil(logged);
    setConsoleSink(previous);
    EXPECT_TRUE(found);
    EXPECT_EQ(strip.shownIds(), std::nullopt);
}

// Each date field shows its bound's name in capitals above the date, the date in semibold, and
// reads out the name and the date; a picked date shows at once.
TEST_F(TimelineScreenTest, CustomRangeFieldsShowTheirNameAboveTheDate) {
    window->show();
    container->notifier(deck::historyRangeProvider)
        .set({local(2025, 3, 10, 12, 0), ZoomBucket::Week, std::nullopt});
    QPointer<CustomRangeSheet> sheet = applyCustomRange(window.get());
    ASSERT_NE(sheet, nullptr);
    sheet->setDatePicker(
        [](QWidget*, QDate, QDate, QDate, std::function<void(std::optional<QDate>)> reply) {
            reply(QDate(2025, 3, 4));
        });
    sheet->pickStart();
    const struct Case {
        const char* field;
        QString name, date;
    } cases[] = {{"customRangeStart", QStringLiteral("START"), QStringLiteral("2025-03-04")},
                 {"customRangeEnd", QStringLiteral("END"), QStringLiteral("2025-03-10")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        auto* field = sheet->findChild<QAbstractButton*>(QString::fromLatin1(c.field));
        ASSERT_NE(field, nullptr);
        auto* name = field->findChild<QLabel*>(QStringLiteral("customRangeFieldName"));
        auto* date = field->findChild<QLabel*>(QStringLiteral("customRangeFieldDate"));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(name->text(), c.name);
        EXPECT_EQ(date->text(), c.date);
        EXPECT_EQ(date->font().weight(), QFont::DemiBold);
        EXPECT_LT(name->geometry().bottom(), date->geometry().top() + 1);
        const QString spoken =
            (c.name == QStringLiteral("START") ? QStringLiteral("Start") : QStringLiteral("End")) +
            QStringLiteral(" date, ") + c.date;
        EXPECT_EQ(field->accessibleName(), spoken);
    }
    // The fields stand 16 px under the title, however tall the sheet.
    ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
    sheet->layout()->activate();
    auto* title = sheet->findChild<QLabel*>(QStringLiteral("customRangeTitle"));
    ASSERT_NE(title, nullptr);
    auto* start = sheet->findChild<QAbstractButton*>(QStringLiteral("customRangeStart"));
    EXPECT_EQ(title->height(), title->sizeHint().height()) << "the title's line, not more";
    EXPECT_EQ(start->geometry().top() - title->geometry().bottom() - 1, 16);
    sheet->reject();
}

TEST_F(TimelineScreenTest, CustomRangeAppliesWholeDaysAndRefusesAnEndBeforeTheStart) {
    window->show();
    container->notifier(deck::historyRangeProvider)
        .set({now() - hours(5), ZoomBucket::Week, std::nullopt});
    CustomRangeSheet* sheet = applyCustomRange(window.get());
    ASSERT_NE(sheet, nullptr);
    QPointer<CustomRangeSheet> guard(sheet);
    // It opens on the current window.
    EXPECT_EQ(sheet->start(), now() - hours(5 + 7 * 24));
    EXPECT_EQ(sheet->end(), now() - hours(5));
    std::optional<QDate> answer;
    QDate offeredFirst;
    sheet->setDatePicker(
        [&](QWidget*, QDate, QDate first, QDate, std::function<void(std::optional<QDate>)> reply) {
            offeredFirst = first;
            reply(answer);
        });
    auto* apply = sheet->findChild<QPushButton*>(QStringLiteral("customRangeApply"));
    auto* warning = sheet->findChild<QLabel*>(QStringLiteral("customRangeWarning"));
    answer = QDate(2025, 3, 3);
    sheet->pickStart();
    answer = QDate(2025, 3, 1);
    sheet->pickEnd();
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(warning->isVisible());
    // A cancelled picker leaves the bound as it was.
    answer.reset();
    sheet->pickEnd();
    EXPECT_EQ(sheet->end(), local(2025, 3, 1, 0, 0));
    // An end on the start's day is allowed and covers that day whole.
    answer = QDate(2025, 3, 3);
    sheet->pickEnd();
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_FALSE(warning->isVisible());
    // A start before 2020 is still offered as the picker's first date.
    answer = QDate(2019, 6, 1);
    sheet->pickStart();
    EXPECT_EQ(offeredFirst, QDate(2020, 1, 1));
    answer = QDate(2025, 3, 1);
    sheet->pickStart();
    EXPECT_EQ(offeredFirst, QDate(2019, 6, 1));
    apply->click();
    ASSERT_TRUE(spinUntil([&] { return guard == nullptr; }));
    EXPECT_EQ(range(),
              (deck::HistoryRange{now() - hours(5), ZoomBucket::Week,
                                  std::pair(local(2025, 3, 1, 0, 0), local(2025, 3, 4, 0, 0))}));
}

// A bound's field opens the application's own date picker on the bound's day; its OK sets the
// bound to that day's start, its Cancel leaves it.
TEST_F(TimelineScreenTest, CustomRangeFieldsPickInTheAppsDatePicker) {
    window->show();
    container->notifier(deck::historyRangeProvider)
        .set({local(2025, 3, 10, 12, 0), ZoomBucket::Week, std::nullopt});
    QPointer<CustomRangeSheet> sheet = applyCustomRange(window.get());
    ASSERT_NE(sheet, nullptr);
    auto* startField = sheet->findChild<QAbstractButton*>(QStringLiteral("customRangeStart"));
    const Instant startBefore = sheet->start();

    QTest::mouseClick(startField, Qt::LeftButton);
    QPointer<widgets::DatePickerDialog> picker = testing::shownDatePicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->calendar()->selectedDate(), QDate(2025, 3, 3));
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(2020, 1, 1));
    picker->calendar()->setSelectedDate(QDate(2025, 2, 20));
    QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->start(), startBefore);

    QTest::mouseClick(startField, Qt::LeftButton);
    picker = testing::shownDatePicker();
    ASSERT_NE(picker, nullptr);
    picker->calendar()->setSelectedDate(QDate(2025, 2, 20));
    QTest::mouseClick(picker->okButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->start(), local(2025, 2, 20, 0, 0));
    sheet->reject();
}

TEST_F(TimelineScreenTest, RangeChipsChooseTheLegacyRange) {
    TimeRangeChips chips(*container, window.get());
    chips.show();
    ASSERT_EQ(chips.chips().size(), 9u);
    QStringList labels;
    for (QAbstractButton* chip : chips.chips()) labels << chip->text();
    EXPECT_EQ(labels.join(QLatin1Char(' ')), QStringLiteral("1D 3D 1W 2W 1M 3M 6M 1Y ALL"));
    // One month is chosen at every start.
    EXPECT_TRUE(chips.chips()[4]->isChecked());
    EXPECT_EQ(chips.chips()[7]->accessibleName(), QStringLiteral("Time range 1Y"));
    chips.chips()[7]->click();
    EXPECT_EQ(container->read(deck::legacyTimeRangeProvider), deck::TimeRange::OneYear);
    EXPECT_TRUE(chips.chips()[7]->isChecked());
    EXPECT_FALSE(chips.chips()[4]->isChecked());
}

// Choosing another range moves both chips' tints over 150 ms, each from the look it had; the
// weight changes at once. With motion reduced they jump.
TEST_F(TimelineScreenTest, ChoosingARangeMovesTheChipsTints) {
    TimeRangeChips chips(*container, window.get());
    chips.show();
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QColor tint = widgets::toQColor(look.accent);
    tint.setAlpha(30);
    QColor clear = widgets::toQColor(look.accent);
    clear.setAlpha(0);
    const auto filled = [](QAbstractButton* chip, const QColor& fill) {
        return chip->styleSheet().contains(QStringLiteral("background: ") +
                                           fill.name(QColor::HexArgb));
    };
    QAbstractButton* month = chips.chips()[4];
    QAbstractButton* year = chips.chips()[7];
    ASSERT_TRUE(filled(month, tint));
    ASSERT_TRUE(filled(year, clear));

    // Looked at before any frame passes: each chip starts from its former tint.
    year->click();
    const struct Case {
        QAbstractButton* chip;
        QColor from, to;
        bool bold;
    } cases[] = {{month, tint, clear, false}, {year, clear, tint, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip->text().toStdString());
        auto* motion = c.chip->findChild<QVariantAnimation*>(QStringLiteral("timeRangeChipMotion"));
        ASSERT_NE(motion, nullptr);
        EXPECT_EQ(motion->duration(), 150);
        EXPECT_TRUE(filled(c.chip, c.from));
        EXPECT_EQ(c.chip->font().bold(), c.bold);
        motion->setCurrentTime(150);
        EXPECT_TRUE(filled(c.chip, c.to));
    }

    widgets::lookNotifier().setReducedMotion(true);
    month->click();
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_EQ(month->findChild<QVariantAnimation*>(QStringLiteral("timeRangeChipMotion")), nullptr);
    EXPECT_TRUE(filled(month, tint));
    EXPECT_TRUE(filled(year, clear));
}

// A zoom shows the rows in view with the row widgets it has: a row that showed one member
// shows another, and its bar opens the event it shows now.
TEST_F(TimelineScreenTest, ARowShownAgainForAnotherMemberOpensItsEvent) {
    addEvent("f_ash", {"m_ash"}, 5 * 60, 60);  // 4 h, ended an hour ago
    addEvent("f_bea", {"m_bea"}, 30, -1);      // live for 30 min
    publish();
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    router.go("/");
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->rows().size() == 2; }));
    FrontGraphRow* top = body->modeView()->rows()[0];
    EXPECT_EQ(top->name(), QStringLiteral("Ash"));

    // The last hour: Ash's front ended as it began.
    container->notifier(deck::historyRangeProvider).setZoomBucket(ZoomBucket::Hour);
    ASSERT_TRUE(spinUntil([&] { return body->modeView()->rows().size() == 1; }));
    ASSERT_EQ(body->modeView()->rows()[0], top);
    EXPECT_EQ(top->name(), QStringLiteral("Bea"));
    EXPECT_EQ(top->accessibleName(), QStringLiteral("Bea"));
    ASSERT_EQ(top->bars().size(), 1u);
    EXPECT_EQ(top->bars()[0].first, "f_bea");
    QWidget* bar = top->bars()[0].second;
    ASSERT_TRUE(bar->isVisible());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->rect().center());
    EXPECT_EQ(router.location(), "/front/f_bea");
}

TEST_F(TimelineScreenTest, BarsEntriesAndTilesOpenTheirPages) {
    addEvent("f_ash", {"m_ash"}, 90, -1);
    publish();
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    router.go("/");
    TimelineBody* body = openBody();
    ASSERT_TRUE(spinUntil([&] {
        return body->modeView()->rows().size() == 1 && body->strip()->shownIds().has_value();
    }));
    QWidget* bar = body->modeView()->rows()[0]->bars()[0].second;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->rect().center());
    EXPECT_EQ(router.location(), "/front/f_ash");
    router.go("/");
    // Opening a page closes a full-screen timeline.
    find(body, "timelineFullScreen")->click();
    QPointer<QWidget> page = window->findChild<widgets::FullScreenTimelinePage*>();
    ASSERT_NE(page, nullptr);
    auto* tile = body->strip()->findChild<widgets::LabeledTapSurface*>();
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_EQ(router.location(), "/member/m_ash");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page, nullptr);
}

// A member saved under a new name shows it in every mode: the views look members up in the
// newest list, never in a copy of an older one.
TEST_F(TimelineScreenTest, AMemberRenamedShowsTheNewNameInEveryMode) {
    addEvent("f_ash", {"m_ash"}, 5 * 60, 60);
    addEvent("f_bea", {"m_bea"}, 30, -1);
    publish();
    TimelineBody* body = openBody();
    TimelineModeView* view = body->modeView();
    const auto rowNames = [&] {
        std::vector<QString> names;
        for (FrontGraphRow* row : view->rows()) names.push_back(row->name());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto entryNames = [&] {
        std::vector<QString> names;
        for (QLabel* l : view->findChildren<QLabel*>(QStringLiteral("frontHistoryEntryName"))) {
            names.push_back(l->text());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto laneNames = [&] {
        std::vector<QString> names;
        if (view->verticalView() == nullptr) return names;
        for (const TimelineLane& lane : view->verticalView()->lanes()) {
            names.push_back(lane.member ? QString::fromStdString(lane.member->name) : QString());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<QString> before = {QStringLiteral("Ash"), QStringLiteral("Bea")};
    const std::vector<QString> after = {QStringLiteral("Ashley"), QStringLiteral("Bea")};
    ASSERT_TRUE(spinUntil([&] { return rowNames() == before; }));
    const std::shared_ptr<const graph::SharedMembers> firstList = view->members().source();

    addMember("m_ash", "Ashley");
    publish();
    ASSERT_TRUE(spinUntil([&] { return rowNames() == after; }));
    EXPECT_NE(view->members().source(), firstList);
    ASSERT_NE(view->members().find("m_ash"), nullptr);
    EXPECT_EQ(view->members().find("m_ash")->name, "Ashley");

    saveTimelineViewMode(*container, TimelineViewMode::List);
    ASSERT_TRUE(spinUntil([&] { return entryNames() == after; }));
    saveTimelineViewMode(*container, TimelineViewMode::Vertical);
    ASSERT_TRUE(spinUntil([&] { return laneNames() == after; }));
    addMember("m_bea", "Beatrix");
    publish();
    EXPECT_TRUE(spinUntil([&] {
        return laneNames() ==
               std::vector<QString>{QStringLiteral("Ashley"), QStringLiteral("Beatrix")};
    }));
}

// A long history is indexed on a worker. While a new one is, the last stays on screen; a
// history replaced while an older one is still being indexed ends with the newer, and the
// older's index, finished later, never shows.
TEST_F(TimelineScreenTest, AHistoryReplacedWhileAnOlderIsIndexedEndsWithTheNewer) {
    // Long enough to be indexed on a worker, short enough for the store to read it on the UI
    // thread, so that holding the pool holds the indexing only.
    const int longHistory = static_cast<int>(kTimelineIndexWorkerThreshold) + 500;
    for (int i = 0; i < longHistory; ++i) {
        addEvent("f_ash_" + std::to_string(i), {"m_ash"}, 20 * 60 - i / 4, 20 * 60 - i / 4 - 1);
    }
    publish();
    TimelineBody* body = openBody();
    TimelineModeView* view = body->modeView();
    const auto settled = [&] {
        const auto index = container->read(frontTimelineIndexProvider);
        return index.hasData() && !index.isLoading();
    };
    ASSERT_TRUE(waitUntil([&] { return settled() && view->rows().size() == 1; }));
    ASSERT_EQ(view->index().size(), static_cast<size_t>(longHistory));
    const QWidget* shownRow = view->rows()[0];
    std::vector<size_t> indexed;  // the sizes of the indexes the provider took since, in order
    const state::Subscription taken = container->listen(
        frontTimelineIndexProvider, [&](const state::AsyncValue<FrontTimelineIndex>& v) {
            if (v.hasData() && !v.isLoading()) indexed.push_back(v.value().size());
        });

    // The next history, read while the pool is held: it is being indexed, and the last one is
    // still what the body shows. The window is hidden meanwhile, so that nothing paints.
    window->hide();
    HeldPool pool;
    pool.hold();
    addEvent("f_bea", {"m_bea"}, 30, 10);
    publish();
    ASSERT_TRUE(spinUntil([&] {
        const auto history = container->read(frontHistoryProvider);
        return history.hasData() && !history.isLoading() &&
               history.value().size() == static_cast<size_t>(longHistory + 1);
    }));
    tambrel::testing::drainEvents();
    EXPECT_TRUE(container->read(frontTimelineIndexProvider).isLoading());
    EXPECT_EQ(view->index().size(), static_cast<size_t>(longHistory));
    ASSERT_EQ(view->rows().size(), 1u);
    EXPECT_EQ(view->rows()[0], shownRow);
    EXPECT_TRUE(view->isVisibleTo(body));

    // Replaced while that one is indexed, then the pool goes free: the newest wins.
    addEvent("f_cy", {"m_cy"}, 20, -1);
    publish();
    pool.release();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return settled() && view->rows().size() == 3; }));
    QThreadPool::globalInstance()->waitForDone();
    tambrel::testing::drainEvents();
    const auto history = container->read(frontHistoryProvider);
    ASSERT_TRUE(history.hasData());
    EXPECT_EQ(view->index().source(), history.sharedValue());
    EXPECT_EQ(view->index().size(), static_cast<size_t>(longHistory + 2));
    EXPECT_EQ(view->rows().size(), 3u);
    // The index of the history in between never came.
    ASSERT_FALSE(indexed.empty());
    EXPECT_EQ(indexed.back(), static_cast<size_t>(longHistory + 2));
    EXPECT_EQ(std::count(indexed.begin(), indexed.end(), static_cast<size_t>(longHistory + 1)), 0);
}

// Every timeline of a container shows the one index of its history: a second body (a deck
// rebuilt, the full-screen page) indexes nothing again and shows the same rows.
TEST_F(TimelineScreenTest, BodiesShareOneIndexAndShowTheSameRows) {
    addEvent("f_ash", {"m_ash"}, 5 * 60, 60);
    addEvent("f_bea", {"m_bea"}, 30, -1);
    addEvent("f_both", {"m_cy", "m_ash"}, 3 * 60, 2 * 60);
    publish();
    TimelineBody* first = openBody();
    ASSERT_TRUE(spinUntil([&] { return first->modeView()->rows().size() == 3; }));
    const uint64_t builds = container->buildCount(frontTimelineIndexProvider);
    auto* second = new TimelineBody(*container, false);
    window->layout()->addWidget(second);
    second->show();
    ASSERT_TRUE(spinUntil([&] { return second->modeView()->rows().size() == 3; }));
    EXPECT_EQ(&second->modeView()->index(), &first->modeView()->index());
    EXPECT_EQ(container->buildCount(frontTimelineIndexProvider), builds);
    const auto rowsOf = [](TimelineBody* body) {
        std::vector<std::pair<QString, std::vector<std::string>>> rows;
        for (FrontGraphRow* row : body->modeView()->rows()) {
            std::vector<std::string> bars;
            for (const auto& [id, widget] : row->bars()) bars.push_back(id);
            rows.emplace_back(row->name(), std::move(bars));
        }
        return rows;
    };
    EXPECT_EQ(rowsOf(second), rowsOf(first));

    // A new history is indexed once for both.
    addEvent("f_cy", {"m_cy"}, 20, 5);
    publish();
    ASSERT_TRUE(spinUntil([&] {
        return first->modeView()->index().size() == 4 && second->modeView()->index().size() == 4;
    }));
    EXPECT_EQ(&second->modeView()->index(), &first->modeView()->index());
    EXPECT_EQ(container->buildCount(frontTimelineIndexProvider), builds + 1);
    EXPECT_EQ(rowsOf(second), rowsOf(first));
}

// A view goes with its workspace when the viewed system changes, on the UI thread. A long
// history's index (with the history it holds) and a large members' lookup that only the view
// still held are freed on a worker, in every mode: what points into them goes first.
TEST_F(TimelineScreenTest, ALongHistoryHeldLastByAViewIsFreedOffTheUiThread) {
    const int count = static_cast<int>(kTimelineIndexWorkerThreshold) + 200;
    struct Case {
        const char* name;
        TimelineViewMode mode;
    };
    const Case cases[] = {
        {"graph", TimelineViewMode::Graph},
        {"list", TimelineViewMode::List},
        {"vertical", TimelineViewMode::Vertical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrontEvent> history;
        std::vector<Member> list;
        for (int i = 0; i < count; ++i) {
            Member m;
            m.id = "m_" + std::to_string(i);
            m.name = "Member " + std::to_string(i);
            list.push_back(m);
            history.push_back(event("f_" + std::to_string(i), {m.id}, now() - minutes(2 * i + 2),
                                    now() - minutes(2 * i + 1)));
        }
        auto historyFreedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
        auto membersFreedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
        std::shared_ptr<const std::vector<FrontEvent>> events(
            new std::vector<FrontEvent>(std::move(history)),
            [historyFreedOn](const std::vector<FrontEvent>* p) {
                historyFreedOn->store(QThread::currentThread());
                delete p;
            });
        std::shared_ptr<const graph::SharedMembers> members(
            new graph::SharedMembers(std::move(list)),
            [membersFreedOn](const graph::SharedMembers* p) {
                membersFreedOn->store(QThread::currentThread());
                delete p;
            });
        auto* view = new TimelineModeView(*container, window.get());
        view->resize(900, 800);
        view->show();
        view->setData(std::move(events), std::move(members), c.mode);
        tambrel::testing::drainEvents();
        ASSERT_EQ(view->index().size(), static_cast<size_t>(count));
        if (c.mode == TimelineViewMode::Graph) {
            EXPECT_FALSE(view->rows().empty());
        }
        if (c.mode == TimelineViewMode::Vertical) {
            EXPECT_NE(view->verticalView(), nullptr);
        }

        delete view;
        QThreadPool::globalInstance()->waitForDone();
        ASSERT_NE(historyFreedOn->load(), nullptr) << "the history is still held";
        EXPECT_NE(historyFreedOn->load(), QThread::currentThread());
        ASSERT_NE(membersFreedOn->load(), nullptr) << "the members are still held";
        EXPECT_NE(membersFreedOn->load(), QThread::currentThread());
    }
}

}  // namespace
}  // namespace tambrel::fronts::ui
