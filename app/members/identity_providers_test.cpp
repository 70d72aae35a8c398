/*
 * Checks the identity providers, the switcher lists, the kind chips, the roster and the default
 * group name against real registries. A fake clock sets the times that the orderings depend on,
 * and a temporary directory holds the identity document. Systems are in-memory stores under
 * addresses built from a single byte, so a test can name a system by a small number. Tests that
 * change identities wait for the saves to settle before they end.
 */
#include "members/identity_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>

#include "graph/graph_test_util.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::NodeType;
using graph::SystemKind;
using graph::testing::node;
using systems::StoreRef;
using systems::SystemRegistry;
using systems::SystemRegistryEntry;
using systems::WillowAddress;
using tambrel::testing::runTask;

// Fills both ids with the same byte, so different fills give different addresses and the hex form
// is easy to predict: 7 gives a namespace id of repeated 07.
WillowAddress addressOf(uint8_t fill) {
    WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(fill);
    return a;
}

// Members are initialised in declaration order: the identity registry needs the directory's path
// and the clock, so both stand before it. Destruction runs in reverse, so the directory outlives
// the fixture's hold on the registry.
class IdentityProvidersTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    std::shared_ptr<keys::IdentityRegistry> identities = std::make_shared<keys::IdentityRegistry>(
        keys::IdentityRegistryFile(dir.path() + "/identities.json", clock));
    SystemRegistry registry{systems::SystemSessionPrefs(nullptr), clock};

    // The identity document is loaded before each test body, so the tests can create identities at
    // once.
    void SetUp() override { runTask(identities->ensureLoaded()); }

    // Registers an empty store and returns it. The caller shares the store with the registry, so
    // nodes added afterwards are seen by later roster builds.
    StoreRef load(uint8_t fill, std::string name, SystemKind kind = SystemKind::UserOwned,
                  std::optional<std::string> phrase = std::nullopt) {
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        SystemRegistryEntry entry;
        entry.name = std::move(name);
        entry.kind = kind;
        entry.cutePhrase = std::move(phrase);
        EXPECT_TRUE(registry.load(addressOf(fill), store, entry));
        return store;
    }
};

TEST_F(IdentityProvidersTest, ProvidersFollowEveryChangeMostRecentFirst) {
    state::Container c({keys::identityRegistryProvider.overrideWithValue(identities)});
    // Reads the provider anew on each call and returns the labels, not the ids, in the order the
    // provider gives them.
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& i : c.read(identitiesProvider)) out.push_back(i.label);
        return out;
    };
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(c.read(activeIdentityProvider).has_value());

    clock.setNowMs(100);
    const auto first = identities->createIdentity("First", {});
    clock.setNowMs(200);
    const auto second = identities->createIdentity("Second", {});
    // Pending events are run before the providers are read again, here and after each later
    // change.
    tambrel::testing::drainEvents();
    // Appended to the document, yet the newest comes first.
    EXPECT_EQ(identities->document().identities.back().id, second.id);
    EXPECT_EQ(ids(), (std::vector<std::string>{"Second", "First"}));
    // Creating an identity also makes it the active one.
    EXPECT_EQ(c.read(activeIdentityProvider)->id, second.id);

    // Adding a system counts as a change: First moves from time 100 to 300, passes Second at 200
    // and takes the first place.
    clock.setNowMs(300);
    identities->addSystemToIdentity(first.id, addressOf(1));
    tambrel::testing::drainEvents();
    EXPECT_EQ(ids(), (std::vector<std::string>{"First", "Second"}));

    identities->deleteIdentity(second.id);
    tambrel::testing::drainEvents();
    EXPECT_EQ(ids(), std::vector<std::string>{"First"});
    // Second was the active identity. Deleting it leaves none active; First is not promoted in its
    // place.
    EXPECT_FALSE(c.read(activeIdentityProvider).has_value());
    // Waits for saves still under way before the fixture removes the directory they write to.
    runTask(identities->savesSettled());
}

