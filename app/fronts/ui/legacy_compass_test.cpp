#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtGui/QPointingDevice>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "deck/front_history_model.h"
#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "fronts/ui/compass_screen.h"
#include "fronts/ui/front_bucket_column.h"
#include "fronts/ui/front_event_editor_sheet.h"
#include "fronts/ui/front_history_rail.h"
#include "fronts/ui/front_lane_marker.h"
#include "fronts/ui/fronts_ui_test_support.h"
#include "fronts/ui/legacy_marker_pictures.h"
#include "fronts/ui/legacy_timeline_view.h"
#include "fronts/ui/picture_cache.h"
#include "fronts/ui/time_range_chips.h"
#include "fronts/ui/timeline_body.h"
#include "fronts/ui/timeline_views.h"
#include "images/ui/member_avatar.h"
#include "shell/friendly_error.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "testing/time_zone.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/loading_screen.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/painted_marks.h"
#include "widgets/skeleton_view.h"
#include "widgets/small_pieces.h"

namespace tambrel::fronts::ui {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using testing::spinUntil;

Instant local(int y, int mo, int d, int h, int mi) { return instantOfLocal({y, mo, d, h, mi}); }

class BerlinZone : public tambrel::testing::ScopedTimeZone {
public:
    BerlinZone() : ScopedTimeZone("Europe/Berlin") {}
};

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

graph::Member member(std::string id, std::string name) {
    graph::Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

// What the chart widget shows now.
QImage drawnChart(const LegacyTimelineView& view) {
    return view.canvas()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The pixel on the ring of an entry's avatar, at its top: the avatar stands 7 px into its
// column, which stands 3 px into the tap area.
QColor ringPixel(const LegacyTimelineView& view, size_t index) {
    const QPoint top = view.markerRect(index).topLeft() + QPoint(3 + 7 + 20, 3 + 1);
    return QColor(drawnChart(view).pixel(top));
}

// The name under an entry's marker, as drawn.
QImage drawnName(const LegacyTimelineView& view, size_t index) {
    const QPoint column = view.markerRect(index).topLeft() + QPoint(3, 3);
    return drawnChart(view).copy(
        QRect(column + QPoint(0, 40 + 3), QSize(54, static_cast<int>(kLegacyNameHeight))));
}

// ---- Lane marker -----------------------------------------------------------------------------

TEST(FrontLaneMarker, ShortTextUpToTwoUtf16UnitsRingsElseTheAvatar) {
    struct Case {
        const char* name;
        std::optional<QString> text;
        bool ring;
    };
    const Case cases[] = {
        {"two letters", QStringLiteral("AB"), true},
        {"three letters", QStringLiteral("ABC"), false},
        {"no text", std::nullopt, false},
        {"empty text counts as short", QString(), true},
        {"an emoji outside the BMP is two units", QString::fromUtf8("\xF0\x9F\x98\x80"), true},
        {"with a variation selector it is three", QString::fromUtf8("\xF0\x9F\x8F\xB3\xEF\xB8\x8F"),
         false},
    };
    shell::ThemeLook look;
    look.live = 0xFF00FF00;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markerShowsText(c.text), c.ring);
        EXPECT_EQ(frontLaneMarkerLook(0xFF336699, false, c.text, look).avatar, !c.ring);
        FrontLaneMarker marker(member("m", "Ash"), 0xFF336699, false, c.text);
        EXPECT_EQ(marker.size(), QSize(40, 40));
        EXPECT_EQ(marker.avatar() != nullptr, !c.ring);
    }
    // Highlighted: the ring in the live colour and wider; the text keeps the lightened entry
    // colour.
    const auto plain = frontLaneMarkerLook(0xFF336699, false, QStringLiteral("A"), look);
    const auto lit = frontLaneMarkerLook(0xFF336699, true, QStringLiteral("A"), look);
    EXPECT_EQ(plain.ringWidth, 2);
    EXPECT_EQ(plain.ringColor, 0xFF336699U);
    EXPECT_EQ(lit.ringWidth, 2.5);
    EXPECT_EQ(lit.ringColor, look.live);
    EXPECT_EQ(lit.textColor, shell::lightenColor(0xFF336699, 0.3));
    EXPECT_EQ(plain.textColor, lit.textColor);
    // The avatar gets the same ring.
    FrontLaneMarker avatar(member("m", "Ash"), 0xFF336699, true, std::nullopt);
    ASSERT_NE(avatar.avatar(), nullptr);
    EXPECT_EQ(avatar.avatar()->frame().ringWidth, 2.5);
    EXPECT_EQ(avatar.avatar()->frame().ringColor, widgets::currentThemeLook().live);
}

// ---- Legacy chart, as numbers ----------------------------------------------------------------

TEST(LegacyChart, LanesPutTouchingAndOverlappingFrontsSideBySide) {
    BerlinZone zone;
    const Instant ten = local(2025, 3, 10, 10, 0);
    const Instant now = ten + hours(3);
    const std::vector<graph::Member> members = {member("a", "Ash"), member("b", "Bea"),
                                                member("c", "Cy")};
    const std::vector<FrontEvent> events = {
        ev("co", {"a", "b"}, ten - hours(2), ten - hours(1)),
        ev("a1", {"a"}, ten - minutes(30), ten),
        ev("b1", {"b"}, ten, ten + minutes(30)),          // starts as a1 ends
        ev("c1", {"c"}, ten + minutes(1), std::nullopt),  // a minute later: a1's lane is free
        ev("ghost", {"gone"}, ten + hours(1), ten + hours(2)),
    };
    const LegacyChart chart =
        buildLegacyChart(members, events, deck::TimeRange::OneDay, now, 0xFF112233, nullptr);
    ASSERT_EQ(chart.state, LegacyChart::State::Chart);
    std::vector<std::pair<std::string, int>> lanes;
    for (const auto& e : chart.entries)
        lanes.emplace_back(e.event->id + "/" + e.label.toStdString(), e.lane);
    const std::vector<std::pair<std::string, int>> want = {
        {"co/Ash", 0}, {"co/Bea", 1}, {"a1/Ash", 0}, {"b1/Bea", 1}, {"c1/Cy", 0}, {"ghost/?", 1}};
    EXPECT_EQ(lanes, want);
    EXPECT_EQ(chart.laneCount, 2);
    // An unknown member: the accent and "?", no avatar; its event still opens.
    EXPECT_EQ(chart.entries.back().color, 0xFF112233U);
    EXPECT_EQ(chart.entries.back().member, nullptr);
    ASSERT_NE(chart.findEvent("ghost"), nullptr);
    EXPECT_EQ(chart.findEvent("ghost")->id, "ghost");
    EXPECT_EQ(chart.findEvent("gone"), nullptr);
    EXPECT_TRUE(chart.entries[4].live);
    EXPECT_EQ(chart.entries[4].end, now);
}

// A start's dot is drawn where it meets no marker drawn in its lane, but for its own avatar,
// which covers it: a day's chart, 1.5 px a minute, markers 54 px tall (their name the last 11).
TEST(LegacyChart, StartDotsKeepOffTheMarkersOfTheirLane) {
    const Instant now = local(2025, 3, 10, 12, 0);
    const auto ago = [&](int m) { return now - minutes(m); };
    const std::vector<graph::Member> members = {member("a", "Ash"), member("b", "Bea")};
    struct Want {
        const char* id;
        bool marked;
        bool startDot;
    };
    struct Case {
        const char* name;
        std::vector<FrontEvent> events;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {"a short front just below a marker: its dot would lie on that name",
         {ev("k", {"b"}, ago(60), ago(50)), ev("l", {"a"}, ago(75), ago(65))},
         {{"l", false, false}, {"k", true, true}}},
        {"a short front with room for its dot below the marker keeps it",
         {ev("k", {"b"}, ago(60), ago(50)), ev("l", {"a"}, ago(92), ago(82))},
         {{"l", false, true}, {"k", true, true}}},
        {"a dot clear of the marker above but on the marker below is left out",
         {ev("k", {"b"}, ago(20), ago(10)), ev("l", {"a"}, ago(50), ago(45)),
          ev("e", {"b"}, ago(60), ago(55))},
         {{"e", true, true}, {"l", false, false}, {"k", true, true}}},
        {"a front of no known member has only its name, which its dot would lie on",
         {ev("g", {"gone"}, ago(60), ago(50))},
         {{"g", true, false}}},
        {"a front begun before the range: its avatar is held up from the bottom edge",
         {ev("o", {"a"}, now - hours(30), now - hours(20))},
         {{"o", true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LegacyChart chart =
            buildLegacyChart(members, c.events, deck::TimeRange::OneDay, now, 0xFF112233, nullptr);
        ASSERT_EQ(chart.state, LegacyChart::State::Chart);
        ASSERT_EQ(chart.laneCount, 1);
        ASSERT_EQ(chart.entries.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(c.want[i].id);
            EXPECT_EQ(chart.entries[i].event->id, c.want[i].id);
            EXPECT_EQ(chart.entries[i].marked, c.want[i].marked);
            EXPECT_EQ(chart.entries[i].startDot, c.want[i].startDot);
        }
    }
}

TEST(LegacyChart, HeightFollowsTheRangeWithinItsBounds) {
    const Instant now = local(2025, 3, 10, 12, 0);
    struct Case {
        deck::TimeRange range;
        Instant firstStart;
        double height;
    };
    const Case cases[] = {
        {deck::TimeRange::OneDay, now - hours(2), 2160},
        {deck::TimeRange::OneWeek, now - hours(2), 15120},
        {deck::TimeRange::OneMonth, now - hours(2), 40000},
        {deck::TimeRange::All, now - hours(10), 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(deck::timeRangeText(c.range));
        const LegacyChart chart = buildLegacyChart(
            {}, {ev("e", {"a"}, c.firstStart, now - hours(1))}, c.range, now, 0, nullptr);
        EXPECT_EQ(chart.height, c.height);
    }
    // Nothing in range, and a range under a second.
    EXPECT_EQ(buildLegacyChart({}, {ev("old", {"a"}, now - hours(50), now - hours(49))},
                               deck::TimeRange::OneDay, now, 0, nullptr)
                  .state,
              LegacyChart::State::Empty);
    EXPECT_EQ(buildLegacyChart({}, {ev("new", {"a"}, now - milliseconds(500), std::nullopt)},
                               deck::TimeRange::All, now, 0, nullptr)
                  .state,
              LegacyChart::State::TooNarrow);
}

TEST(LegacyChart, TicksByRangeStayOnLocalMidnightsAcrossSummerTime) {
    BerlinZone zone;
    struct Case {
        const char* name;
        Instant now;
        int64_t lengthHours;
        std::vector<QString> firstLabels;
    };
    const Case cases[] = {
        {"a day: hourly from the next whole hour",
         local(2025, 3, 10, 12, 30),
         24,
         {QStringLiteral("13:00"), QStringLiteral("14:00")}},
        {"a week: six-hourly",
         local(2025, 3, 10, 12, 30),
         168,
         {QStringLiteral("3/3\n18:00"), QStringLiteral("3/4\n00:00")}},
        // Summer time ends on 26 October: that day has 25 hours, yet every tick is a midnight.
        {"a month: daily",
         local(2025, 11, 10, 12, 0),
         30 * 24,
         {QStringLiteral("10/12"), QStringLiteral("10/13")}},
        {"three months: weekly",
         local(2025, 11, 10, 12, 0),
         90 * 24,
         {QStringLiteral("8/19"), QStringLiteral("8/26")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Instant start = c.now - hours(c.lengthHours);
        const auto ticks = legacyTicks(start, c.lengthHours * 3'600'000, c.now);
        ASSERT_GE(ticks.size(), c.firstLabels.size());
        for (size_t i = 0; i < c.firstLabels.size(); ++i)
            EXPECT_EQ(ticks[i].label, c.firstLabels[i]);
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_LT(ticks[i].time, c.now);
            if (i > 0) {
                EXPECT_NE(ticks[i].label, ticks[i - 1].label);
            }
            if (c.lengthHours > 168) {
                EXPECT_EQ(localDateTimeOf(ticks[i].time).hour, 0) << i;
            }
        }
    }
}

// An ended pill's glow is a blur: it fades smoothly from the pill's edge and reaches about three
// sigmas out, then nothing.
TEST(LegacyChart, AnEndedPillsGlowFadesOutLikeABlur) {
    LegacyTimelinePainter p;
    p.rangeStart = local(2025, 3, 10, 0, 0);
    p.now = p.rangeStart + hours(24);
    p.lengthMs = 24 * 3'600'000;
    p.chartHeight = 2160;
    p.lanesLeft = 100;
    p.laneCount = 1;
    LegacyTimelineEntry ended;
    ended.start = p.rangeStart + hours(1);
    ended.end = p.rangeStart + hours(10);
    ended.color = 0xFF3366CC;
    ended.startDot = false;
    p.entries = std::make_shared<const std::vector<LegacyTimelineEntry>>(
        std::vector<LegacyTimelineEntry>{ended});
    QImage shot(300, 2160, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    {
        QPainter painter(&shot);
        p.paint(painter, QSizeF(shot.size()));
    }
    // Halfway between two hour lines, right of the pill (its edge at x = 144).
    const int y = 2160 - 495;
    const auto alphaAt = [&](int x) { return qAlpha(shot.pixel(x, y)); };
    EXPECT_GT(alphaAt(150), alphaAt(156));
    EXPECT_GT(alphaAt(156), alphaAt(162));
    EXPECT_GT(alphaAt(162), 0);
    EXPECT_EQ(alphaAt(190), 0);
}

TEST(LegacyChart, PainterPlacesNowAtTheTopAndHoldsPillsInside) {
    LegacyTimelinePainter p;
    p.rangeStart = local(2025, 3, 10, 0, 0);
    p.now = p.rangeStart + hours(24);
    p.lengthMs = 24 * 3'600'000;
    p.chartHeight = 2160;
    p.lanesLeft = 100;
    EXPECT_EQ(p.y(p.now), 0);
    EXPECT_EQ(p.y(p.rangeStart), 2160);
    EXPECT_EQ(p.y(p.rangeStart + hours(12)), 1080);
    EXPECT_EQ(p.laneCentre(0), 122);
    EXPECT_EQ(p.laneCentre(2), 100 + 108 + 22);
    LegacyTimelineEntry early;
    early.start = p.rangeStart - hours(5);  // before the range: drawn from the bottom edge
    early.end = p.rangeStart + hours(1);
    early.lane = 1;
    const QRectF pill = p.pillRect(early, 2160);
    EXPECT_EQ(pill, QRectF(QPointF(176 - 22, 2160 - 90), QPointF(176 + 22, 2160)));
    for (const auto& [y, label] : p.drawnTicks(2160)) {
        EXPECT_GT(y, 0);  // ticks are before now
        EXPECT_LE(y, 2160);
    }
    // Few lanes are centred; more than fit start at 56 and scroll sideways.
    EXPECT_EQ(placeLegacyLanes(2, 400).lanesLeft, 56 + (400 - 72 - 98) / 2.0);
    EXPECT_EQ(placeLegacyLanes(2, 400).contentWidth, 400);
    EXPECT_EQ(placeLegacyLanes(8, 400).lanesLeft, 56);
    EXPECT_EQ(placeLegacyLanes(8, 400).contentWidth, 8 * 44 + 7 * 10 + 72);
}

// ---- Bucket columns, as geometry -------------------------------------------------------------

TEST(FrontBucketColumn, CellsTintByCountMarkMergeFirstAndKeepTheLineInside) {
    const std::pair<size_t, double> opacities[] = {
        {0, 0.08}, {1, 0.18}, {2, 0.28}, {4, 0.48}, {9, 0.48}};
    for (const auto& [count, opacity] : opacities)
        EXPECT_NEAR(bucketOpacity(count), opacity, 1e-12);
    using K = FrontGraphKind;
    EXPECT_EQ(bucketMark({K::Split, K::Merge, K::Replace}), BucketMark::Merge);
    EXPECT_EQ(bucketMark({K::Extend, K::Split}), BucketMark::Split);
    EXPECT_EQ(bucketMark({K::Replace, K::Extend}), BucketMark::None);
    EXPECT_EQ(pinchZoomFactor(1.2), 1.05);
    EXPECT_EQ(pinchZoomFactor(0.8), 0.95);
    EXPECT_FALSE(pinchZoomFactor(1.0).has_value());

    std::vector<double> scrubs;
    std::vector<double> zooms;
    FrontBucketColumn rail(
        FrontBucketColumn::Style::Rail, [&](double f) { scrubs.push_back(f); },
        [&](double f) { zooms.push_back(f); });
    rail.resize(48, 424);
    rail.setData(std::vector<BucketCell>(4), 0xFF000000, 1.0);
    EXPECT_EQ(rail.cellArea(), QRectF(8, 12, 32, 400));
    EXPECT_EQ(rail.cellRect(1), QRectF(16, 113, 16, 98));
    // Position 1.0 puts the line at the bottom, fully inside.
    EXPECT_EQ(rail.positionLine(), QRectF(8, 12 + 398, 32, 2));
    FrontBucketColumn strip(FrontBucketColumn::Style::Compass, {}, {});
    strip.resize(72, 240);
    strip.setData(std::vector<BucketCell>(24), 0xFF000000, 0.5);
    EXPECT_EQ(strip.cellRect(23), QRectF(0, 230, 72, 10));
    EXPECT_EQ(strip.positionLine().top(), 120);

    // A drag reports the pointer's fraction of the rail's height, unclamped.
    rail.show();
    QTest::mousePress(&rail, Qt::LeftButton, {}, QPoint(24, 112));
    QTest::mouseMove(&rail, QPoint(24, 212));
    QTest::mouseMove(&rail, QPoint(24, 440));
    QTest::mouseRelease(&rail, Qt::LeftButton, {}, QPoint(24, 440));
    ASSERT_EQ(scrubs.size(), 2U);
    EXPECT_DOUBLE_EQ(scrubs[0], 0.5);
    EXPECT_DOUBLE_EQ(scrubs[1], 428.0 / 400);
    // A pinch that grows to 1.2 zooms by 1.05 on each update while it lasts.
    const auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, {24, 100},
                              {24, 100}, rail.mapToGlobal(QPointF(24, 100)), value, {0, 0});
        QApplication::sendEvent(&rail, &e);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.2);
    gesture(Qt::ZoomNativeGesture, 0.0);
    gesture(Qt::ZoomNativeGesture, -0.2);  // 0.96: shrinking now
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_EQ(zooms, (std::vector<double>{1.05, 1.05, 0.95}));
}

// ---- Screens through the real widgets --------------------------------------------------------

class FrontScreensTest : public testing::FrontsUiFixture {
protected:
    void SetUp() override {
        FrontsUiFixture::SetUp();
        addMember("m_ash", "Ash");
        addMember("m_bea", "Bea");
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
    template <typename T>
    T* open(T* screen) {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        screen->show();
        return screen;
    }

    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    BerlinZone zone;
};

TEST_F(FrontScreensTest, TheTimelineOffersTheLegacyChartAndTheCompass) {
    addEvent("f1", {"m_ash"}, 60, -1);
    publish();
    auto* body = open(new TimelineBody(*container, false));
    auto* legacy = body->findChild<QAbstractButton*>(QStringLiteral("timelineLegacy"));
    auto* compass = body->findChild<QAbstractButton*>(QStringLiteral("timelineCompass"));
    ASSERT_TRUE(spinUntil([&] { return legacy->isVisible(); }));
    EXPECT_EQ(legacy->accessibleName(), QStringLiteral("Legacy timeline"));
    EXPECT_EQ(compass->accessibleName(), QStringLiteral("Compass"));
    legacy->click();
    EXPECT_EQ(router->location(), "/timeline/legacy");
    compass->click();
    EXPECT_EQ(router->location(), "/compass");
    // The density rail stands beside the mode view.
    ASSERT_NE(body->rail(), nullptr);
    EXPECT_TRUE(body->rail()->isVisible());
    EXPECT_EQ(body->rail()->column()->cells().size(), 24U);
}

TEST_F(FrontScreensTest, TheRailSummarisesTheWindowAndScrubsAndZoomsTheTimeline) {
    // Within the default week: a split (Ash, then Ash + Bea) two days ago, and an earlier front.
    addEvent("f1", {"m_ash"}, 3 * 24 * 60, 2 * 24 * 60);
    addEvent("f2", {"m_ash", "m_bea"}, 2 * 24 * 60, 2 * 24 * 60 - 60);
    publish();
    auto* body = open(new TimelineBody(*container, false));
    FrontHistoryRail* rail = body->rail();
    ASSERT_TRUE(spinUntil([&] {
        const auto& cells = rail->column()->cells();
        return std::any_of(cells.begin(), cells.end(),
                           [](const BucketCell& c) { return c.mark == BucketMark::Split; });
    }));
    size_t changes = 0;
    for (const BucketCell& c : rail->column()->cells()) changes += c.count;
    EXPECT_EQ(changes, 2U);
    EXPECT_DOUBLE_EQ(rail->column()->position(), 1.0);  // the scrub time is now
    // Dragging to the middle scrubs to the middle of the week.
    const deck::TimeWindow week =
        deck::historyWindow(container->read(deck::historyRangeProvider), now());
    rail->scrubTo(0.5);
    EXPECT_EQ(container->read(deck::scrubAtProvider), week.start + (week.end - week.start) / 2);
    ASSERT_TRUE(spinUntil([&] { return std::abs(rail->column()->position() - 0.5) < 1e-9; }));
    // A pinch steps the zoom once it has grown by 40 %.
    for (int i = 0; i < 6; ++i) rail->zoomBy(1.05);
    EXPECT_EQ(container->read(deck::historyRangeProvider).bucket, deck::ZoomBucket::Week);
    rail->zoomBy(1.05);
    EXPECT_EQ(container->read(deck::historyRangeProvider).bucket, deck::ZoomBucket::Day);
}

// A long history's graph is built on a worker: the rail counts every change of it once built.
TEST_F(FrontScreensTest, TheRailCountsALongHistoryBuiltOnAWorker) {
    constexpr int kEvents = 2500;  // a minute each, within the default week
    for (int i = 0; i < kEvents; ++i) {
        addEvent("f" + std::to_string(i), {i % 2 == 0 ? "m_ash" : "m_bea"}, kEvents - i + 1,
                 kEvents - i);
    }
    publish();
    auto* body = open(new TimelineBody(*container, false));
    FrontHistoryRail* rail = body->rail();
    const auto changes = [rail] {
        size_t n = 0;
        for (const BucketCell& c : rail->column()->cells()) n += c.count;
        return n;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return changes() == size_t(kEvents); })) << changes();
}

// Counts the times a widget is hidden.
class HideCounter : public QObject {
public:
    int hides = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        return false;
    }
};

// A long history is read again on a worker after each change: the timeline keeps the last one on
// screen meanwhile (it showed its loading page until the new one was read), then shows the new one.
TEST_F(FrontScreensTest, TheTimelineKeepsItsHistoryOnScreenWhileALongOneIsReadAgain) {
    constexpr int kEvents = 2500;
    for (int i = 0; i < kEvents; ++i) {
        addEvent("f" + std::to_string(i), {i % 2 == 0 ? "m_ash" : "m_bea"}, kEvents - i + 1,
                 kEvents - i);
    }
    publish();
    auto* body = open(new TimelineBody(*container, false));
    ASSERT_TRUE(testing::waitUntil([&] { return body->modeView()->isVisible(); }));
    HideCounter counter;
    body->modeView()->installEventFilter(&counter);
    addEvent("f_now", {"m_ash"}, 1, -1);
    publish();
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto history = container->read(fronts::frontHistoryProvider);
        return history.hasData() && history.value().size() == size_t(kEvents) + 1;
    }));
    tambrel::testing::drainEvents();
    EXPECT_EQ(counter.hides, 0);
    EXPECT_TRUE(body->modeView()->isVisible());
    body->modeView()->removeEventFilter(&counter);
}

