#include "history/history_applier.h"

#include <gtest/gtest.h>

#include <memory>

#include "graph/json_value.h"
#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "history/undo_recording.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using graph::EdgeType;
using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

TEST(UserFieldsForRestore, BlanksWhatTheSnapshotLacksByKind) {
    const Json snapshot = J(R"({"name":"A","__hlc.name":"1-0-d","__vv":{},"__conflict.x":[]})");
    const Json now =
        J(R"({"name":"B","pronouns":"they","archived":true,"tags":[1],"meta":{"a":1},"n":3})");
    EXPECT_EQ(userFieldsForRestore(snapshot, &now),
              J(R"({"name":"A","pronouns":"","archived":false,"tags":[],"meta":{},"n":null})"));
    EXPECT_EQ(userFieldsForRestore(snapshot), J(R"({"name":"A"})"));
}

TEST(RestoreStoreTo, BringsTheLiveContentBackWithTheFewestWrites) {
    graph::InMemoryGraphStore store;
    store.upsertNode(node("sys", NodeType::System, R"({"username":"S"})"));
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    store.upsertEdge(graph::testing::edge("e1", "sys", "m1", EdgeType::HasMember));
    std::vector<graph::GraphNode> nodes;
    std::vector<graph::GraphEdge> edges;
    store.forEachNode([&](const auto& n) { nodes.push_back(n); });
    store.forEachEdge([&](const auto& e) { edges.push_back(e); });

    store.upsertNode(node("m1", NodeType::Member, R"({"name":"B","pronouns":"she"})"));
    store.upsertNode(node("m2", NodeType::Member, R"({"name":"New"})"));
    store.upsertEdge(graph::testing::edge("e2", "sys", "m2", EdgeType::HasMember));
    const uint64_t sysVersion = *store.nodeVersion("sys");

    restoreStoreTo(store, nodes, edges);

    EXPECT_FALSE(store.nodeById("m2").has_value());  // joined after the snapshot
    EXPECT_TRUE(store.isNodeTombstoned("m2"));
    const auto m1 = store.nodeById("m1");
    ASSERT_TRUE(m1.has_value());
    EXPECT_EQ(graph::textForm(m1->properties.at("name")), "A");
    EXPECT_EQ(graph::textForm(m1->properties.at("pronouns")), "");
    EXPECT_EQ(*store.nodeVersion("sys"), sysVersion);  // unchanged records are not written
    const auto live = store.liveEdges();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, "e1");
}

class ApplierTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        (void)container->read(historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
    }
    void TearDown() override {
        runTask(stack()->archiveSettled());
        HistoryFixture::TearDown();
    }
};

TEST_F(ApplierTest, UndoingACreatedNodeTombstonesItAndItsEdgesAndRedoWritesItAgain) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a, storeWith(R"({"username":"S"})"));
    const auto created = node("m1", NodeType::Member, R"({"name":"A"})");
    store->upsertNode(created);
    store->upsertEdge(graph::testing::edge("e1", "sys", "m1", EdgeType::HasMember));
    stack()->push(
        std::make_shared<NodeWriteHistoryEntry>(a, std::nullopt, created, "add member", 0));

    (void)runTask(stack()->undo());
    EXPECT_TRUE(store->isNodeTombstoned("m1"));
    EXPECT_TRUE(store->liveEdges().empty());
    EXPECT_TRUE(stack()->syncPaused());
    ASSERT_EQ(files.saves.size(), 1u);
    EXPECT_EQ(files.saves[0].address, a);

    (void)runTask(stack()->redo());
    ASSERT_TRUE(store->nodeById("m1").has_value());
    EXPECT_EQ(files.saves.size(), 2u);
}

TEST_F(ApplierTest, RunUndoableRecordsOneSnapshotStepThatUndoRestores) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a, storeWith(R"({"username":"Before"})"));
    SyncScope scope = notifier().scopeFor();
    auto step = runUndoable<int>(
        [store]() -> QCoro::Task<int> {
            store->upsertNode(node("sys", NodeType::System, R"({"username":"After"})"));
            store->upsertNode(node("m1", NodeType::Member));
            co_return 7;
        },
        "update system", scope);
    EXPECT_EQ(runTask(std::move(step)), 7);
    ASSERT_EQ(stack()->undoView().size(), 1u);
    EXPECT_EQ(stack()->undoView()[0]->label(), "update system");
    EXPECT_EQ(stack()->undoView()[0]->kind(), HistoryEntryKind::Snapshot);

    (void)runTask(stack()->undo());
    EXPECT_EQ(graph::textForm(store->systemNode()->properties.at("username")), "Before");
    EXPECT_FALSE(store->nodeById("m1").has_value());

    (void)runTask(stack()->redo());
    EXPECT_EQ(graph::textForm(store->systemNode()->properties.at("username")), "After");
    EXPECT_TRUE(store->nodeById("m1").has_value());
}