TEST_F(IdentityProvidersTest, SwitcherListFilters) {
    load(1, "Lanterns", SystemKind::UserOwned);
    load(2, "harbour", SystemKind::UserLockedPrivate, "tide pools");
    load(3, "Gensokyo", SystemKind::TouhouGen);
    // Opened later than the active one, which still comes first.
    clock.setNowMs(50);
    // The openings are 50 for harbour, 70 for Lanterns and 90 for Gensokyo. Harbour is then made
    // active again, so the earliest of these openings belongs to the row expected first.
    registry.setActive(addressOf(2));
    clock.setNowMs(70);
    registry.setActive(addressOf(1));
    clock.setNowMs(90);
    registry.setActive(addressOf(3));
    registry.markActive(addressOf(2));

    struct Case {
        const char* name;
        SwitcherState state;
        std::vector<WillowAddress> identity;
        std::vector<std::string> names;
    };
    // The default state has the identity flag on, which is why the second case narrows without
    // setting anything. The first case shows everything because its identity has no systems.
    SwitcherState all;
    // Builds a state that differs from the default only in what the case is about.
    auto with = [](const std::function<void(SwitcherState&)>& change) {
        SwitcherState s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"everything, active first then most recent", all, {}, {"harbour", "Gensokyo", "Lanterns"}},
        {"identity with systems narrows",
         all,
         {addressOf(1), addressOf(3)},
         {"Gensokyo", "Lanterns"}},
        {"identity filter off ignores the identity",
         with([](SwitcherState& s) { s.flag = false; }),
         {addressOf(1)},
         {"harbour", "Gensokyo", "Lanterns"}},
        {"kind filter",
         with([](SwitcherState& s) {
             // The names are given in the opposite order to the declaration of the kinds, and the
             // rows still come out by time: Gensokyo at 90, then Lanterns at 70.
             s.kindFilter = {"touhouGen", "userOwned"};
         }),
         {},
         {"Gensokyo", "Lanterns"}},
        {"query in capitals", with([](SwitcherState& s) { s.query = "HARB"; }), {}, {"harbour"}},
        {"query in the cute phrase only",
         with([](SwitcherState& s) { s.query = "Pools"; }),
         {},
         {"harbour"}},
        {"nothing matches", with([](SwitcherState& s) { s.query = "zzz"; }), {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const auto& e : switcherSystemList(registry, c.state, c.identity)) {
            names.push_back(e.name);
        }
        // The case name is added to the message, since all cases fail at this same line.
        EXPECT_EQ(names, c.names) << c.name;
    }
}

