/*
 * Runs each custom field operation to completion on a loaded system and checks what it leaves
 * behind: the graph nodes, the undo labels and the recorded saves. Tests that need a store load
 * the system at one fixed address and make it active, since the service works on the active
 * system; the last test leaves that out on purpose. Starting nodes are put straight into the
 * store, so the undo labels hold only what the service recorded. Versions taken before a call tell
 * whether it wrote at all, which equal values alone would not show.
 */
#include "members/custom_field_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fronts/custom_field_defs.h"
#include "history/history_test_support.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::NodeType;
using history::testing::address;
using systems::StoreRef;
using graph::testing::node;
using tambrel::testing::runTask;

class CustomFieldServiceTest : public history::testing::HistoryFixture {
protected:
    // The base set-up has to run before the container is used. The bootstrap provider is read only
    // to have it built; its value is dropped.
    void SetUp() override {
        HistoryFixture::SetUp();
        (void)container->read(history::historyApplierBootstrapProvider);
    }

    CustomFieldService& service() { return *container->read(customFieldServiceProvider); }
    // Makes the loaded system active as well, because the service's scope has no bound system here
    // and would otherwise find no store.
    StoreRef loadSystem() {
        StoreRef store = load(address(0x10));
        registry().setActive(address(0x10));
        return store;
    }
    std::vector<fronts::CustomFieldDef> defs(const StoreRef& store) {
        return fronts::customFieldDefs(*store);
    }
    std::vector<std::string> undoLabels() { return history::testing::labelsOf(stack()->undoView()); }
    void undo() { (void)runTask(stack()->undo()); }
};

TEST_F(CustomFieldServiceTest, CreateNumbersOrdersFromOneAndKeepsIdsApart) {
    StoreRef store = loadSystem();
    // With no live definition the largest order counts as 0, so this one gets 0 + 1 = 1 and the
    // next one 2.
    runTask(service().createCustomField("Colour", std::nullopt, CustomFieldType::Color));
    runTask(service().createCustomField("Likes", std::string("\xE2\x9D\xA4"), CustomFieldType::Text));

    const auto list = defs(store);
    ASSERT_EQ(list.size(), 2u);
    // The digits are the fixture clock's epoch milliseconds. Both creations see the same time,
    // which is what forces the suffix on the second id.
    EXPECT_EQ(list[0].id, "cf_1700000000000");
    EXPECT_EQ(list[0].order, 1);
    EXPECT_EQ(list[0].type, CustomFieldType::Color);
    // An omitted symbol leaves the property out altogether; it is not stored as null or as an
    // empty text.
    EXPECT_FALSE(store->nodeById(list[0].id)->properties.contains("symbol"));
    // Made within the same millisecond: a suffix, never the first one's node.
    EXPECT_EQ(list[1].id, "cf_1700000000000_2");
    EXPECT_EQ(list[1].order, 2);
    EXPECT_EQ(list[1].symbol, std::optional<std::string>("\xE2\x9D\xA4"));
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"create custom field", "create custom field"}));
    EXPECT_FALSE(files.saves.empty());
}

TEST_F(CustomFieldServiceTest, UpdateKeepsTypeOrderAndAnOmittedSymbol) {
    StoreRef store = loadSystem();
    store->upsertNode(node("cf_1", NodeType::CustomField,
                           R"({"label":"Old","order":4,"type":"hyperlink","symbol":"*"})"));
    runTask(service().updateCustomField("cf_1", "New", std::nullopt));
    auto def = fronts::customFieldDefFromNode(*store->nodeById("cf_1"));
    EXPECT_EQ(def.label, "New");
    EXPECT_EQ(def.symbol, std::optional<std::string>("*"));
    EXPECT_EQ(def.order, 4);
    EXPECT_EQ(def.type, CustomFieldType::Hyperlink);

    // An empty label means "leave the label alone", so this call changes the symbol only, the
    // reverse of the call above.
    runTask(service().updateCustomField("cf_1", "", std::string("#")));
    def = fronts::customFieldDefFromNode(*store->nodeById("cf_1"));
    EXPECT_EQ(def.label, "New");
    EXPECT_EQ(def.symbol, std::optional<std::string>("#"));
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"update custom field", "update custom field"}));
}

TEST_F(CustomFieldServiceTest, UpdateAndDeleteOfOtherIdsWriteNothing) {
    StoreRef store = loadSystem();
    // The three ids below cover three ways to miss: a live node of another type, a definition that
    // is already a tombstone, and an id that was never there.
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    store->upsertNode(node("cf_gone", NodeType::CustomField, R"({"label":"Gone"})"));
    store->deleteNode("cf_gone");
    // Taken after the seeding, which moves the version itself; from here on a single write to the
    // store would show.
    const uint64_t before = store->version();
    for (const char* id : {"m1", "cf_gone", "cf_missing"}) {
        runTask(service().updateCustomField(id, "X", std::string("x")));
        runTask(service().deleteCustomField(id));
    }
    EXPECT_EQ(store->version(), before);
    EXPECT_TRUE(store->nodeById("m1").has_value());
    EXPECT_TRUE(undoLabels().empty());
}

