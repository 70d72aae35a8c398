/*
 * Runs merges end to end against a SystemRegistry, with a save function of the test's own that
 * doubles as the place to fail the save or to change the target midway. The merge tests load a
 * source at address 1 and a target at address 2, take a plan, drive commitSystemMerge to its end
 * with runTask and then read back the registry, both input stores and the recorded saves. The last
 * test covers the refusal to plan without both stores, and the texts shown to the user.
 */
#include "members/system_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "graph/field_stamps.h"
#include "graph/graph_test_util.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::testing::node;
using systems::StoreRef;
using systems::SystemRegistry;
using systems::SystemRegistryEntry;
using systems::WillowAddress;
using tambrel::testing::runTask;

// Both ids get the same byte throughout, so two addresses are equal exactly when their fills are.
WillowAddress addressOf(uint8_t fill) {
    WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(fill);
    return a;
}

// Every store holds a system node with the same id, "sys", so both sides of a merge share it and
// it never shows among the member ids. Members go in as listed, and the exact id lists expected
// below depend on that order.
StoreRef storeWith(std::vector<std::pair<const char*, const char*>> members) {
    auto store = std::make_shared<InMemoryGraphStore>();
    store->upsertNode(node("sys", NodeType::System, R"({"username":"x"})"));
    for (const auto& [id, props] : members) store->upsertNode(node(id, NodeType::Member, props));
    return store;
}

// A node without any stamp counts as zeroStamp, so newestOf can take a plain maximum with no
// special case.
graph::HLC newestIn(const graph::GraphNode& n) {
    return graph::newestStampIn(n.properties.json()).value_or(graph::zeroStamp());
}

// The latest stamp over the visited nodes; an empty store gives zeroStamp.
graph::HLC newestOf(const InMemoryGraphStore& store) {
    graph::HLC newest = graph::zeroStamp();
    store.forEachNode([&](const graph::GraphNode& n) { newest = std::max(newest, newestIn(n)); });
    return newest;
}

// Ids come in the store's order and the tests compare them exactly: members the target already had
// come first, then those the source brought.
std::vector<std::string> liveMemberIds(const InMemoryGraphStore& store) {
    std::vector<std::string> ids;
    for (const auto& m : store.nodesOfType(NodeType::Member)) ids.push_back(m.id);
    return ids;
}

