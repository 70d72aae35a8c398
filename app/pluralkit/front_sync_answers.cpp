/*
 * Carries out the user's answers to two questions raised by front sync: a front conflict, read
 * from its provider, and a pending overwrite of PluralKit switches, passed in by the caller. An
 * answer does its work first, on the store, on PluralKit or in the preferences, and clears the
 * question afterwards. A conflict answer that throws therefore leaves its conflict pending, while
 * an overwrite answer holds step and save failures back until the question is cleared. Separate
 * read-only helpers turn PluralKit member ids into readable names.
 */
#include "pluralkit/front_sync_answers.h"

#include <algorithm>
#include <map>

#include "core/clock.h"
#include "core/log.h"
#include "core/net/api_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "fronts/pending_front_conflict.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_front_adoption.h"
#include "pluralkit/pk_tokens.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

using graph::GraphNode;
using graph::NodeType;

namespace {

// The conflict carries 0 for a time it does not have, so 0 becomes nullopt and 5000 stays 5000.
std::optional<int64_t> timeOrNone(int64_t ms) { return ms == 0 ? std::nullopt : std::optional(ms); }

PreferenceStore& prefsOf(state::Container& c) { return *c.read(preferenceStoreProvider); }

}  // namespace

// Without a conflict, an active system or its store, this returns with nothing changed. Otherwise
// the store is changed and saved before the preferences are written, so a failed save leaves no
// bookkeeping about a front that was not stored.
QCoro::Task<void> adoptPkFrontFromConflict(state::Container& c) {
    const auto conflict = c.read(fronts::pendingFrontConflictProvider);
    if (!conflict) co_return;
    const auto registry = c.read(systems::systemRegistryProvider);
    const auto address = registry->activeAddress();
    const auto store = address ? registry->storeFor(*address) : nullptr;
    if (!store) co_return;
    auto stamping = detail::frontSyncStamp(c);
    // One stamp serves both the adoption and the rederive that follows it.
    const AtomStamp stamp = co_await std::move(stamping);
    AdoptPkFront adopt;
    adopt.pkFronterIds = conflict->pkFronterIds;
    adopt.pkSwitchAt = timeOrNone(conflict->pkSwitchTimeMs);
    adopt.endLocalFirst = true;
    adoptPkFronters(*store, stamp, adopt);
    auto saving = detail::rederiveAndSave(c, store, *address, stamp);
    co_await std::move(saving);
    const std::string key = address->key();
    auto known = noteLastKnownPkSwitchAt(prefsOf(c), key, true, adopt.pkSwitchAt);
    co_await std::move(known);
    auto reconciled = noteLastReconciledLocalFront(prefsOf(c), key, adopt.pkSwitchAt, *store);
    co_await std::move(reconciled);
    // Reached only when each step above has succeeded; an exception leaves the conflict pending.
    c.notifier(fronts::pendingFrontConflictProvider).clear();
}