// A system whose store is not loaded has its row, with the looks and phrase its stored summary
// gives, and the filters treat it as any other.
TEST_F(IdentityProvidersTest, SwitcherListsSystemsNotLoadedWithTheirLooks) {
    load(1, "Lanterns", SystemKind::UserOwned);
    registry.setActive(addressOf(1));
    // Registers the entry from its stored summary alone, without a store.
    registry.addUnloaded({systems::entryFromStoredSummary(
        addressOf(4),
        Json::parse(R"({"name":"Meadow","color":"#4080c0","cutePhrase":"quiet fields"})"))});

    const auto rows = switcherSystemList(registry, SwitcherState{}, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Lanterns");
    // Meadow has no opening time in its summary and is not active, so it follows Lanterns.
    EXPECT_EQ(rows[1].name, "Meadow");
    // The summary's colour has no alpha; the entry gets it as fully opaque, so 4080c0 becomes
    // FF4080C0.
    EXPECT_EQ(rows[1].accentColor, graph::Argb{0xFF4080C0});
    EXPECT_EQ(rows[1].cutePhrase, "quiet fields");
    SwitcherState byPhrase;
    byPhrase.query = "FIELDS";
    const auto found = switcherSystemList(registry, byPhrase, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].address, addressOf(4));
    // Not loaded is different from loading: the entry is in the main list only. The last check
    // shows that listing and searching did not load its store.
    EXPECT_TRUE(switcherLoadingList(registry, SwitcherState{}, {}).empty());
    EXPECT_FALSE(registry.hasStore(addressOf(4)));
}

TEST_F(IdentityProvidersTest, KindChipsAndToggling) {
    auto labels = [](bool dev, bool orchard) {
        std::vector<std::string> out;
        for (const auto& chip : kindFilterChips(dev, orchard)) out.push_back(chip.label);
        return out;
    };
    // The orchard theme adds nothing without developer mode.
    EXPECT_EQ(labels(false, true), (std::vector<std::string>{"Yours", "Locked", "Remote"}));
    EXPECT_EQ(labels(true, false),
              (std::vector<std::string>{"Yours", "Locked", "Vezev", "Fields", "Remote"}));
    EXPECT_EQ(labels(true, true).size(), 6u);

    // Added in the reverse of declaration order, so the expected result shows that toggling also
    // reorders the names. Toggling each one again empties the filter.
    auto filter = toggledKindFilter({}, SystemKind::RemoteSocial);
    filter = toggledKindFilter(filter, SystemKind::UserOwned);
    EXPECT_EQ(filter, (std::vector<std::string>{"userOwned", "remoteSocial"}));
    filter = toggledKindFilter(filter, SystemKind::UserOwned);
    filter = toggledKindFilter(filter, SystemKind::RemoteSocial);
    EXPECT_TRUE(filter.empty());
}

TEST_F(IdentityProvidersTest, RosterOfTheActiveIdentity) {
    StoreRef a = load(1, "Lanterns");
    // Differs from the first system's name only in case, so the two sort as one group, while each
    // row keeps its own spelling.
    StoreRef b = load(2, "lanterns");
    auto nameless = std::make_shared<graph::InMemoryGraphStore>();
    SystemRegistryEntry blank;
    // A registered system with an empty name, which makes the roster use the short address label.
    blank.name = "";
    ASSERT_TRUE(registry.load(addressOf(3), nameless, blank));
    a->upsertNode(node("m1", NodeType::Member, R"({"name":"Zed","displayName":"Ada"})"));
    a->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo"})"));
    a->upsertNode(node("arch", NodeType::Member, R"({"name":"Old","archived":true})"));
    a->upsertNode(node("tpl", NodeType::Member, R"({"name":"Tpl","isTemplate":true})"));
    b->upsertNode(node("m3", NodeType::Member, R"({"name":"Cy"})"));
    nameless->upsertNode(node("m4", NodeType::Member, R"({"name":"Di"})"));

    auto roster = [&](bool legal) {
        std::vector<std::string> out;
        for (const auto& e : buildIdentityRoster(*identities, registry, legal)) {
            out.push_back(e.systemName + "/" + e.member.id);
        }
        return out;
    };
    EXPECT_TRUE(roster(false).empty());  // no active identity

    // An unloaded system (9) is passed over without an error.
    identities->createIdentity("Me", {addressOf(9)});
    EXPECT_TRUE(roster(false).empty());

    // The new identity becomes active, so the roster now covers these four addresses, of which the
    // last has no store.
    identities->createIdentity("Us", {addressOf(1), addressOf(2), addressOf(3), addressOf(9)});
    const std::string shortName = graph::shortAddressLabel(addressOf(3));
    // Same names (case aside) fall together; display names sort unless by legal name.
    EXPECT_EQ(roster(false), (std::vector<std::string>{shortName + "/m4", "Lanterns/m1",
                                                       "Lanterns/m2", "lanterns/m3"}));
    // By legal name the first member counts as Zed instead of Ada and moves behind Bo and Cy, past
    // a member of the other system.
    EXPECT_EQ(roster(true), (std::vector<std::string>{shortName + "/m4", "Lanterns/m2",
                                                      "lanterns/m3", "Lanterns/m1"}));
    runTask(identities->savesSettled());
}

TEST_F(IdentityProvidersTest, DefaultGroupNameFallsBackToTheNamespace) {
    load(1, "Lanterns");
    EXPECT_EQ(defaultGroupName(registry, addressOf(1)), "Lanterns");
    // Address 7 was never registered, so the name comes from its namespace id: eight bytes of 07
    // give sixteen digits.
    EXPECT_EQ(defaultGroupName(registry, addressOf(7)), "0707070707070707");
}

}  // namespace
}  // namespace tambrel::members