// Each row is one whole merge. The same body checks rows that succeed and the row whose save
// fails, and the input stores are checked for both.
TEST(SystemMerge, Cases) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> source;
        std::vector<std::pair<const char*, const char*>> target;
        bool targetHasEntry;
        bool saveFails;
        // Expected when the merge succeeds:
        int64_t added;
        // Live ids in store order; the length of this list is also the member count expected in
        // the registry entry.
        std::vector<std::string> merged;
        const char* resultText;
    };
    // `added` is the growth in live members, not the number of nodes brought over: where
    // member_pk_abc replaces t1 the target goes from 1 to 1, so 0, while the template row goes
    // from 1 to 2, so 1. The row with " ABC " against "abc" shows that UUIDs are matched without
    // regard to case or surrounding spaces.
    const Case cases[] = {
        {"one new member",
         {{"s1", R"({"name":"Sol"})"}},
         {{"t1", R"({"name":"Tam"})"}},
         true,
         false,
         1,
         {"t1", "s1"},
         "Merged Harbour into Lanterns \u2014 1 member added."},
        {"two new members",
         {{"s1", "{}"}, {"s2", "{}"}},
         {},
         true,
         false,
         2,
         {"s1", "s2"},
         "Merged Harbour into Lanterns \u2014 2 members added."},
        // The same PluralKit member on both sides is joined: the target gains nobody.
        {"same PluralKit UUID",
         {{"x1", R"({"pkUuid":" ABC "})"}},
         {{"t1", R"({"pkUuid":"abc"})"}},
         true,
         false,
         0,
         {"t1"},
         "Merged into Lanterns."},
        {"canonical id survives",
         {{"member_pk_abc", R"({"pkUuid":"abc"})"}},
         {{"t1", R"({"pkUuid":"abc"})"}},
         true,
         false,
         0,
         {"member_pk_abc"},
         "Merged into Lanterns."},
        // A template is never joined with the member it was made from.
        {"template keeps its own node",
         {{"tpl", R"({"pkUuid":"abc","isTemplate":true})"}},
         {{"t1", R"({"pkUuid":"abc"})"}},
         true,
         false,
         1,
         {"t1", "tpl"},
         "Merged Harbour into Lanterns \u2014 1 member added."},
        {"target without registry entry",
         {{"s1", "{}"}},
         {},
         false,
         false,
         1,
         {"s1"},
         "Merged Harbour into this system \u2014 1 member added."},
        {"save fails", {{"s1", "{}"}}, {{"t1", "{}"}}, true, true, 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tambrel::testing::FakeClock clock;
        SystemRegistry registry(systems::SystemSessionPrefs(nullptr), clock);
        const WillowAddress s = addressOf(1);
        const WillowAddress t = addressOf(2);
        StoreRef sourceStore = storeWith(c.source);
        StoreRef targetStore = storeWith(c.target);
        SystemRegistryEntry sourceEntry;
        sourceEntry.name = "Harbour";
        sourceEntry.memberCount = static_cast<int64_t>(c.source.size());
        SystemRegistryEntry targetEntry;
        targetEntry.name = "Lanterns";
        targetEntry.kind = graph::SystemKind::UserLockedPrivate;
        targetEntry.memberCount = static_cast<int64_t>(c.target.size());
        // The source is the active system when the merge begins; the check after a failed save
        // relies on that.
        ASSERT_TRUE(registry.load(s, sourceStore, sourceEntry));
        ASSERT_TRUE(registry.load(t, targetStore, targetEntry));
        // Taken after loading and just before the merge, so a single write to either input would
        // show as a changed version.
        const uint64_t sourceVersion = sourceStore->version();
        const uint64_t targetVersion = targetStore->version();
        // A copy of the entry, so the comparison after a failed save is with the values from
        // before the merge.
        const auto targetEntryBefore = registry.entryFor(t);

        std::optional<SystemMergePlan> plan = planSystemMerge(registry, s, t);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->sourceMembers, static_cast<int64_t>(c.source.size()));
        // Only the plan loses the entry; the registry still has "Lanterns" for this address. The
        // checks below then expect a new entry named "this system", which shows that the merge
        // goes by the plan's entry and not by a second look in the registry.
        if (!c.targetHasEntry) {
            // As the registry hands out a system it has no summary of.
            plan->targetEntry.reset();
            plan->targetName = "this system";
        }
        std::vector<std::pair<StoreRef, WillowAddress>> saved;
        // Records what is saved and where. The throw happens inside the coroutine, so it reaches
        // commitSystemMerge when the save is awaited, and nothing is recorded for it.
        SaveGraph save = [&](StoreRef store, WillowAddress address) -> QCoro::Task<void> {
            if (c.saveFails)
                throw FileSystemError(QStringLiteral("disk full"), QStringLiteral("graph"));
            saved.emplace_back(store, address);
            co_return;
        };

        std::optional<MergeResult> result;
        std::exception_ptr failure;
        // The exception is kept rather than let out, so that the checks on the input stores run
        // for both outcomes.
        try {
            result = runTask(commitSystemMerge(registry, *plan, save));
        } catch (...) {
            failure = std::current_exception();
        }

        // Neither input store is written, whatever happens.
        EXPECT_EQ(sourceStore->version(), sourceVersion);
        EXPECT_EQ(targetStore->version(), targetVersion);
        EXPECT_EQ(registry.storeFor(s), sourceStore);

        // After a failed save the registry must still have the same store object, an equal entry
        // and the same active system. This fails if the registry is ever updated before the save
        // has finished.
        if (c.saveFails) {
            EXPECT_TRUE(failure);
            EXPECT_TRUE(saved.empty());
            EXPECT_EQ(registry.storeFor(t), targetStore);
            EXPECT_EQ(registry.entryFor(t), targetEntryBefore);
            EXPECT_EQ(registry.activeAddress(), s);
            continue;
        }
        ASSERT_FALSE(failure);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->added, c.added);
        EXPECT_EQ(liveMemberIds(*result->merged), c.merged);
        EXPECT_EQ(mergeResultText(*plan, result->added), c.resultText);
        // One save is enough because nothing writes to the target meanwhile; the test with late
        // writes expects two.
        ASSERT_EQ(saved.size(), 1u);
        // Compares pointers: the store that was saved must be the very one returned and
        // registered, or the disk and the memory could part ways.
        EXPECT_EQ(saved[0].first, result->merged);
        EXPECT_EQ(saved[0].second, t);
        EXPECT_EQ(registry.storeFor(t), result->merged);
        EXPECT_EQ(registry.activeAddress(), t);
        auto entry = registry.entryFor(t);
        ASSERT_TRUE(entry.has_value());
        // The entry counts the merged store: one member on each side gives 2, a joined pair gives
        // 1.
        EXPECT_EQ(entry->memberCount, static_cast<int64_t>(c.merged.size()));
        // An existing entry keeps its own name and kind; the locked kind was chosen above so that
        // falling back to an ordinary entry would be noticed.
        if (c.targetHasEntry) {
            EXPECT_EQ(entry->name, "Lanterns");
            EXPECT_EQ(entry->kind, graph::SystemKind::UserLockedPrivate);
        } else {
            EXPECT_EQ(entry->name, "this system");
            EXPECT_EQ(entry->kind, graph::SystemKind::UserOwned);
            EXPECT_EQ(entry->mode, graph::SystemMode::Authoring);
            EXPECT_FALSE(entry->cloudSyncEnabled);
        }
        // The source stays on the device until the user removes it.
        EXPECT_TRUE(registry.hasStore(s));
    }
}