TEST_F(FrontScreensTest, LegacyScreenChartsTheRangeAndItsMarkersOpenTheEditor) {
    addEvent("f_co", {"m_ash", "m_bea"}, 5 * 60, 4 * 60);
    addEvent("f_bea", {"m_bea"}, 90, -1);
    publish();
    window->resize(700, 900);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(
        spinUntil([&] { return screen->view() != nullptr && !screen->view()->markers().empty(); }));
    // The app bar names the page; the chart's own heading follows below it.
    auto* barTitle = screen->findChild<QLabel*>(QStringLiteral("legacyTimelineBarTitle"));
    ASSERT_NE(barTitle, nullptr);
    EXPECT_EQ(barTitle->text(), QStringLiteral("Timeline (legacy)"));
    EXPECT_TRUE(barTitle->isVisible());
    EXPECT_TRUE(screen->findChild<QLabel*>(QStringLiteral("legacyTimelineTitle"))->isVisible());
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("legacyTimelineTitle"))->text(),
              QStringLiteral("FLOW"));
    LegacyTimelineView* view = screen->view();
    const LegacyChart& chart = view->chart();
    EXPECT_EQ(chart.height, 40000);  // 1M, the start value
    EXPECT_EQ(chart.entries.size(), 3U);
    EXPECT_EQ(chart.laneCount, 2);
    // The jump to the top waits for the first frame, on the clock.
    EXPECT_FALSE(view->jumpedToTop());
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return view->jumpedToTop(); }));
    EXPECT_EQ(view->scrollArea()->verticalScrollBar()->value(), 0);
    const size_t bea = view->markers().back();
    EXPECT_EQ(view->chart().entries[bea].event->id, "f_bea");
    EXPECT_EQ(view->markerName(bea), QStringLiteral("Front by Bea"));
    // The chart paints the markers' glows under them: the canvas is tinted just outside an
    // avatar's ring, and the ring of a live front is in the look's live colour.
    QWidget* canvas = view->canvas();
    {
        const QImage drawn = canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The chart alone, as its painter draws it without markers or glows.
        QImage bare(canvas->size(), QImage::Format_ARGB32);
        bare.fill(canvas->palette().color(canvas->backgroundRole()));
        {
            QPainter p(&bare);
            p.translate(0, kLegacyTopSpace);
            view->painter().paint(p, QSizeF(canvas->width(), view->painter().chartHeight));
        }
        // The avatar stands 7 px into its column, which stands 3 px into the tap area.
        const QPoint top = view->markerRect(bea).topLeft() + QPoint(3 + 7 + 20, 3);
        EXPECT_EQ(QColor(drawn.pixel(top + QPoint(0, 1))),
                  widgets::toQColor(widgets::currentThemeLook().live));
        const QPoint outside = top - QPoint(0, 3);
        EXPECT_NE(drawn.pixel(outside), bare.pixel(outside));
        const QPoint far = outside - QPoint(0, 20);  // beyond the glow's reach
        EXPECT_EQ(drawn.pixel(far), bare.pixel(far));
    }
    QTest::mouseClick(canvas, Qt::LeftButton, {}, view->markerRect(bea).center());
    FrontEventEditorSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        sheet = window->findChild<FrontEventEditorSheet*>();
        return sheet != nullptr;
    }));
    sheet->reject();
    tambrel::testing::drainEvents();
    // 1D: 24 hours of 90 px.
    auto* chips = screen->findChild<TimeRangeChips*>();
    chips->chips()[0]->click();
    ASSERT_TRUE(spinUntil([&] { return view->chart().height == 2160; }));
    // Nothing in the range: the empty state.
    addEvent("f_old", {"m_ash"}, 90 * 24 * 60, 89 * 24 * 60);
    store->deleteNode("f_co");
    store->deleteNode("f_bea");
    publish();
    ASSERT_TRUE(spinUntil([&] { return view->chart().state == LegacyChart::State::Empty; }));
    EXPECT_EQ(view->stateText()->text(), QStringLiteral("No fronts in this range"));
}

