#include "history/history_stack.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>

#include "bridge/native_client.h"
#include "core/async/shared_result.h"
#include "graph/in_memory_graph_store.h"
#include "history/held_memory.h"
#include "history/history_test_support.h"
#include "history/undo_recording.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        stack = std::make_shared<HistoryStack>(HistoryArchive(dir.path(), clock, native));
        stack->addListener([this] { ++notified; });
    }
    void TearDown() override {
        runTask(stack->archiveSettled());
        stack->dispose();
    }

    void pushAll(std::initializer_list<const char*> labels) {
        for (const char* l : labels) stack->push(nodeEntry(l));
    }

    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<bridge::NativeClient> native = std::make_shared<bridge::NativeClient>();
    std::shared_ptr<HistoryStack> stack;
    int notified = 0;
};

TEST(HistoryEstimate, MatchesTheWorkedExample) {
    const auto node = graph::testing::node("ab", graph::NodeType::Member,
                                           R"({"abcd":"xyz","efgh":[1,2],"ijk":5})");
    EXPECT_EQ(estimateNodeBytes(node), 112);
    NodeWriteHistoryEntry write(address(0x10), node, node, "edit", 0);
    EXPECT_EQ(write.estimatedBytes(), 224);
    SnapshotHistoryEntry snap(address(0x10), {node}, {graph::GraphEdge()}, {}, {}, "s", 0);
    EXPECT_EQ(snap.estimatedBytes(), 112 + 96);
}

// The per-node rule, case by case; a snapshot entry counts the sum over its nodes plus 96 per
// edge record.
TEST(HistoryEstimate, FollowsThePerNodeRule) {
    const struct {
        const char* id;
        const char* props;
        int64_t bytes;
    } cases[] = {
        {"ab", R"({"abcd":"xyz","efgh":[1,2],"ijk":5})", 112},  // the worked example
        {"", "{}", 32},
        {"m1", R"({"name":""})", 2 + 32 + 4},
        {"m1", R"({"name":"é😀"})", 2 + 32 + 4 + 3},  // UTF-16 units: é 1, 😀 2
        {"😀", R"({"é":null,"b":true,"n":1.5})", 2 + 32 + (1 + 32) + (1 + 32) + (1 + 32)},
        {"x", R"({"meta":{"a":"long text"},"l":[]})", 1 + 32 + (4 + 32) + (1 + 0)},
        {"x", R"({"l":[[1,2],{"a":1},"t"]})", 1 + 32 + 1 + 16 * 3},
    };
    std::vector<graph::GraphNode> nodes;
    int64_t sum = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.props);
        const auto node = graph::testing::node(c.id, graph::NodeType::Member, c.props);
        EXPECT_EQ(estimateNodeBytes(node), c.bytes);
        nodes.push_back(node);
        sum += c.bytes;
    }
    const std::vector<graph::GraphEdge> edges(3, graph::GraphEdge());
    SnapshotHistoryEntry snap(address(0x10), nodes, edges, nodes, {}, "s", 0);
    EXPECT_EQ(snap.estimatedBytes(), 2 * sum + 3 * 96);
    BatchHistoryEntry batch(
        {std::make_shared<SnapshotHistoryEntry>(address(0x10), nodes, edges, nodes, edges, "a", 0),
         nodeEntry("b")},
        "both", 0);
    EXPECT_EQ(batch.estimatedBytes(), 2 * sum + 6 * 96 + nodeEntry("b")->estimatedBytes());
}

// Entries taken from a store (shared records, estimates kept per group of records) count what
// a sum over every record, tombstones included, counts: also after writes that touch a few
// records of a large store, new ids, deletions, and a store grown in between.
TEST(HistoryEstimate, AStoreSnapshotCountsEveryRecordOfTheStore) {
    graph::InMemoryGraphStore store;
    for (int i = 0; i < 2500; ++i) {
        store.upsertNode(graph::testing::node("n" + std::to_string(i), graph::NodeType::Member,
                                              R"({"name":"member"})"));
    }
    store.upsertEdge(graph::testing::edge("e1", "n1", "n2", graph::EdgeType::Contains));
    auto recordSum = [&] {
        int64_t total = 0;
        store.forEachNode([&](const graph::GraphNode& n) { total += estimateNodeBytes(n); });
        return total + 96 * static_cast<int64_t>(store.edgeCount());
    };
    const std::vector<std::function<void()>> writes = {
        [] {},
        [&] {
            store.upsertNode(graph::testing::node("n1500", graph::NodeType::Member,
                                                  R"({"name":"a much longer name","tags":[1]})"));
        },
        [&] { store.deleteNode("n2"); },
        [&] {
            store.upsertNode(graph::testing::node("new", graph::NodeType::Tag, R"({"t":"x"})"));
        },
        [&] {
            for (int i = 0; i < 700; ++i) {
                store.upsertNode(graph::testing::node("g" + std::to_string(i),
                                                      graph::NodeType::Member, R"({"n":1})"));
            }
        },
    };
    for (size_t w = 0; w < writes.size(); ++w) {
        SCOPED_TRACE(w);
        const int64_t before = recordSum();
        const StoreLists prior = snapshotStoreLists(store);
        writes[w]();
        const int64_t after = recordSum();
        SnapshotHistoryEntry snap(address(0x10), prior, snapshotStoreLists(store), "s", 0);
        EXPECT_EQ(snap.estimatedBytes(), before + after);
    }
}

