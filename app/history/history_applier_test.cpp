/*
 * Puts the restore and the undo steps built on it through their paces, from the plain field
 * function up to whole undo, redo and rewind runs on a history stack. The restore cases share one
 * base store: its records are taken as the snapshot, a change is made, and record versions read
 * around the restore show which records it wrote, so a needless write fails as surely as a wrong
 * value. The stack tests share a fixture that has the applier in place before a step is pushed.
 * Tasks are run to their end with runTask, except where one is left open so that an edit can come
 * in between.
 */
#include "history/history_applier.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>

#include "core/async/shared_result.h"
#include "graph/json_value.h"
#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "history/undo_recording.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

TEST(UserFieldsForRestore, BlanksWhatTheSnapshotLacksByKind) {
    // Stamps, the version vector and conflict lists are not user fields, so neither result below
    // has them.
    const Json snapshot = J(R"({"name":"A","__hlc.name":"1-0-d","__vv":{},"__conflict.x":[]})");
    // One field for each kind that the blanking tells apart. The number has no branch of its own
    // and ends as null; name is in both maps, so the snapshot's value wins over the present one.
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
    // Plain lists lead through the overload that builds its records with StoreRecords::fromLists.
    std::vector<graph::GraphNode> nodes;
    std::vector<graph::GraphEdge> edges;
    store.forEachNode([&](const auto& n) { nodes.push_back(n); });
    store.forEachEdge([&](const auto& e) { edges.push_back(e); });

    // The added pronouns field has no counterpart in the snapshot. The restore has to write it as
    // an empty text, because leaving it out would not take it back.
    store.upsertNode(node("m1", NodeType::Member, R"({"name":"B","pronouns":"she"})"));
    store.upsertNode(node("m2", NodeType::Member, R"({"name":"New"})"));
    store.upsertEdge(graph::testing::edge("e2", "sys", "m2", EdgeType::HasMember));
    // Read after the changes and before the restore, so an equal version afterwards proves that
    // the plan skipped this record.
    const uint64_t sysVersion = *store.nodeVersion("sys");

    restoreStoreTo(store, nodes, edges);

    EXPECT_FALSE(store.nodeById("m2").has_value());  // joined after the snapshot
    EXPECT_TRUE(store.isNodeTombstoned("m2"));
    const auto m1 = store.nodeById("m1");
    ASSERT_TRUE(m1.has_value());
    EXPECT_EQ(graph::textForm(m1->properties.at("name")), "A");
    EXPECT_EQ(graph::textForm(m1->properties.at("pronouns")), "");
    EXPECT_EQ(*store.nodeVersion("sys"), sysVersion);  // unchanged records are not written
    // The plan holds no deletion for e2: its end m2 will be dead once the node deletions are made,
    // so liveAfter is false for it, and deleting m2 takes the edge along.
    const auto live = store.liveEdges();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, "e1");
}

// The store the restore cases start from; its records then are the snapshot they go back to.
StoreRef restoreBase() {
    // The edges lean on the node with id sys that comes with this store. Edge e3 joins a member
    // and a tag, which lets a case move it to another member, and the list in m2 makes for a field
    // that is not text.
    StoreRef store = systems::testing::storeWith(R"({"username":"S"})");
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    store->upsertNode(node("m2", NodeType::Member, R"({"name":"B","tags":[1]})"));
    store->upsertNode(node("t1", NodeType::Tag, R"({"label":"T"})"));
    store->upsertEdge(graph::testing::edge("e1", "sys", "m1", EdgeType::HasMember));
    store->upsertEdge(graph::testing::edge("e2", "sys", "m2", EdgeType::HasMember));
    store->upsertEdge(graph::testing::edge("e3", "m1", "t1", EdgeType::TaggedWith));
    return store;
}

// The version of every record, nodes and edges alike (their ids differ).
std::map<std::string, uint64_t> recordVersions(const graph::InMemoryGraphStore& store) {
    // Tombstoned records have to be in here too: the case that adds m3 and e4 expects both among
    // the written ones after the restore has deleted them.
    std::map<std::string, uint64_t> out;
    store.forEachNode([&](const auto& n) { out[n.id] = *store.nodeVersion(n.id); });
    store.forEachEdge([&](const auto& e) { out[e.id] = *store.edgeVersion(e.id); });
    return out;
}

