/*
 * Checks the odds, texts and row figures as plain functions, then the two views against a real
 * container with preferences held in memory. The view tests put their widget under a shared host,
 * change the registry through loadSystem or load, and call spin() so that the bound views rebuild
 * before anything is read. Widgets found before a change may have been replaced by it, so the
 * tests look them up again afterwards.
 */
#include "deck/ui/rarity_distribution.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <set>

#include "core/preferences/preference_providers.h"

#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "graph/in_memory_graph_store.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/memory_preferences.h"
#include "core/preferences/preference_notifier.h"

namespace tambrel::deck::ui {
namespace {

using graph::Rarity;

// Besides the seven tiers, the cases sit on the edges between the formats: 0.01 is exactly 1 % and
// gets one decimal, 0.0001 is 0.01 % and still gets two, and 0.0000012 is 0.00012 %, just enough
// for four decimals instead of the "<" text.
TEST(RarityOdds, TextsOfEveryTierAndTheEdges) {
    const std::pair<double, const char*> cases[] = {
        {rarityOdds(Rarity::Common), "60%"},        {rarityOdds(Rarity::Uncommon), "25%"},
        {rarityOdds(Rarity::Rare), "10%"},          {rarityOdds(Rarity::Epic), "4.0%"},
        {rarityOdds(Rarity::Legendary), "0.99%"},   {rarityOdds(Rarity::Ultra), "0.0099%"},
        {rarityOdds(Rarity::Mythic), "<0.0001%"},   {0.0, "0%"},
        {-1.0, "0%"},                               {0.5, "50%"},
        {0.01, "1.0%"},                             {0.0001, "0.01%"}, {0.0000012, "0.0001%"},
    };
    for (const auto& [p, text] : cases) EXPECT_EQ(rarityOddsText(p), text) << p;
    double sum = 0;
    // Walks the tiers by number, so it relies on their values running from 0 to 6, as the counting
    // does.
    for (int t = 0; t < 7; ++t) sum += rarityOdds(static_cast<Rarity>(t));
    EXPECT_NEAR(sum, 1.0, 1e-9);
}

// The last three cases are the three ways to the default: no key, a value that is not a string,
// and a string that names no tier.
TEST(RarityOdds, MemberNodesWithoutATierCountAsEpic) {
    struct Case {
        const char* props;
        Rarity expected;
    };
    const Case cases[] = {{R"({"rarity":"legendary"})", Rarity::Legendary},
                          {R"({"rarity":"common"})", Rarity::Common},
                          {R"({})", Rarity::Epic},
                          {R"({"rarity":3})", Rarity::Epic},
                          {R"({"rarity":"shiny"})", Rarity::Epic}};
    for (const auto& c : cases) {
        const graph::GraphNode node("m", graph::NodeType::Member, Json::parse(c.props));
        EXPECT_EQ(rarityOfMemberNode(node), c.expected) << c.props;
    }
}

TEST(RarityOdds, RowFiguresForAnEmptyAndAGeneratedSystem) {
    for (int t = 0; t < 7; ++t) {
        // A largest count of 0 would be the divisor here; the zeros expected below show that it is
        // replaced by 1.
        const auto f = rarityRowFigures(static_cast<Rarity>(t), 0, 0, 0);
        EXPECT_EQ(f.share, 0);
        EXPECT_EQ(f.fill, 0);
        EXPECT_EQ(f.tick, 0);
    }
    // 8192 members, of which no roll stays ultra.
    const auto ultra = rarityRowFigures(Rarity::Ultra, 0, 8192, 4900);
    EXPECT_NEAR(ultra.expected, 0.81, 0.005);
    EXPECT_EQ(ultra.fill, 0);
    // The tick is about 0.81 / 4900, or 0.00017 of the bar: tiny, but not 0, so it is still drawn.
    EXPECT_GT(ultra.tick, 0);
    EXPECT_NEAR(rarityRowFigures(Rarity::Mythic, 1, 8192, 4900).expected, 0.01, 0.005);
    // Here the largest count differs from the row's own, so the fill is 4900 / 5000 = 0.98, and
    // the 4915.2 expected members give a tick just beyond it.
    const auto common = rarityRowFigures(Rarity::Common, 4900, 8192, 5000);
    EXPECT_NEAR(common.fill, 0.98, 1e-9);
    EXPECT_NEAR(common.tick, 0.6 * 8192 / 5000, 1e-9);
    EXPECT_NEAR(common.share, 4900 * 100.0 / 8192, 1e-9);
    // A tick beyond the largest count stays at the bar's end.
    EXPECT_EQ(rarityRowFigures(Rarity::Common, 1, 1000, 10).tick, 1.0);
}

class RarityViewTest : public ::testing::Test {
protected:
    // The preferences are opened first because the container is built with an override that hands
    // out their store.
    void SetUp() override {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get())});
        ::tambrel::ui::setContainerOf(&host, container.get());
    }
    void TearDown() override {
        for (QObject* child : host.children()) delete qobject_cast<QWidget*>(child);
        ::tambrel::ui::setContainerOf(&host, nullptr);
        // The views keep a reference to the container, so it goes only after they are deleted and
        // the host has let go of it. The preferences are flushed last, once nothing uses them
        // through the container.
        container.reset();
        prefs.flush();
    }

    systems::SystemRegistry& registry() { return *container->read(systems::systemRegistryProvider); }

    // Loads a system with one member for each entry, named m0, m1 and so on; a null entry makes a
    // member without a "rarity". The address is always the same one, which the last test uses to
    // find the observed ids. The entry leaves its kind at the default, which the information sheet
    // shows as "YOURS".
    systems::StoreRef loadSystem(const std::vector<const char*>& rarities) {
        auto store = systems::testing::storeWith(R"({"username":"Roll"})");
        int i = 0;
        for (const char* r : rarities) {
            Json props = Json::object();
            props["name"] = "m" + std::to_string(i);
            if (r) props["rarity"] = r;
            store->upsertNode(graph::GraphNode("m" + std::to_string(i++), graph::NodeType::Member,
                                               props));
        }
        const auto a = systems::testing::address(0x42);
        registry().load(a, store, systems::SystemRegistryEntry{.address = a, .name = "Roll"});
        return store;
    }

    // Handling one event can queue another, so a single pass might stop before a rebuild has run
    // through.
    static void spin() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order: the host goes first and the preferences last, after
    // the container that uses their store.
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
    QWidget host;
};