TEST_F(StackTest, TheTwoHundredAndFirstPushDropsTheOldest) {
    for (int i = 0; i < 201; ++i) stack->push(nodeEntry("e" + std::to_string(i)));
    const auto undo = stack->undoView();
    ASSERT_EQ(undo.size(), HistoryStack::kMaxEntries);
    EXPECT_EQ(undo.front()->label(), "e1");
    EXPECT_EQ(undo.back()->label(), "e200");
}

TEST_F(StackTest, EstimatedBytesBoundTheUndoList) {
    stack->push(std::make_shared<SizedEntry>("a", 8 << 20));
    stack->push(std::make_shared<SizedEntry>("b", 8 << 20));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a", "b"}));
    stack->push(std::make_shared<SizedEntry>("c", 1));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"b", "c"}));
    stack->push(std::make_shared<SizedEntry>("huge", HistoryStack::kMaxEstimatedBytes + 1));
    EXPECT_TRUE(stack->undoView().empty());
}

// The same limit over snapshot entries whose records nothing else holds (as the archive reads
// them): about 10 MiB each, so the second push drops the first, and a system whose single
// snapshot is over the limit keeps no entry at all.
TEST_F(StackTest, SnapshotEntriesAreTrimmedByTheirEstimate) {
    graph::InMemoryGraphStore store;
    const std::string text(100'000, 'x');
    for (int i = 0; i < 50; ++i) {
        store.upsertNode(graph::GraphNode("n" + std::to_string(i), graph::NodeType::Member,
                                          Json{{"name", text}}));
    }
    auto snapshot = [&](const char* label) {
        const StoreLists records = snapshotStoreLists(store);
        return std::make_shared<SnapshotHistoryEntry>(address(0x10), records.nodes(),
                                                      records.edges(), records.nodes(),
                                                      records.edges(), label, 0);
    };
    const auto first = snapshot("first");
    EXPECT_GT(first->estimatedBytes(), 10'000'000);
    EXPECT_LT(first->estimatedBytes(), HistoryStack::kMaxEstimatedBytes);
    stack->push(first);
    stack->push(nodeEntry("small"));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"first", "small"}));
    stack->push(snapshot("second"));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"small", "second"}));

    for (int i = 50; i < 90; ++i) {
        store.upsertNode(graph::GraphNode("n" + std::to_string(i), graph::NodeType::Member,
                                          Json{{"name", text}}));
    }
    stack->push(snapshot("too big"));
    EXPECT_TRUE(stack->undoView().empty());
}

// A store whose snapshot is far over the limit: a switch (one event ended, one atom written)
// shares all but one chunk of records with the store, so its entry holds little, and three
// switches leave three entries.
class LargeStoreStackTest : public StackTest {
protected:
    static constexpr int kNodes = 6000;
    static constexpr int64_t kBudget = 1 << 20;
    void SetUp() override {
        StackTest::SetUp();
        for (int i = 0; i < kNodes; ++i) store.upsertNode(atom(i, "ended"));
        stack->setMaxHeldBytes(kBudget);
    }
    static graph::GraphNode atom(int i, const char* state) {
        return graph::GraphNode("tb_atom_" + std::to_string(i), graph::NodeType::TambrelSwitchAtom,
                                Json{{"state", state}, {"memberIds", Json::array({"m1", "m2"})}});
    }
    // Ends the atom at `index` as a switch does, as one snapshot entry.
    HistoryEntryPtr switchAt(int index, const char* label) {
        const StoreLists prior = snapshotStoreLists(store);
        store.upsertNode(atom(index, "switched"));
        return std::make_shared<SnapshotHistoryEntry>(address(0x10), prior,
                                                      snapshotStoreLists(store), label, 0);
    }
    // The estimate of the records [first, first + count) of a snapshot.
    static int64_t bytesOf(const StoreLists& records, size_t first, size_t count) {
        int64_t total = 0;
        for (size_t i = first; i < first + count && i < records.nodeCount(); ++i) {
            total += estimateNodeBytes(records.node(i));
        }
        return total;
    }