// Over the whole history, fronts hours and days apart stand hours and days apart down the chart
// (90 px an hour), even with a front whose start was never stored (read as the epoch), which is
// drawn from the bottom edge rather than stretching the chart back to 1970.
TEST_F(FrontScreensTest, LegacyChartOfAllPlacesFrontsByTheirTimes) {
    addEvent("f_days", {"m_ash"}, 3 * 24 * 60, 3 * 24 * 60 - 60);
    addEvent("f_hours", {"m_bea"}, 6 * 60, 5 * 60);
    addEvent("f_live", {"m_ash"}, 30, -1);
    store->upsertNode(graph::GraphNode(
        "f_nostart", graph::NodeType::FrontEvent,
        Json{{"memberIds", Json::array({"m_bea"})}, {"endTime", nullptr}, {"isLive", false}}));
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::All);
    window->resize(700, 900);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(spinUntil([&] {
        return screen->view() != nullptr && screen->view()->hasChart() &&
               screen->view()->chart().entries.size() == 4;
    }));
    LegacyTimelineView* view = screen->view();
    const LegacyChart& chart = view->chart();
    EXPECT_EQ(chart.rangeStart, now() - minutes(3 * 24 * 60));
    EXPECT_EQ(chart.height, 72 * 90);
    std::map<std::string, int> top;
    for (size_t i = 0; i < chart.entries.size(); ++i) {
        top[chart.entries[i].event->id] = view->markerRect(i).top();
    }
    // Each marker's avatar is centred on its front's start, now at the top.
    EXPECT_EQ(top["f_live"], kLegacyTopSpace + 45 - 20 - 3);
    EXPECT_EQ(top["f_hours"], kLegacyTopSpace + 6 * 90 - 20 - 3);
    EXPECT_EQ(top["f_days"], kLegacyTopSpace + 72 * 90 - 40 - 3);
    EXPECT_EQ(top["f_nostart"], top["f_days"]);
}

// A member renamed: its markers and the chart's entries carry the new name.
TEST_F(FrontScreensTest, LegacyScreenShowsARenamedMembersNewName) {
    addEvent("f_ash", {"m_ash"}, 5 * 60, 4 * 60);
    addEvent("f_bea", {"m_bea"}, 90, -1);
    publish();
    window->resize(700, 900);
    auto* screen = open(new LegacyTimelineScreen);
    const auto names = [&] {
        std::vector<QString> out;
        for (const size_t i : screen->view()->markers())
            out.push_back(screen->view()->markerName(i));
        return out;
    };
    const std::vector<QString> before = {QStringLiteral("Front by Ash"),
                                         QStringLiteral("Front by Bea")};
    ASSERT_TRUE(testing::waitUntil([&] { return names() == before; }));
    LegacyTimelineView* view = screen->view();
    const QImage ashName = drawnName(*view, 0);
    const QImage beaName = drawnName(*view, 1);
    // A name is drawn in ink over the chart, and two names differ.
    ASSERT_NE(ashName, beaName);
    addMember("m_ash", "Rowan");
    publish();
    const std::vector<QString> after = {QStringLiteral("Front by Rowan"),
                                        QStringLiteral("Front by Bea")};
    ASSERT_TRUE(testing::waitUntil([&] { return names() == after; }));
    // The marker shows the new name; the other keeps its own.
    EXPECT_TRUE(testing::waitUntil([&] { return drawnName(*view, 0) != ashName; }));
    EXPECT_EQ(drawnName(*view, 1), beaName);
    const LegacyChart& chart = screen->view()->chart();
    ASSERT_EQ(chart.entries.size(), 2U);
    EXPECT_EQ(chart.entries[0].label, QStringLiteral("Rowan"));
    ASSERT_NE(chart.entries[0].member, nullptr);
    EXPECT_EQ(chart.entries[0].member->name, "Rowan");
}