// With a token and write-back enabled, the local front is sent to PluralKit as a new switch;
// otherwise only the bookkeeping changes and nothing is sent.
QCoro::Task<void> keepLocalFront(state::Container& c) {
    const auto conflict = c.read(fronts::pendingFrontConflictProvider);
    if (!conflict) co_return;
    const auto registry = c.read(systems::systemRegistryProvider);
    const auto address = registry->activeAddress();
    if (!address) {
        // With no active system there is nothing to apply the answer to, so the question is just
        // dropped.
        c.notifier(fronts::pendingFrontConflictProvider).clear();
        co_return;
    }
    const std::string key = address->key();
    auto reading = detail::pkTokens(c);
    const PkTokenMap tokens = co_await std::move(reading);
    const auto token = tokens.find(key);
    const bool writeBack = isPkWritebackEnabled(prefsOf(c), key);
    const auto pkAt = timeOrNone(conflict->pkSwitchTimeMs);
    const auto localStart = timeOrNone(conflict->localFrontStartMs);
    if (token != tokens.end() && writeBack) {
        auto stamping = detail::frontSyncStamp(c);
        const AtomStamp stamp = co_await std::move(stamping);
        int64_t ts = stamp.clock->nowMs();
        // The new switch must lie later than the one it overrides, even if the local clock is
        // behind. With pkAt 5000 and a clock at 4000, ts becomes 6000; with a clock at 7000 it
        // stays 7000. The request, the recorded atoms and the last known switch time all use this
        // ts.
        if (pkAt && ts <= *pkAt) ts = *pkAt + 1000;
        const std::unique_ptr<PkApiClient> client = c.read(pkClientMakerProvider)(token->second);
        std::exception_ptr failure;
        try {
            auto creating = client->createSwitch(conflict->localPkIds, pkTimeFromMillis(ts));
            const PkSwitch sw = co_await std::move(creating);
            // The store is looked up after the request has finished, since it may be gone by then.
            // In that case only the switch time is noted, so the created switch is still known.
            if (const auto store = registry->storeFor(*address)) {
                // An empty id in the reply is replaced by the text of the switch time, so the
                // recorded atoms have a non-empty reference.
                const std::string id = sw.id.empty() ? pkTimeText(pkTimeFromMillis(ts)) : sw.id;
                recordPkSwitchAtoms(*store, stamp, {}, conflict->localPkIds,
                                    graph::AtomProvenance::TambrelPhone, id, ts, std::nullopt,
                                    true);
                markLiveAtomsPaired(*store, sw.id, ts);
                auto saving = detail::rederiveAndSave(c, store, *address, stamp);
                co_await std::move(saving);
                auto known = noteLastKnownPkSwitchAt(prefsOf(c), key, true, ts);
                co_await std::move(known);
                auto reconciled = noteLastReconciledLocalFront(prefsOf(c), key, localStart, *store);
                co_await std::move(reconciled);
            } else {
                auto known = noteLastKnownPkSwitchAt(prefsOf(c), key, true, ts);
                co_await std::move(known);
            }
        } catch (...) {
            // Held until the client has been closed, then logged and rethrown; the rethrow skips
            // the clear at the end, so the conflict stays pending.
            failure = std::current_exception();
        }
        closeApiClient(*client);
        if (failure) {
            log(kFrontSyncLogTag, std::string(kKeepLocalFailureLog) + errorMessage(failure));
            std::rethrow_exception(failure);
        }
    } else {
        // Nothing is sent here: the PluralKit switch is noted as already known, if it has a time.
        if (pkAt) {
            auto known = noteLastKnownPkSwitchAt(prefsOf(c), key, true, pkAt);
            co_await std::move(known);
        }
        if (localStart) {
            // The mark is set one millisecond before the local front began: a start of 10000
            // stores 9999, so a strict comparison still finds this front later than the mark.
            auto writing = writeFrontSyncBookkeeping(
                prefsOf(c), key, kLastReconciledLocalFrontAtField, *localStart - 1);
            co_await std::move(writing);
        }
    }
    c.notifier(fronts::pendingFrontConflictProvider).clear();
}

// Without a pending conflict the preference is left alone. The conflict is cleared only after the
// setting has been written.
QCoro::Task<void> disableFrontSyncFromConflict(state::Container& c) {
    if (!c.read(fronts::pendingFrontConflictProvider)) co_return;
    auto off = c.notifier(pkBackgroundSyncEnabledProvider).set(false);
    (void)co_await std::move(off);
    c.notifier(fronts::pendingFrontConflictProvider).clear();
}

// Each answer checks for the conflict and clears it by itself, so nothing is done around the call;
// exceptions pass through to the caller.
QCoro::Task<void> resolveFrontConflict(state::Container& c, FrontConflictChoice choice) {
    switch (choice) {
        case FrontConflictChoice::AcceptPk: {
            auto answer = adoptPkFrontFromConflict(c);
            co_await std::move(answer);
            break;
        }
        case FrontConflictChoice::AcceptLocal: {
            auto answer = keepLocalFront(c);
            co_await std::move(answer);
            break;
        }
        case FrontConflictChoice::Disable: {
            auto answer = disableFrontSyncFromConflict(c);
            co_await std::move(answer);
            break;
        }
    }
}

// Gives one entry per id, in the order of pkIds and with repeats kept. A null store marks the
// entries noStore, which sets them apart from ids that a present store has no member for.
std::vector<ConflictFronter> conflictFronters(const graph::InMemoryGraphStore* store,
                                              const std::vector<std::string>& pkIds) {
    std::vector<ConflictFronter> out;
    if (pkIds.empty()) return out;
    if (!store) {
        for (const std::string& id : pkIds) out.push_back({id, std::nullopt, true});
        return out;
    }
    std::map<std::string, std::string> byPkId;
    for (const GraphNode& m : store->nodesOfType(NodeType::Member)) {
        if (m.isTombstoned()) continue;
        const Json& p = m.properties.json();
        const auto pk = graph::textAt(p, "pkId");
        if (!pk || pk->empty()) continue;
        // The name is the first non-empty of displayName, name and the PluralKit id itself, so it
        // is never empty.
        std::string name(*pk);
        if (auto display = graph::textAt(p, "displayName"); display && !display->empty()) {
            name = *display;
        } else if (auto plain = graph::textAt(p, "name"); plain && !plain->empty()) {
            name = *plain;
        }
        // emplace keeps the existing entry, so when two members share a pkId, the first one
        // visited gives the name.
        byPkId.emplace(std::string(*pk), name);
    }
    for (const std::string& id : pkIds) {
        const auto it = byPkId.find(id);
        out.push_back({id, it == byPkId.end() ? std::nullopt : std::optional(it->second), false});
    }
    return out;
}