TEST_F(CustomFieldServiceTest, ReorderWritesOnlyMovedDefinitionsAndCreateFollows) {
    StoreRef store = loadSystem();
    store->upsertNode(node("cf_a", NodeType::CustomField, R"({"label":"A","order":1})"));
    store->upsertNode(node("cf_b", NodeType::CustomField, R"({"label":"B","order":2})"));
    store->upsertNode(node("cf_c", NodeType::CustomField, R"({"label":"C","order":3})"));
    // Shares order 1 with cf_a and is left out of the reordering, so it shows that unnamed
    // definitions keep their order.
    store->upsertNode(node("cf_z", NodeType::CustomField, R"({"label":"Z","order":1})"));
    const auto aVersion = store->nodeVersion("cf_a");
    const auto cVersion = store->nodeVersion("cf_c");

    // Only cf_c moves, from 3 to 0. cf_a is already at position 1 and cf_b at position 2, and
    // cf_missing at position 3 is skipped without creating a node.
    runTask(service().reorderCustomFields({"cf_c", "cf_a", "cf_b", "cf_missing"}));
    EXPECT_NE(store->nodeVersion("cf_c"), cVersion);
    EXPECT_EQ(store->nodeVersion("cf_a"), aVersion);  // already at its position
    std::vector<std::pair<std::string, int64_t>> orders;
    for (const auto& d : defs(store)) orders.emplace_back(d.id, d.order);
    EXPECT_EQ(orders, (std::vector<std::pair<std::string, int64_t>>{
                          {"cf_c", 0}, {"cf_a", 1}, {"cf_z", 1}, {"cf_b", 2}}));

    const auto bVersion = store->nodeVersion("cf_b");
    const size_t saves = files.saves.size();
    runTask(service().reorderCustomFields({"cf_c", "cf_a", "cf_b"}));
    EXPECT_EQ(store->nodeVersion("cf_b"), bVersion);  // nothing moved, yet saved
    EXPECT_GT(files.saves.size(), saves);

    // The largest live order is now 2, so the new definition gets 3. The number of definitions,
    // four at this point, plays no part.
    runTask(service().createCustomField("D", std::nullopt, CustomFieldType::Text));
    EXPECT_EQ(defs(store).back().order, 3);
    // The second reordering changed no node and still counts as a step of its own.
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"reorder custom fields",
                                                      "reorder custom fields",
                                                      "create custom field"}));
}

TEST_F(CustomFieldServiceTest, DeleteDropsMemberValuesAndUndoBringsThemBack) {
    StoreRef store = loadSystem();
    store->upsertNode(node("cf_1", NodeType::CustomField, R"({"label":"Likes","order":1})"));
    // m1 holds values for two ids, so the test can tell dropping one key from clearing the whole
    // map.
    store->upsertNode(
        node("m1", NodeType::Member, R"({"name":"A","customFields":{"cf_1":"tea","cf_2":"x"}})"));
    store->upsertNode(node("m2", NodeType::Member, R"({"name":"B","customFields":{"cf_2":"y"}})"));
    const auto m2Version = store->nodeVersion("m2");

    runTask(service().deleteCustomField("cf_1"));
    EXPECT_FALSE(store->nodeById("cf_1").has_value());
    EXPECT_EQ(fronts::memberCustomFields(*store, "m1"),
              (fronts::CustomFieldValues{{"cf_2", "x"}}));
    EXPECT_EQ(store->nodeVersion("m2"), m2Version);  // had no value: untouched
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"delete custom field"}));

    undo();
    // Fetched again from the registry, so the checks read the store it holds after the undo and
    // not the handle taken before it.
    StoreRef restored = registry().storeFor(address(0x10));
    ASSERT_TRUE(restored->nodeById("cf_1").has_value());
    // A single undo brings back both the definition and the member's value, because the deletion
    // recorded them as one step.
    EXPECT_EQ(fronts::memberCustomFields(*restored, "m1"),
              (fronts::CustomFieldValues{{"cf_1", "tea"}, {"cf_2", "x"}}));
}

TEST_F(CustomFieldServiceTest, WithoutASystemNothingHappens) {
    // No system is loaded here, so both calls must finish without a store, a step or a save.
    runTask(service().createCustomField("A", std::nullopt, CustomFieldType::Text));
    runTask(service().reorderCustomFields({"cf_1"}));
    EXPECT_TRUE(undoLabels().empty());
    EXPECT_TRUE(files.saves.empty());
}

}  // namespace
}  // namespace tambrel::members
