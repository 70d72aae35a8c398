/*
 * Runs the view filters on a test preference store and compares the stored text after changes made
 * directly or through the scope. The fixture's open() fills the store and builds a root container
 * whose active system the test can set; loaded() then makes filters on that root with their load
 * finished. Saves run in a queue, so tests await whenSaved() before they read the text back.
 * Filters refer to the root and must be destroyed before it. The tests without the fixture cover
 * the key, decoding and menu functions, which need no container.
 */
#include "table/view_filters.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtTest/QSignalSpy>
#include <memory>

#include "base/bytes.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "fronts/front_queries.h"
#include "graph/graph_test_util.h"
#include "systems/system_session.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::table {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

const std::string kKey = "card_table_v1_local_view_members";

// The same 32 bytes serve for both parts of the address, so one small number names a system: equal
// fills give equal systems, and the tests count on different fills giving different ones.
graph::SystemId system(uint8_t fill) {
    const std::vector<uint8_t> id(32, fill);
    return graph::SystemId{graph::testing::makeWillowAddress(id, id)};
}

// What the test makes the active system.
inline const auto testActiveProvider =
    state::simpleValueProvider<std::optional<graph::SystemId>>("testActive", std::nullopt);

class Filters : public ::testing::Test {
public:
    // Can be called again within a test, which replaces the root; filters made on the old root
    // have to be gone by then.
    void open(const std::string& json) {
        store.open(json);
        root = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(store.get()),
            systems::activeAddressProvider.overrideWith(
                [](state::Ref& ref) { return ref.watch(testActiveProvider); })});
    }
    std::unique_ptr<ViewFilters> loaded() {
        auto filters = std::make_unique<ViewFilters>(*root, kKey);
        // The load is run to its end here because scope() throws on filters that are not loaded.
        runTask(filters->load());
        return filters;
    }
    // The test's own filters are locals and already gone at this point. The root goes next, then
    // pending events are handled while the store still exists, and the flush comes last.
    void TearDown() override {
        root.reset();
        drainEvents();
        store.flush();
    }

    tambrel::testing::MemoryPreferences store;
    std::unique_ptr<state::Container> root;
};

TEST(ViewFilterKeys, JoinTheTableKeyAndTheContainer) {
    EXPECT_EQ(viewFilterKey("card_table_v1_local", "members@1"),
              "card_table_v1_local_view_members@1");
}

TEST(ViewFilterText, AnythingButAJsonObjectReadsAsNoFilters) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        int size;
    };
    // The size tells the cases apart: 0 is the empty object that stands for no filters, and 1
    // shows that a real object keeps its entry.
    const Case cases[] = {
        {"nothing stored", std::nullopt, 0},
        {"a list", "[1,2]", 0},
        {"a number", "7", 0},
        {"cut short", R"({"system":"ab)", 0},
        {"an object", R"({"scope":"t"})", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeViewFilters(c.text).size(), c.size) << c.name;
    }
}

TEST_F(Filters, WithNothingStoredTheContainerFollowsTheActiveSystem) {
    open("{}");
    auto filters = loaded();
    state::Container& scope = filters->scope();
    EXPECT_EQ(scope.read(containerSystemProvider), std::nullopt);
    EXPECT_EQ(scope.read(systems::viewAddressProvider), std::nullopt);
    // The active system changes after the scope was made and read, so this shows that the view
    // follows it live and did not copy it once.
    root->notifier(testActiveProvider).set(system(1));
    EXPECT_EQ(scope.read(systems::viewAddressProvider), system(1));
}

TEST_F(Filters, PickingASystemStoresItAndMovesTheViewAtOnce) {
    open("{}");
    auto filters = loaded();
    root->notifier(testActiveProvider).set(system(1));
    state::Container& scope = filters->scope();
    // Listening starts after system 1 became active, so the list holds just the moves caused by
    // the two choices below.
    std::vector<std::optional<graph::SystemId>> seen;
    auto sub = scope.listen(systems::viewAddressProvider,
                            [&](const std::optional<graph::SystemId>& v) { seen.push_back(v); });
    scope.notifier(containerSystemProvider).set(system(2));
    // Read before any wait for the save: the view moves with the change in memory and does not
    // depend on the write.
    EXPECT_EQ(scope.read(systems::viewAddressProvider), system(2));
    EXPECT_EQ(root->read(systems::viewAddressProvider), system(1));  // the parent is untouched
    runTask(filters->whenSaved());
    EXPECT_EQ(store->getString(kKey), R"({"system":")" + system(2).address.key() + R"("})");

    scope.notifier(containerSystemProvider).set(std::nullopt);
    // With the choice cleared, the view falls back to system 1, which stayed active throughout.
    EXPECT_EQ(scope.read(systems::viewAddressProvider), system(1));
    runTask(filters->whenSaved());
    EXPECT_EQ(store->getString(kKey), R"({"system":null})");
    // Exactly two entries also show that one choice does not notify the listener twice.
    EXPECT_EQ(seen, (std::vector<std::optional<graph::SystemId>>{system(2), system(1)}));
}

