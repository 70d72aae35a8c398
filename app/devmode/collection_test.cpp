/*
 * Checks the collection against an in-memory preference store and the stub achievement service.
 * The fixture's open() must come first in each of its tests, because it fills the store and builds
 * the container from it; mark() then runs markSeen to its end and stored() reads back the saved
 * text. The tests outside the fixture call the stub, the id lookup and the toast plan directly,
 * without a container.
 */
#include "devmode/collection.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "devmode/synth/catalogue.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::devmode {
namespace {

using tambrel::testing::runTask;

// A catalogue name of each tier the toasts care about, found in the catalogues themselves.
std::string gameCharacterOf(graph::Rarity rarity) {
    // Names that are also singers are passed over, so the result is a game character only as far
    // as these two catalogues go.
    for (const auto& card : synth::gameCharacterCards()) {
        if (card.rarity == rarity && !synth::lookupSingerCard(card.name)) {
            return std::string(card.name);
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it; the caller goes on with an empty
    // name.
    ADD_FAILURE() << "no game character of rarity " << graph::nameOf(rarity);
    return {};
}

class Collection : public ::testing::Test {
protected:
    // The preferences are opened before the container is made, because the override takes the
    // store that prefs.get() returns at that moment.
    void open(const std::string& prefsJson) {
        prefs.open(prefsJson);
        service = std::make_shared<StubGameCenterService>();
        container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(prefs.get()),
                                         gameCenterServiceProvider.overrideWithValue(
                                             std::shared_ptr<GameCenterService>(service))});
    }
    std::vector<std::string> mark(std::vector<std::string> bases) {
        auto seen = runTask(markSeen(*container, std::move(bases)));
        // markSeen does not wait for its write, so the preferences are flushed before a test looks
        // at the stored text.
        prefs.flush();
        return seen;
    }
    std::optional<std::string> stored() { return prefs->getString("collection_seen_bases"); }

    // Members are destroyed in reverse order: the container goes first, while the preferences and
    // the service it was given still exist.
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<StubGameCenterService> service;
    std::unique_ptr<state::Container> container;
};

TEST_F(Collection, FirstSightingsAreTheNewBasesInTheOrderGiven) {
    const std::string known = gameCharacterOf(graph::Rarity::Common);
    const std::string other = gameCharacterOf(graph::Rarity::Rare);
    // The preference is a string that itself holds a JSON list, hence the escaped quotes around
    // the name inside the raw literal.
    open(R"({"collection_seen_bases":"[\")" + known + R"(\"]"})");
    // The very call that builds the collection: the stored set is read before anything is added.
    EXPECT_EQ(mark({"Nobody At All", other, known, other}),
              (std::vector<std::string>{"Nobody At All", other}));
    EXPECT_EQ(container->read(collectionStateProvider),
              (std::set<std::string>{known, other, "Nobody At All"}));
    // Only the length of the parsed list is compared, which leaves the order of the stored names
    // open.
    const Json list = parseJson(*stored());
    EXPECT_EQ(list.size(), 3u);
    // Only the catalogue character has an achievement.
    EXPECT_EQ(service->unlocked(),
              (std::set<std::string>{"tambrel.touhou." + synth::slugify(other)}));
}

TEST_F(Collection, BasesAlreadyCollectedChangeNothing) {
    const std::string known = gameCharacterOf(graph::Rarity::Common);
    open(R"({"collection_seen_bases":"[\")" + known + R"(\"]"})");
    EXPECT_TRUE(mark({known}).empty());
    // With nothing fresh, markSeen returns before it reaches the store call or the service, so the
    // text is the one opened above.
    EXPECT_EQ(*stored(), "[\"" + known + "\"]");
    EXPECT_TRUE(service->unlocked().empty());
}

TEST_F(Collection, AStoredValueThatIsNoListIsAnEmptyCollection) {
    // The stored text is valid JSON but an object instead of a list; it must load as an empty set,
    // and the next store replaces it with a list.
    open(R"({"collection_seen_bases":"{\"a\":1}"})");
    const std::string base = gameCharacterOf(graph::Rarity::Common);
    EXPECT_EQ(mark({base}), std::vector<std::string>{base});
    EXPECT_EQ(*stored(), "[\"" + base + "\"]");
}

TEST(StubGameCenter, LogsEachIdOnce) {
    std::vector<std::string> lines;
    // The sink refers to the local `lines`, so the previous one is put back before the assertions:
    // a failing ASSERT leaves the test at once and would skip a later restore.
    const ConsoleSink previous =
        setConsoleSink([&](const std::string& line) { lines.push_back(line); });
    StubGameCenterService stub;
    runTask(stub.unlock("tambrel.touhou.a"));
    runTask(stub.unlock("tambrel.touhou.a"));
    setConsoleSink(previous);
    // Asserted rather than expected, since the next line reads the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[stub-game-center] unlock tambrel.touhou.a"), std::string::npos);
}

TEST(AchievementIds, FollowTheCatalogueTheBaseIsIn) {
    const std::string character(synth::gameCharacterCards().front().name);
    // Both literals have to stay in their catalogues. The lookup tries game characters, then
    // singers, then special entries, so a singer's name that also became a game character would
    // get the first prefix.
    const std::string singer = "Lira Sol";
    const std::string special = "Lantern Warden";
    EXPECT_EQ(achievementIdFor(character), "tambrel.touhou." + synth::slugify(character));
    EXPECT_EQ(achievementIdFor(singer), "tambrel.vocaloid." + synth::slugify(singer));
    EXPECT_EQ(achievementIdFor(special), "tambrel.host." + synth::slugify(special));
    EXPECT_EQ(achievementIdFor("Nobody At All"), std::nullopt);
}

TEST(FirstSightingToasts, RarestFirstSevenHundredMillisecondsApart) {
    const std::string epic = gameCharacterOf(graph::Rarity::Epic);
    const std::string mythic = gameCharacterOf(graph::Rarity::Mythic);
    const std::string rare = gameCharacterOf(graph::Rarity::Rare);
    const std::string legendary = gameCharacterOf(graph::Rarity::Legendary);
    struct Case {
        std::vector<std::string> sightings;
        std::vector<std::pair<std::string, int64_t>> shown;  // base, appear after
    };
    // In the first case the rare one is dropped and mythic sorts above epic, giving 0 and 700 ms.
    // In the second an unknown name takes up no slot, so epic still follows at 700. The third
    // leaves no toast at all.
    const Case cases[] = {
        {{epic, mythic, rare}, {{mythic, 0}, {epic, 700}}},
        {{epic, "Nobody At All", legendary}, {{legendary, 0}, {epic, 700}}},
        {{rare}, {}},
    };
    for (const Case& c : cases) {
        const auto plan = planFirstSightingToasts(c.sightings);
        // Equal sizes are asserted because the loop below uses one index for both lists.
        ASSERT_EQ(plan.size(), c.shown.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].base, c.shown[i].first);
            EXPECT_EQ(plan[i].appearAfterMs, c.shown[i].second);
            EXPECT_EQ(plan[i].collectibleId, "touhou:" + synth::slugify(plan[i].base));
            const bool isUltra = plan[i].rarity == graph::Rarity::Ultra;
            EXPECT_EQ(plan[i].showMs, isUltra ? 6000 : 3000);
            // The removal time includes the showing time: 3000 + 600 = 3600, and 6000 + 600 = 6600
            // for ultra.
            EXPECT_EQ(plan[i].removeAfterMs, isUltra ? 6600 : 3600);
        }
    }
}

}  // namespace
}  // namespace tambrel::devmode