std::vector<std::string> conflictFronterNames(const graph::InMemoryGraphStore* store,
                                              const std::vector<std::string>& pkIds) {
    std::vector<std::string> out;
    const std::vector<ConflictFronter> fronters = conflictFronters(store, pkIds);
    for (const ConflictFronter& f : fronters) {
        // For an id "abcde" this gives "PK:abcde" without a store and "Unknown (abcde)" when the
        // store has no such member.
        if (f.noStore) {
            out.push_back("PK:" + f.pkId);
        } else {
            out.push_back(f.name ? *f.name : "Unknown (" + f.pkId + ")");
        }
    }
    // Without a store the ids keep their order.
    if (store) std::sort(out.begin(), out.end());
    // Sorted names are in plain string order, so "Zed" comes before "ann", and the "Unknown (...)"
    // texts are sorted among the others.
    return out;
}

void clearPendingPkOverwrite(state::Container& c, const PendingPkOverwrite& pending) {
    // Passes the request that was answered, because the provider may hold another one after the
    // awaits.
    c.notifier(pendingPkOverwriteProvider).clearIfHolds(pending);
}

// Returns false only when write-back is off or the system has no token, so nothing was sent; a
// missing store gives true. The request is taken by value so that its steps outlive the
// suspensions.
QCoro::Task<bool> confirmPkOverwrite(state::Container& c, PendingPkOverwrite pending) {
    const auto store = c.read(systems::systemRegistryProvider)->storeFor(pending.address);
    if (!store) {
        clearPendingPkOverwrite(c, pending);
        co_return true;
    }
    const std::string key = pending.address.key();
    auto reading = detail::pkTokens(c);
    const PkTokenMap tokens = co_await std::move(reading);
    const auto token = tokens.find(key);
    std::exception_ptr first;
    if (isPkWritebackEnabled(prefsOf(c), key) && token != tokens.end()) {
        auto stamping = detail::frontSyncStamp(c);
        const AtomStamp stamp = co_await std::move(stamping);
        std::set<std::string> known;
        for (const graph::SwitchAtom& a : loadSwitchAtoms(*store)) known.insert(a.id);
        const std::unique_ptr<PkApiClient> client = c.read(pkClientMakerProvider)(token->second);
        for (const FrontSyncStep& step : pending.steps) {
            // A step whose atom is no longer in the store is skipped, with no request and no mark.
            if (!known.count(step.atom)) continue;
            // Each step has its own try, so one failure does not stop the rest. If the second of
            // three fails, the first and third are marked pushed, the second gets the error text,
            // and its exception is thrown at the end.
            try {
                if (step.membersChanged && !step.members.empty()) {
                    auto setting = client->setSwitchMembers(step.ref, step.members);
                    co_await std::move(setting);
                }
                if (step.timestampChanged) {
                    auto moving = client->moveSwitch(step.ref, pkTimeFromMillis(step.ts));
                    co_await std::move(moving);
                }
                markAtomPushed(*store, stamp, step.atom);
            } catch (...) {
                recordAtomPushError(*store, stamp, step.atom,
                                    errorMessage(std::current_exception()));
                if (!first) first = std::current_exception();
            }
        }
        closeApiClient(*client);
        // The save runs even after failed steps, because the marks and error texts set above need
        // storing too.
        std::exception_ptr saveFailure;
        try {
            auto saving =
                c.notifier(systems::syncNotifierProvider).saveWithKeys(store, pending.address);
            co_await std::move(saving);
        } catch (...) {
            saveFailure = std::current_exception();
        }
        clearPendingPkOverwrite(c, pending);
        // A failed step takes precedence over a failed save, as only one exception can be thrown.
        if (first) std::rethrow_exception(first);
        if (saveFailure) std::rethrow_exception(saveFailure);
        co_return true;
    }
    clearPendingPkOverwrite(c, pending);
    co_return false;
}

// Sends nothing to PluralKit: the atoms of the steps that are still in the store are marked pushed
// as they are, and the store is saved.
QCoro::Task<void> keepPkOverwriteLocal(state::Container& c, PendingPkOverwrite pending) {
    const auto store = c.read(systems::systemRegistryProvider)->storeFor(pending.address);
    if (!store) {
        clearPendingPkOverwrite(c, pending);
        co_return;
    }
    auto stamping = detail::frontSyncStamp(c);
    const AtomStamp stamp = co_await std::move(stamping);
    std::set<std::string> known;
    for (const graph::SwitchAtom& a : loadSwitchAtoms(*store)) known.insert(a.id);
    for (const FrontSyncStep& step : pending.steps) {
        if (known.count(step.atom)) markAtomPushed(*store, stamp, step.atom);
    }
    std::exception_ptr failure;
    try {
        auto saving =
            c.notifier(systems::syncNotifierProvider).saveWithKeys(store, pending.address);
        co_await std::move(saving);
    } catch (...) {
        // Kept back so that the question is cleared even when the save fails; the caller still
        // gets the exception.
        failure = std::current_exception();
    }
    clearPendingPkOverwrite(c, pending);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tambrel::pluralkit