// The target is written while the merged store is being saved (a sync pass, the user in another
// panel): nothing written is lost, the merged store is saved again with it, and the join of the
// PluralKit twins still holds. A few writes are folded in as they are; many go through another
// merge.
TEST(SystemMerge, WritesToTheTargetDuringTheMergeAreKept) {
    struct Case {
        const char* name;
        int lateNodes;
    };
    // The two sizes are meant to take the two different ways of bringing late writes in, yet must
    // end in the same result. If the limit between the ways moves, keep one size on each side of
    // it.
    const Case cases[] = {{"a few writes", 2}, {"many writes", 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tambrel::testing::FakeClock clock;
        SystemRegistry registry(systems::SystemSessionPrefs(nullptr), clock);
        const WillowAddress s = addressOf(1);
        const WillowAddress t = addressOf(2);
        // x1 and t1 are the same PluralKit member and s1 is new, so the target goes from one live
        // member to two.
        StoreRef sourceStore =
            storeWith({{"x1", R"({"pkUuid":"abc"})"}, {"s1", R"({"name":"Sol"})"}});
        StoreRef targetStore = storeWith({{"t1", R"({"pkUuid":"abc","name":"Tam"})"}});
        SystemRegistryEntry entry;
        entry.name = "Lanterns";
        ASSERT_TRUE(registry.load(s, sourceStore, entry));
        ASSERT_TRUE(registry.load(t, targetStore, entry));
        std::optional<SystemMergePlan> plan = planSystemMerge(registry, s, t);
        ASSERT_TRUE(plan.has_value());

        // Taken before the merge starts, so it covers what both stores held at that point and not
        // the writes made during the save.
        const graph::HLC heldBefore = std::max(newestOf(*sourceStore), newestOf(*targetStore));
        std::vector<StoreRef> saved;
        SaveGraph save = [&](StoreRef store, WillowAddress) -> QCoro::Task<void> {
            // True for the first save only. Writing on every save would give the merge something
            // new to bring in each time, and it would have to save again after each.
            if (saved.empty()) {
                // Renames the twin that survives the join, so the late edit lands on a node the
                // merge has already worked on. The new name must win and x1 must stay joined.
                targetStore->upsertNode(node("t1", NodeType::Member,
                                             R"({"pkUuid":"abc","name":"Tamsin"})"));
                for (int i = 0; i < c.lateNodes; ++i) {
                    targetStore->upsertNode(
                        node("late_" + std::to_string(i), NodeType::Tag, R"({"label":"L"})"));
                }
            }
            saved.push_back(store);
            co_return;
        };
        const MergeResult result = runTask(commitSystemMerge(registry, *plan, save));

        // The first save misses the late writes and the second has them; the store of the second
        // is the one returned and registered.
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[1], result.merged);
        EXPECT_EQ(registry.storeFor(t), result.merged);
        const InMemoryGraphStore& merged = *result.merged;
        EXPECT_EQ(merged.nodesOfType(NodeType::Tag).size(), static_cast<size_t>(c.lateNodes));
        EXPECT_EQ(liveMemberIds(merged), (std::vector<std::string>{"t1", "s1"}));
        EXPECT_EQ(merged.nodeById("t1")->properties.json().value("name", ""), "Tamsin");
        // Live members go from 1 (t1) to 2 (t1 and s1). The late nodes are tags and do not count.
        EXPECT_EQ(result.added, 1);
        // The join's stamps, issued on the worker, are later than everything both stores held.
        const graph::GraphNode* twin = merged.findNode("x1");
        // findNode also reaches tombstoned nodes, so x1 is found here although the list of live
        // members above leaves it out.
        ASSERT_NE(twin, nullptr);
        EXPECT_TRUE(twin->isTombstoned());
        // A join stamped no later than what the stores already held could lose to an older value
        // when stamps are compared.
        EXPECT_GT(newestIn(*twin), heldBefore);
    }
}