    graph::InMemoryGraphStore store;
};

TEST_F(LargeStoreStackTest, SwitchesOnALargeStoreStayUndoable) {
    const auto first = switchAt(10, "first");
    ASSERT_GT(first->estimatedBytes(), kBudget);  // what the old count held it to be
    stack->push(first);
    stack->push(switchAt(3000, "second"));
    stack->push(switchAt(5990, "third"));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"first", "second", "third"}));
}

// While the step that made an entry still holds its snapshots, their records are not the
// history's alone; once it lets go, the limit applies to them.
TEST_F(LargeStoreStackTest, TheLimitAppliesOnceTheStepThatMadeTheEntryLetsGo) {
    stack->setMaxHeldBytes(1024);
    {
        const StoreLists prior = snapshotStoreLists(store);
        store.upsertNode(atom(10, "switched"));
        const StoreLists next = snapshotStoreLists(store);
        stack->push(
            std::make_shared<SnapshotHistoryEntry>(address(0x10), prior, next, "switch", 0));
        EXPECT_EQ(stack->undoView().size(), 1u);
    }
    drainEvents();
    EXPECT_TRUE(stack->undoView().empty());  // the chunk the switch replaced is over 1 KiB
}

// The figure is what the history alone keeps alive: while the store lives, the chunk the switch
// copied (the records as they were); once the store is gone, every chunk of both snapshots,
// shared ones once.
TEST_F(LargeStoreStackTest, HeldBytesCountWhatOnlyTheHistoryHolds) {
    // Room for both entries: the figure is what is read here, not what trimming does with it.
    stack->setMaxHeldBytes(HistoryStack::kMaxEstimatedBytes);
    const size_t chunk = graph::detail::kRecordChunkSize;
    EXPECT_EQ(stack->heldBytes(), 0);
    const auto entry = switchAt(10, "switch");
    const auto& snapshot = static_cast<const SnapshotHistoryEntry&>(*entry);
    stack->push(entry);
    EXPECT_EQ(stack->heldBytes(), bytesOf(snapshot.prior(), 0, chunk));
    EXPECT_EQ(measureHeldMemory({entry}).total, bytesOf(snapshot.prior(), 0, chunk));

    // A second switch in the same chunk: the first entry's after-image chunk is now the history's
    // alone too, shared by the two entries and counted once.
    const auto again = switchAt(20, "again");
    stack->push(again);
    EXPECT_EQ(stack->heldBytes(),
              bytesOf(snapshot.prior(), 0, chunk) + bytesOf(snapshot.next(), 0, chunk));
    EXPECT_EQ(measureHeldMemory({entry}).total, bytesOf(snapshot.prior(), 0, chunk));
    EXPECT_EQ(measureHeldMemory({again}).total,
              0);  // both its chunks are held by the first entry or the store

    store.clear();
    EXPECT_EQ(stack->heldBytes(),
              snapshot.prior().estimatedNodeBytes() + bytesOf(snapshot.next(), 0, chunk) +
                  bytesOf(static_cast<const SnapshotHistoryEntry&>(*again).next(), 0, chunk));
}

// The lists and the pause after each step of one sequence.
struct Step {
    const char* op;
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    bool paused;
};