// A look switch makes the chart again in the new look: a front of no known member takes the
// look's accent.
TEST_F(FrontScreensTest, LegacyScreenFollowsALookSwitch) {
    addEvent("f_ghost", {"m_nobody"}, 5 * 60, 4 * 60);
    addEvent("f_live", {"m_ash"}, 60, -1);
    publish();
    window->resize(700, 900);
    auto* screen = open(new LegacyTimelineScreen);
    const shell::ThemeData before = widgets::currentThemeData();
    const auto colorShown = [&] {
        const LegacyChart& chart = screen->view()->chart();
        return chart.entries.empty() ? shell::Argb(0) : chart.entries[0].color;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return colorShown() == before.look.accent; }));
    shell::ThemeData other =
        shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Light));
    if (other.look.accent == before.look.accent) {
        other = shell::themeDataForLook(shell::basePaletteFor(shell::ThemeSlot::Dark));
    }
    ASSERT_NE(other.look.accent, before.look.accent);
    ASSERT_NE(other.look.live, before.look.live);
    // The live front's marker is ringed in the look's live colour, drawn again in the new look.
    const auto ringShown = [&] {
        const LegacyTimelineView& view = *screen->view();
        return view.chart().entries.size() == 2 ? ringPixel(view, 1) : QColor();
    };
    ASSERT_TRUE(
        testing::waitUntil([&] { return ringShown() == widgets::toQColor(before.look.live); }));
    widgets::setCurrentThemeData(other);
    EXPECT_TRUE(testing::waitUntil([&] { return colorShown() == other.look.accent; }));
    EXPECT_TRUE(testing::waitUntil([&] {
        return ringShown() == widgets::toQColor(other.look.live);
    })) << ringShown().name().toStdString();
    widgets::setCurrentThemeData(before);
    EXPECT_TRUE(
        testing::waitUntil([&] { return ringShown() == widgets::toQColor(before.look.live); }));
}

// Each marker opens the editor on its own event, in a short chart and in a long one built on a
// worker.
TEST_F(FrontScreensTest, LegacyMarkersOpenTheirOwnEvents) {
    for (const int extra : {0, static_cast<int>(kLegacyChartWorkerThreshold)}) {
        SCOPED_TRACE(extra);
        // Older fronts that fill the history without reaching the hour shown.
        for (int i = 0; i < extra; ++i) {
            addEvent("f_old" + std::to_string(i), {"m_bea"}, 30 * 24 * 60 + i + 1,
                     30 * 24 * 60 + i);
        }
        // Hours apart, so that no marker stands over another.
        addEvent("f_a", {"m_ash"}, 5 * 60, 4 * 60);
        addEvent("f_b", {"m_bea"}, 3 * 60, 2 * 60);
        addEvent("f_c", {"m_ash"}, 60, -1);
        publish();
        container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
        auto* screen = new LegacyTimelineScreen(window.get());
        screen->resize(700, 900);
        screen->show();
        ASSERT_TRUE(testing::waitUntil([&] { return screen->view() != nullptr; }));
        LegacyTimelineView* view = screen->view();
        ASSERT_TRUE(testing::waitUntil(
            [&] { return view != nullptr && view->markers().size() == 3 && !view->building(); }));
        const std::vector<std::string> want = {"f_a", "f_b", "f_c"};
        for (size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(want[k]);
            const size_t index = view->markers()[k];
            EXPECT_EQ(view->chart().entries[index].event->id, want[k]);
            QTest::mouseClick(view->canvas(), Qt::LeftButton, {}, view->markerRect(index).center());
            FrontEventEditorSheet* sheet = nullptr;
            ASSERT_TRUE(testing::waitUntil([&] {
                sheet = window->findChild<FrontEventEditorSheet*>();
                return sheet != nullptr;
            }));
            ASSERT_TRUE(sheet->editorState().eventId().has_value());
            EXPECT_EQ(*sheet->editorState().eventId(), want[k]);
            delete sheet;
        }
        delete screen;
    }
}

// The chart tells what it paints of its markers, where it paints it: each drawn marker's picture
// and its name, and the chart's times and "NOW"; a marker left out under a later one of its lane
// is not told. Something is drawn in each place told, over the bare chart for a marker.
// A chart taller than its window scrolls up and down only: laid out for the viewport the
// vertical scroll bar leaves, at every width.
TEST_F(FrontScreensTest, LegacyChartNeedsNoHorizontalScrollBar) {
    addEvent("f_a", {"m_ash"}, 5 * 60, 4 * 60);
    addEvent("f_b", {"m_bea"}, 3 * 60, 2 * 60);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    window->resize(900, 600);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return screen->view() != nullptr && !screen->view()->building(); }));
    QScrollArea* scroll = screen->view()->scrollArea();
    for (const QSize size : {QSize(900, 600), QSize(1280, 800), QSize(700, 900)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        window->resize(size);
        tambrel::testing::drainEvents();
        ASSERT_TRUE(scroll->verticalScrollBar()->isVisible())
            << "the day is taller than the window";
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        EXPECT_LE(screen->view()->canvas()->width(), scroll->viewport()->width());
    }
}

TEST_F(FrontScreensTest, LegacyChartTellsWhereItPaintsItsMarkers) {
    addEvent("f_a", {"m_ash"}, 5 * 60, 4 * 60);
    // Minutes before f_b in its lane: its marker is left out.
    addEvent("f_hidden", {"m_bea"}, 3 * 60 + 10, 3 * 60 + 5);
    addEvent("f_b", {"m_bea"}, 3 * 60, 2 * 60);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    window->resize(700, 900);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(testing::waitUntil([&] {
        return screen->view() != nullptr && screen->view()->markers().size() == 3 &&
               !screen->view()->building();
    }));
    LegacyTimelineView* view = screen->view();
    ASSERT_EQ(view->chart().laneCount, 1);
    QWidget* canvas = view->canvas();
    const auto* source = dynamic_cast<const widgets::PaintedMarkSource*>(canvas);
    ASSERT_NE(source, nullptr);
    const std::vector<widgets::PaintedMark> marks = source->paintedMarks();
    const auto count = [&](const QString& name) {
        return std::count_if(marks.begin(), marks.end(),
                             [&](const widgets::PaintedMark& m) { return m.name == name; });
    };
    EXPECT_EQ(count(QStringLiteral("marker of Ash")), 1);
    EXPECT_EQ(count(QStringLiteral("name Ash")), 1);
    EXPECT_EQ(count(QStringLiteral("marker of Bea")), 1) << "the marker left out is not told";
    EXPECT_EQ(count(QStringLiteral("name Bea")), 1);
    EXPECT_EQ(count(QStringLiteral("NOW")), 1);
    EXPECT_GE(marks.size(), 5u + 20u) << "and the hours of the day";

    const QImage drawn = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage bare(canvas->size(), QImage::Format_RGB32);
    const QColor background = canvas->palette().color(canvas->backgroundRole());
    bare.fill(background);
    {
        QPainter p(&bare);
        p.translate(0, kLegacyTopSpace);
        view->painter().paint(p, QSizeF(canvas->width(), view->painter().chartHeight));
    }
    for (const widgets::PaintedMark& mark : marks) {
        SCOPED_TRACE(mark.name.toStdString());
        const QRect area = mark.area & canvas->rect();
        ASSERT_FALSE(area.isEmpty());
        const bool marker = mark.name.startsWith(QLatin1String("marker of ")) ||
                            mark.name.startsWith(QLatin1String("name "));
        int inked = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb under = marker ? bare.pixel(x, y) : background.rgb();
                if (drawn.pixel(x, y) != under) ++inked;
            }
        }
        EXPECT_GT(inked, area.width() * area.height() / 10) << "too little drawn where it is told";
    }
}

// A member's stored avatar is drawn in its markers, from the viewed system's store: one stored
// while the chart is on screen takes the initial's place; the member without one keeps its
// initial.
TEST_F(FrontScreensTest, LegacyMarkersShowTheMembersStoredAvatars) {
    addEvent("f_ash", {"m_ash"}, 5 * 60, 4 * 60);
    addEvent("f_bea", {"m_bea"}, 3 * 60, 2 * 60);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return screen->view() != nullptr && screen->view()->markers().size() == 2; }));
    LegacyTimelineView* view = screen->view();
    // The middle of an entry's avatar: 7 px into its column, 3 px into the tap area.
    const auto middle = [&](size_t index) {
        const QPoint at = view->markerRect(index).topLeft() + QPoint(3 + 7 + 20, 3 + 20);
        return QColor(drawnChart(*view).pixel(at));
    };
    const QColor ashInitial = middle(0);
    const QColor beaInitial = middle(1);
    ASSERT_NE(ashInitial, QColor(Qt::blue));
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    images::ImageAsset asset;
    asset.id = "p_ash";
    asset.ownerType = "member";
    asset.ownerId = "m_ash";
    asset.role = images::ImageRole::Avatar;
    asset.format = images::ImageFormat::Png;
    asset.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
    asset.isPrimary = true;
    const images::ImageStorePtr pictures = container->read(images::viewImageStoreProvider);
    ASSERT_NE(pictures, nullptr);
    (void)tambrel::testing::runTask(pictures->putAsset(asset, png.toStdString()));
    EXPECT_TRUE(testing::waitUntil([&] { return middle(0) == QColor(Qt::blue); }))
        << middle(0).name().toStdString();
    EXPECT_EQ(middle(1), beaInitial);
}

// The least recently used pictures go once the budget is passed, never the one just kept.
TEST(PictureCache, PastItsBudgetTheLeastRecentlyUsedGo) {
    const auto picture = [](int side) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::red);
        return image;
    };
    const qsizetype one = picture(16).sizeInBytes();
    PictureCache<int> cache(4 * one);
    for (int key = 0; key < 4; ++key) (void)cache.insert(key, picture(16));
    EXPECT_EQ(cache.size(), 4u);
    ASSERT_NE(cache.find(0), nullptr);  // 0 is now the most recently used
    (void)cache.insert(4, picture(16));
    EXPECT_LE(cache.bytes(), cache.budget());
    EXPECT_TRUE(cache.contains(0));
    EXPECT_TRUE(cache.contains(4));
    EXPECT_FALSE(cache.contains(1));
    // One picture larger than the whole budget is still kept while it is the newest.
    const QImage& large = cache.insert(9, picture(64));
    EXPECT_EQ(large.width(), 64);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.bytes(), large.sizeInBytes());
    (void)cache.insert(9, picture(16));  // a key drawn again counts its new picture only
    EXPECT_EQ(cache.bytes(), one);
}