// The target removed, or given another store, while the merge ran: the merge fails and leaves
// the registry as the other change left it, rather than bringing the system back or dropping
// what the other store holds.
TEST(SystemMerge, ATargetChangedMeanwhileFailsTheMerge) {
    struct Case {
        const char* name;
        bool removed;
    };
    // Both changes happen inside the save, after the merge has been worked out and before the
    // registry is written.
    const Case cases[] = {{"target removed", true}, {"target given another store", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tambrel::testing::FakeClock clock;
        SystemRegistry registry(systems::SystemSessionPrefs(nullptr), clock);
        const WillowAddress s = addressOf(1);
        const WillowAddress t = addressOf(2);
        SystemRegistryEntry entry;
        entry.name = "Lanterns";
        ASSERT_TRUE(registry.load(s, storeWith({{"s1", "{}"}}), entry));
        ASSERT_TRUE(registry.load(t, storeWith({{"t1", "{}"}}), entry));
        std::optional<SystemMergePlan> plan = planSystemMerge(registry, s, t);
        ASSERT_TRUE(plan.has_value());
        // Built beforehand so that the check below can ask for this exact store object.
        const StoreRef other = storeWith({{"o1", "{}"}});

        int saves = 0;
        // The save itself succeeds, so the failure must come from the merge noticing that the
        // target is no longer the one it started from.
        SaveGraph save = [&](StoreRef, WillowAddress) -> QCoro::Task<void> {
            ++saves;
            if (c.removed) {
                registry.remove(t);
            } else {
                registry.replaceStore(t, other, entry);
            }
            co_return;
        };
        EXPECT_THROW((void)runTask(commitSystemMerge(registry, *plan, save)), StateError);
        // The changed target ends the merge at once, with no second save.
        EXPECT_EQ(saves, 1);
        // The other change stands as it was made: no store after a removal, the replacement store
        // otherwise.
        EXPECT_EQ(registry.storeFor(t), c.removed ? nullptr : other);
        // Compared as an optional because there may be no active system at all; what matters is
        // that the target was not made active.
        EXPECT_NE(registry.activeAddress(), std::optional<WillowAddress>(t));
        EXPECT_EQ(registry.storeFor(s), plan->sourceStore);
    }
}

// Only address 2 is loaded, so each order of the two addresses lacks one side: first the source,
// then the target.
TEST(SystemMerge, PlanNeedsBothStoresAndNamesTheMissingOnes) {
    tambrel::testing::FakeClock clock;
    SystemRegistry registry(systems::SystemSessionPrefs(nullptr), clock);
    SystemRegistryEntry entry;
    entry.name = "Lanterns";
    ASSERT_TRUE(registry.load(addressOf(2), storeWith({}), entry));
    EXPECT_FALSE(planSystemMerge(registry, addressOf(1), addressOf(2)).has_value());
    EXPECT_FALSE(planSystemMerge(registry, addressOf(2), addressOf(1)).has_value());

    // Neither stores nor entries are set: the texts need only the two names and the source's
    // member count.
    SystemMergePlan plan;
    plan.sourceName = "Harbour";
    plan.targetName = "Lanterns";
    plan.sourceMembers = 1;
    EXPECT_EQ(mergeConfirmTitle(plan), "Merge Harbour into Lanterns?");
    EXPECT_EQ(mergeConfirmText(plan),
              "1 member from Harbour will be added to Lanterns. Nothing in Lanterns is removed or "
              "overwritten.");
    // Ten characters take in "3 members " with its closing space, enough to tell the plural from
    // the "1 member " above.
    plan.sourceMembers = 3;
    EXPECT_EQ(mergeConfirmText(plan).substr(0, 10), "3 members ");
    // Without members the text speaks of the other things a merge brings, rather than announcing
    // "0 members".
    plan.sourceMembers = 0;
    EXPECT_EQ(mergeConfirmText(plan),
              "Harbour has no members. Merging brings across anything else it holds \u2014 tags, "
              "front history \u2014 and leaves Lanterns otherwise unchanged.");
    EXPECT_EQ(removeMergedTitle(plan), "Remove Harbour?");
    EXPECT_EQ(removeMergedText(plan),
              "Its contents are now in Lanterns. Removing Harbour deletes this device's copy "
              "along with any recovery key enrolled on it. Keeping it is harmless \u2014 it just "
              "stays in the switcher.");
}

}  // namespace
}  // namespace tambrel::members
