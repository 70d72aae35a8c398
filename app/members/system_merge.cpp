#include "members/system_merge.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <exception>
#include <memory>
#include <utility>

#include "core/async/release_on_worker.h"
#include "core/errors.h"
#include "graph/graph_merge.h"
#include "graph/store_records.h"
#include "history/member_dedupe.h"

namespace tambrel::members {

namespace {

// The merge's texts are shown in the switcher's dialogs and snack bars, so they are translated
// under one context of their own.
constexpr const char* kContext = "SystemMerge";

QString tr(const char* source) { return QCoreApplication::translate(kContext, source); }

QString name(const std::string& text) { return QString::fromStdString(text); }

// Spelt out for both counts, so the model's texts read right without the plural translator
// the screens install.
QString memberCountPhrase(int64_t n) { return n == 1 ? tr("1 member") : tr("%1 members").arg(n); }

// The members the switcher counts (custom fronts left out), as the registry counts them.
int64_t liveMembers(const graph::InMemoryGraphStore& store) {
    return systems::liveMemberCount(store);
}

// Writes to the target since the merge's snapshot up to this many records are folded into the
// merged store on the UI thread; more go through another merge on the worker.
constexpr size_t kFoldOnUiLimit = 512;

// The merge of two snapshots on a worker thread. The stores it reads are built there from the
// snapshots, so the UI thread goes on using (and writing) the real ones meanwhile; the dedupe
// stamps through `stamps`, which is safe to share with the UI thread.
QCoro::Task<MergeResult> mergeOnWorker(graph::StoreRecords source, graph::StoreRecords target,
                                       graph::HlcClock* stamps) {
    struct Outcome {
        MergeResult result;
        std::exception_ptr error;
    };
    // The outcome travels in a holder of its own rather than as the future's result: a future
    // keeps a copy of its result until its last watcher goes, which can be a turn of the event
    // loop later, and the last reference to a large store would then be dropped (and the store
    // freed) on the UI thread.
    auto outcome = std::make_shared<Outcome>();
    QFuture<void> future = QtConcurrent::run(
        [outcome, source = std::move(source), target = std::move(target), stamps] {
            try {
                // The two stores are built side by side, and freed on other workers once merged:
                // freeing them takes a good part of the time building them took.
                using Built = std::shared_ptr<const graph::InMemoryGraphStore>;
                // Its own copy of the snapshot: should the other build throw, this one may run
                // on after the outer task is gone.
                QFuture<Built> building = QtConcurrent::run([target, stamps] {
                    return std::make_shared<const graph::InMemoryGraphStore>(
                        graph::storeFromRecords(target, *stamps));
                });
                Built s = std::make_shared<const graph::InMemoryGraphStore>(
                    graph::storeFromRecords(source, *stamps));
                Built t = building.takeResult();
                outcome->result = mergeSystemStores(*s, *t);
                releaseOnWorker(std::move(s));
                releaseOnWorker(std::move(t));
            } catch (...) {
                outcome->error = std::current_exception();
            }
        });
    co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    MergeResult result = std::move(outcome->result);
    co_return result;
}

// Folds the target's writes after `revision` into the merged store: each record written since
// is merged with the merged store's version of it, as the union would merge them. False (and
// nothing written) when the target's change log does not reach back or the writes are too many
// to fold here.
bool foldWritesSince(graph::InMemoryGraphStore& merged, const graph::InMemoryGraphStore& target,
                     uint64_t revision) {
    const auto changed = target.changedIdsSince(revision);
    if (!changed || changed->nodeIds.size() + changed->edgeIds.size() > kFoldOnUiLimit) {
        return false;
    }
    for (const std::string& id : changed->nodeIds) {
        const graph::GraphNode* written = target.findNode(id);
        if (written == nullptr) continue;
        merged.putNodeOp(graph::mergeNodes(merged.findNode(id), written));
    }
    for (const std::string& id : changed->edgeIds) {
        const graph::GraphEdge* written = target.findEdge(id);
        if (written == nullptr) continue;
        merged.putEdgeOp(graph::mergeEdges(merged.findEdge(id), written));
    }
    return true;
}

// Brings a merge made from the target as it was at `revision` up to the target as it is now,
// so that nothing written to the target while the merge ran (or its result was saved) is lost:
// a few writes are folded in here, many go through one more merge on the worker (union and
// dedupe are both safe to repeat). `added` keeps counting from the target the merge began with.
QCoro::Task<MergeResult> catchUpWithTarget(MergeResult result, systems::StoreRef target,
                                           uint64_t revision) {
    if (target->version() == revision) co_return result;
    const int64_t before = liveMembers(*result.merged) - result.added;
    while (target->version() != revision) {
        if (foldWritesSince(*result.merged, *target, revision)) break;
        revision = target->version();
        QCoro::Task<MergeResult> again =
            mergeOnWorker(result.merged->records(), target->records(), &target->clock());
        MergeResult next = co_await std::move(again);
        result = std::move(next);
    }
    result.added = liveMembers(*result.merged) - before;
    co_return result;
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
    // Snapshots cost one pointer per 1024 records: the UI thread hands them over and waits.
    const uint64_t revision = target->version();
    QCoro::Task<MergeResult> merging =
        mergeOnWorker(source->records(), target->records(), &target->clock());
    MergeResult result = co_await std::move(merging);
    QCoro::Task<MergeResult> catchingUp = catchUpWithTarget(std::move(result), target, revision);
    MergeResult current = co_await std::move(catchingUp);
    // This frame outlives its caller's next steps, which may drop every other hold on a store:
    // its own are let go on a worker, as a large store takes longer than a frame to free.
    releaseOnWorker(std::move(source));
    releaseOnWorker(std::move(target));
    co_return current;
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
    plan.sourceName = plan.sourceEntry ? plan.sourceEntry->name : tr("that system").toStdString();
    plan.targetName = plan.targetEntry ? plan.targetEntry->name : tr("this system").toStdString();
    plan.sourceMembers = liveMembers(*plan.sourceStore);
    return plan;
}

QCoro::Task<MergeResult> commitSystemMerge(systems::SystemRegistry& registry, SystemMergePlan plan,
                                           SaveGraph save) {
    QCoro::Task<MergeResult> merging = mergeSystemsIntoActive(plan.sourceStore, plan.targetStore);
    MergeResult result = co_await std::move(merging);
    // The merge took a while: the target may have been removed or given another store (another
    // merge into it, a reload) meanwhile. Its result would then bring back a removed system or
    // drop what the other store holds, so the merge stops with both systems as they are.
    const auto ensureTargetUnchanged = [&registry, &plan] {
        if (registry.storeFor(plan.target) != plan.targetStore) {
            throw StateError(tr("%1 changed while merging").arg(name(plan.targetName)));
        }
    };
    // What the target gained while the merged store was being saved goes in too, and the merged
    // store is saved again, until a save ends with nothing new.
    for (;;) {
        ensureTargetUnchanged();
        const uint64_t revision = plan.targetStore->version();
        QCoro::Task<void> saving = save(result.merged, plan.target);
        co_await std::move(saving);
        ensureTargetUnchanged();
        if (plan.targetStore->version() == revision) break;
        QCoro::Task<MergeResult> catchingUp =
            catchUpWithTarget(std::move(result), plan.targetStore, revision);
        result = co_await std::move(catchingUp);
    }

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
    entry = entry.copyWith({.memberCount = liveMembers(*result.merged)});
    registry.replaceStore(plan.target, result.merged, entry);
    registry.setActive(plan.target);
    // The target's store before the merge may now be held by this plan alone.
    releaseOnWorker(std::exchange(plan.targetStore, nullptr));
    co_return result;
}

std::string mergeConfirmTitle(const SystemMergePlan& plan) {
    return tr("Merge %1 into %2?").arg(name(plan.sourceName), name(plan.targetName)).toStdString();
}

std::string mergeConfirmText(const SystemMergePlan& plan) {
    if (plan.sourceMembers > 0) {
        return tr("%1 from %2 will be added to %3. Nothing in %3 is removed or overwritten.")
            .arg(memberCountPhrase(plan.sourceMembers), name(plan.sourceName),
                 name(plan.targetName))
            .toStdString();
    }
    return tr("%1 has no members. Merging brings across anything else it holds \u2014 tags, front "
              "history \u2014 and leaves %2 otherwise unchanged.")
        .arg(name(plan.sourceName), name(plan.targetName))
        .toStdString();
}

std::string mergeResultText(const SystemMergePlan& plan, int64_t added) {
    if (added > 0) {
        return tr("Merged %1 into %2 \u2014 %3 added.")
            .arg(name(plan.sourceName), name(plan.targetName), memberCountPhrase(added))
            .toStdString();
    }
    return tr("Merged into %1.").arg(name(plan.targetName)).toStdString();
}

std::string removeMergedTitle(const SystemMergePlan& plan) {
    return tr("Remove %1?").arg(name(plan.sourceName)).toStdString();
}

std::string removeMergedText(const SystemMergePlan& plan) {
    return tr("Its contents are now in %1. Removing %2 deletes this device's copy along with any "
              "recovery key enrolled on it. Keeping it is harmless \u2014 it just stays in the "
              "switcher.")
        .arg(name(plan.targetName), name(plan.sourceName))
        .toStdString();
}

}  // namespace tambrel::members
