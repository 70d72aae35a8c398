/*
 * Exercises bringing an Ampersand backup into an open system, from the notifier's job states down
 * to the carry of edits made meanwhile. The main fixture keeps one active system and records the
 * job states, so a test runs the import to its end and then compares the store, the undo stack,
 * the saves and the stored import time. Where a progress callback or the returned report is
 * needed, the import is called directly, without the notifier's operation around it. The last test
 * needs no container: it hands small hand-made stores straight to the carry step.
 */
#include "import/ampersand_system_import.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QTimer>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "history/history_applier.h"
#include "history/history_stack.h"
#include "import/import_apply_test_support.h"
#include "import/import_sources.h"
#include "import/portable_system_import.h"
#include "systems/system_session.h"

namespace tambrel::importing {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using systems::StoreRef;
using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;
using systems::SystemRegistryEntry;
using systems::WillowAddress;
using systems::testing::address;
using tambrel::testing::runTask;
using testing::memberNames;

// The failure test checks that a bad file is never reported with this sentence, which would blame
// a server for it.
constexpr const char* kServerSentence = "The server sent something unexpected - try again shortly.";

// Rowan is in the open system already (matched by name); Wren is new.
Json backup() {
    // The one fronting entry belongs to Wren, and the fixture's system has no fronts of its own,
    // so a front event found after the import can only come from here.
    return parseJson(R"({
      "config": {"appConfig": {}},
      "database": {
        "systems": [{"uuid": "s1", "name": "Lantern"}],
        "members": [{"uuid": "a", "name": "Rowan", "pronouns": "he", "dateCreated": 5000},
                    {"uuid": "b", "name": "Wren"}],
        "frontingEntries": [{"uuid": "fe1", "member": "b", "startTime": 1704067200000}]
      }
    })");
}

// Opens one active system holding Rowan and Solo. With the backup's Rowan and Wren this covers a
// member on both sides, one only in the system and one only in the file.
class AmpersandSystemImportTest : public testing::ImportApplyFixture {
protected:
    void SetUp() override {
        ImportApplyFixture::SetUp();
        live = load(home, systems::testing::storeWith(
                              R"({"username":"Ours","desc":"kept","tambrelSystemId":"tid-ours"})"));
        live->upsertNode(GraphNode("member_rowan", NodeType::Member, Json{{"name", "Rowan"}}));
        live->upsertNode(GraphNode("member_solo", NodeType::Member, Json{{"name", "Solo"}}));
        registry().setActive(home);
        // Listening starts after the system is in place, so the list holds the states of the
        // import under test.
        states = container->listen(systems::syncNotifierProvider,
                                   [this](const SyncJobState& s) { seen.push_back(s); });
    }

    // Goes through the notifier's operation, which never throws: a failed import shows only as the
    // last state in `seen`.
    void importFile(const std::string& bytes) { runTask(importAmpersandBackup(*container, bytes)); }
    [[nodiscard]] std::vector<SyncJobKind> kinds() const {
        std::vector<SyncJobKind> out;
        for (const SyncJobState& s : seen) out.push_back(s.kind);
        return out;
    }
    // Reads the stored preference itself, not the provider, so the tests can tell a wrong stored
    // value from a provider that was not read again.
    [[nodiscard]] std::optional<std::string> lastImportText() {
        return prefs.get()->getString(std::string(kAmpLastImportKey));
    }

    WillowAddress home = address(0x10);
    StoreRef live;
    std::vector<SyncJobState> seen;
    // Declared after `seen`, so it is destroyed first: the callback writes into that list and must
    // not outlive it.
    state::Subscription states;
};

