/*
 * Pins how a headspace document is read, edited and labelled, working on plain JSON with no
 * widgets. The grid, placement, label and fit tests run pure functions against tables of cases.
 * The edit tests share a fixture whose document each test changes in place and then reads back.
 * The last two tests cover the parsed layout: when the cache parses again, and that a copy can be
 * edited without touching the layout it came from.
 */
#include "headspace/headspace_layout.h"

#include <gtest/gtest.h>

#include "graph/graph_node.h"
#include "headspace/headspace_edits.h"
#include "testing/fake_clock.h"

namespace tambrel::headspace {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(HeadspaceGrid, PositionsSnapToTheGridInsideTheCanvas) {
    struct Case {
        QPointF at;
        QSizeF size;
        QPointF snapped;
    };
    // The expected values imply a 24-unit grid on a 1600 by 1200 canvas. Snapping comes first and
    // the clamp second: 1100 snaps to 1104, then the clamp gives 1200 - 220 = 980, which is not a
    // multiple of 24. A clamped tile may therefore sit off the grid.
    const Case cases[] = {
        {{35, 13}, kDefaultTileSize, {24, 24}},
        {{36, 11.9}, kDefaultTileSize, {48, 0}},
        {{12, -12}, kDefaultTileSize, {24, 0}},  // halves go away from zero, then the clamp
        {{1500, 1100}, kDefaultTileSize, {1440, 980}},
        {{1590, 0}, {640, 220}, {960, 0}},
        {{1599.9, 1199.9}, kDefaultTileSize, {1440, 980}},
        {{300, 300}, {2000, 1300}, {0, 0}},  // larger than the canvas: at 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.at.x() << "," << c.at.y());
        EXPECT_EQ(snapToHeadspaceGrid(c.at, c.size), c.snapped);
    }
}

TEST(HeadspaceEdits, NewTilesFillRowsOfSevenAndStopAtTheBottom) {
    struct Case {
        size_t n;
        QPointF at;
    };
    // Columns are 192 apart and rows 264 apart, starting at 48. Number 6 lands at 48 + 6 * 192 =
    // 1200, and number 7 starts the next row at 48 + 264 = 312. Number 28 would be at y 1104, so
    // it stops at 980. Number 40 would be in the row after that and stops at 980 as well.
    const Case cases[] = {{0, {48, 48}}, {6, {1200, 48}}, {7, {48, 312}}, {28, {48, 980}},
                          {40, {1008, 980}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(placementFor(c.n), c.at);
    }
}

class EditsTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock clock;
    // Tile t already stands at the largest x for its width, 1600 - 160 = 1440, and the duplicate
    // test relies on that. Layers b and c are empty, so the first tile placed there gets the first
    // position. GoogleTest builds a new fixture for each test, so edits do not carry over.
    Json doc = J(R"({"version":1,"zones":[{"id":"z","name":"Z","layers":[
        {"id":"a","name":"A","background":"","fit":"stretch","tiles":[
            {"id":"t","kind":"note","title":"T","text":"","memberId":null,"target":null,
             "x":1440.0,"y":96.0,"width":160.0,"height":220.0}]},
        {"id":"b","name":"B","background":"","fit":"stretch","tiles":[]},
        {"id":"c","name":"C","background":"","fit":"stretch","tiles":[]}]}]})");

    // The ids are single letters, so the whole stack reads as one short string, bottom layer
    // first.
    std::string layerOrder() {
        std::string out;
        for (const auto& layer : doc["zones"][0]["layers"]) out += layer["id"].get<std::string>();
        return out;
    }
};

TEST_F(EditsTest, LayersMoveWithinTheStackAndStopAtItsEnds) {
    struct Case {
        const char* layer;
        LayerMove move;
        const char* order;
    };
    const Case cases[] = {
        {"a", LayerMove::Raise, "bac"},  {"c", LayerMove::Raise, "abc"},
        {"a", LayerMove::Lower, "abc"},  {"c", LayerMove::Lower, "acb"},
        {"b", LayerMove::Remove, "ac"},  {"gone", LayerMove::Remove, "abc"},
    };
    const Json original = doc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        doc = original;
        // Moving a layer past its end changes nothing yet still returns true; only the unknown
        // layer returns false. The id is wrapped in a std::string because comparing two char
        // pointers would compare addresses.
        EXPECT_EQ(moveLayer(doc, "z", c.layer, c.move), std::string(c.layer) != "gone");
        EXPECT_EQ(layerOrder(), c.order);
    }
}