// The user fields of the live record of that id, none when it is not live.
std::optional<Json> liveFields(const graph::InMemoryGraphStore& store, const std::string& id) {
    // Passing the map through userFieldsForRestore drops the stamps a write adds, which would
    // otherwise make every comparison with plain expected fields fail.
    if (auto n = store.nodeById(id)) return userFieldsForRestore(n->properties.json());
    for (const auto& e : store.liveEdges()) {
        if (e.id == id) return userFieldsForRestore(e.properties.json());
    }
    return std::nullopt;
}

// The snapshot as the store shares it, or as copies whose maps are new (read back from an
// archive), which must be compared by value.
enum class SnapshotForm { Shared, Copied };
// The restore on the calling thread, or worked out on a worker and written in parts.
enum class RestorePath { Inline, InSteps };

// What one change must lead to. The written set is compared exactly, so both a missing and an
// extra write fail. A record is listed in fields only when it does not simply end with the
// snapshot's own user fields, as with a blanked field or a record that must not be live.
struct RestoreCase {
    const char* name;
    std::function<void(graph::InMemoryGraphStore&)> change;    // made after the snapshot
    std::set<std::string> written;                             // the records the restore writes
    std::map<std::string, std::optional<std::string>> fields;  // live user fields, none: not live
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure instead of the
// raw bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreCaseTest
    : public ::testing::TestWithParam<std::tuple<RestoreCase, SnapshotForm, RestorePath>> {};

// Order matters here: the snapshot is taken before the change, the versions after it, so the
// change's own writes are not counted as the restore's.
TEST_P(RestoreCaseTest, WritesExactlyWhatDiffersAndEndsAtTheSnapshot) {
    const auto& [c, form, path] = GetParam();
    StoreRef store = restoreBase();
    graph::StoreRecords snapshot = store->records();
    // The way through JSON gives each record a map of its own. The sameMap shortcut of the plan
    // can then no longer match, and equality has to be found from the text or the values.
    if (form == SnapshotForm::Copied) {
        std::vector<graph::GraphNode> nodes;
        std::vector<graph::GraphEdge> edges;
        store->forEachNode(
            [&](const auto& n) { nodes.push_back(GraphNode::fromJson(n.toJson())); });
        store->forEachEdge(
            [&](const auto& e) { edges.push_back(GraphEdge::fromJson(e.toJson())); });
        snapshot = graph::StoreRecords::fromLists(std::move(nodes), std::move(edges));
    }
    c.change(*store);
    const auto before = recordVersions(*store);

    if (path == RestorePath::Inline) {
        restoreStoreTo(*store, snapshot);
    } else {
        runTask(restoreStoreInSteps(store, snapshot));
    }

    std::set<std::string> written;
    for (const auto& [id, version] : recordVersions(*store)) {
        // An id that was not there before counts as written, as does one whose version moved.
        if (!before.contains(id) || before.at(id) != version) written.insert(id);
    }
    EXPECT_EQ(written, c.written);
    // Every record ends as the snapshot has it: the same live ids, kinds and ends, and the
    // snapshot's user fields (with what it lacks blanked, as the case says).
    std::set<std::string> liveIds, wantedIds;
    for (const auto& n : store->liveNodes()) liveIds.insert(n.id);
    for (const auto& e : store->liveEdges()) liveIds.insert(e.id);
    snapshot.forEachNode([&](const GraphNode& n) {
        wantedIds.insert(n.id);
        const auto live = store->nodeById(n.id);
        // A fatal assertion returns from this lambda only, so the remaining records and the checks
        // further down still run.
        ASSERT_TRUE(live.has_value()) << n.id;
        EXPECT_EQ(live->type, n.type) << n.id;
        // Records the case lists are compared with its own fields at the end, since blanked fields
        // would make them differ from the snapshot.
        if (!c.fields.contains(n.id)) {
            EXPECT_TRUE(graph::equalUserFields(live->properties.json(), n.properties.json()));
        }
    });
    snapshot.forEachEdge([&](const GraphEdge& e) {
        wantedIds.insert(e.id);
        const graph::GraphEdge* stored = store->findEdge(e.id);
        ASSERT_NE(stored, nullptr) << e.id;
        // The id alone does not show that an edge is back: one moved to other ends keeps its id,
        // so ends and type are compared as well.
        EXPECT_EQ(std::tie(stored->from, stored->to, stored->type), std::tie(e.from, e.to, e.type))
            << e.id;
        if (!c.fields.contains(e.id)) {
            EXPECT_TRUE(graph::equalUserFields(stored->properties.json(), e.properties.json()));
        }
    });
    // Comparing whole sets also catches a record that stayed live though the snapshot lacks it,
    // which the loops over the snapshot cannot see.
    EXPECT_EQ(liveIds, wantedIds);
    for (const auto& [id, fields] : c.fields) {
        const auto live = liveFields(*store, id);
        if (!fields) {
            EXPECT_FALSE(live.has_value()) << id;
        } else {
            ASSERT_TRUE(live.has_value()) << id;
            EXPECT_EQ(*live, J(*fields)) << id;
        }
    }
}

// A changed kind or changed ends call for a write even when the user fields are equal. For those,
// fieldsToWrite returns none and the plan fills in the fields itself before it adds the write. The
// case of a deleted node expects the edge as well, because deleteNode took e2 along and the
// restore must write both again.
const RestoreCase kRestoreCases[] = {
    {"NothingChanged", [](auto&) {}, {}, {}},
    {"AFieldChangedAndOneAdded",
     [](auto& s) {
         // Pronouns is a text in the present record and missing in the snapshot, so it comes back
         // as an empty text next to the old name.
         s.upsertNode(node("m1", NodeType::Member, R"({"name":"Z","pronouns":"she"})"));
     },
     {"m1"},
     {{"m1", R"({"name":"A","pronouns":""})"}}},
    {"AFieldAlreadyBlank",
     [](auto& s) {
         // The blank for a missing text is the empty text that note already holds. The fields to
         // restore therefore equal the present ones, and nothing is written.
         s.upsertNode(node("m2", NodeType::Member, R"({"name":"B","tags":[1],"note":""})"));
     },
     {},
     {{"m2", R"({"name":"B","tags":[1],"note":""})"}}},
    {"ANodeAddedWithItsEdge",
     [](auto& s) {
         // Only the deletion of m3 is planned. Edge e4 still counts as written, since deleting its
         // end tombstones it and moves its version.
         s.upsertNode(node("m3", NodeType::Member, R"({"name":"C"})"));
         s.upsertEdge(graph::testing::edge("e4", "sys", "m3", EdgeType::HasMember));
     },
     {"m3", "e4"},
     {{"m3", std::nullopt}, {"e4", std::nullopt}}},
    {"ANodeDeletedWithItsEdge", [](auto& s) { s.deleteNode("m2"); }, {"m2", "e2"}, {}},
    {"ANodesKindChanged",
     [](auto& s) { s.upsertNode(node("m1", NodeType::Tag, R"({"name":"A"})")); },
     {"m1"},
     {}},
    {"AnEdgesFieldAdded",
     [](auto& s) {
         // The snapshot's e3 has no user fields, so n is blanked, and a number blanks to null.
         s.upsertEdge(graph::testing::edge("e3", "m1", "t1", EdgeType::TaggedWith, R"({"n":2})"));
     },
     {"e3"},
     {{"e3", R"({"n":null})"}}},
    {"AnEdgeMovedToOtherEnds",
     [](auto& s) { s.upsertEdge(graph::testing::edge("e3", "m2", "t1", EdgeType::TaggedWith)); },
     {"e3"},
     {}},
    {"AnEdgeDeleted", [](auto& s) { s.deleteEdge("e1"); }, {"e1"}, {}},
};

// Nine cases in two snapshot forms over two restore paths make 36 tests, all held to the same
// expectations, so the inline and the stepped restore cannot drift apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreCaseTest,
    ::testing::Combine(::testing::ValuesIn(kRestoreCases),
                       ::testing::Values(SnapshotForm::Shared, SnapshotForm::Copied),
                       ::testing::Values(RestorePath::Inline, RestorePath::InSteps)),
    [](const auto& row) {
        // GoogleTest wants each name to be unique and made of letters, digits and underscores,
        // hence the suffixes, as in NothingChanged_Copied_InSteps.
        return std::string(std::get<0>(row.param).name) +
               (std::get<1>(row.param) == SnapshotForm::Shared ? "_Shared" : "_Copied") +
               (std::get<2>(row.param) == RestorePath::Inline ? "_Inline" : "_InSteps");
    });