TEST_F(AmpersandSystemImportTest, MergesIntoTheOpenSystemAsOneUndoableStep) {
    const std::set<std::string> before = memberNames(*live);
    const size_t steps = stack()->undoView().size();
    // A fixed time lets the stored import time be compared exactly further down.
    clock.setNowMs(1'710'000'000'000);
    importFile(backup().dump());

    // The open system's store object takes the result: screens holding it see the import.
    EXPECT_EQ(activeStore(), live);
    // Three names from two and two: Rowan is matched by name. The names are a set, so this shows
    // who is there, not how often; other tests check that Rowan is not doubled.
    EXPECT_EQ(memberNames(*live), (std::set<std::string>{"Rowan", "Solo", "Wren"}));
    EXPECT_FALSE(live->nodesOfType(NodeType::FrontEvent).empty());
    // The system keeps its own profile and identity.
    ASSERT_TRUE(live->systemNode());
    EXPECT_EQ(live->systemNode()->properties.json()["username"], "Ours");
    EXPECT_EQ(live->systemNode()->properties.json()["desc"], "kept");
    EXPECT_EQ(live->systemNode()->properties.json()["tambrelSystemId"], "tid-ours");
    // One step for the whole import, however many records it wrote, so that a single undo takes it
    // back.
    ASSERT_EQ(stack()->undoView().size(), steps + 1);
    EXPECT_EQ(stack()->undoView().back()->label(), kAmpersandImportUndoLabel);
    ASSERT_FALSE(files.saves.empty());
    // Compared by address: the save must be of the store object the system already had, not of a
    // separate merge result.
    EXPECT_EQ(files.saves.back().store, live.get());

    // Started, one progress state per member record, then done.
    EXPECT_EQ(kinds(), (std::vector<SyncJobKind>{
                           SyncJobKind::SyncStarted, SyncJobKind::SyncImportProgress,
                           SyncJobKind::SyncImportProgress, SyncJobKind::SyncCompleted}));
    for (const SyncJobState& s : seen) EXPECT_EQ(s.source, SyncJobSource::Other);
    // The states are started, progress 1 of 2, progress 2 of 2, completed, so index 2 is the last
    // member record.
    EXPECT_EQ(seen[2].message, kImportingMembersText);
    EXPECT_EQ(seen[2].done, 2);
    EXPECT_EQ(seen[2].total, 2);

    // The time of the import, as local time, reads back as the same instant.
    const auto text = lastImportText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('Z'), std::string::npos) << *text;
    EXPECT_EQ(runTask(container->future(ampLastImportTimeProvider)), 1'710'000'000'000);
    // Forgetting clears the preference and has the provider read again; the members checked below
    // must stay.
    runTask(forgetAmpersandImport(*container));
    EXPECT_FALSE(lastImportText());
    EXPECT_EQ(runTask(container->future(ampLastImportTimeProvider)), std::nullopt);
    EXPECT_EQ(memberNames(*live), (std::set<std::string>{"Rowan", "Solo", "Wren"}));

    (void)container->read(history::historyApplierBootstrapProvider);
    // The store is then looked up in the registry again, so the check holds whether or not undo
    // keeps the object `live` points to.
    ASSERT_TRUE(runTask(stack()->undo()));
    EXPECT_EQ(memberNames(*registry().storeFor(home)), before);
}

