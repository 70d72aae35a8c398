#include <gtest/gtest.h>

#include <QtCore/QLineF>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <string>
#include <vector>

#include "deck/ui/card_controls.h"
#include "deck/ui/card_front_status_row.h"
#include "deck/ui/deck_tile.h"
#include "deck/ui/status_pill.h"
#include "deck/ui/viewed_marks.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

using tambrel::testing::drainEvents;

TEST(CardMoreButton, ReportsItsBottomLeftCornerOnlyWhenLaidOut) {
    std::vector<QPoint> pressed;
    QWidget window;
    window.resize(200, 200);
    auto* button = new CardMoreButton([&pressed](QPoint p) { pressed.push_back(p); }, &window);
    button->move(50, 60);
    // Not shown yet: not laid out, so a press does nothing.
    button->click();
    EXPECT_TRUE(pressed.empty());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], window.mapToGlobal(QPoint(50, 60 + CardMoreButton::kSize)));
    EXPECT_EQ(button->toolTip(), "More actions");
}

TEST(CardMoreButton, ReducedMotionChangesTheGlowAtOnce) {
    widgets::lookNotifier().setReducedMotion(true);
    CardMoreButton button({});
    button.setEmphasized(true);
    EXPECT_DOUBLE_EQ(button.glow(), 1.0);
    button.setEmphasized(false);
    EXPECT_DOUBLE_EQ(button.glow(), 0.0);
    widgets::lookNotifier().setReducedMotion(false);
}

struct DecorationCase {
    std::string name;
    TileState state;
    bool accentBorder;
    bool dangerBorder;
    double width;
    bool shadow;
};

const DecorationCase kDecorations[] = {
    {"plain card", {}, false, false, 1.4, false},
    {"fronting card", {.fronting = true}, false, false, 1.6, true},
    {"staged to front", {.staged = true, .stagedValue = true}, true, false, 1.6, false},
    {"staged to unfront while fronting",
     {.fronting = true, .staged = true, .stagedValue = false},
     false,
     true,
     1.6,
     true},
    {"staged and focused",
     {.highlighted = true, .staged = true, .stagedValue = false},
     true,
     false,
     3,
     true},
};

class TileDecorationTest : public ::testing::TestWithParam<DecorationCase> {};

TEST_P(TileDecorationTest, FollowsTheStateTable) {
    const DecorationCase& c = GetParam();
    shell::ThemeLook look;
    look.accent = 0xFF00AAFF;
    look.danger = 0xFFFF0000;
    look.surface = 0xFF101010;
    const TileDecoration d = tileDecoration(c.state, 0xFF336699, look);
    EXPECT_EQ(d.border == widgets::toQColor(look.accent), c.accentBorder);
    EXPECT_EQ(d.border == widgets::toQColor(look.danger), c.dangerBorder);
    EXPECT_DOUBLE_EQ(d.borderWidth, c.width);
    EXPECT_EQ(d.shadow.has_value(), c.shadow);
}

INSTANTIATE_TEST_SUITE_P(States, TileDecorationTest, ::testing::ValuesIn(kDecorations),
                         testing::ByCaseName());

TEST(DeckTile, AvatarTagsAndHint) {
    EXPECT_DOUBLE_EQ(tileAvatarSize(100), 72);
    EXPECT_DOUBLE_EQ(tileAvatarSize(400), 100);
    EXPECT_EQ(tagRowPlan(5, 2), (TagRowPlan{2, 3}));
    EXPECT_EQ(tagRowPlan(5, 0), (TagRowPlan{0, 0}));
    EXPECT_EQ(tagRowPlan(1, 20), (TagRowPlan{1, 0}));
    EXPECT_EQ(tileAccessibleHint(false, "fronting"), "Opens details");
    EXPECT_EQ(tileAccessibleHint(true, "fronting"), "fronting. Opens details");
}