// However many members the chart has shown, the marker, name and glow pictures and the faces it
// keeps stay within their bounds, and a picture that went is drawn again as it was.
TEST_F(FrontScreensTest, LegacyMarkerPicturesStayWithinTheirBounds) {
    QWidget host;
    LegacyMarkerPictures pictures(*container, host, [] {});
    const shell::ThemeLook& look = widgets::currentThemeLook();
    constexpr qreal kDpr = 2;
    const size_t count = LegacyMarkerPictures::kMaxFaces + 1200;
    std::vector<graph::Member> members(count);
    std::vector<LegacyTimelineEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        members[i].id = "m_" + std::to_string(i);
        members[i].name = "Member " + std::to_string(i);
        entries[i].member = &members[i];
        entries[i].color = 0xFF000000u | static_cast<uint32_t>((i * 2654435761u) & 0xFFFFFFu);
        entries[i].label = QString::fromStdString(members[i].name);
    }
    const auto glowOf = [&](const LegacyTimelineEntry& e) -> const QImage& {
        const FrontLaneMarkerLook marker = frontLaneMarkerLook(e.color, e.live, e.symbol, look);
        return pictures.glow(
            images::ui::avatarFrame(*e.member, e.live, marker.ringWidth, marker.ringColor, look),
            kDpr);
    };
    const QImage firstMarker = pictures.marker(entries[0], look, kDpr);
    const QImage firstName = pictures.name(entries[0].label, look, kDpr);
    const QImage firstGlow = glowOf(entries[0]);
    // Every member's marker (past the faces' bound and the markers' budget); names and glows
    // of as many as pass their budgets well over.
    for (size_t i = 0; i < entries.size(); ++i) {
        (void)pictures.marker(entries[i], look, kDpr);
        (void)pictures.name(entries[i].label, look, kDpr);
        if (i < 1000) (void)glowOf(entries[i]);
    }
    const LegacyMarkerPictures::HeldBytes held = pictures.heldBytes();
    EXPECT_LE(held.markers, LegacyMarkerPictures::kMarkerBudget);
    EXPECT_LE(held.names, LegacyMarkerPictures::kNameBudget);
    EXPECT_LE(held.glows, LegacyMarkerPictures::kGlowBudget);
    EXPECT_LE(pictures.faceCount(), LegacyMarkerPictures::kMaxFaces);
    EXPECT_LE(pictures.faceBytes(), LegacyMarkerPictures::kFaceBudget);
    EXPECT_EQ(pictures.marker(entries[0], look, kDpr), firstMarker);
    EXPECT_EQ(pictures.name(entries[0].label, look, kDpr), firstName);
    EXPECT_EQ(glowOf(entries[0]), firstGlow);
}

// The legacy chart and the compass are pages of their own: their back button, Esc, Alt+Left,
// Backspace and the mouse's back button each go back to the page they were opened from.
TEST_F(FrontScreensTest, TheLegacyChartAndTheCompassLeaveByEveryBackGesture) {
    addEvent("f_a", {"m_ash"}, 5 * 60, 4 * 60);
    publish();
    enum class Gesture { Button, Escape, AltLeft, Backspace, MouseBack };
    struct Case {
        const char* name;
        const char* location;
        Gesture gesture;
    };
    const Case cases[] = {
        {"legacy, its button", "/timeline/legacy", Gesture::Button},
        {"legacy, Esc", "/timeline/legacy", Gesture::Escape},
        {"legacy, Alt+Left", "/timeline/legacy", Gesture::AltLeft},
        {"legacy, Backspace", "/timeline/legacy", Gesture::Backspace},
        {"legacy, the mouse's back button", "/timeline/legacy", Gesture::MouseBack},
        {"compass, its button", "/compass", Gesture::Button},
        {"compass, Esc", "/compass", Gesture::Escape},
        {"compass, the mouse's back button", "/compass", Gesture::MouseBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router->go("/groups");
        router->push(c.location);
        QWidget* screen = std::string_view(c.location) == "/compass"
                              ? static_cast<QWidget*>(new CompassScreen(window.get()))
                              : new LegacyTimelineScreen(window.get());
        screen->resize(window->size());
        screen->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(testing::waitUntil(
            [&] { return screen->findChild<widgets::RoundBackButton*>() != nullptr; }));
        screen->setFocus();
        QWidget* inside = screen->findChild<widgets::RoundBackButton*>();
        switch (c.gesture) {
            case Gesture::Button:
                QTest::mouseClick(inside, Qt::LeftButton);
                break;
            case Gesture::Escape:
                QTest::keyClick(screen, Qt::Key_Escape);
                break;
            case Gesture::AltLeft:
                QTest::keyClick(screen, Qt::Key_Left, Qt::AltModifier);
                break;
            case Gesture::Backspace:
                QTest::keyClick(screen, Qt::Key_Backspace);
                break;
            case Gesture::MouseBack:
                QTest::mouseClick(screen, Qt::BackButton, {}, QPoint(200, 300));
                break;
        }
        EXPECT_TRUE(testing::waitUntil([&] { return router->location() == "/groups"; }))
            << router->location();
        delete screen;
    }
}

// A tap opens the marker drawn on top where it lands, and a tap beside the markers none.
TEST_F(FrontScreensTest, LegacyTapsOpenTheMarkerOnTopAndNoneBeside) {
    addEvent("f_a", {"m_ash"}, 5 * 60, 4 * 60);
    addEvent("f_b", {"m_bea"}, 3 * 60, 2 * 60);
    // A minute later, beside f_b in the next lane: its marker lies partly over f_b's.
    addEvent("f_c", {"m_ash"}, 3 * 60 - 1, 2 * 60 - 1);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return screen->view() != nullptr && screen->view()->markers().size() == 3; }));
    LegacyTimelineView* view = screen->view();
    ASSERT_EQ(view->chart().laneCount, 2);
    const QRect ra = view->markerRect(0);
    const QRect rb = view->markerRect(1);
    const QRect rc = view->markerRect(2);
    ASSERT_TRUE(rb.intersects(rc));
    ASSERT_LT(rb.bottom(), ra.top());  // f_b is later, higher up the chart
    struct Case {
        const char* name;
        QPoint at;
        std::optional<std::string> opens;
    };
    const Case cases[] = {
        {"a marker's middle", ra.center(), "f_a"},
        {"its name", QPoint(ra.center().x(), ra.bottom() - 5), "f_a"},
        {"where two lie on each other: the later", QPoint(rc.left() + 2, rc.center().y()), "f_c"},
        {"the earlier beside it", QPoint(rb.left() + 10, rb.center().y()), "f_b"},
        {"between two markers", QPoint(ra.center().x(), (rb.bottom() + ra.top()) / 2),
         std::nullopt},
        {"the ticks' margin", QPoint(10, ra.center().y()), std::nullopt},
        {"just past a marker's edge", QPoint(ra.right() + 1, ra.center().y()), std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::optional<size_t> hit = view->markerAt(k.at);
        EXPECT_EQ(
            hit ? std::optional<std::string>(view->chart().entries[*hit].event->id) : std::nullopt,
            k.opens);
        QTest::mouseClick(view->canvas(), Qt::LeftButton, {}, k.at);
        FrontEventEditorSheet* sheet = nullptr;
        if (k.opens) {
            ASSERT_TRUE(testing::waitUntil([&] {
                sheet = window->findChild<FrontEventEditorSheet*>();
                return sheet != nullptr;
            }));
            ASSERT_TRUE(sheet->editorState().eventId().has_value());
            EXPECT_EQ(*sheet->editorState().eventId(), *k.opens);
            delete sheet;
        } else {
            tambrel::testing::drainEvents();
            EXPECT_EQ(window->findChild<FrontEventEditorSheet*>(), nullptr);
        }
    }
    // A press on one marker and a release off it opens nothing.
    QTest::mousePress(view->canvas(), Qt::LeftButton, {}, ra.center());
    QTest::mouseRelease(view->canvas(), Qt::LeftButton, {}, QPoint(10, ra.center().y()));
    tambrel::testing::drainEvents();
    EXPECT_EQ(window->findChild<FrontEventEditorSheet*>(), nullptr);
}

// Fronts that follow closely in one lane stand a few pixels apart on the chart: only the markers
// that do not lie on each other are drawn and take taps (the latest of a run keeps its own), so
// no avatar or name lies over another; a front far enough apart keeps its marker, and the
// keyboard still reaches every one.
TEST_F(FrontScreensTest, LegacyMarkersInOneLaneNeverLieOnEachOther) {
    addEvent("f_old", {"m_ash"}, 6 * 60, 5 * 60);
    // Three in a row, ten minutes each with ten between: 15 px apart at a day's 90 px an hour.
    addEvent("f_1", {"m_bea"}, 60, 50);
    addEvent("f_2", {"m_ash"}, 40, 30);
    addEvent("f_3", {"m_bea"}, 20, 10);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return screen->view() != nullptr && screen->view()->markers().size() == 4; }));
    LegacyTimelineView* view = screen->view();
    ASSERT_EQ(view->chart().laneCount, 1);
    const auto& entries = view->chart().entries;
    std::vector<size_t> drawn;
    for (const size_t i : view->markers()) {
        if (entries[i].marked) drawn.push_back(i);
    }
    // The column of a marker, without the room around it for the focus ring.
    const auto column = [&](size_t i) { return view->markerRect(i).adjusted(3, 3, -3, -3); };
    for (size_t one = 0; one < drawn.size(); ++one) {
        for (size_t other = one + 1; other < drawn.size(); ++other) {
            EXPECT_FALSE(column(drawn[one]).intersects(column(drawn[other])))
                << entries[drawn[one]].event->id << " and " << entries[drawn[other]].event->id;
        }
    }
    const auto marked = [&](const std::string& id) {
        for (const auto& e : entries) {
            if (e.event->id == id) return e.marked;
        }
        return false;
    };
    EXPECT_TRUE(marked("f_3"));
    EXPECT_FALSE(marked("f_2"));
    EXPECT_TRUE(marked("f_old"));
    // A tap where the left-out marker would stand opens the one drawn there, or nothing.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].marked) continue;
        const std::optional<size_t> hit = view->markerAt(column(i).center());
        if (hit) {
            EXPECT_TRUE(entries[*hit].marked);
        }
    }
}