TEST_F(Filters, AStoredSystemIsShownEvenWhenItIsNotTheActiveOne) {
    struct Case {
        const char* name;
        std::string stored;
        std::optional<graph::SystemId> shown;
    };
    // System 1 is active in each case, so a result of system 3 can only come from the stored text,
    // while system 1 means the stored value was passed over.
    const Case cases[] = {
        {"a stored address", R"({"system":")" + system(3).address.key() + R"("})", system(3)},
        {"empty text follows", R"({"system":""})", system(1)},
        {"not an address follows", R"({"system":"zz"})", system(1)},
        {"not a text follows", R"({"system":5})", system(1)},
    };
    for (const auto& c : cases) {
        // The store's file maps each key to a text, so the filters go in as a string holding JSON.
        // Building it with QJsonObject takes care of escaping the inner quotes.
        QJsonObject file;
        file.insert(QString::fromStdString(kKey), QString::fromStdString(c.stored));
        open(QJsonDocument(file).toJson(QJsonDocument::Compact).toStdString());
        root->notifier(testActiveProvider).set(system(1));
        auto filters = loaded();
        EXPECT_EQ(filters->scope().read(systems::viewAddressProvider), c.shown) << c.name;
        // The filters hold a reference to the root, so they go first; the next round then opens a
        // new one.
        filters.reset();
        root.reset();
    }
}

TEST_F(Filters, EachContainerKeepsItsOwnSubsystemScope) {
    QJsonObject file;
    file.insert(QString::fromStdString(kKey), QStringLiteral(R"({"scope":"tag-a"})"));
    open(QJsonDocument(file).toJson(QJsonDocument::Compact).toStdString());
    root->notifier(testActiveProvider).set(system(1));
    auto filters = loaded();
    state::Container& scope = filters->scope();
    EXPECT_EQ(scope.read(fronts::subsystemScopeProvider), "tag-a");
    // The stored scope seeds only the child container; the root still has none.
    EXPECT_EQ(root->read(fronts::subsystemScopeProvider), std::nullopt);  // the table's own

    // Set through the scope's notifier and not through setViewFilter, so this covers the listener
    // that carries a change back into the filters.
    scope.notifier(fronts::subsystemScopeProvider).set(std::string("tag-b"));
    runTask(filters->whenSaved());
    EXPECT_EQ(store->getString(kKey), R"({"scope":"tag-b"})");
    scope.notifier(fronts::subsystemScopeProvider).set(std::nullopt);
    runTask(filters->whenSaved());
    EXPECT_EQ(store->getString(kKey), R"({"scope":null})");
    EXPECT_EQ(root->read(fronts::subsystemScopeProvider), std::nullopt);
}

TEST_F(Filters, QuickChangesAreWrittenInOrderAndTheLastHoldsBoth) {
    open("{}");
    auto filters = loaded();
    // Nothing waits between the two changes, so the second save is queued before the first is
    // known to have ended.
    filters->setViewFilter("sort", QJsonValue(QStringLiteral("name")));
    filters->setViewFilter("size", QJsonValue(3));
    runTask(filters->whenSaved());
    // QJsonObject writes its keys in sorted order, so "size" comes before "sort" although it was
    // set second.
    EXPECT_EQ(store->getString(kKey), R"({"size":3,"sort":"name"})");
    // JSON has one number type, so the integer 3 is stored as a Double; asking for it as a String
    // gives null and no conversion.
    EXPECT_EQ(filters->valueOfType("size", QJsonValue::Double).toInt(), 3);
    EXPECT_TRUE(filters->valueOfType("size", QJsonValue::String).isNull());
}

TEST(ContainerSystemChoices, FollowFirstThenTheSystemsByNameWithTheShownOneChecked) {
    const auto entry = [](const char* name, uint8_t fill) {
        systems::SystemRegistryEntry e;
        e.name = name;
        e.address = system(fill).address;
        return e;
    };
    const auto choices =
        containerSystemChoices({entry("zed", 1), entry("Anna", 2), entry("bob", 3)}, system(3));
    // Three systems and the "follow" item make four. Given as zed, Anna, bob, they come out as
    // Anna, bob, zed after the first item.
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0], (ContainerSystemChoice{"", "Follow the active system", false}));
    EXPECT_EQ(choices[1].text, "Anna");
    EXPECT_EQ(choices[2], (ContainerSystemChoice{system(3).address.key(), "bob", true}));
    EXPECT_EQ(choices[3].text, "zed");
    // A shown system no longer on the device checks nothing; none checks "follow".
    for (const auto& c : containerSystemChoices({entry("zed", 1)}, system(9))) {
        EXPECT_FALSE(c.checked) << c.value;
    }
    // Even with no systems at all, the "follow" item is there, so index 0 is valid.
    EXPECT_TRUE(containerSystemChoices({}, std::nullopt)[0].checked);

    // Both optional layers are written out because an empty inner value (follow) and an empty
    // outer one (no change) must not be mixed up; the last check below expects the outer one.
    EXPECT_EQ(containerSystemForChoice(""),
              std::optional<std::optional<graph::SystemId>>(std::optional<graph::SystemId>()));
    EXPECT_EQ(containerSystemForChoice(system(2).address.key()),
              std::optional<std::optional<graph::SystemId>>(system(2)));
    EXPECT_EQ(containerSystemForChoice("not:an:address"), std::nullopt);
}

TEST_F(Filters, OutsideAnyScopeThePickerStateStaysInMemory) {
    open("{}");
    root->notifier(containerSystemProvider).set(system(4));
    EXPECT_EQ(root->read(containerSystemProvider), system(4));
    // Flushed before the check so that a write still pending would show up in the store.
    store.flush();
    EXPECT_EQ(store->getString(kKey), std::nullopt);
}

}  // namespace
}  // namespace tambrel::table