TEST(DeckTile, ColourFallsBackToTheFirstTag) {
    graph::Member m;
    m.hasColor = false;
    graph::TagRecord tag;
    tag.color = 0xFF123456;
    m.tags.push_back(tag);
    EXPECT_EQ(tileMemberColor(m), 0xFF123456u);
    m.hasColor = true;
    m.color = 0xFFABCDEF;
    EXPECT_EQ(tileMemberColor(m), 0xFFABCDEFu);
    m.tags.clear();
    m.hasColor = false;
    EXPECT_EQ(tileMemberColor(m), graph::kFallbackColor);
}

graph::Member tiledMember(int tagCount) {
    graph::Member m;
    m.id = "a";
    m.name = "Ash";
    m.pronouns = "they/them";
    for (int i = 0; i < tagCount; ++i) {
        graph::TagRecord tag;
        tag.id = "t" + std::to_string(i);
        tag.label = "tag " + std::to_string(i);
        m.tags.push_back(tag);
    }
    return m;
}

// The texts of the status row's pills, left to right.
QStringList statusTexts(const DeckTile& tile) {
    QStringList out;
    for (const auto* pill : tile.statusRow()->findChildren<StatusPill*>()) out << pill->text();
    return out;
}

struct TileFaceCase {
    std::string name;
    TileState state;
    int tags;
    int limit;
    QStringList status;
    QStringList chips;  // empty: no tag row at all
};

const TileFaceCase kTileFaces[] = {
    {"never fronted, two tags under a limit of one", {}, 2, 1, {"Never"}, {"tag 0", "+1"}},
    {"fronting", {.fronting = true}, 0, 1, {"FRONTING"}, {}},
    {"staged to front", {.staged = true, .stagedValue = true}, 0, 1, {"Never", "+ FRONT"}, {}},
    {"staged to leave",
     {.fronting = true, .staged = true, .stagedValue = false},
     0,
     1,
     {"FRONTING", "\u2212 FRONT"},
     {}},
    {"five tags and a limit of two", {}, 5, 2, {"Never"}, {"tag 0", "tag 1", "+3"}},
    {"a limit of zero shows no tags", {}, 5, 0, {"Never"}, {}},
};

class DeckTileFace : public ::testing::TestWithParam<TileFaceCase> {};

TEST_P(DeckTileFace, ShowsStatusAvatarNameAndTags) {
    const TileFaceCase& c = GetParam();
    tambrel::testing::FakeClock clock;
    DeckTile tile(tiledMember(c.tags), c.state, c.limit, {}, nullptr, clock);
    tile.resize(220, 250);
    EXPECT_EQ(statusTexts(tile), c.status);
    EXPECT_NE(tile.avatar(), nullptr);
    EXPECT_EQ(tile.nameLabel()->text(), "Ash");
    ASSERT_NE(tile.pronounsLabel(), nullptr);
    EXPECT_EQ(tile.pronounsLabel()->text(), "they/them");
    if (c.chips.isEmpty()) {
        EXPECT_EQ(tile.tagRow(), nullptr);
    } else {
        ASSERT_NE(tile.tagRow(), nullptr);
        EXPECT_EQ(tile.tagRow()->chipTexts(), c.chips);
    }
}

INSTANTIATE_TEST_SUITE_P(States, DeckTileFace, ::testing::ValuesIn(kTileFaces),
                         testing::ByCaseName());

TEST(DeckTagRow, ChipsScaleWithTheWindowAndWrapInANarrowTile) {
    QWidget window;
    std::vector<graph::TagRecord> tags(2);
    tags[0].label = "Garden";
    tags[1].label = "Books";
    auto* row = new DeckTagRow(tags, 2, &window);
    window.resize(1000, 800);
    const int oneLine = row->heightForWidth(400);
    EXPECT_GT(oneLine, 0);
    EXPECT_GT(row->heightForWidth(40), oneLine);  // one chip a line
    window.resize(2500, 800);  // every tag chip grows on a wide window, the tile's too
    EXPECT_GT(row->heightForWidth(400), oneLine);
}

TEST(DeckTile, TellsWhenTheMemberLastFrontedAndFollowsNewState) {
    tambrel::testing::FakeClock clock;
    TileState state;
    state.lastFronted = graph::instantFromEpochMs(clock.nowMs() - 3 * 3600 * 1000);
    DeckTile tile(tiledMember(0), state, 1, {}, nullptr, clock);
    EXPECT_EQ(statusTexts(tile), QStringList{"Last 3h ago"});
    state.fronting = true;
    tile.setState(state);
    EXPECT_EQ(statusTexts(tile), QStringList{"FRONTING"});
    EXPECT_EQ(tile.accessibleDescription(), "fronting. Opens details");
}

