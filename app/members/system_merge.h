#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "systems/system_registry.h"

namespace tambrel::members {

// The outcome of folding one system's graph into another's: the merged store (new) and how many
// live members the target gained.
struct MergeResult {
    systems::StoreRef merged;
    int64_t added = 0;
};

// The union of both graphs (mergeGraphStores of target and source), then members that stand for
// the same PluralKit member joined (dedupeMembersByPkUuid). Neither input is changed. Throws what
// the merge or the dedupe throws (GraphTypeError for a record of the wrong shape).
[[nodiscard]] MergeResult mergeSystemStores(const graph::InMemoryGraphStore& source,
                                            const graph::InMemoryGraphStore& target);
// The same as a step of the switcher's merge flow, run on a worker thread from snapshots of both
// stores so that the UI thread is only held for moments. Whatever the target is written
// meanwhile is in the result too (a few writes folded in on the UI thread, many through another
// merge on the worker); `added` counts from the target as it was when the merge began. The joins
// are stamped by the target's clock from the worker, after every stamp either store held.
//
// Requires: called on the UI thread, which owns both stores; the target's clock outlives the
// task (the device clock does).
[[nodiscard]] QCoro::Task<MergeResult> mergeSystemsIntoActive(systems::StoreRef source,
                                                              systems::StoreRef target);

// What the merge flow knows of the two systems before it asks: both stores (loaded), their
// entries when the registry has them, the names the texts use and the source's member count.
struct SystemMergePlan {
    systems::WillowAddress source;
    systems::WillowAddress target;
    systems::StoreRef sourceStore;
    systems::StoreRef targetStore;
    std::optional<systems::SystemRegistryEntry> sourceEntry;
    std::optional<systems::SystemRegistryEntry> targetEntry;
    std::string sourceName;  // "that system" without an entry (translated)
    std::string targetName;  // "this system" without an entry (translated)
    int64_t sourceMembers = 0;
};

// None when either system has no loaded store (the flow then stops without a word).
[[nodiscard]] std::optional<SystemMergePlan> planSystemMerge(
    const systems::SystemRegistry& registry, const systems::WillowAddress& source,
    const systems::WillowAddress& target);

// Saves a store under an address (GraphFileOps::save in the application).
using SaveGraph = std::function<QCoro::Task<void>(systems::StoreRef, systems::WillowAddress)>;

// Merges, saves the merged store for the target, and only then puts it in the registry under the
// target (with its member count; a target without an entry gets an ordinary one of the user's
// own, named as the plan names it) and makes the target active. A merge or save that fails
// reaches the caller before the registry is touched, so both systems stay as they were. Writes
// to the target during the save are folded in and the merged store saved again. A target removed
// or given another store while the merge ran fails the merge (StateError) with the registry left
// alone. The source is left in place: removing it is the caller's offer.
//
// Requires: `registry` outlives the task.
[[nodiscard]] QCoro::Task<MergeResult> commitSystemMerge(systems::SystemRegistry& registry,
                                                         SystemMergePlan plan, SaveGraph save);

// The texts around a merge.
[[nodiscard]] std::string mergeConfirmTitle(const SystemMergePlan& plan);
[[nodiscard]] std::string mergeConfirmText(const SystemMergePlan& plan);
[[nodiscard]] std::string mergeResultText(const SystemMergePlan& plan, int64_t added);
[[nodiscard]] std::string removeMergedTitle(const SystemMergePlan& plan);
[[nodiscard]] std::string removeMergedText(const SystemMergePlan& plan);

}  // namespace tambrel::members
