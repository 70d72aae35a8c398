/*
 * Checks that patchNode changes a node of a loaded system as one undo step with one save, or else
 * refuses and leaves the store, the undo stack and the saves as they were. A fixture loads a small
 * store under an address, runs the patch to its end through runTask, and the tests then read the
 * store, the stack and the recorded saves. Which fields counted as changed is read from the atom
 * nodes that the patch writes into the same store. The last test needs no fixture: it covers the
 * sequence of milliseconds that a HistoryStack hands out.
 */
#include "history/store_mutator.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/native_client.h"
#include "graph/json_value.h"
#include "graph/provenance_atoms.h"
#include "history/history_providers.h"
#include "history/history_test_support.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using graph::NodeType;
using graph::SystemMode;
using graph::testing::J;
using graph::testing::node;
using systems::SystemId;
using tambrel::testing::runTask;

class PatchNodeTest : public HistoryFixture {
protected:
    // The base set-up comes first, since the container is used right after it. The bootstrap
    // provider is read for its effect alone, before the archive load starts, and its value is
    // dropped.
    void SetUp() override {
        HistoryFixture::SetUp();
        (void)container->read(historyApplierBootstrapProvider);
        runTask(stack()->startArchiveLoad());
    }
    // Waits for the archive work begun in SetUp before the base fixture is taken down.
    void TearDown() override {
        runTask(stack()->archiveSettled());
        HistoryFixture::TearDown();
    }

    // Gives the tests a system node "sys", a live member "m1" and a member "gone" that is added
    // and then deleted, so that it is a tombstone and not merely an unknown id.
    StoreRef sample() {
        StoreRef store = storeWith(R"({"username":"S","headspace":{"zones":[1]},"desc":"d"})");
        store->upsertNode(node("m1", NodeType::Member, R"({"name":"A","deckRank":1})"));
        store->upsertNode(node("gone", NodeType::Member, R"({"name":"G"})"));
        store->deleteNode("gone");
        return store;
    }
    std::shared_ptr<const StoreMutator> mutator() { return container->read(storeMutatorProvider); }
    // The mutator a panel viewing `a` gets.
    std::shared_ptr<const StoreMutator> mutatorFor(const WillowAddress& a) {
        // A child of the fixture's container with the viewed address overridden, so a test can aim
        // at an address whose store was never loaded.
        state::Container panel(*container,
                               {systems::viewAddressProvider.overrideWithValue(SystemId{a})});
        return panel.read(viewStoreMutatorProvider);
    }
    // Reads the store afresh on each call, so call it after the patch under test. Atoms of earlier
    // patches to the same store are included.
    std::vector<graph::FieldAtom> fieldAtomsOf(const StoreRef& store) {
        std::vector<graph::FieldAtom> atoms;
        for (const auto& n : store->nodesOfType(NodeType::FieldAtom)) {
            atoms.push_back(graph::readFieldAtomNode(n));
        }
        return atoms;
    }
};

TEST_F(PatchNodeTest, APatchReplacesTheGivenKeysWholeAndIsOneUndoableSavedStep) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a, sample());
    EXPECT_TRUE(runTask(
        mutator()->patchNode("sys", "Edit headspace", J(R"({"headspace":{"zones":[]}})"))));

    const auto sys = store->nodeById("sys");
    ASSERT_TRUE(sys.has_value());
    // The replacement is shallow: the old {"zones":[1]} gives way to {"zones":[]} without merging,
    // while "desc", which the patch does not name, keeps its value.
    EXPECT_EQ(sys->properties.at("headspace"), J(R"({"zones":[]})"));
    EXPECT_EQ(sys->properties.at("desc"), "d");
    EXPECT_TRUE(fieldAtomsOf(store).empty());  // "headspace" is not a tracked field
    ASSERT_EQ(stack()->undoView().size(), 1u);
    EXPECT_EQ(stack()->undoView()[0]->label(), "Edit headspace");
    EXPECT_EQ(stack()->undoView()[0]->path(), systemHistoryPath());
    ASSERT_EQ(files.saves.size(), 1u);
    EXPECT_EQ(files.saves[0].address, a);

    (void)runTask(stack()->undo());
    EXPECT_EQ(store->nodeById("sys")->properties.at("headspace"), J(R"({"zones":[1]})"));
}

TEST_F(PatchNodeTest, OnlyChangedTrackedFieldsGetManualEditAtomsAtOneRevision) {
    StoreRef store = load(address(0x10), sample());
    (void)runTask(mutator()->patchNode("m1", "Edit member",
                                 J(R"({"name":"B","deckRank":2,"customFields":{"f1":"x"}})")));
    auto atoms = fieldAtomsOf(store);
    // Three patched keys give two atoms. "deckRank" goes from 1 to 2 but is not tracked, and the
    // new custom field is tracked under its own path, "customFields.f1", not as the whole map.
    ASSERT_EQ(atoms.size(), 2u);
    std::set<std::string> fields;
    for (const auto& atom : atoms) {
        fields.insert(atom.field);
        EXPECT_EQ(atom.provenance, graph::AtomProvenance::ManualEdit);
        // Atoms of one patch share a revision, so each is compared with the first. The size
        // assertion above keeps the index valid.
        EXPECT_EQ(atom.sourceRev, atoms[0].sourceRev);
    }
    EXPECT_EQ(fields, (std::set<std::string>{"name", "customFields.f1"}));
    EXPECT_EQ(stack()->undoView()[0]->path(), (HistoryPath{{"members", "m1"}}));
}