// A side system, a privacy bucket, a field atom and an edge have no counterpart in the backup.
// They must come through the replacement of the system's contents under their own ids.
TEST_F(AmpersandSystemImportTest, RecordsTheMergeHasNoRuleForStay) {
    live->upsertNode(GraphNode("side_1", NodeType::SideSystem, Json{{"name", "Side"}}));
    live->upsertNode(GraphNode("bucket_1", NodeType::PrivacyBucket, Json{{"name", "Close"}}));
    live->upsertNode(
        GraphNode("field_atom_member_solo_name_1", NodeType::FieldAtom, Json{{"field", "name"}}));
    live->upsertEdge(
        GraphEdge("edge_contains_side_1_member_solo", "side_1", "member_solo", EdgeType::Contains));
    importFile(backup().dump());
    ASSERT_EQ(seen.back().kind, SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_TRUE(live->nodeById("side_1"));
    EXPECT_TRUE(live->nodeById("bucket_1"));
    EXPECT_TRUE(live->nodeById("field_atom_member_solo_name_1"));
    // Either id may survive the merge, the system's `member_rowan` or the import's `amp_a`, but
    // not both.
    EXPECT_EQ(live->liveEdgesFrom("side_1", EdgeType::Contains).size(), 1u);
    // A record the merge replaced is not brought back: Rowan is one member.
    EXPECT_FALSE(live->nodeById("member_rowan") && live->nodeById("amp_a"));
}

TEST_F(AmpersandSystemImportTest, EditsMadeWhileTheImportRunsAreKept) {
    // The edits land while the merge runs on a worker (a system of some size keeps it there for a
    // while): a record the backup does not hold, the member the backup's Rowan is merged with,
    // and a member made meanwhile.
    for (int i = 0; i < 3000; ++i) {
        live->upsertNode(GraphNode("member_filler" + std::to_string(i), NodeType::Member,
                                   Json{{"name", "Filler " + std::to_string(i)}}));
    }
    // Wren reaches the open system only with the result. Her absence when the edit runs proves
    // that it came before the result went in; without this check the test could pass on an edit
    // made too late.
    bool editedMidway = false;
    const auto edit = [&] {
        editedMidway = memberNames(*live).count("Wren") == 0;
        live->upsertNode(GraphNode("member_solo", NodeType::Member, Json{{"name", "Solo 2"}}));
        // Starts from the member's present fields, so `desc` is the only difference the import has
        // to carry over.
        Json rowan = live->nodeById("member_rowan")->properties.copy();
        rowan["desc"] = "typed meanwhile";
        live->upsertNode(GraphNode("member_rowan", NodeType::Member, rowan));
        live->upsertNode(GraphNode("member_late", NodeType::Member, Json{{"name", "Late"}}));
    };
    // Asked after the last member record, the edit comes at the import's next wait: the merge
    // (the backup has no fronting entries to wait for).
    Json doc = backup();
    doc["database"].erase("frontingEntries");
    const auto progress = [&](size_t done, size_t total) {
        // The callback runs inside the import, so the edit is queued on the event loop and gets
        // its turn once the import waits. With two members this happens at the call (2, 2).
        if (done == total) QTimer::singleShot(0, edit);
    };
    runTask(importAmpersandIntoSystem(*container, notifier().scopeFor(), doc.dump(), progress));
    ASSERT_TRUE(editedMidway);

    const std::set<std::string> names = memberNames(*live);
    for (const char* name : {"Rowan", "Solo 2", "Wren", "Late"}) EXPECT_TRUE(names.contains(name));
    // The rename has to land on the existing member; the old name would show that the edit was
    // lost or that Solo was doubled.
    EXPECT_FALSE(names.contains("Solo"));
    int rowans = 0;
    for (const GraphNode& m : live->nodesOfType(NodeType::Member)) {
        // Counts nodes, since a set of names would hide a second Rowan. The one left must hold
        // both the description typed meanwhile and the pronouns from the file.
        if (m.properties.json().value("name", "") != "Rowan") continue;
        ++rowans;
        EXPECT_EQ(m.properties.json().value("desc", ""), "typed meanwhile");
        EXPECT_EQ(m.properties.json().value("pronouns", ""), "he");  // the backup's
    }
    EXPECT_EQ(rowans, 1);

    // Undoing the import keeps the edits: they are in the step's before-image.
    (void)container->read(history::historyApplierBootstrapProvider);
    ASSERT_TRUE(runTask(stack()->undo()));
    const std::set<std::string> undone = memberNames(*registry().storeFor(home));
    for (const char* name : {"Rowan", "Solo 2", "Late"}) EXPECT_TRUE(undone.contains(name));
    EXPECT_FALSE(undone.contains("Wren"));
}

TEST_F(AmpersandSystemImportTest, FailuresNameTheFileAndLeaveTheSystemAsItWas) {
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"database\": "},
        {"a list", "[1, 2]"},
        {"no database", R"({"config": {}})"},
        {"a table of the wrong kind", R"({"database": {"members": {}}})"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        seen.clear();
        // An unchanged version is stricter than equal contents: the store was not written to at
        // all, not even and back again.
        const uint64_t version = live->version();
        const size_t steps = stack()->undoView().size();
        importFile(bytes);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().kind, SyncJobKind::SyncStarted);
        EXPECT_EQ(seen.back().kind, SyncJobKind::SyncFailed);
        EXPECT_FALSE(seen.back().message.empty());
        EXPECT_NE(seen.back().message, kServerSentence);
        EXPECT_EQ(live->version(), version);
        EXPECT_EQ(stack()->undoView().size(), steps);
        EXPECT_FALSE(lastImportText());
    }
    // `seen` is cleared at the start of a case, so after the loop it still holds the last one. The
    // wrong table kind must therefore stay last in the list.
    EXPECT_EQ(seen.back().message,
              std::string("The Ampersand backup's table \"members\" is not a list."));
}

TEST_F(AmpersandSystemImportTest, AReadOnlySystemIsRefused) {
    const WillowAddress theirs = address(0x20);
    StoreRef store = load(theirs, systems::testing::storeWith(R"({"username":"Theirs"})"),
                          SystemRegistryEntry{.kind = graph::SystemKind::RemoteSocial});
    registry().setActive(theirs);
    importFile(backup().dump());
    EXPECT_EQ(seen.back().kind, SyncJobKind::SyncFailed);
    EXPECT_EQ(seen.back().message, kReadOnlySystem);
    // The one node is the system's own, so no record of the backup got in before the refusal.
    EXPECT_EQ(store->nodeCount(), 1u);
    EXPECT_FALSE(lastImportText());
}

// Adds no system to the base fixture, so the import starts with nothing to merge with.
class AmpersandNoSystemImportTest : public testing::ImportApplyFixture {};

