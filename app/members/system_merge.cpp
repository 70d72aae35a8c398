#include "members/system_merge.h"

#include "graph/graph_merge.h"
#include "history/member_dedupe.h"

namespace tambrel::members {

namespace {

std::string memberCountPhrase(int64_t n) {
    return std::to_string(n) + " member" + (n == 1 ? "" : "s");
}

}  // namespace

MergeResult mergeSystemStores(const graph::InMemoryGraphStore& source,
                              const graph::InMemoryGraphStore& target) {
    const int64_t before = systems::liveMemberCount(target);
    auto merged =
        std::make_shared<graph::InMemoryGraphStore>(graph::mergeGraphStores(target, source));
    (void)history::dedupeMembersByPkUuid(*merged);
    const int64_t after = systems::liveMemberCount(*merged);
    return MergeResult{std::move(merged), after - before};
}

QCoro::Task<MergeResult> mergeSystemsIntoActive(systems::StoreRef source,
                                                systems::StoreRef target) {
    // The merge writes through the stores' shared hybrid clock, which only the UI thread may
    // touch, so it runs here rather than on a worker.
    co_return mergeSystemStores(*source, *target);
}

std::optional<SystemMergePlan> planSystemMerge(const systems::SystemRegistry& registry,
                                               const systems::WillowAddress& source,
                                               const systems::WillowAddress& target) {
    SystemMergePlan plan;
    plan.source = source;
    plan.target = target;
    plan.sourceStore = registry.storeFor(source);
    plan.targetStore = registry.storeFor(target);
    if (!plan.sourceStore || !plan.targetStore) return std::nullopt;
    plan.sourceEntry = registry.entryFor(source);
    plan.targetEntry = registry.entryFor(target);
    plan.sourceName = plan.sourceEntry ? plan.sourceEntry->name : "that system";
    plan.targetName = plan.targetEntry ? plan.targetEntry->name : "this system";
    plan.sourceMembers = systems::liveMemberCount(*plan.sourceStore);
    return plan;
}

QCoro::Task<MergeResult> commitSystemMerge(systems::SystemRegistry& registry, SystemMergePlan plan,
                                           SaveGraph save) {
    QCoro::Task<MergeResult> merging = mergeSystemsIntoActive(plan.sourceStore, plan.targetStore);
    MergeResult result = co_await std::move(merging);
    QCoro::Task<void> saving = save(result.merged, plan.target);
    co_await std::move(saving);

    systems::SystemRegistryEntry entry;
    if (plan.targetEntry) {
        entry = *plan.targetEntry;
    } else {
        // A target the registry has no summary of is one of the user's own, edited as usual.
        entry.address = plan.target;
        entry.name = plan.targetName;
        entry.kind = graph::SystemKind::UserOwned;
        entry.mode = graph::SystemMode::Authoring;
        entry.cloudSyncEnabled = false;
    }
    entry = entry.copyWith({.memberCount = systems::liveMemberCount(*result.merged)});
    registry.replaceStore(plan.target, result.merged, entry);
    registry.setActive(plan.target);
    co_return result;
}

std::string mergeConfirmTitle(const SystemMergePlan& plan) {
    return "Merge " + plan.sourceName + " into " + plan.targetName + "?";
}

std::string mergeConfirmText(const SystemMergePlan& plan) {
    if (plan.sourceMembers > 0) {
        return memberCountPhrase(plan.sourceMembers) + " from " + plan.sourceName +
               " will be added to " + plan.targetName + ". Nothing in " + plan.targetName +
               " is removed or overwritten.";
    }
    return plan.sourceName +
           " has no members. Merging brings across anything else it holds \u2014 tags, front "
           "history \u2014 and leaves " +
           plan.targetName + " otherwise unchanged.";
}

std::string mergeResultText(const SystemMergePlan& plan, int64_t added) {
    if (added > 0) {
        return "Merged " + plan.sourceName + " into " + plan.targetName + " \u2014 " +
               memberCountPhrase(added) + " added.";
    }
    return "Merged into " + plan.targetName + ".";
}

std::string removeMergedTitle(const SystemMergePlan& plan) {
    return "Remove " + plan.sourceName + "?";
}

std::string removeMergedText(const SystemMergePlan& plan) {
    return "Its contents are now in " + plan.targetName + ". Removing " + plan.sourceName +
           " deletes this device's copy along with any recovery key enrolled on it. Keeping it "
           "is harmless \u2014 it just stays in the switcher.";
}

}  // namespace tambrel::members
