/*
 * Checks the layout rules as a plain table, then runs the zone actions against in-memory
 * preferences. Levels load asynchronously, so the order of storing, first read, action and
 * draining decides what each test proves.
 */
#include "deck/deck_zones.h"

#include <gtest/gtest.h>

#include "deck/deck_test_support.h"

namespace tambrel::deck {
namespace {

using testing::DeckFixture;
using testing::drainEvents;
using testing::runTask;
using L = ZoneCollapseLevel;

TEST(ZoneLayout, HidesContentOnlyWhenSuperCollapsed) {
    struct Case {
        const char* name;
        bool hidden, hasId;
        L level;
        ZoneLayout want;
    };
    // The positional layouts read replacement, header, headerActions, content. The hidden row
    // names only the first, and the others stay false.
    const Case cases[] = {
        {"hidden", true, true, L::Expanded, {.replacement = true}},
        {"expanded", false, true, L::Expanded, {false, true, true, true}},
        {"collapsed shows the same content", false, true, L::Collapsed, {false, true, true, true}},
        {"super collapsed keeps the header",
         false,
         true,
         L::SuperCollapsed,
         {false, true, true, false}},
        {"no id is always expanded", false, false, L::SuperCollapsed, {false, true, false, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(zoneLayout(c.hidden, c.hasId, c.level), c.want) << c.name;
    EXPECT_EQ(toggledLevel(L::SuperCollapsed), L::Expanded);
    EXPECT_EQ(toggledLevel(L::Collapsed), L::Expanded);
    EXPECT_EQ(toggledLevel(L::Expanded), L::Collapsed);
}

class DeckZones : public DeckFixture {};

TEST_F(DeckZones, ActionsStoreTheLevelAndBeatALateLoad) {
    // Stored before the zone is first read, so there is a level for the load to bring in.
    runTask(prefs->setString(zoneCollapseKey(kFrontOnDeckZone), "collapsed"));
    const std::optional<std::string> zone = kFrontOnDeckZone;
    EXPECT_EQ(zoneLevel(*container, zone), L::Expanded);  // until the load ends
    // Hides the zone while the load is still pending. After draining, the loaded "collapsed" must
    // not replace the user's choice.
    hideZone(*container, zone);
    drainEvents();
    EXPECT_EQ(zoneLevel(*container, zone), L::SuperCollapsed);
    EXPECT_EQ(prefs->getString("zone_collapse_front-on-deck"), "superCollapsed");
    toggleZone(*container, zone);
    drainEvents();
    // Toggling a hidden zone opens it fully; it does not stop at collapsed.
    EXPECT_EQ(prefs->getString("zone_collapse_front-on-deck"), "expanded");
}

TEST_F(DeckZones, LoadsTheStoredLevelAndIgnoresUnknownNames) {
    runTask(prefs->setString(zoneCollapseKey("a"), "collapsed"));
    // "folded" names no level, so the zone keeps its starting level, Expanded.
    runTask(prefs->setString(zoneCollapseKey("b"), "folded"));
    (void)zoneLevel(*container, std::string("a"));
    (void)zoneLevel(*container, std::string("b"));
    // The first reads only start the loads; the stored levels are visible once the events are
    // drained.
    drainEvents();
    EXPECT_EQ(zoneLevel(*container, std::string("a")), L::Collapsed);
    EXPECT_EQ(zoneLevel(*container, std::string("b")), L::Expanded);
    // A zone without an id writes nothing.
    toggleZone(*container, std::nullopt);
    hideZone(*container, std::nullopt);
    drainEvents();
    EXPECT_EQ(zoneLevel(*container, std::nullopt), L::Expanded);
    // The bare prefix is checked because a missing id must not end up as a key of its own.
    EXPECT_FALSE(prefs->contains("zone_collapse_"));
}

}  // namespace
}  // namespace tambrel::deck