TEST_F(StackTest, UndoRedoAndThroughFollowTheStateTable) {
    pushAll({"a", "b", "c", "d"});
    HistoryEntryPtr a = stack->undoView()[0];
    HistoryEntryPtr c = stack->undoView()[2];
    const std::map<std::string, std::function<void()>> ops{
        {"undo", [&] { (void)runTask(stack->undo()); }},
        {"redo", [&] { (void)runTask(stack->redo()); }},
        {"undoThrough a", [&] { EXPECT_EQ(runTask(stack->undoThrough(a)), 3); }},
        {"redoThrough c", [&] { EXPECT_EQ(runTask(stack->redoThrough(c)), 3); }},
        {"push e", [&] { stack->push(nodeEntry("e")); }},
        {"resume", [&] { stack->resumeSync(); }},
    };
    const Step steps[] = {
        {"undo", {"a", "b", "c"}, {"d"}, true},
        {"undo", {"a", "b"}, {"d", "c"}, true},
        {"redo", {"a", "b", "c"}, {"d"}, true},
        {"resume", {"a", "b", "c"}, {"d"}, false},
        {"redo", {"a", "b", "c", "d"}, {}, false},
        {"undo", {"a", "b", "c"}, {"d"}, true},
        {"undoThrough a", {}, {"d", "c", "b", "a"}, true},
        {"redoThrough c", {"a", "b", "c"}, {"d"}, true},
        {"push e", {"a", "b", "c", "e"}, {}, true},
    };
    for (const auto& step : steps) {
        ops.at(step.op)();
        EXPECT_EQ(labelsOf(stack->undoView()), step.undo) << step.op;
        EXPECT_EQ(labelsOf(stack->redoView()), step.redo) << step.op;
        EXPECT_EQ(stack->syncPaused(), step.paused) << step.op;
    }
}

TEST_F(StackTest, UndoOnAnEmptyStackChangesNothing) {
    EXPECT_EQ(runTask(stack->undo()), nullptr);
    EXPECT_EQ(runTask(stack->redo()), nullptr);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(stack->archiveWriteState(), ArchiveWriteState::Idle);
    EXPECT_FALSE(stack->syncPaused());
}

TEST_F(StackTest, UndoThroughAnEntryUndoesItAndEveryNewerOne) {
    pushAll({"old", "target", "x", "y", "z"});
    HistoryEntryPtr target = stack->undoView()[1];
    EXPECT_EQ(runTask(stack->undoThrough(target)), 4);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"old"}));
    EXPECT_EQ(runTask(stack->undoThrough(target)), 0);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"old"}));
}

TEST_F(StackTest, AnApplierThatDeclinesLeavesTheEntryInPlaceAndRaises) {
    pushAll({"a", "b"});
    stack->setApplier([](HistoryEntryPtr, bool) -> QCoro::Task<bool> { co_return false; });
    try {
        (void)runTask(stack->undo());
        FAIL() << "expected HistoryApplyFailed";
    } catch (const HistoryApplyFailed& e) {
        EXPECT_EQ(std::string(e.what()), "HistoryApplyFailed(b)");
        EXPECT_EQ(e.entry()->label(), "b");
    }
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(stack->redoView().empty());
    EXPECT_FALSE(stack->syncPaused());
}