TEST(DeckTile, ShowsARarityMarkOnlyForARareCard) {
    graph::Member plain = tiledMember(0);
    DeckTile common(plain, {}, 1, {});
    EXPECT_EQ(common.rarityMark(), nullptr);
    plain.rarity = graph::Rarity::Epic;
    DeckTile epic(plain, {}, 1, {});
    EXPECT_NE(epic.rarityMark(), nullptr);
    EXPECT_EQ(rarityForCard(plain), graph::Rarity::Epic);
}

TEST(DeckTile, ALongPressOpensTheMenuInsteadOfATap) {
    int opened = 0;
    int menus = 0;
    tambrel::testing::FakeClock clock;
    DeckTile tile(
        tiledMember(0), {}, 1,
        DeckTile::Actions{
            .open = [&] { ++opened; }, .toggleFront = {}, .menu = [&](QPoint) { ++menus; }},
        nullptr, clock);
    tile.resize(220, 250);
    tile.show();
    QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(50, 50));
    clock.advance(DeckTile::kLongPressMs - 1);
    EXPECT_EQ(menus, 0);
    clock.advance(1);
    QTest::mouseRelease(&tile, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(opened, 0);
    // A short press is a tap.
    QTest::mousePress(&tile, Qt::LeftButton, {}, QPoint(50, 50));
    clock.advance(100);
    QTest::mouseRelease(&tile, Qt::LeftButton, {}, QPoint(50, 50));
    clock.advance(1000);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(menus, 1);
}

struct FlowCase {
    std::string name;
    std::vector<double> widths;
    double available;
    std::vector<QRectF> boxes;
    double height;
};

const FlowCase kFlows[] = {
    {"one row centred", {20, 30}, 100, {{23, 0, 20, 10}, {47, 0, 30, 10}}, 10},
    {"wraps and centres each row", {60, 60}, 100, {{20, 0, 60, 10}, {20, 14, 60, 10}}, 24},
    {"a chip wider than the row keeps its own row", {120}, 100, {{-10, 0, 120, 10}}, 10},
    {"nothing", {}, 100, {}, 0},
};

class FlowChips : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowChips, PlacesChipsInCentredRows) {
    const FlowCase& c = GetParam();
    const ChipFlow flow = flowChips(c.widths, 10, c.available, 4);
    EXPECT_EQ(flow.boxes, c.boxes);
    EXPECT_DOUBLE_EQ(flow.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowChips, ::testing::ValuesIn(kFlows), testing::ByCaseName());

TEST(DeckTile, TapOpensAndDoubleTapTogglesTheFront) {
    int opened = 0;
    int toggled = 0;
    graph::Member m;
    m.id = "a";
    m.name = "Ash";
    DeckTile tile(m, {}, 1,
                  DeckTile::Actions{
                      .open = [&] { ++opened; }, .toggleFront = [&] { ++toggled; }, .menu = {}});
    tile.resize(220, 250);
    tile.show();
    QTest::mouseClick(&tile, Qt::LeftButton);
    QTest::mouseDClick(&tile, Qt::LeftButton);
    EXPECT_GE(opened, 1);
    EXPECT_EQ(toggled, 1);
    EXPECT_EQ(tile.accessibleName(), "Ash");
}

}  // namespace
}  // namespace tambrel::deck::ui

namespace tambrel::deck::ui {
namespace {

TEST(ViewedMarks, AViewedCardIsMarkedOncePerSystem) {
    const ObservationMap none;
    const auto first = withViewedMark(none, "sys1", "a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("sys1"), std::set<std::string>{"a"});
    EXPECT_EQ(withViewedMark(*first, "sys1", "a"), std::nullopt);
    const auto other = withViewedMark(*first, "sys2", "a");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), 2u);
}

}  // namespace
}  // namespace tambrel::deck::ui