TEST_F(AmpersandNoSystemImportTest, WithNoSystemOpenTheBackupBecomesTheActiveSystem) {
    ASSERT_FALSE(activeStore());
    const AmpersandSystemImport done =
        runTask(importAmpersandIntoSystem(*container, notifier().scopeFor(), backup().dump()));
    EXPECT_FALSE(done.merge);
    const StoreRef active = activeStore();
    ASSERT_TRUE(active);
    EXPECT_EQ(memberNames(*active), (std::set<std::string>{"Rowan", "Wren"}));
    EXPECT_EQ(active->systemNode()->properties.json()["username"], "Lantern");
    // Every member has its identity id before the first save.
    for (const graph::GraphNode& member : active->nodesOfType(NodeType::Member)) {
        EXPECT_FALSE(member.properties.json().value("tambrelId", std::string()).empty())
            << member.id;
    }
    ASSERT_FALSE(files.saves.empty());
    EXPECT_EQ(files.saves.back().store, active.get());
}

// The carry of changes made while a merge ran, on a small store: `before` is the system when
// the merge read it, `live` the system with the user's changes since, `result` the merge's
// output, in which member_x now lives under amp_x.
TEST(KeepChangesMadeDuringImportTest, ChangesFollowTheMergedIds) {
    InMemoryGraphStore live;
    live.upsertNode(GraphNode("member_x", NodeType::Member,
                              Json{{"name", "X"}, {"desc", "old"}, {"color", "#111111"}}));
    live.upsertNode(GraphNode("member_gone", NodeType::Member, Json{{"name", "Gone"}}));
    live.upsertNode(GraphNode("tag_t", NodeType::Tag, Json{{"label", "T"}}));
    const graph::StoreRecords before = live.records();
    // Taken with no write since `before`, so the version and the records describe the same moment;
    // the carry relies on that.
    const uint64_t liveAt = live.version();

    InMemoryGraphStore result;
    result.upsertNode(GraphNode(
        "amp_x", NodeType::Member,
        Json{{"name", "X"}, {"desc", "old"}, {"color", "#111111"}, {"ampMemberId", "x"}}));
    result.upsertNode(GraphNode("member_gone", NodeType::Member, Json{{"name", "Gone"}}));
    result.upsertNode(GraphNode("tag_t", NodeType::Tag, Json{{"label", "T"}}));
    // `member_gone` maps to itself, and `tag_t` is not in the map at all: such an id is used as it
    // stands.
    const IdRemap idMap{{"member_x", "amp_x"}, {"member_gone", "member_gone"}};

    // Nothing has changed yet. The second call answers false too, although it carries changes,
    // because none of them is a switch atom.
    EXPECT_FALSE(keepChangesMadeDuringImport(result, live, liveAt, before, idMap));

    // Leaving out `color` is how the user's removal of a field looks: `before` has it, `live` no
    // longer does.
    live.upsertNode(GraphNode("member_x", NodeType::Member, Json{{"name", "X"}, {"desc", "new"}}));
    live.deleteNode("member_gone");
    live.upsertNode(GraphNode("member_new", NodeType::Member, Json{{"name", "New"}}));
    live.upsertEdge(
        GraphEdge("edge_tag_member_x_tag_t", "member_x", "tag_t", EdgeType::TaggedWith));

    EXPECT_FALSE(keepChangesMadeDuringImport(result, live, liveAt, before, idMap));
    const Json x = result.nodeById("amp_x")->properties.copy();
    EXPECT_EQ(x["desc"], "new");
    EXPECT_FALSE(x.contains("color"));  // removed by the user
    EXPECT_EQ(x["ampMemberId"], "x");   // the import's own field stays
    // The edit went to `amp_x`; a node under the old id would be a second copy of the member.
    EXPECT_FALSE(result.nodeById("member_x"));
    EXPECT_TRUE(result.isNodeTombstoned("member_gone"));
    EXPECT_EQ(result.nodeById("member_new")->properties.json()["name"], "New");
    const auto tagged = result.liveEdgesFrom("amp_x", EdgeType::TaggedWith);
    ASSERT_EQ(tagged.size(), 1u);
    // The id is built anew from the moved end: `edge_tag_member_x_tag_t` becomes
    // `edge_tag_amp_x_tag_t`.
    EXPECT_EQ(tagged[0].id, "edge_tag_amp_x_tag_t");
    EXPECT_EQ(tagged[0].to, "tag_t");
}

}  // namespace
}  // namespace tambrel::importing