TEST_F(StackTest, AnApplierErrorPutsTheEntryBackAndPassesOn) {
    pushAll({"a"});
    (void)runTask(stack->undo());
    stack->setApplier([](HistoryEntryPtr, bool) -> QCoro::Task<bool> {
        throw FileSystemError(QStringLiteral("disk full"), QStringLiteral("f"));
        co_return true;
    });
    EXPECT_THROW((void)runTask(stack->redo()), FileSystemError);
    EXPECT_EQ(labelsOf(stack->redoView()), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(stack->undoView().empty());
}

TEST_F(StackTest, QueuedOperationsRunInOrderAndAFailureDoesNotBlockTheNext) {
    pushAll({"a", "b", "c"});
    auto gate = std::make_shared<SharedResult<bool>>();
    int calls = 0;
    stack->setApplier([&calls, gate](HistoryEntryPtr, bool) -> QCoro::Task<bool> {
        if (++calls == 1) {
            (void)co_await *gate;
            throw FileSystemError(QStringLiteral("busy"), QStringLiteral("f"));
        }
        co_return true;
    });
    HistoryEntryPtr b = stack->undoView()[1];
    auto first = stack->undoLastQueued();
    auto second = stack->undoQueued(b);
    drainEvents();
    EXPECT_EQ(calls, 1);  // the second waits for the first
    gate->resolve(true);
    EXPECT_THROW((void)runTask(std::move(first)), FileSystemError);
    const HistoryWalk walked = runTask(std::move(second));
    EXPECT_EQ(walked.count(), 2);
    EXPECT_EQ(walked.end, HistoryWalk::End::ReachedTarget);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a"}));
}

// The window's undo and redo keys: each step waits for the ones queued before it.
TEST_F(StackTest, RedoLastQueuedWaitsForTheUndoQueuedBeforeIt) {
    pushAll({"a", "b"});
    auto gate = std::make_shared<SharedResult<bool>>();
    std::vector<std::string> applied;
    stack->setApplier([&applied, gate](HistoryEntryPtr entry, bool isUndo) -> QCoro::Task<bool> {
        applied.push_back((isUndo ? "undo " : "redo ") + entry->label());
        if (applied.size() == 1) (void)co_await *gate;
        co_return true;
    });
    auto undo = stack->undoLastQueued();
    auto redo = stack->redoLastQueued();
    drainEvents();
    EXPECT_EQ(applied, std::vector<std::string>{"undo b"});
    gate->resolve(true);
    EXPECT_EQ(runTask(std::move(undo))->label(), "b");
    EXPECT_EQ(runTask(std::move(redo))->label(), "b");
    EXPECT_EQ(applied, (std::vector<std::string>{"undo b", "redo b"}));
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(stack->redoView().empty());
    EXPECT_EQ(runTask(stack->redoLastQueued()), nullptr);
}

// An edit pushed while a walk through the lists applies an entry comes after that entry: the
// walk stops with the edit on top of the undo list, and nothing is left to redo (an undone
// entry is not put back on the redo list the edit emptied; a redone one goes below the edit).
struct WalkCase {
    const char* name;
    bool isUndo;
    std::vector<std::string> undo;
    std::vector<std::string> redo;
    const char* applied;  // the one entry the walk applied before it stopped
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class EditDuringWalkTest : public StackTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(EditDuringWalkTest, TheEditComesAfterTheStepAndEndsTheWalk) {
    const WalkCase& c = GetParam();
    pushAll({"a", "b", "c"});
    const HistoryEntryPtr a = stack->undoView()[0];
    const HistoryEntryPtr last = stack->undoView()[2];
    if (!c.isUndo) (void)runTask(stack->undoThrough(a));
    auto gate = std::make_shared<SharedResult<bool>>();
    int applied = 0;
    stack->setApplier([&applied, gate](HistoryEntryPtr, bool) -> QCoro::Task<bool> {
        ++applied;
        (void)co_await *gate;
        co_return true;
    });
    auto walk = c.isUndo ? stack->undoQueued(a) : stack->redoQueued(last);
    drainEvents();
    ASSERT_EQ(applied, 1);
    stack->push(nodeEntry("edit"));
    gate->resolve(true);
    const HistoryWalk walked = runTask(std::move(walk));
    EXPECT_EQ(walked.count(), 1);
    // The entry applied is the newest one, not the target the walk was asked to reach.
    EXPECT_EQ(labelsOf(walked.applied), std::vector<std::string>{c.applied});
    EXPECT_EQ(walked.end, HistoryWalk::End::EditMadeMeanwhile);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(labelsOf(stack->undoView()), c.undo);
    EXPECT_EQ(labelsOf(stack->redoView()), c.redo);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, EditDuringWalkTest,
    ::testing::Values(WalkCase{"UndoThrough", true, {"a", "b", "edit"}, {}, "c"},
                      WalkCase{"RedoThrough", false, {"a", "edit"}, {}, "a"}),
    [](const auto& row) { return std::string(row.param.name); });

// What a queued walk answers: the entries it applied, in order, and how it ended. A failure is
// in the answer; the entries applied before it stay applied and the failed one stays in place.
struct WalkAnswerCase {
    const char* name;
    const char* target;  // a label of the undo list, or one that is not in it
    const char* fails;   // the entry the applier fails on, by refusing or by throwing
    bool throws;
    std::vector<std::string> applied;
    HistoryWalk::End end;
    const char* failed;
    std::vector<std::string> undo;
};

void PrintTo(const WalkAnswerCase& c, std::ostream* os) { *os << c.name; }

class WalkAnswerTest : public StackTest, public ::testing::WithParamInterface<WalkAnswerCase> {};

TEST_P(WalkAnswerTest, TheWalkTellsWhatItAppliedAndWhereItEnded) {
    const WalkAnswerCase& c = GetParam();
    pushAll({"a", "b", "c"});
    const std::string fails = c.fails;
    const bool throws = c.throws;
    stack->setApplier([fails, throws](HistoryEntryPtr entry, bool) -> QCoro::Task<bool> {
        if (entry->label() == fails && throws) {
            throw FileSystemError(QStringLiteral("disk full"), QStringLiteral("f"));
        }
        co_return entry->label() != fails;
    });
    HistoryEntryPtr target = nodeEntry(c.target);
    for (const HistoryEntryPtr& e : stack->undoView()) {
        if (e->label() == c.target) target = e;
    }
    const HistoryWalk walk = runTask(stack->undoQueued(target));
    EXPECT_EQ(labelsOf(walk.applied), c.applied);
    EXPECT_EQ(walk.end, c.end);
    EXPECT_EQ(walk.failedEntry ? walk.failedEntry->label() : "", c.failed);
    EXPECT_EQ(static_cast<bool>(walk.failure), c.end == HistoryWalk::End::Failed);
    if (throws) {
        EXPECT_THROW(std::rethrow_exception(walk.failure), FileSystemError);
    }
    EXPECT_EQ(labelsOf(stack->undoView()), c.undo);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WalkAnswerTest,
    ::testing::Values(
        WalkAnswerCase{
            "One", "c", "", false, {"c"}, HistoryWalk::End::ReachedTarget, "", {"a", "b"}},
        WalkAnswerCase{
            "All", "a", "", false, {"c", "b", "a"}, HistoryWalk::End::ReachedTarget, "", {}},
        WalkAnswerCase{
            "Missing", "x", "", false, {}, HistoryWalk::End::TargetMissing, "", {"a", "b", "c"}},
        WalkAnswerCase{
            "Refused", "a", "b", false, {"c"}, HistoryWalk::End::Failed, "b", {"a", "b"}},
        WalkAnswerCase{"Thrown", "a", "b", true, {"c"}, HistoryWalk::End::Failed, "b", {"a", "b"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The unqueued walk still raises the failure, after the entries it undid first.
TEST_F(StackTest, UndoThroughRaisesAFailureAfterTheEntriesItUndid) {
    pushAll({"a", "b", "c"});
    stack->setApplier(
        [](HistoryEntryPtr entry, bool) -> QCoro::Task<bool> { co_return entry->label() != "b"; });
    const HistoryEntryPtr a = stack->undoView()[0];
    EXPECT_THROW((void)runTask(stack->undoThrough(a)), HistoryApplyFailed);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(labelsOf(stack->redoView()), (std::vector<std::string>{"c"}));
}

// A step recorded after it ran for a while goes below the edits pushed meanwhile; with none, it
// is pushed as any other.
TEST_F(StackTest, PushBeforePutsTheStepBelowTheEditsMadeWhileItRan) {
    pushAll({"a", "b"});
    (void)runTask(stack->undo());
    const uint64_t quiet = stack->pushCount();
    stack->pushBefore(nodeEntry("step"), quiet);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"a", "step"}));
    EXPECT_TRUE(stack->redoView().empty());

    const uint64_t since = stack->pushCount();
    pushAll({"edit 1", "edit 2"});
    const int notifiedBefore = notified;
    stack->pushBefore(nodeEntry("restore"), since);
    EXPECT_EQ(labelsOf(stack->undoView()),
              (std::vector<std::string>{"a", "step", "restore", "edit 1", "edit 2"}));
    EXPECT_GT(notified, notifiedBefore);
    EXPECT_EQ(stack->pushCount(), since + 3);
}

// Undo and redo asked for while a queued change runs wait for it.
TEST_F(StackTest, UndoWaitsForAQueuedChange) {
    pushAll({"a"});
    std::vector<std::string> order;
    stack->setApplier([&order](HistoryEntryPtr entry, bool) -> QCoro::Task<bool> {
        order.push_back("undo " + entry->label());
        co_return true;
    });
    auto gate = std::make_shared<SharedResult<bool>>();
    auto change = stack->runQueued([&order, gate]() -> QCoro::Task<void> {
        order.push_back("change starts");
        (void)co_await *gate;
        order.push_back("change ends");
    });
    auto undo = stack->undoLastQueued();
    drainEvents();
    EXPECT_EQ(order, std::vector<std::string>{"change starts"});
    gate->resolve(true);
    runTask(std::move(change));
    EXPECT_EQ(runTask(std::move(undo))->label(), "a");
    EXPECT_EQ(order, (std::vector<std::string>{"change starts", "change ends", "undo a"}));
}

TEST_F(StackTest, ReinsertClampsToTheListLength) {
    pushAll({"a"});
    stack->reinsert(nodeEntry("x"), 0);
    stack->reinsert(nodeEntry("y"), 99);
    EXPECT_EQ(labelsOf(stack->undoView()), (std::vector<std::string>{"x", "a", "y"}));
}

}  // namespace
}  // namespace tambrel::history