TEST_F(EditsTest, PlacingATileGivesItAnIdAPlaceAndTheDefaultSize) {
    const auto id = placeTile(doc, "z", "b", J(R"({"kind":"member","memberId":"m1"})"), clock);
    ASSERT_TRUE(id.has_value());
    const Json& tile = doc["zones"][0]["layers"][1]["tiles"][0];
    // Comparing the dump pins the key order too: the caller's keys come first, then id, x, y,
    // width and height, with the numbers written as doubles.
    EXPECT_EQ(tile.dump(), R"({"kind":"member","memberId":"m1","id":")" + *id +
                               R"(","x":48.0,"y":48.0,"width":160.0,"height":220.0})");
    EXPECT_FALSE(placeTile(doc, "z", "nowhere", J(R"({"kind":"note"})"), clock).has_value());
}

TEST_F(EditsTest, ADuplicateAtTheRightEdgeLandsOnTheSameSpot) {
    ASSERT_TRUE(duplicateTile(doc, "z", "a", "t", clock));
    const Json& tiles = doc["zones"][0]["layers"][0]["tiles"];
    // The size has to hold before tiles[1] is read, so this is an assertion that ends the test.
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_NE(tiles[1]["id"], tiles[0]["id"]);
    EXPECT_EQ(tiles[1]["x"], 1440.0);
    EXPECT_EQ(tiles[1]["y"], 96.0);
}

TEST_F(EditsTest, EditPlacementReadsNumbersClampsSizesAndSnapsThePlace) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> answer;
        QPointF at;
        QSizeF size;
    };
    // An unreadable X or Y becomes 0 and does not keep the old value: the tile's y was 96. Text
    // such as inf counts as unreadable too, or the tile would end at the bottom. A readable size
    // is clamped, so 5000 becomes 800 and 10, with its blanks ignored, becomes 80. The size is
    // settled before the place, as x 1599 stops at 1600 - 640 = 960.
    const Case cases[] = {
        {"not a number and too tall", {{"Width", "wide"}, {"Height", "5000"}, {"X", "30"},
                                       {"Y", "x"}}, {24, 0}, {160, 800}},
        {"right edge with the widest tile", {{"Width", "640"}, {"Height", "220"}, {"X", "1599"},
                                             {"Y", "0"}}, {960, 0}, {640, 220}},
        {"blanks and tiny", {{"Width", " 10 "}, {"Height", "nan"}, {"X", "-5"}, {"Y", "inf"}},
         {0, 0}, {80, 220}},
    };
    const Json original = doc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc = original;
        ASSERT_TRUE(applyPlacement(doc, "z", "a", "t", c.answer));
        const Json& tile = doc["zones"][0]["layers"][0]["tiles"][0];
        EXPECT_EQ(tilePosition(tile), c.at);
        EXPECT_EQ(tileSize(tile), c.size);
        EXPECT_EQ(tile["title"], "T");  // no Title in the answer: kept
    }
}

TEST_F(EditsTest, ThePlacementDialogAsksForWhatTheKindHas) {
    // Joins the fields in the order given, so the expected strings pin order as well as content. A
    // note has a title and a text, a portal only a title, a member neither. A number the tile
    // lacks gives an empty field.
    auto names = [](const Json& tile) {
        std::string out;
        for (const auto& [name, value] : placementFields(tile)) out += name + "=" + value + " ";
        return out;
    };
    EXPECT_EQ(names(doc["zones"][0]["layers"][0]["tiles"][0]),
              "Title=T Text= X=1440.0 Y=96.0 Width=160.0 Height=220.0 ");
    EXPECT_EQ(names(J(R"({"kind":"member","x":1,"y":2,"width":80,"height":90})")),
              "X=1 Y=2 Width=80 Height=90 ");
    EXPECT_EQ(names(J(R"({"kind":"portal","title":"Lake"})")),
              "Title=Lake X= Y= Width= Height= ");
}

TEST_F(EditsTest, NewLayersGoOnTopAndEditedOnesKeepTheirPlace) {
    // No id means a new layer at the back of the array, which is the top of the stack. The name is
    // stored with its blanks.
    const auto id = saveLayer(doc, "z", std::nullopt, {"  Sky ", "https://x.example/s.png", "tile"},
                              clock);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(doc["zones"][0]["layers"].back()["id"], *id);
    EXPECT_EQ(doc["zones"][0]["layers"].back()["name"], "  Sky ");
    EXPECT_EQ(doc["zones"][0]["layers"].back()["fit"], "tile");
    // With an id the layer is edited where it stands and the same id comes back. The fit is
    // matched by case, so "Tile" does not turn on tiling.
    EXPECT_EQ(saveLayer(doc, "z", std::string("b"), {"Bee", "", "Tile"}, clock), "b");
    EXPECT_EQ(doc["zones"][0]["layers"][1]["name"], "Bee");
    EXPECT_EQ(doc["zones"][0]["layers"][1]["fit"], "stretch");
}