// Adds the applier and a started archive load to the history fixture. Without the applier, an undo
// would have nothing that carries an entry over to its store.
class ApplierTest : public HistoryFixture {
protected:
    void SetUp() override {
        // The base class goes first because the container and the stack used below belong to it;
        // TearDown runs the other way round and lets the archive settle while they still exist.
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
    // An entry with no prior node stands for a creation. Undoing it finds no target and deletes
    // the node by the id of the next one, and redoing it upserts that next node.
    stack()->push(
        std::make_shared<NodeWriteHistoryEntry>(a, std::nullopt, created, "add member", 0));

    (void)runTask(stack()->undo());
    EXPECT_TRUE(store->isNodeTombstoned("m1"));
    // The entry knows nothing of e1; the edge goes because deleting a node takes its live edges
    // along.
    EXPECT_TRUE(store->liveEdges().empty());
    EXPECT_TRUE(stack()->syncPaused());
    // Each applied node write is followed by one save of its system, so the undo makes one and the
    // redo below a second.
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
    // Both node writes of the mutation lie in one snapshot entry, so a single undo takes them back
    // together.
    EXPECT_EQ(stack()->undoView()[0]->kind(), HistoryEntryKind::Snapshot);

    (void)runTask(stack()->undo());
    EXPECT_EQ(graph::textForm(store->systemNode()->properties.at("username")), "Before");
    EXPECT_FALSE(store->nodeById("m1").has_value());

    (void)runTask(stack()->redo());
    EXPECT_EQ(graph::textForm(store->systemNode()->properties.at("username")), "After");
    EXPECT_TRUE(store->nodeById("m1").has_value());
}

// An edit asked for while a restore writes the system waits for it: its undo step starts from
// the whole restored system, so the first undo takes back the edit alone and the second the
// restore. Both ways of recording a step wait.
TEST_F(ApplierTest, AnEditDuringARestoreWaitsAndUndoesToTheWholeRestore) {
    for (const bool oneSystem : {true, false}) {
        // Each round has a system of its own but shares the stack. The two undos that end the
        // first round leave the undo list empty, which the exact label check of the second round
        // depends on.
        const WillowAddress a = address(oneSystem ? 0x10 : 0x11);
        StoreRef store = load(a, storeWith(R"({"username":"S"})"));
        registry().setActive(a);
        SyncScope scope = notifier().scopeFor();
        auto gate = std::make_shared<SharedResult<bool>>();
        std::shared_ptr<HistoryStack> history = stack();
        auto restoring = history->runQueued([history, store, a, gate]() -> QCoro::Task<void> {
            // Taken before the first write, the count marks the place in the stack that is handed
            // to pushBefore once the entry is made.
            const uint64_t since = history->pushCount();
            const StoreLists before = snapshotStoreLists(*store);
            // The restore stops at the gate between r1 and r2. An edit that did not wait would
            // start its step from this half restored state, and undoing it would lose r2.
            store->upsertNode(node("r1", NodeType::Member, R"({"name":"One"})"));
            (void)co_await *gate;
            store->upsertNode(node("r2", NodeType::Member, R"({"name":"Two"})"));
            auto making = makeSnapshotEntry(a, before, snapshotStoreLists(*store), "restore", 0);
            HistoryEntryPtr made = co_await std::move(making);
            history->pushBefore(std::move(made), since);
        });
        // Lets the queued restore run up to the gate before the edit is asked for.
        drainEvents();
        bool edited = false;
        std::function<QCoro::Task<void>()> edit = [store, &edited]() -> QCoro::Task<void> {
            edited = true;
            store->upsertNode(node("e1", NodeType::Member, R"({"name":"Edit"})"));
            co_return;
        };
        QCoro::Task<void> editing = oneSystem
                                        ? runUndoable<void>(edit, "edit", scope)
                                        : recordUndoStep<void>(edit, {a}, "edit", scope.ref());
        drainEvents();
        // The events have been drained once more, so an edit that did not wait would have run by
        // now.
        EXPECT_FALSE(edited) << oneSystem;
        // The gate has to open before the restore is run to its end, which would otherwise never
        // come.
        gate->resolve(true);
        runTask(std::move(restoring));
        runTask(std::move(editing));
        EXPECT_TRUE(edited) << oneSystem;
        ASSERT_EQ(labelsOf(stack()->undoView()), (std::vector<std::string>{"restore", "edit"}))
            << oneSystem;

        (void)runTask(stack()->undo());
        EXPECT_FALSE(store->nodeById("e1").has_value()) << oneSystem;
        EXPECT_TRUE(store->nodeById("r1").has_value()) << oneSystem;
        EXPECT_TRUE(store->nodeById("r2").has_value()) << oneSystem;
        (void)runTask(stack()->undo());
        EXPECT_FALSE(store->nodeById("r1").has_value()) << oneSystem;
        EXPECT_FALSE(store->nodeById("r2").has_value()) << oneSystem;
        EXPECT_FALSE(stack()->queuedChangeRunning());
    }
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
    // That is 1,048,576 bytes.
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
    // Checks what the test rests on: the estimate of a single entry is already over the limit,
    // though all three entries stayed on the list.
    ASSERT_GT(stack()->undoView()[0]->estimatedBytes(), 1 << 20);

    for (size_t undone = 1; undone <= ids.size(); ++undone) {
        ASSERT_TRUE(runTask(stack()->undo()));
        // Steps come off newest first: undone = 1 gives ids[2], which is m7, and undone = 3 gives
        // ids[0], which is m5.
        const std::string& id = ids[ids.size() - undone];
        EXPECT_EQ(graph::textForm(store->nodeById(id)->properties.at("name")), "a member name")
            << id;
    }
    // No step touched m8, so it shows that restoring its neighbours left it as it was.
    EXPECT_EQ(graph::textForm(store->nodeById("m8")->properties.at("name")), "a member name");
    EXPECT_TRUE(stack()->undoView().empty());
    EXPECT_EQ(stack()->redoView().size(), ids.size());
}

// An edit made while a rewind restores a snapshot comes after that step: what it wrote is kept
// and not written again, the rest of the step is undone, and the rewind stops at the edit's
// entry (an older step cannot be undone past it).
struct EditCase {
    const char* name;
    std::function<void(graph::InMemoryGraphStore&)> edit;
    // Also switches off checks at the end of the test: m2 and m3 are expected to be back as before
    // the step unless they are named here.
    std::map<std::string, std::string> kept;  // live user fields after the rewind
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditDuringRewindTest : public ApplierTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditDuringRewindTest, TheEditIsKeptAndWrittenOnceAndTheRestIsUndone) {
    const EditCase& c = GetParam();
    const WillowAddress a = address(0x10);
    StoreRef store = load(a, storeWith(R"({"username":"S"})"));
    store->upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    store->upsertNode(node("m2", NodeType::Member, R"({"name":"B"})"));
    const auto step = [&](const char* label, std::function<void()> change) {
        auto running = runUndoable<void>(
            [change]() -> QCoro::Task<void> {
                change();
                co_return;
            },
            label, notifier().scopeFor());
        runTask(std::move(running));
    };
    step("rename m1", [&] { store->upsertNode(node("m1", NodeType::Member, R"({"name":"A1"})")); });
    step("rename m2, add m3", [&] {
        store->upsertNode(node("m2", NodeType::Member, R"({"name":"B2"})"));
        store->upsertNode(node("m3", NodeType::Member, R"({"name":"C"})"));
        store->upsertEdge(graph::testing::edge("e3", "sys", "m3", EdgeType::HasMember));
    });
    // The rewind is asked to go back through both steps, but the entry pushed during it must stop
    // it after the newer one.
    const HistoryEntryPtr oldest = stack()->undoView()[0];
    const size_t savesBefore = files.saves.size();

    // The task is started and not yet run to its end. A stepped restore takes its snapshot of the
    // store and then yields for a turn before it writes, so an edit made in this same turn falls
    // between the two. Turning the event loop here would let the restore write first and lose that
    // order.
    auto rewind = stack()->undoQueued(oldest);
    const auto beforeEdit = recordVersions(*store);
    c.edit(*store);
    // The case writes straight to the store, which records no step, so the entry for the edit is
    // pushed by hand.
    stack()->push(std::make_shared<NodeWriteHistoryEntry>(
        a, std::nullopt, node("sys", NodeType::System), "edit", 0));
    const auto afterEdit = recordVersions(*store);
    // Only the newer step was undone; the older one lies beneath the edit's entry.
    EXPECT_EQ(runTask(std::move(rewind)).count(), 1);

    EXPECT_EQ(labelsOf(stack()->undoView()), (std::vector<std::string>{"rename m1", "edit"}));
    EXPECT_TRUE(stack()->redoView().empty());
    EXPECT_EQ(files.saves.size(), savesBefore + 1);
    const auto afterRewind = recordVersions(*store);
    int edited = 0;
    for (const auto& [id, version] : afterEdit) {
        // Skips what the edit did not touch. For the rest the version must still be the edit's
        // own, which also catches a second write of equal values.
        if (beforeEdit.contains(id) && beforeEdit.at(id) == version) continue;
        ++edited;
        EXPECT_EQ(afterRewind.at(id), version) << id << " was written again";
    }
    // Keeps the loop above from passing without having compared a single record.
    EXPECT_GT(edited, 0);
    for (const auto& [id, fields] : c.kept) {
        const auto live = liveFields(*store, id);
        ASSERT_TRUE(live.has_value()) << id;
        EXPECT_EQ(*live, J(fields)) << id;
    }
    // The older step was not undone, so its new name stays.
    EXPECT_EQ(graph::textForm(store->nodeById("m1")->properties.at("name")), "A1");
    if (!c.kept.contains("m2")) {
        EXPECT_EQ(graph::textForm(store->nodeById("m2")->properties.at("name")), "B");
    }
    if (!c.kept.contains("m3")) {
        EXPECT_FALSE(store->nodeById("m3").has_value());
        EXPECT_FALSE(liveFields(*store, "e3").has_value());
    }
}

// The edit moves the store's version, so onlyOwn is false and each planned write is checked
// against isOthers. For the edge written at m3, the check of m3's deletion finds e4 to be someone
// else's and leaves the deletion out. Edge e3 then survives too, because the plan counted on that
// deletion to take it along and holds none for e3 itself.
const EditCase kEditCases[] = {
    {"ARecordTheStepWrites",
     [](auto& s) { s.upsertNode(node("m2", NodeType::Member, R"({"name":"Edited"})")); },
     {{"m2", R"({"name":"Edited"})"}}},
    // The node stays, and with it the edge the step added at it.
    {"ARecordTheStepDeletes",
     [](auto& s) { s.upsertNode(node("m3", NodeType::Member, R"({"name":"Edited"})")); },
     {{"m3", R"({"name":"Edited"})"}, {"e3", "{}"}}},
    {"AnEdgeAtANodeTheStepDeletes",
     [](auto& s) { s.upsertEdge(graph::testing::edge("e4", "m1", "m3", EdgeType::TaggedWith)); },
     {{"e4", "{}"}, {"m3", R"({"name":"C"})"}, {"e3", "{}"}}},
    {"ARecordTheStepLeavesAlone",
     [](auto& s) { s.upsertNode(node("sys", NodeType::System, R"({"username":"Edited"})")); },
     {{"sys", R"({"username":"Edited"})"}}},
};

INSTANTIATE_TEST_SUITE_P(Edits, EditDuringRewindTest, ::testing::ValuesIn(kEditCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ApplierTest, AFailedMutationIsRecordedAndItsErrorPassesOn) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    auto step = runUndoable<void>(
        [store]() -> QCoro::Task<void> {
            store->upsertNode(node("m1", NodeType::Member));
            // Thrown after a write, so there is a change to undo, and runUndoable records it. The
            // co_return after it makes the lambda a coroutine, so the error travels in the task
            // and not out of the call.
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
    // Four addresses were given, but a repeated one adds a single child and one that is not loaded
    // adds none, which leaves two.
    ASSERT_EQ(batch.children().size(), 2u);
    EXPECT_EQ(batch.system(), a);
    EXPECT_EQ(batch.children()[1]->system(), b);

    (void)runTask(stack()->undo());
    EXPECT_FALSE(storeA->nodeById("moved").has_value());
    EXPECT_TRUE(storeB->systemNode().has_value());
    // Each system that changed was saved.
    std::set<WillowAddress> saved;
    // A set, because the order and number of saves do not matter here, only which systems were
    // saved.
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
    // Works out the expected figure independently: the node estimates plus 96 bytes for each edge,
    // the same edge figure that measureHeldMemory uses.
    auto estimateOf = [](const StoreRef& store) {
        int64_t total = 0;
        store->forEachNode([&](const graph::GraphNode& n) { total += estimateNodeBytes(n); });
        return total + 96 * static_cast<int64_t>(store->edgeCount());
    };
    const WillowAddress a = address(0x10), b = address(0x20);
    StoreRef storeA = load(a, large());
    StoreRef storeB = load(b, large());
    // Has to be read before the step, since the store changes in place.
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
    // An entry counts the state before and the state after in full, whatever chunks the two share.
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
    // The batch is on top, so this undo touches both systems, and the next one takes back the
    // rename and the deletion in the first system alone.
    EXPECT_FALSE(storeA->nodeById("added").has_value());
    EXPECT_TRUE(storeB->nodeById("m1").has_value());
    (void)runTask(stack()->undo());
    EXPECT_EQ(graph::textForm(storeA->nodeById("m5")->properties.at("name")), "n");
    EXPECT_TRUE(storeA->nodeById("m4000").has_value());
    (void)runTask(stack()->redo());
    // One redo brings back the oldest undone step only; the batch stays undone.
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
    // In contrast to runUndoable, a failure in recordUndoStep leaves no entry behind.
    EXPECT_THROW(runTask(std::move(step)), ArgumentError);
    EXPECT_TRUE(stack()->undoView().empty());
}

TEST_F(ApplierTest, ACollectionIsNotChangedByUndo) {
    const WillowAddress a = address(0x10);
    // This mode makes the system read-only, so applyHistoryEntry returns false before it reaches
    // the store.
    StoreRef store =
        load(a, storeWith(), SystemRegistryEntry{.mode = graph::SystemMode::Collectathon});
    stack()->push(std::make_shared<NodeWriteHistoryEntry>(
        a, std::nullopt, node("m1", NodeType::Member), "add member", 0));
    // Written straight to the store, so that an undo which did get through would show as a missing
    // node.
    store->upsertNode(node("m1", NodeType::Member));
    EXPECT_THROW((void)runTask(stack()->undo()), HistoryApplyFailed);
    EXPECT_TRUE(store->nodeById("m1").has_value());
    // A failed undo keeps its entry on the undo list.
    EXPECT_EQ(stack()->undoView().size(), 1u);
    EXPECT_TRUE(files.saves.empty());
}

TEST_F(ApplierTest, AnEntryForASystemThatIsNotLoadedCannotBeApplied) {
    stack()->push(std::make_shared<NodeWriteHistoryEntry>(
        address(0x40), std::nullopt, node("m1", NodeType::Member), "add member", 0));
    // The registry has no store for this address, so the applier returns false, which the stack
    // reports as this error.
    EXPECT_THROW((void)runTask(stack()->undo()), HistoryApplyFailed);
}

TEST_F(ApplierTest, TheSystemUpdateCaptureRecordsAgainstTheDefaultScope) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    // The capture has to come before the write and the commit after it, as the step covers what
    // happens between the two.
    RecordStep commit = undoCapture(notifier().scopeFor(std::nullopt), "update system");
    store->upsertNode(node("sys", NodeType::System, R"({"username":"X"})"));
    runTask(commit());
    ASSERT_EQ(stack()->undoView().size(), 1u);
    EXPECT_EQ(stack()->undoView()[0]->label(), "update system");
    EXPECT_EQ(stack()->undoView()[0]->system(), a);
}

}  // namespace
}  // namespace tambrel::history