// Fronts minutes apart in a lane: a start's dot the chart draws beside the markers lies on no
// marker's picture or name it tells, and one with room below a marker is still drawn and told.
TEST_F(FrontScreensTest, LegacyStartDotsLieOnNoMarkerOrName) {
    addEvent("f_k", {"m_bea"}, 60, 50);
    // 22 px below f_k's start: its dot would stand on the name under f_k's avatar.
    addEvent("f_near", {"m_ash"}, 75, 65);
    // 48 px below f_k's: room for its dot under f_k's column.
    addEvent("f_room", {"m_ash"}, 92, 82);
    addEvent("f_e", {"m_bea"}, 115, 110);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(testing::waitUntil([&] {
        return screen->view() != nullptr && screen->view()->markers().size() == 4 &&
               !screen->view()->building();
    }));
    LegacyTimelineView* view = screen->view();
    ASSERT_EQ(view->chart().laneCount, 1);
    const auto* source = dynamic_cast<const widgets::PaintedMarkSource*>(view->canvas());
    ASSERT_NE(source, nullptr);
    const std::vector<widgets::PaintedMark> marks = source->paintedMarks();
    std::vector<widgets::PaintedMark> dots;
    for (const widgets::PaintedMark& mark : marks) {
        if (mark.name.startsWith(QLatin1String("start of "))) dots.push_back(mark);
    }
    for (const widgets::PaintedMark& dot : dots) {
        for (const widgets::PaintedMark& mark : marks) {
            if (!mark.name.startsWith(QLatin1String("marker of ")) &&
                !mark.name.startsWith(QLatin1String("name "))) {
                continue;
            }
            const QRect both = dot.area & mark.area;
            EXPECT_TRUE(both.width() <= 1 || both.height() <= 1)
                << dot.name.toStdString() << " lies on " << mark.name.toStdString();
        }
    }
    ASSERT_EQ(dots.size(), 1u) << "f_room's dot, beside the markers";
    EXPECT_EQ(dots[0].name, QStringLiteral("start of Ash"));
    // What is told is drawn: the dot's ring stands over the bare background.
    const QImage drawn = drawnChart(*view);
    const QRgb background = view->canvas()->palette().color(view->canvas()->backgroundRole()).rgb();
    int inked = 0;
    for (int y = dots[0].area.top(); y <= dots[0].area.bottom(); ++y) {
        for (int x = dots[0].area.left(); x <= dots[0].area.right(); ++x) {
            if ((drawn.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) ++inked;
        }
    }
    EXPECT_GT(inked, dots[0].area.width() * dots[0].area.height() / 4);
}

// A name under its avatar that lies over the pill of an earlier front of its lane stands on the
// page's own colour there, in every look, and the chart tells the pill as ground under it.
TEST_F(FrontScreensTest, ANameOverAnEarlierPillOfItsLaneStandsOnThePage) {
    addEvent("f_k", {"m_bea"}, 60, 50);
    // Its pill runs from just under f_k's start to below f_k's name; its marker is left out.
    addEvent("f_short", {"m_ash"}, 92, 62);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    auto* screen = open(new LegacyTimelineScreen);
    ASSERT_TRUE(testing::waitUntil([&] {
        return screen->view() != nullptr && screen->view()->markers().size() == 2 &&
               !screen->view()->building();
    }));
    LegacyTimelineView* view = screen->view();
    ASSERT_EQ(view->chart().laneCount, 1);
    const shell::ThemeData before = widgets::currentThemeData();
    for (const shell::ThemeSlot slot :
         {shell::ThemeSlot::Light, shell::ThemeSlot::Dark, shell::ThemeSlot::HighContrastDark}) {
        SCOPED_TRACE(static_cast<int>(slot));
        const shell::ThemeData data = shell::themeDataForLook(shell::basePaletteFor(slot));
        widgets::setCurrentThemeData(data);
        ASSERT_TRUE(testing::waitUntil([&] {
            return view->canvas()->palette().color(view->canvas()->backgroundRole()) ==
                       widgets::toQColor(data.look.background) &&
                   !view->building();
        }));
        tambrel::testing::drainEvents();
        const auto* source = dynamic_cast<const widgets::PaintedMarkSource*>(view->canvas());
        ASSERT_NE(source, nullptr);
        std::optional<widgets::PaintedMark> name;
        std::optional<widgets::PaintedMark> pill;
        for (const widgets::PaintedMark& mark : source->paintedMarks()) {
            if (mark.name == QStringLiteral("name Bea")) name = mark;
            if (mark.name == QStringLiteral("front of Ash")) pill = mark;
        }
        ASSERT_TRUE(name && pill);
        EXPECT_TRUE(pill->ground);
        EXPECT_FALSE(name->bareText);
        ASSERT_TRUE(pill->area.contains(name->area)) << "the fixture puts the name on the pill";
        const QImage drawn = drawnChart(*view);
        const QRgb page =
            view->canvas()->palette().color(view->canvas()->backgroundRole()).rgb() & 0xFFFFFF;
        int onPage = 0;
        for (int y = name->area.top(); y <= name->area.bottom(); ++y) {
            for (int x = name->area.left(); x <= name->area.right(); ++x) {
                if ((drawn.pixel(x, y) & 0xFFFFFF) == page) ++onPage;
            }
        }
        EXPECT_GT(onPage, name->area.width() * name->area.height() / 3)
            << "the name's ground is the page, not the pill under it";
    }
    widgets::setCurrentThemeData(before);
}

// The keyboard reaches each marker in view in turn through the chart, which reads out the one
// it is on; Enter opens it, and Tab past the last leaves the chart.
TEST_F(FrontScreensTest, LegacyMarkersTakeTheKeyboardFocusInTurn) {
    addEvent("f_a", {"m_ash"}, 5 * 60, 4 * 60);
    addEvent("f_b", {"m_bea"}, 3 * 60, 2 * 60);
    addEvent("f_c", {"m_ash"}, 60, -1);
    publish();
    container->notifier(deck::legacyTimeRangeProvider).set(deck::TimeRange::OneDay);
    auto* screen = open(new LegacyTimelineScreen);
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(testing::waitUntil(
        [&] { return screen->view() != nullptr && screen->view()->markers().size() == 3; }));
    LegacyTimelineView* view = screen->view();
    QWidget* canvas = view->canvas();
    const auto idOf = [&](std::optional<size_t> index) -> std::string {
        return index ? view->chart().entries[*index].event->id : "none";
    };
    EXPECT_EQ(view->focusedMarker(), std::nullopt);
    canvas->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(testing::waitUntil([&] { return canvas->hasFocus(); }));
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* focused;
        const char* name;
    };
    const Step steps[] = {
        {Qt::Key_unknown, {}, "f_a", "Front by Ash"},
        {Qt::Key_Tab, {}, "f_b", "Front by Bea"},
        {Qt::Key_Tab, {}, "f_c", "Front by Ash"},
        {Qt::Key_Backtab, Qt::ShiftModifier, "f_b", "Front by Bea"},
        {Qt::Key_Tab, {}, "f_c", "Front by Ash"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.focused);
        if (step.key != Qt::Key_unknown) QTest::keyClick(canvas, step.key, step.modifiers);
        EXPECT_EQ(idOf(view->focusedMarker()), step.focused);
        EXPECT_EQ(canvas->accessibleName(), QString::fromLatin1(step.name));
        EXPECT_EQ(canvas->accessibleDescription(), QStringLiteral("Opens details"));
    }
    // The focused marker is ringed in the accent, just inside its tap area.
    {
        ASSERT_TRUE(view->focusedMarker().has_value());
        const QRect area = view->markerRect(*view->focusedMarker());
        const QColor ring(drawnChart(*view).pixel(area.left() + 1, area.center().y()));
        EXPECT_EQ(ring, widgets::toQColor(widgets::currentThemeLook().accent));
    }
    QTest::keyClick(canvas, Qt::Key_Return);
    FrontEventEditorSheet* sheet = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
        sheet = window->findChild<FrontEventEditorSheet*>();
        return sheet != nullptr;
    }));
    ASSERT_TRUE(sheet->editorState().eventId().has_value());
    EXPECT_EQ(*sheet->editorState().eventId(), "f_c");
    delete sheet;
    canvas->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(testing::waitUntil([&] { return canvas->hasFocus(); }));
    EXPECT_EQ(idOf(view->focusedMarker()), "f_c");
    QTest::keyClick(canvas, Qt::Key_Tab);
    EXPECT_FALSE(canvas->hasFocus());
    EXPECT_EQ(view->focusedMarker(), std::nullopt);
}

// What a chart is asked to show: `count` one-minute fronts of Ash, the last ending a minute ago,
// and Bea fronting now when `withBea`.
LegacyChartSources legacySources(Instant now, int count, bool withBea) {
    auto events = std::make_shared<std::vector<FrontEvent>>();
    for (int i = 0; i < count; ++i) {
        events->push_back(ev("e" + std::to_string(i), {"a"}, now - minutes(2 * (count - i)),
                             now - minutes(2 * (count - i) - 1)));
    }
    if (withBea) events->push_back(ev("live", {"b"}, now - minutes(1), std::nullopt));
    LegacyChartSources sources;
    sources.members = std::make_shared<const graph::SharedMembers>(
        std::vector<graph::Member>{member("a", "Ash"), member("b", "Bea")});
    sources.events = std::move(events);
    return sources;
}

