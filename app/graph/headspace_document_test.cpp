/*
 * Checks the layout normaliser and the member id rewrite on small JSON texts. Most tests run a
 * table of cases or one dense document through a public function and compare the result, often as
 * dumped text. The dump matters: it shows key order and tells 0 from 0.0, which a comparison of
 * values would let pass. Tests share no state, and ids are given in the input wherever a whole
 * text is compared, since generated ones differ from run to run.
 */
#include "graph/headspace_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace tambrel::graph {
namespace {

// Throws on malformed text, so a typing error in a fixture fails its test instead of passing as
// null.
Json J(const char* text) { return Json::parse(text); }

TEST(HeadspaceDocument, TheTopLevelTestSortsValuesIntoVerdicts) {
    struct Case {
        const char* value;
        HeadspaceVerdict verdict;
    };
    // The cases vary one thing at a time: the number form of the version (1 and 1.0), its value,
    // its type, a missing version, zones that are not a list, and top levels that are not maps.
    const Case cases[] = {
        {"null", HeadspaceVerdict::Absent},
        {R"({"version":1,"zones":[]})", HeadspaceVerdict::Current},
        {R"({"version":1.0,"zones":[]})", HeadspaceVerdict::Current},
        {R"({"version":2,"zones":[]})", HeadspaceVerdict::Older},
        {R"({"version":3,"zones":[]})", HeadspaceVerdict::Unreadable},
        {R"({"version":"1","zones":[]})", HeadspaceVerdict::Unreadable},
        {R"({"zones":[]})", HeadspaceVerdict::Unreadable},
        {R"({"version":1,"zones":{}})", HeadspaceVerdict::Unreadable},
        {R"([1,2])", HeadspaceVerdict::Unreadable},
        {R"("map")", HeadspaceVerdict::Unreadable},
    };
    for (const auto& c : cases) {
        // Adds the input text to a failure message, as the expectations below are the same lines
        // for every case.
        SCOPED_TRACE(c.value);
        const HeadspaceDocument read = readHeadspaceDocument(J(c.value));
        EXPECT_EQ(read.verdict, c.verdict);
        EXPECT_EQ(read.writable(), c.verdict != HeadspaceVerdict::Unreadable);
        // Both verdicts show the same empty layout, so the verdict is what tells a caller whether
        // it may save over the stored value.
        if (c.verdict == HeadspaceVerdict::Absent || c.verdict == HeadspaceVerdict::Unreadable) {
            EXPECT_EQ(read.document, emptyHeadspaceDocument());
        }
    }
}

TEST(HeadspaceDocument, AnOlderDocumentIsReadAsTheCurrentVersionWithItsContent) {
    // Every id is given so that the whole text can be compared. The layer has nothing but an id
    // and must come back with its defaults, and "note" must stay behind the zones.
    const auto read = readHeadspaceDocument(
        J(R"({"version":2,"zones":[{"id":"z","name":"Z","layers":[{"id":"l"}]}],"note":1})"));
    EXPECT_EQ(read.document.dump(),
              R"({"version":1,"zones":[{"id":"z","name":"Z","layers":[{"id":"l","name":"Layer",)"
              R"("background":"","fit":"stretch","tiles":[]}]}],"note":1})");
}

// One tile through the normaliser: every key in its place, reals written exactly.
TEST(HeadspaceDocument, ATileIsRebuiltWithItsDefaultsAndBounds) {
    struct Case {
        const char* tile;
        const char* normalised;
    };
    // The second tile meets the bounds: x -50 becomes 0, y 5000 becomes 1200 - 80 = 1120, width 20
    // becomes 80, and the text "tall" falls back to 220. The third turns id 5 into "5" but
    // memberId 3 into null, and loses "extra". The last stays just under the x limit of 1520 and
    // must come through unrounded.
    const Case cases[] = {
        {R"({"id":"t"})",
         R"({"id":"t","kind":"note","title":"","text":"","memberId":null,"target":null,)"
         R"("x":0.0,"y":0.0,"width":160.0,"height":220.0})"},
        {R"({"id":"t","x":-50,"y":5000,"width":20,"height":"tall"})",
         R"({"id":"t","kind":"note","title":"","text":"","memberId":null,"target":null,)"
         R"("x":0.0,"y":1120.0,"width":80.0,"height":220.0})"},
        {R"({"id":5,"kind":"dragon","title":7,"text":null,"memberId":3,"target":"z","x":33.3,)"
         R"("y":"inf","width":700,"height":900,"extra":true})",
         R"({"id":"5","kind":"dragon","title":"7","text":"","memberId":null,"target":"z",)"
         R"("x":33.3,"y":0.0,"width":640.0,"height":800.0})"},
        {R"({"id":"t","memberId":"m1","kind":"member","x":1519.999,"y":0.1})",
         R"({"id":"t","kind":"member","title":"","text":"","memberId":"m1","target":null,)"
         R"("x":1519.999,"y":0.1,"width":160.0,"height":220.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tile);
        Json doc = J(R"({"version":1,"zones":[{"id":"z","layers":[{"id":"l","tiles":[]}]}]})");
        // JSON text has no way to write infinity, so the marker "inf" is swapped for the real
        // value after parsing. The expected y is then the default 0.0, not the bound 1120.0.
        Json tile = J(c.tile);
        // Stands for a stored number that is not finite.
        if (tile.contains("y") && tile["y"] == "inf") tile["y"] = std::numeric_limits<double>::infinity();
        doc["zones"][0]["layers"][0]["tiles"].push_back(std::move(tile));
        const auto read = readHeadspaceDocument(std::move(doc));
        EXPECT_EQ(read.document["zones"][0]["layers"][0]["tiles"][0].dump(), c.normalised);
    }
}

TEST(HeadspaceDocument, ListsKeepOnlyMapsAndLevelsKeepOnlyTheirKeys) {
    // One document carries a stray entry at each level: 3 and "zone" among the zones, 7 among the
    // layers, null among the tiles. It also has foreign keys at the top, where they stay, and in a
    // zone, where they go.
    const auto read = readHeadspaceDocument(J(
        R"({"version":1,"theme":"dusk","zones":[3,"zone",{"id":"z","name":4,"extra":1,)"
        R"("layers":[{"id":"a","tiles":"x"},7,{"id":"b","name":null,"fit":"Tile",)"
        R"("background":"ftp://pics.example/a.png","tiles":[null,{"id":"t"}]},)"
        R"({"id":"c","fit":"tile","background":"HTTPS://pics.example/b.png"},)"
        R"({"id":"d","background":"http://pics.example/c.png"}]}]})"));
    const Json& doc = read.document;
    EXPECT_EQ(doc["theme"], "dusk");
    // Has to stop the test on failure, because the lines below index into the list.
    ASSERT_EQ(doc["zones"].size(), 1u);
    const Json& zone = doc["zones"][0];
    EXPECT_EQ(zone.dump().find("extra"), std::string::npos);
    EXPECT_EQ(zone["name"], "4");
    const Json& layers = zone["layers"];
    // Dropping the 7 closes the gap, so index 1 is layer "b" and not the stray entry.
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_EQ(layers[0]["tiles"], Json::array());
    EXPECT_EQ(layers[1]["name"], "Layer");
    // "Tile" with a capital does not count as "tile".
    EXPECT_EQ(layers[1]["fit"], "stretch");
    EXPECT_EQ(layers[1]["background"], "");
    EXPECT_EQ(layers[1]["tiles"].size(), 1u);
    EXPECT_EQ(layers[2]["fit"], "tile");
    // The scheme is matched in any case, yet the stored spelling is kept.
    EXPECT_EQ(layers[2]["background"], "HTTPS://pics.example/b.png");
    EXPECT_EQ(layers[3]["background"], "");
}

TEST(HeadspaceDocument, MissingIdsGetNewOnes) {
    const auto read = readHeadspaceDocument(J(R"({"version":1,"zones":[{},{"id":null}]})"));
    // regex_match needs the whole id to fit, so extra characters before or after the two numbers
    // would fail.
    const std::regex shape("[0-9]+-[0-9]+");
    const std::string a = read.document["zones"][0]["id"];
    const std::string b = read.document["zones"][1]["id"];
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_TRUE(std::regex_match(b, shape)) << b;
    // With the time passed in, the first half is fixed and just the random half is left open.
    EXPECT_TRUE(std::regex_match(newHeadspaceId(1700000000000000), std::regex("1700000000000000-[0-9]+")));
}

TEST(HeadspaceDocument, NormalisingTwiceChangesNothing) {
    // The first pass fills in names, sizes and the real form of y (3 becomes 3.0). The second must
    // find nothing left to change, or loading and saving would keep altering a document.
    const Json once = readHeadspaceDocument(
                          J(R"({"version":1,"zones":[{"id":"z","layers":[{"id":"l","tiles":[)"
                            R"({"id":"t","x":12.5,"y":3}]}]}]})"))
                          .document;
    EXPECT_EQ(readHeadspaceDocument(once).document, once);
}

TEST(HeadspaceDocument, TheMemberIdRewriteKeepsUntouchedDocumentsAsTheyAre) {
    const std::map<std::string, std::string> ids{{"old", "new"}};
    struct Case {
        const char* value;
        const char* rewritten;  // null: nothing was rewritten
    };
    // The first case mixes a match, a tile with another id, a zone that is plain text and extra
    // keys, and only the matching id may differ. Version 9 is rewritten as well, since the version
    // is not looked at. The number 5 and the list ["old"] are not text and never match.
    const Case cases[] = {
        {R"({"version":1,"zones":[{"layers":[{"tiles":[{"memberId":"old","x":1},)"
         R"({"memberId":"other"}],"k":1}]},"z"],"v":2})",
         R"({"version":1,"zones":[{"layers":[{"tiles":[{"memberId":"new","x":1},)"
         R"({"memberId":"other"}],"k":1}]},"z"],"v":2})"},
        {R"({"version":9,"zones":[{"layers":[{"tiles":[{"memberId":"old"}]}]}]})",
         R"({"version":9,"zones":[{"layers":[{"tiles":[{"memberId":"new"}]}]}]})"},
        {R"({"zones":[{"layers":[{"tiles":[{"memberId":"other"}]}]}]})", nullptr},
        {R"({"zones":[{"layers":[{"tiles":[{"memberId":5},{"memberId":["old"]}]}]}]})", nullptr},
        {R"({"zones":{"layers":[]}})", nullptr},
        {R"("old")", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto out = remapHeadspaceMemberIds(J(c.value), ids);
        if (c.rewritten == nullptr) {
            // None, rather than an equal document, is what tells the caller that there is nothing
            // to save.
            EXPECT_FALSE(out.has_value());
        } else {
            // Guards the dereference below, which is undefined on an empty optional.
            ASSERT_TRUE(out.has_value());
            // The expected text is parsed and dumped too, so spacing cannot matter while key order
            // still does.
            EXPECT_EQ(out->dump(), J(c.rewritten).dump());
        }
    }
}

}  // namespace
}  // namespace tambrel::graph