// A store whose every snapshot is over the history's limit: each step shares all but one chunk
// of records with the store, so three steps stay on the undo list and undo each in turn.
TEST_F(ApplierTest, StepsOnAStoreLargerThanTheLimitUndo) {
    const WillowAddress a = address(0x10);
    StoreRef store = storeWith(R"({"username":"S"})");
    for (int i = 0; i < 5000; ++i) {
        store->upsertNode(
            node("m" + std::to_string(i), NodeType::Member, R"({"name":"a member name"})"));
    }
    load(a, store);
    stack()->setMaxHeldBytes(1 << 20);
    const std::vector<std::string> ids = {"m5", "m6", "m7"};
    for (const auto& id : ids) {
        auto step = runUndoable<void>(
            [store, id]() -> QCoro::Task<void> {
                store->upsertNode(node(id, NodeType::Member, R"({"name":"switched"})"));
                co_return;
            },
            "switch " + id, notifier().scopeFor());
        runTask(std::move(step));
    }
    ASSERT_EQ(labelsOf(stack()->undoView()),
              (std::vector<std::string>{"switch m5", "switch m6", "switch m7"}));
    ASSERT_GT(stack()->undoView()[0]->estimatedBytes(), 1 << 20);

    for (size_t undone = 1; undone <= ids.size(); ++undone) {
        ASSERT_TRUE(runTask(stack()->undo()));
        const std::string& id = ids[ids.size() - undone];
        EXPECT_EQ(graph::textForm(store->nodeById(id)->properties.at("name")), "a member name")
            << id;
    }
    EXPECT_EQ(graph::textForm(store->nodeById("m8")->properties.at("name")), "a member name");
    EXPECT_TRUE(stack()->undoView().empty());
    EXPECT_EQ(stack()->redoView().size(), ids.size());
}

TEST_F(ApplierTest, AFailedMutationIsRecordedAndItsErrorPassesOn) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    auto step = runUndoable<void>(
        [store]() -> QCoro::Task<void> {
            store->upsertNode(node("m1", NodeType::Member));
            throw ArgumentError("half done");
            co_return;
        },
        "add member", notifier().scopeFor());
    EXPECT_THROW(runTask(std::move(step)), ArgumentError);
    EXPECT_EQ(stack()->undoView().size(), 1u);
}

TEST_F(ApplierTest, AStepOverTwoSystemsIsOneBatchAndAnUnloadedOneAddsNoChild) {
    const WillowAddress a = address(0x10), b = address(0x20), unloaded = address(0x30);
    StoreRef storeA = load(a);
    StoreRef storeB = load(b, storeWith("{}"));
    auto step = recordUndoStep<void>(
        [&]() -> QCoro::Task<void> {
            storeA->upsertNode(node("moved", NodeType::Member));
            storeB->deleteNode("sys");
            co_return;
        },
        {a, b, a, unloaded}, "move member", notifier().scopeFor().ref());
    runTask(std::move(step));
    ASSERT_EQ(stack()->undoView().size(), 1u);
    const auto& batch = static_cast<const BatchHistoryEntry&>(*stack()->undoView()[0]);
    ASSERT_EQ(batch.kind(), HistoryEntryKind::Batch);
    ASSERT_EQ(batch.children().size(), 2u);
    EXPECT_EQ(batch.system(), a);
    EXPECT_EQ(batch.children()[1]->system(), b);

    (void)runTask(stack()->undo());
    EXPECT_FALSE(storeA->nodeById("moved").has_value());
    EXPECT_TRUE(storeB->systemNode().has_value());
    // Each system that changed was saved.
    std::set<WillowAddress> saved;
    for (const auto& s : files.saves) saved.insert(s.address);
    EXPECT_EQ(saved, (std::set<WillowAddress>{a, b}));
}