// The chart asked for last is the one shown, whatever the order the builds end in; the last chart
// stays on screen while a long one is built.
TEST_F(FrontScreensTest, LegacyViewShowsTheChartAskedForLast) {
    const int longCount = static_cast<int>(kLegacyChartWorkerThreshold) + 200;
    struct Ask {
        int count;
        bool withBea;
        deck::TimeRange range;
    };
    struct Case {
        const char* name;
        std::vector<Ask> asks;
        size_t entries;  // of the chart shown in the end
        double height;
    };
    const Case cases[] = {
        {"a long history, then a longer one",
         {{longCount, false, deck::TimeRange::All}, {longCount + 300, true, deck::TimeRange::All}},
         size_t(longCount) + 301,
         legacyChartHeight((2 * int64_t{longCount + 300}) * 60'000)},
        {"a long history, then a short one built at once",
         {{longCount, false, deck::TimeRange::All}, {3, true, deck::TimeRange::All}},
         4,
         kLegacyMinHeight},
        {"one long history, then a narrower range of it",
         {{longCount, true, deck::TimeRange::All}, {longCount, true, deck::TimeRange::OneDay}},
         size_t(24 * 60 / 2) + 1,
         2160},
        {"three asks: the middle one never shows",
         {{longCount, false, deck::TimeRange::All},
          {longCount + 10, false, deck::TimeRange::All},
          {longCount + 20, true, deck::TimeRange::All}},
         size_t(longCount) + 21,
         legacyChartHeight((2 * int64_t{longCount + 20}) * 60'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* view = new LegacyTimelineView(*container, window.get());
        view->resize(700, 900);
        view->show();
        // A chart on screen first: it stays while the next ones are built.
        view->setData(legacySources(now(), 2, false), deck::TimeRange::All);
        ASSERT_EQ(view->chart().entries.size(), 2U);
        const LegacyChart* first = &view->chart();
        std::vector<size_t> seen;
        QObject::connect(view, &LegacyTimelineView::chartShown, view,
                         [&] { seen.push_back(view->chart().entries.size()); });
        // What each ask shows, by its entry count (distinct within a case).
        std::vector<size_t> asked;
        for (const Ask& ask : c.asks) {
            asked.push_back(
                buildLegacyChart(legacySources(now(), ask.count, ask.withBea), ask.range, now(), 0)
                    .entries.size());
        }
        for (const Ask& ask : c.asks) {
            view->setData(legacySources(now(), ask.count, ask.withBea), ask.range);
        }
        // Until a build ends the chart before stays.
        if (seen.empty()) {
            EXPECT_EQ(&view->chart(), first);
        }
        EXPECT_EQ(view->chart().state, LegacyChart::State::Chart);
        ASSERT_TRUE(testing::waitUntil([&] { return !view->building(); }));
        // Builds asked for earlier may still be on workers: their ends come and go unseen.
        QThreadPool::globalInstance()->waitForDone();
        tambrel::testing::drainEvents();
        EXPECT_EQ(view->chart().entries.size(), c.entries);
        EXPECT_EQ(view->chart().height, c.height);
        EXPECT_EQ(view->chart().entries.back().label,
                  c.asks.back().withBea ? QStringLiteral("Bea") : QStringLiteral("Ash"));
        // A build may end before the next ask (then its chart shows, in turn), never after it.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.entries);
        size_t from = 0;
        for (const size_t shown : seen) {
            const auto at =
                std::find(asked.begin() + static_cast<std::ptrdiff_t>(from), asked.end(), shown);
            ASSERT_NE(at, asked.end()) << shown << " shown out of order";
            from = static_cast<size_t>(at - asked.begin()) + 1;
        }
        EXPECT_FALSE(view->markers().empty());
        delete view;
    }
}

// A long history's first chart is built on a worker: the screen shows its loading page until it
// is there, never an empty chart.
TEST_F(FrontScreensTest, LegacyScreenLoadsUntilALongHistorysChartIsBuilt) {
    const int count = static_cast<int>(kLegacyChartWorkerThreshold) + 100;
    for (int i = 0; i < count; ++i) {
        addEvent("f" + std::to_string(i), {i % 2 == 0 ? "m_ash" : "m_bea"}, count - i + 1,
                 count - i);
    }
    publish();
    auto* screen = open(new LegacyTimelineScreen);
    LegacyTimelineView* view = screen->view();
    ASSERT_NE(view, nullptr);
    const auto loading = screen->findChild<widgets::LoadingScreen*>();
    ASSERT_NE(loading, nullptr);
    // Until the chart is built the loading page shows, never the view without a chart.
    bool shownEmpty = false;
    ASSERT_TRUE(testing::waitUntil([&] {
        if (view->isVisible() && view->chart().state != LegacyChart::State::Chart) {
            shownEmpty = true;
        }
        return view->isVisible() && view->chart().state == LegacyChart::State::Chart;
    }));
    EXPECT_FALSE(shownEmpty);
    EXPECT_EQ(view->chart().entries.size(), size_t(count));
    EXPECT_FALSE(loading->isVisible());
    EXPECT_FALSE(view->markers().empty());
}

// Counts the times a widget is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) ++shows;
        return false;
    }
};

// A long history's chart is drawn on workers in strips: a chart on screen stays until the next
// one's first frame is drawn, and a view shown only once its chart is built shows its progress
// until then. The strips show what the painter draws in place, in view and after a scroll.
TEST_F(FrontScreensTest, LegacyLongChartDrawnOnWorkersShowsWhatThePainterDraws) {
    const int count = static_cast<int>(kLegacyChartWorkerThreshold) + 500;
    struct Case {
        const char* name;
        bool shownWhileBuilt;
    };
    for (const Case c : {Case{"shown while built", true}, Case{"shown once built", false}}) {
        SCOPED_TRACE(c.name);
        auto* view = new LegacyTimelineView(*container, window.get());
        view->resize(700, 900);
        auto* progress = view->findChild<QWidget*>(QStringLiteral("legacyTimelineDrawing"));
        ASSERT_NE(progress, nullptr);
        // Grey bars stand where the chart will be: sixteen of them over a base bar.
        auto* bars = progress->findChild<widgets::SkeletonChart*>();
        ASSERT_NE(bars, nullptr);
        EXPECT_EQ(bars->layoutFor(600).shapes.size(), 17u);
        EXPECT_EQ(bars->accessibleName(), QStringLiteral("Loading"));
        ShowCounter counter;
        progress->installEventFilter(&counter);
        if (c.shownWhileBuilt) {
            view->show();
            view->setData(legacySources(now(), 2, false), deck::TimeRange::OneWeek);
            // On screen: laid out, with the scroll bar it needs.
            ASSERT_TRUE(testing::waitUntil(
                [&] { return view->scrollArea()->verticalScrollBar()->isVisible(); }));
        }
        view->setData(legacySources(now(), count, true), deck::TimeRange::OneWeek);
        if (!c.shownWhileBuilt) {
            ASSERT_TRUE(testing::waitUntil(
                [&] { return view->chart().state == LegacyChart::State::Chart; }));
            // The first frame waits for the view's size, known once it is shown.
            EXPECT_TRUE(view->building());
            view->show();
            EXPECT_TRUE(progress->isVisible());
        }
        ASSERT_TRUE(testing::waitUntil([&] { return !view->building(); }));
        ASSERT_EQ(view->chart().entries.size(), size_t(count) + 1);
        EXPECT_FALSE(progress->isVisible());
        if (c.shownWhileBuilt) {
            EXPECT_EQ(counter.shows, 0);
        }
        QWidget* canvas = view->canvas();
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        // The chart left of the lanes (ticks, their lines and labels, now), where no marker is.
        const auto sameAsInPlace = [&] {
            const QRect area(0, bar->value(), static_cast<int>(view->painter().lanesLeft) - 24,
                             view->scrollArea()->viewport()->height());
            const QImage drawn = canvas->grab(area).toImage();
            // The painter draws down from the canvas's top, as in place.
            QImage bare(area.width(), area.bottom() + 1, drawn.format());
            bare.fill(canvas->palette().color(canvas->backgroundRole()));
            {
                QPainter p(&bare);
                p.setFont(canvas->font());
                p.setClipRect(area);
                p.translate(0, kLegacyTopSpace);
                view->painter().paint(p, QSizeF(canvas->width(), view->painter().chartHeight));
            }
            return drawn == bare.copy(area);
        };
        // Just left of an avatar drawn in view (of fronts this close, only those that do not
        // lie on each other are drawn) its glow tints the chart.
        const auto glowsShown = [&] {
            const int middle = bar->value() + view->scrollArea()->viewport()->height() / 2;
            int avatarMiddle = -1;
            for (const size_t i : view->markers()) {
                const int y = view->markerRect(i).top() + 3 + FrontLaneMarker::kSize / 2;
                if (view->chart().entries[i].marked && y <= middle) {
                    avatarMiddle = y;
                    break;
                }
            }
            if (avatarMiddle < 0) return false;
            const QPoint at(static_cast<int>(view->painter().laneCentre(0)) - 23, avatarMiddle);
            const QRect pixel(at, QSize(1, 1));
            const QImage drawn = canvas->grab(pixel).toImage();
            QImage bare(at.x() + 1, at.y() + 1, drawn.format());
            bare.fill(canvas->palette().color(canvas->backgroundRole()));
            {
                QPainter p(&bare);
                p.setClipRect(pixel);
                p.translate(0, kLegacyTopSpace);
                view->painter().paint(p, QSizeF(canvas->width(), view->painter().chartHeight));
            }
            return drawn.pixel(0, 0) != bare.pixel(at);
        };
        EXPECT_TRUE(sameAsInPlace());
        EXPECT_TRUE(glowsShown());
        // Strips below the view are drawn ahead of a scroll: once every one asked for is drawn,
        // their answers (posted by then) are taken, all at once.
        bar->setValue(1300);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::FutureCallOut);
        EXPECT_TRUE(sameAsInPlace());
        EXPECT_TRUE(glowsShown());
        progress->removeEventFilter(&counter);
        delete view;
    }
}

// Holds every thread of the shared worker pool until let go, so a test decides when the work
// queued behind it runs.
class HeldWorkers {
public:
    HeldWorkers() { QThreadPool::globalInstance()->waitForDone(); }
    ~HeldWorkers() { letGo(); }
    // Takes `threads` more threads; true once they all run. It waits without turning the event
    // loop: a paint would want the very threads held.
    bool take(int threads) {
        for (int i = 0; i < threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_running.release();
                m_gate.acquire();
            });
        }
        m_taken += threads;
        return m_running.tryAcquire(threads, 10'000);
    }
    void letGo() {
        m_gate.release(m_taken - m_released);
        m_released = m_taken;
    }

private:
    QSemaphore m_running;
    QSemaphore m_gate;
    int m_taken = 0;
    int m_released = 0;
};