TEST_F(EditsTest, ANewZoneStartsWithItsGroundLayer) {
    const std::string id = addZone(doc, "Lake", clock);
    const Json& zone = doc["zones"][1];
    EXPECT_EQ(zone["id"], id);
    ASSERT_EQ(zone["layers"].size(), 1u);
    EXPECT_EQ(zone["layers"][0]["name"], "Ground");
    EXPECT_EQ(zone["layers"][0]["tiles"], Json::array());
    // An empty name is accepted. The document is read afresh below, since the zone reference
    // points into an array that removeZone shortens.
    EXPECT_TRUE(renameZone(doc, id, ""));
    EXPECT_EQ(doc["zones"][1]["name"], "");
    EXPECT_TRUE(removeZone(doc, "z"));
    EXPECT_EQ(doc["zones"].size(), 1u);
}

TEST(HeadspaceLabels, ATileShowsItsMemberElseItsTitle) {
    graph::Member mira;
    mira.id = "m1";
    mira.name = "Mira";
    const std::map<std::string, graph::Member> members{{"m1", mira}};
    EXPECT_EQ(tileLabel(J(R"({"memberId":"m1","title":"Old"})"), members), "Mira");
    EXPECT_EQ(tileLabel(J(R"({"memberId":"gone","title":"Old"})"), members), "Old");
    // Without a known member and without a title there is no label at all, which differs from a
    // note's empty title, whose label is the empty string.
    EXPECT_EQ(tileLabel(J(R"({"kind":"member","memberId":"gone"})"), members), std::nullopt);
    EXPECT_EQ(tileLabel(J(R"({"kind":"member","memberId":"gone","title":""})"), members),
              std::nullopt);
    EXPECT_EQ(tileLabel(J(R"({"kind":"note","title":""})"), members), "");
    // A memberId that is not a string links to nobody, and a title that is a number is shown as
    // its text.
    EXPECT_EQ(tileLabel(J(R"({"memberId":5,"title":3})"), members), "3");
}

TEST(HeadspaceFit, TheZoneFitsTheWidthBetweenLimits) {
    // The scale is the width over 1600: 800 gives 0.5. 2000 would give 1.25 and is held at 1.0;
    // 100 would give 0.0625 and is held at 0.15.
    EXPECT_DOUBLE_EQ(fitScale(800), 0.5);
    EXPECT_DOUBLE_EQ(fitScale(2000), 1.0);
    EXPECT_DOUBLE_EQ(fitScale(100), 0.15);
}

TEST(HeadspaceLayoutCache, TheSameNodeIsParsedOnceAndAnotherOneAgain) {
    HeadspaceLayoutCache cache;
    // sameAs tells whether two layouts are one shared value, not whether their contents match.
    // Having no node gives one shared empty layout and costs no parse.
    EXPECT_TRUE(cache.layoutOf(std::nullopt).sameAs(cache.layoutOf(std::nullopt)));
    EXPECT_EQ(cache.parses(), 0);
    const graph::GraphNode node("sys", graph::NodeType::System,
                                J(R"({"headspace":{"version":1,"zones":[{"id":"z"}]}})"));
    const HeadspaceLayout first = cache.layoutOf(node);
    const HeadspaceLayout again = cache.layoutOf(node);
    EXPECT_TRUE(first.sameAs(again));
    EXPECT_EQ(cache.parses(), 1);
    // An equal value in another node is another value: read again.
    const graph::GraphNode copy("sys", graph::NodeType::System, node.properties.copy());
    EXPECT_FALSE(cache.layoutOf(copy).sameAs(first));
    EXPECT_EQ(cache.parses(), 2);
    // A node without a headspace property yields an empty zone list, and the parse count stays at
    // 2.
    const graph::GraphNode without("sys", graph::NodeType::System, J(R"({"name":"S"})"));
    EXPECT_EQ(cache.layoutOf(without).document()["zones"], Json::array());
    EXPECT_EQ(cache.parses(), 2);
}

TEST(HeadspaceLayout, ACopySharesNothingAndAnUnreadableLayoutIsNotWritable) {
    const HeadspaceLayout layout =
        parseHeadspaceLayout(J(R"({"version":1,"zones":[{"id":"z","layers":[]}]})"));
    Json copy = copyHeadspaceLayout(layout);
    copy["zones"].clear();
    EXPECT_EQ(layout.document()["zones"].size(), 1u);
    EXPECT_TRUE(layout.writable());
    // A version this code cannot read makes the layout read-only, while a null value counts as an
    // empty layout that may be written.
    EXPECT_FALSE(parseHeadspaceLayout(J(R"({"version":5,"zones":[]})")).writable());
    EXPECT_TRUE(parseHeadspaceLayout(J("null")).writable());
}

}  // namespace
}  // namespace tambrel::headspace