// A top-level key that is absent equals one set to null, but inside a value an added null key is a
// change: {"a":1} and {"a":1,"b":null} differ. Numbers compare by value, also within lists, so 2
// equals 2.0.
TEST_F(PatchNodeTest, ChangedFieldsAreFoundByValueNotByForm) {
    struct Case {
        const char* name;
        const char* before;
        const char* patch;
        std::set<std::string> changed;
    } cases[] = {
        {"SameText", R"({"name":"A"})", R"({"name":"A"})", {}},
        {"IntegerAndReal", R"({"birthday":1})", R"({"birthday":1.0})", {}},
        {"AbsentAndNull", "{}", R"({"avatarUrl":null})", {}},
        {"NullAndZero", "{}", R"({"color":0})", {"color"}},
        {"ListsAreOrdered", R"({"desc":[1,2]})", R"({"desc":[2,1]})", {"desc"}},
        {"SameListIsNoChange", R"({"desc":[1,2]})", R"({"desc":[1,2.0]})", {}},
        {"AKeyMoreIsAChange",
         R"({"pronouns":{"a":1}})",
         R"({"pronouns":{"a":1,"b":null}})",
         {"pronouns"}},
        {"KeyOrderIsNoChange",
         R"({"pronouns":{"a":1,"b":2}})",
         R"({"pronouns":{"b":2,"a":1}})",
         {}},
    };
    StoreRef store = load(address(0x10), sample());
    for (const auto& c : cases) {
        // The cases share one store and its atoms pile up, so each case gets its own node id and
        // counts just the atoms that target it.
        const std::string id = std::string("m_") + c.name;
        store->upsertNode(node(id, NodeType::Member, c.before));
        (void)runTask(mutator()->patchNode(id, "Edit", J(c.patch)));
        std::set<std::string> fields;
        for (const auto& atom : fieldAtomsOf(store)) {
            if (atom.targetNodeId == id) fields.insert(atom.field);
        }
        EXPECT_EQ(fields, c.changed) << c.name;
    }
}

// Each row breaks one condition and keeps the others. In the collection row "m1" is live and
// loaded, so the mode alone can cause the refusal.
TEST_F(PatchNodeTest, NothingHappensWithoutAWritableLoadedLiveNode) {
    struct Case {
        const char* name;
        const char* nodeId;
        bool collection;
        bool loaded;
    };
    const Case cases[] = {
        {"missing node", "nobody", false, true},
        {"tombstoned node", "gone", false, true},
        {"collection", "m1", true, true},
        {"store not loaded", "m1", false, false},
    };
    uint8_t fill = 0x10;
    for (const auto& c : cases) {
        // A separate address per row, 0x10, 0x20 and so on, keeps a store loaded by one row from
        // serving the next. The last row depends on this, as nothing may be loaded at its address.
        const WillowAddress a = address(fill);
        fill = static_cast<uint8_t>(fill + 0x10);
        StoreRef store = sample();
        if (c.loaded) {
            SystemRegistryEntry entry;
            if (c.collection) entry.mode = SystemMode::Collectathon;
            load(a, store, entry);
        }
        // Taken after the store is built and loaded, so the comparisons below see the patch's
        // effects alone.
        const uint64_t version = store->version();
        const size_t undo = stack()->undoView().size();
        const size_t saves = files.saves.size();
        auto patcher = mutatorFor(a);
        EXPECT_FALSE(runTask(patcher->patchNode(c.nodeId, "Edit", J(R"({"name":"Z"})"))))
            << c.name;
        EXPECT_EQ(store->version(), version) << c.name;
        EXPECT_EQ(stack()->undoView().size(), undo) << c.name;
        EXPECT_EQ(files.saves.size(), saves) << c.name;
    }
    // A patch that is not a JSON object is a caller's error and throws, where an unsuitable node
    // gives false.
    EXPECT_THROW((void)runTask(mutator()->patchNode("m1", "Edit", J("[1]"))), ArgumentError);
}

TEST(NextUniqueMillis, NeverRepeatsWithinOneMillisecondOnOneStack) {
    tambrel::testing::FakeClock clock;
    clock.advance(1'000'000);
    auto native = std::make_shared<bridge::NativeClient>();
    HistoryStack stack(HistoryArchive(QString(), clock, native));
    const int64_t t = stack.nextUniqueMillis(clock);
    EXPECT_EQ(t, clock.nowMs());
    EXPECT_EQ(stack.nextUniqueMillis(clock), t + 1);
    EXPECT_EQ(stack.nextUniqueMillis(clock), t + 2);
    // Another container's stack keeps its own sequence.
    HistoryStack other(HistoryArchive(QString(), clock, native));
    EXPECT_EQ(other.nextUniqueMillis(clock), t);
    // The stack has handed out up to t + 2 and the clock now stands at t + 5. The result is the
    // clock's time, not t + 3: the sequence runs ahead only while the clock has not passed it.
    clock.advance(5);
    EXPECT_EQ(stack.nextUniqueMillis(clock), t + 5);
}

}  // namespace
}  // namespace tambrel::history