// Systems large enough that their entries are made off the calling thread: the step still ends
// with its entry on the stack, counted over every record as it was before and after the step,
// and undo and redo restore either state; several systems still make one batch in order.
TEST_F(ApplierTest, ALargeSystemsStepIsRecordedWholeAndUndoes) {
    auto large = [] {
        StoreRef store = storeWith(R"({"username":"S"})");
        for (int i = 0; i < 4500; ++i) {
            store->upsertNode(node("m" + std::to_string(i), NodeType::Member, R"({"name":"n"})"));
        }
        return store;
    };
    auto estimateOf = [](const StoreRef& store) {
        int64_t total = 0;
        store->forEachNode([&](const graph::GraphNode& n) { total += estimateNodeBytes(n); });
        return total + 96 * static_cast<int64_t>(store->edgeCount());
    };
    const WillowAddress a = address(0x10), b = address(0x20);
    StoreRef storeA = load(a, large());
    StoreRef storeB = load(b, large());
    const int64_t beforeA = estimateOf(storeA);

    auto step = runUndoable<void>(
        [storeA]() -> QCoro::Task<void> {
            storeA->upsertNode(node("m5", NodeType::Member, R"({"name":"renamed"})"));
            storeA->deleteNode("m4000");
            co_return;
        },
        "edit", notifier().scopeFor());
    runTask(std::move(step));
    ASSERT_EQ(stack()->undoView().size(), 1u);
    EXPECT_EQ(stack()->undoView()[0]->estimatedBytes(), beforeA + estimateOf(storeA));

    auto both = recordUndoStep<void>(
        [&]() -> QCoro::Task<void> {
            storeA->upsertNode(node("added", NodeType::Member));
            storeB->deleteNode("m1");
            co_return;
        },
        {a, b}, "move member", notifier().scopeFor().ref());
    runTask(std::move(both));
    ASSERT_EQ(stack()->undoView().size(), 2u);
    const auto& batch = static_cast<const BatchHistoryEntry&>(*stack()->undoView()[1]);
    ASSERT_EQ(batch.kind(), HistoryEntryKind::Batch);
    ASSERT_EQ(batch.children().size(), 2u);
    EXPECT_EQ(batch.children()[0]->system(), a);
    EXPECT_EQ(batch.children()[1]->system(), b);

    (void)runTask(stack()->undo());
    EXPECT_FALSE(storeA->nodeById("added").has_value());
    EXPECT_TRUE(storeB->nodeById("m1").has_value());
    (void)runTask(stack()->undo());
    EXPECT_EQ(graph::textForm(storeA->nodeById("m5")->properties.at("name")), "n");
    EXPECT_TRUE(storeA->nodeById("m4000").has_value());
    (void)runTask(stack()->redo());
    EXPECT_EQ(graph::textForm(storeA->nodeById("m5")->properties.at("name")), "renamed");
    EXPECT_FALSE(storeA->nodeById("m4000").has_value());
}

TEST_F(ApplierTest, AFailedOperationRecordsNothing) {
    const WillowAddress a = address(0x10);
    load(a);
    auto step = recordUndoStep<void>(
        []() -> QCoro::Task<void> {
            throw ArgumentError("no");
            co_return;
        },
        {a}, "copy member", notifier().scopeFor().ref());
    EXPECT_THROW(runTask(std::move(step)), ArgumentError);
    EXPECT_TRUE(stack()->undoView().empty());
}

TEST_F(ApplierTest, ACollectionIsNotChangedByUndo) {
    const WillowAddress a = address(0x10);
    StoreRef store =
        load(a, storeWith(), SystemRegistryEntry{.mode = graph::SystemMode::Collectathon});
    stack()->push(std::make_shared<NodeWriteHistoryEntry>(
        a, std::nullopt, node("m1", NodeType::Member), "add member", 0));
    store->upsertNode(node("m1", NodeType::Member));
    EXPECT_THROW((void)runTask(stack()->undo()), HistoryApplyFailed);
    EXPECT_TRUE(store->nodeById("m1").has_value());
    EXPECT_EQ(stack()->undoView().size(), 1u);
    EXPECT_TRUE(files.saves.empty());
}

TEST_F(ApplierTest, AnEntryForASystemThatIsNotLoadedCannotBeApplied) {
    stack()->push(std::make_shared<NodeWriteHistoryEntry>(
        address(0x40), std::nullopt, node("m1", NodeType::Member), "add member", 0));
    EXPECT_THROW((void)runTask(stack()->undo()), HistoryApplyFailed);
}

TEST_F(ApplierTest, TheSystemUpdateCaptureRecordsAgainstTheDefaultScope) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    RecordStep commit = beginSystemUpdate(notifier());
    store->upsertNode(node("sys", NodeType::System, R"({"username":"X"})"));
    runTask(commit());
    ASSERT_EQ(stack()->undoView().size(), 1u);
    EXPECT_EQ(stack()->undoView()[0]->label(), "update system");
    EXPECT_EQ(stack()->undoView()[0]->system(), a);
}

}  // namespace
}  // namespace tambrel::history