TEST_F(RarityViewTest, CountsTheActiveSystemsTiers) {
    auto* view = new RarityDistributionView(*container, &host);
    host.show();
    spin();
    EXPECT_EQ(view->totalText(), "0 members rolled");
    // The seven rows are there even with no system loaded.
    ASSERT_EQ(view->rows().size(), 7u);
    for (auto* row : view->rows()) {
        EXPECT_EQ(row->countsText(), "0 observed · 0.00%");
        EXPECT_EQ(row->figures().tick, 0);
    }

    loadSystem({"common", "common", "rare", nullptr, "bogus"});
    spin();
    EXPECT_EQ(view->totalText(), "5 members rolled");
    // Fetched anew, as the load made the view replace its rows.
    const auto rows = view->rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0]->countsText(), "2 observed · 40.0%");
    EXPECT_EQ(rows[2]->countsText(), "1 observed · 20.0%");
    EXPECT_EQ(rows[3]->countsText(), "2 observed · 40.0%");  // missing and unknown: epic
    // 0.6 of the 5 members is 3. The mythic row below expects 0.000005, which two decimals show as
    // 0.00.
    EXPECT_EQ(rows[0]->expectedText(), "expected 3.00");
    EXPECT_EQ(rows[6]->expectedText(), "expected 0.00");
}

// One view goes through both states, so this also covers the switch from the empty message to a
// system's content when the registry changes.
TEST_F(RarityViewTest, InfoSheetNamesTheSystemOrSaysNoneIsLoaded) {
    auto* info = new SystemInfoView(*container, &host);
    host.show();
    spin();
    auto* none = info->findChild<QLabel*>(QStringLiteral("systemInfoNone"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->text(), "No system loaded.");
    EXPECT_EQ(info->findChild<RollDistributionTile*>(), nullptr);

    loadSystem({"common"});
    spin();
    auto* name = info->findChild<QLabel*>(QStringLiteral("systemInfoName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Roll");
    EXPECT_EQ(info->findChild<QLabel*>(QStringLiteral("systemInfoKind"))->text(), "YOURS");
    auto* tile = info->findChild<RollDistributionTile*>();
    ASSERT_NE(tile, nullptr);
    tile->click();
    spin();
    // The sheet belongs to the tile's window, which is the host's, so the search starts there and
    // not at the tile or the information view.
    auto* sheet = host.window()->findChild<DeckInfoSheet*>(QStringLiteral("rollDistributionSheet"));
    ASSERT_NE(sheet, nullptr);
    auto* view = sheet->findChild<RarityDistributionView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->totalText(), "1 members rolled");
    sheet->close();
}

TEST_F(RarityViewTest, TheObservedShortcutNeedsTheDevelopersOwnSystem) {
    loadSystem({"common", "rare"});
    auto* info = new SystemInfoView(*container, &host);
    host.show();
    spin();
    EXPECT_FALSE(hasDeveloperSystem(*container));
    EXPECT_EQ(info->findChild<QToolButton*>(QStringLiteral("markAllObserved")), nullptr);

    // A system of the developers' name but generated does not count; one of the user's own does.
    auto other = systems::testing::storeWith(R"({"username":"x"})");
    const auto generated = systems::testing::address(0x60);
    registry().load(generated, other,
                    systems::SystemRegistryEntry{.address = generated, .name = kDeveloperSystemName,
                                                 .kind = graph::SystemKind::TouhouGen});
    // Asked straight from the registry, so no spin() is needed; the button further down does need
    // one, as it appears only when the view rebuilds.
    EXPECT_FALSE(hasDeveloperSystem(*container));
    auto own = systems::testing::storeWith(R"({"username":"y"})");
    const auto mine = systems::testing::address(0x70);
    registry().load(mine, own,
                    systems::SystemRegistryEntry{.address = mine, .name = kDeveloperSystemName});
    EXPECT_TRUE(hasDeveloperSystem(*container));
    spin();
    auto* cheat = info->findChild<QToolButton*>(QStringLiteral("markAllObserved"));
    ASSERT_NE(cheat, nullptr);
    EXPECT_EQ(cheat->toolTip(), "Mark all members observed (cheat)");
    cheat->click();
    spin();
    // The ids land under the system whose information is shown, not under the developers' system
    // that merely turned the shortcut on.
    const std::string key = systems::testing::address(0x42).key();
    EXPECT_EQ(container->read(systemObservationProvider).at(key),
              (std::set<std::string>{"m0", "m1"}));
    // Pressing it again changes nothing.
    EXPECT_FALSE(markObserved(*container, key, {"m0", "m1"}));
    // One new id is enough for the set to grow.
    EXPECT_TRUE(markObserved(*container, key, {"m2"}));
}

}  // namespace
}  // namespace tambrel::deck::ui