// A chart on screen stays in sight while the next long chart's first frame is drawn on workers,
// also when that frame has to wait for them once the chart is shown: here the view narrows after
// the strips were drawn ahead, which are then of no use. The progress never comes over a chart
// already there.
TEST_F(FrontScreensTest, LegacyChartInSightStaysUntilTheNextOnesFirstFrameIsDrawn) {
    const int count = static_cast<int>(kLegacyChartWorkerThreshold) + 300;
    auto* view = new LegacyTimelineView(*container, window.get());
    view->resize(700, 900);
    view->show();
    auto* progress = view->findChild<QWidget*>(QStringLiteral("legacyTimelineDrawing"));
    auto* still = view->findChild<QLabel*>(QStringLiteral("legacyTimelineStill"));
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(still, nullptr);
    view->setData(legacySources(now(), count, true), deck::TimeRange::OneWeek);
    ASSERT_TRUE(testing::waitUntil([&] { return !view->building(); }));

    ShowCounter counter;
    progress->installEventFilter(&counter);
    QImage inSight;
    int gutter = 0;
    bool stillWasTheChartInSight = false;
    QObject::connect(view, &LegacyTimelineView::chartShown, view, [&] {
        // The ticks and their labels left of the lanes, where nothing moves.
        const auto ticks = [&](const QImage& image) { return image.copy(0, 0, gutter, 900); };
        stillWasTheChartInSight =
            still->isVisible() && ticks(still->pixmap().toImage()) == ticks(inSight) &&
            still->geometry() == QRect(QPoint(0, 0), view->scrollArea()->viewport()->size());
    });
    {
        HeldWorkers held;
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        // One thread left for the next chart's build; once that is built, it is held too.
        ASSERT_TRUE(held.take(threads - 1));
        view->setData(legacySources(now(), count + 200, false), deck::TimeRange::OneWeek);
        // Once that thread is free again the build is done and its answer posted: taken, the
        // view asks for the first strips ahead, for its present size, and they wait.
        ASSERT_TRUE(held.take(1));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::FutureCallOut);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        ASSERT_TRUE(view->building());
        view->resize(640, 900);
        held.letGo();
        inSight = view->scrollArea()->viewport()->grab().toImage();
        gutter = static_cast<int>(view->painter().lanesLeft) - 24;
        ASSERT_GT(gutter, 0);
    }
    ASSERT_TRUE(testing::waitUntil([&] { return !view->building(); }));
    ASSERT_EQ(view->chart().entries.size(), size_t(count) + 200);
    EXPECT_EQ(counter.shows, 0);
    EXPECT_TRUE(stillWasTheChartInSight);
    // Once the frame is drawn the new chart itself shows.
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(still->isVisible());
    progress->removeEventFilter(&counter);
    delete view;
}

TEST_F(FrontScreensTest, CompassBucketsTheHistoryAndReadsOutWhoFrontedAtTheScrub) {
    addEvent("f1", {"m_ash"}, 10 * 60, 8 * 60);
    addEvent("f2", {"m_ash", "m_bea"}, 8 * 60, 6 * 60);
    addEvent("f3", {"m_bea"}, 6 * 60, -1);
    publish();
    auto* screen = open(new CompassScreen);
    ASSERT_TRUE(spinUntil([&] { return screen->scrubbedTime().has_value(); }));
    EXPECT_EQ(screen->buckets().size(), 24U);
    const auto names = [&] {
        std::vector<QString> out;
        for (QLabel* chip : screen->readout()->chips()) out.push_back(chip->text());
        return out;
    };
    // Scrub 1.0 with an open last node: who fronts now.
    EXPECT_EQ(*screen->scrubbedTime(), now());
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("Bea")});
    EXPECT_EQ(screen->readout()->heading()->text(),
              QStringLiteral("At ") + QString::fromStdString(formatDateTimeMinutes(now())));
    const int builds = screen->graphBuilds();
    screen->scrubTo(-0.5);  // held at 0: the first node's members
    EXPECT_EQ(screen->scrub(), 0);
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("Ash")});
    EXPECT_EQ(screen->graphBuilds(), builds);  // scrubbing keeps the graph
    // The strip marks the bucket of the split.
    const auto& cells = screen->strip()->cells();
    EXPECT_TRUE(std::any_of(cells.begin(), cells.end(),
                            [](const BucketCell& c) { return c.mark == BucketMark::Split; }));
    // Zoom: 0.25 gives 6 buckets, 6.0 gives 144, and it stays within them.
    for (int i = 0; i < 40; ++i) screen->zoomBy(0.95);
    EXPECT_EQ(screen->zoom(), CompassScreen::kMinZoom);
    EXPECT_EQ(screen->buckets().size(), 6U);
    for (int i = 0; i < 80; ++i) screen->zoomBy(1.05);
    EXPECT_EQ(screen->zoom(), CompassScreen::kMaxZoom);
    EXPECT_EQ(screen->buckets().size(), 144U);
    EXPECT_EQ(screen->graphBuilds(), builds);  // the graph follows the list, not the zoom
    // A drag on the strip scrubs it.
    FrontBucketColumn* strip = screen->strip();
    tambrel::testing::drainEvents();
    ASSERT_GT(strip->height(), 100) << strip->isVisible();
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(36, 10));
    QTest::mouseMove(strip, QPoint(36, strip->height() / 2));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(36, strip->height() / 2));
    EXPECT_NEAR(screen->scrub(), 0.5, 0.01);
    EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("Bea")});
}

// A long history's graph is built on a worker: the compass opens on its loading page, then shows
// the strip and who fronts now; a newer list replaces it only once its own graph is built.
TEST_F(FrontScreensTest, CompassBuildsALongHistorysGraphOffTheScreensTurn) {
    constexpr int kEvents = 2500;  // a minute each, the last one still open
    for (int i = 0; i < kEvents; ++i) {
        addEvent("f" + std::to_string(i), {i % 2 == 0 ? "m_ash" : "m_bea"}, kEvents - i + 1,
                 i == 0 ? -1 : kEvents - i);
    }
    publish();
    ASSERT_TRUE(testing::waitUntil([&] {
        const auto history = container->read(fronts::frontHistoryProvider);
        return history.hasData() && history.value().size() == size_t(kEvents);
    }));
    auto* screen = open(new CompassScreen);
    const auto* loading = screen->findChild<widgets::LoadingScreen*>();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(screen->graphBuilds(), 0);
    EXPECT_TRUE(loading->isVisible());
    EXPECT_FALSE(screen->strip()->isVisible());
    ASSERT_TRUE(testing::waitUntil([&] { return screen->scrubbedTime().has_value(); }));
    EXPECT_EQ(screen->graphBuilds(), 1);
    EXPECT_FALSE(loading->isVisible());
    EXPECT_TRUE(screen->strip()->isVisible());
    EXPECT_EQ(screen->buckets().size(), 24U);
    ASSERT_EQ(screen->readout()->chips().size(), 1U);
    EXPECT_EQ(screen->readout()->chips()[0]->text(), QStringLiteral("Ash"));

    // A newer list: the last graph stays on screen until the new one is built.
    addEvent("f_bea_now", {"m_bea"}, 1, -1);
    publish();
    ASSERT_TRUE(testing::waitUntil([&] { return screen->graphBuilds() == 2; }));
    EXPECT_FALSE(loading->isVisible());
    std::vector<QString> names;
    for (QLabel* chip : screen->readout()->chips()) names.push_back(chip->text());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Ash"), QStringLiteral("Bea")}));
}

// A history that cannot be read says so on each screen that shows it, in a plain sentence with
// the screen's own lead-in, never the failure's technical text.
TEST_F(FrontScreensTest, AHistoryThatCannotBeReadSaysSoOnEachScreen) {
    state::Container failing(*container,
                             {fronts::frontHistoryProvider.overrideWith(
                                 [](state::Ref) -> QCoro::Task<std::vector<FrontEvent>> {
                                     throw IoError("EACCES /data/history.wal");
                                     co_return std::vector<FrontEvent>{};
                                 })});
    const QString sentence = toQString(shell::friendlyErrorSentence(
        std::make_exception_ptr(IoError("EACCES /data/history.wal")), "read the front history"));
    std::vector<std::string> lines;
    const auto previous =
        setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    auto* compass = new CompassScreen;
    auto* legacy = new LegacyTimelineScreen;
    auto* body = new TimelineBody(failing, false);
    compass->bind(failing);
    legacy->bind(failing);
    const struct Case {
        const char* screen;
        std::function<QLabel*()> text;
        QString lead;
    } cases[] = {
        {"compass", [&] { return compass->notice(); }, QStringLiteral("Front history error: ")},
        {"legacy", [&] { return legacy->errorText(); }, QStringLiteral("Error: ")},
        {"timeline", [&] { return body->findChild<QLabel*>(QStringLiteral("timelineError")); },
         QStringLiteral("Error: ")},
    };
    // The screens go before the container they read.
    QWidget host;
    host.resize(600, 900);
    auto* layout = new QVBoxLayout(&host);
    for (QWidget* screen : {static_cast<QWidget*>(compass), static_cast<QWidget*>(legacy),
                            static_cast<QWidget*>(body)}) {
        layout->addWidget(screen);
    }
    host.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        ASSERT_TRUE(spinUntil([&] { return c.text() != nullptr && c.text()->isVisible(); }));
        EXPECT_EQ(c.text()->text(), c.lead + sentence);
        EXPECT_FALSE(c.text()->text().contains(QStringLiteral("EACCES")));
    }
    setConsoleSink(previous);
    // The technical cause is in the log instead, once for each screen.
    for (const char* line : {"[tambrel/compass] the front history could not be read: EACCES",
                             "[tambrel/fronts] the legacy timeline could not read the front "
                             "history: EACCES",
                             "[tambrel/timeline] the timeline could not read the front history: "
                             "EACCES"}) {
        EXPECT_EQ(std::count_if(
                      lines.begin(), lines.end(),
                      [line](const std::string& l) { return l.find(line) != std::string::npos; }),
                  1)
            << line;
    }
}

TEST_F(FrontScreensTest, CompassWithoutHistorySaysSo) {
    auto* screen = open(new CompassScreen);
    ASSERT_TRUE(
        spinUntil([&] { return screen->notice() != nullptr && screen->notice()->isVisible(); }));
    EXPECT_EQ(screen->notice()->text(), QStringLiteral("No front history yet."));
    EXPECT_TRUE(screen->buckets().empty());
    // Events that name nobody make no graph: the same words.
    const int builds = screen->graphBuilds();
    addEvent("f_empty", {}, 60, 30);
    publish();
    ASSERT_TRUE(spinUntil([&] { return screen->graphBuilds() > builds; }));
    EXPECT_EQ(screen->notice()->text(), QStringLiteral("No front history yet."));
    EXPECT_TRUE(screen->notice()->isVisible());
}

}  // namespace
}  // namespace tambrel::fronts::ui
