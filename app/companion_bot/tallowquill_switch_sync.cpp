/*
 * Pulls switches from the switch logs of the configured TallowQuill instances and records them in
 * the active system's front history. In a pass, the inbox reads an instance's log from a stored
 * cursor, filters out echoes and no-ops, and turns the rest into plans through a member resolver;
 * the plans are then applied to the store as one undoable step. The pull time and cursor are
 * stored after the apply, so a pass that breaks off gets the same events again, and ids built from
 * the event ids keep them from being written twice. A loop owned by the service starts the passes.
 */
#include "companion_bot/tallowquill_switch_sync.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QDateTime>
#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "companion_bot/tallowquill_linker.h"
#include "companion_bot/tallowquill_providers.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "fronts/front_derivation.h"
#include "fronts/front_service.h"
#include "fronts/pending_front_conflict.h"
#include "graph/device_id.h"
#include "graph/front_event.h"
#include "graph/json_value.h"
#include "graph/store_records.h"
#include "history/edit_gate.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "history/undo_recording.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::companion_bot {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

namespace {

constexpr char kBackgroundSyncKey[] = "pk_background_sync_enabled";
constexpr char kFrontsReadScope[] = "fronts:read";

// The type is checked first, so null, the number 1 or the text "true" count as false instead of
// reaching the conversion.
bool isTrue(const Json& v) { return v.is_boolean() && v.get<bool>(); }

// Null is an ordinary answer: syncInstance then takes background sync as off, and the inbox reads
// its cursor as 0.
const PreferenceStore* preferencesOf(state::Container& container) {
    try {
        return container.read(preferenceStoreProvider);
    } catch (...) {
        return nullptr;  // no preferences file: nothing stored
    }
}

// Takes out every occurrence and keeps the order of the rest; an absent id changes nothing.
void removeId(std::vector<std::string>& list, const std::string& id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

bool holds(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

std::string toText(TallowquillSwitchDrainStatus status) {
    // Also the answer for a value that matches no case. The switch has no default label, so a
    // compiler can warn when a new status lacks its case.
    const char* name = "failed";
    switch (status) {
        case TallowquillSwitchDrainStatus::disabled:
            name = "disabled";
            break;
        case TallowquillSwitchDrainStatus::notLinked:
            name = "notLinked";
            break;
        case TallowquillSwitchDrainStatus::noScope:
            name = "noScope";
            break;
        case TallowquillSwitchDrainStatus::planned:
            name = "planned";
            break;
        case TallowquillSwitchDrainStatus::upToDate:
            name = "upToDate";
            break;
        case TallowquillSwitchDrainStatus::failed:
            name = "failed";
            break;
    }
    return std::string("TallowquillSwitchDrainStatus.") + name;
}

// Expects the plans oldest first. The last one is live and each earlier one ends where the next
// starts, provided that is later: starts 100, 250, 250 give the ends 250, none, none. Equal or
// backward starts leave the end unset, so no plan gets a zero or negative length.
void planSwitchTimes(std::vector<TallowquillSwitchPlan>& plans) {
    for (size_t i = 0; i < plans.size(); ++i) {
        plans[i].live = i + 1 == plans.size();
        // Clears an end left by an earlier call, so planning the same list again gives the same
        // result.
        plans[i].endMillis.reset();
        if (i + 1 < plans.size() && plans[i + 1].startMillis > plans[i].startMillis) {
            plans[i].endMillis = plans[i + 1].startMillis;
        }
    }
}

// ---- The inbox ---------------------------------------------------------------------------------

TallowquillSwitchInbox::TallowquillSwitchInbox(std::shared_ptr<TallowquillApi> api,
                                               TallowquillInstance instance,
                                               PreferenceStore* preferences)
    : m_api(std::move(api)), m_instance(std::move(instance)), m_preferences(preferences) {}

// 0 stands for "no cursor yet", whether the preferences, the value or a readable type is missing;
// a drain then asks for the log from 0.
int64_t TallowquillSwitchInbox::storedCursor() const {
    if (m_preferences == nullptr) return 0;
    try {
        return m_preferences->getInt(m_instance.switchCursorKey()).value_or(0);
    } catch (...) {
        return 0;  // a value of another type counts as none
    }
}

// The cursor moves forward only: with 40 stored, 35 and 40 write nothing and 41 is stored. Call it
// after the plans have been applied, because later drains start from the stored value. A write
// that reports false throws, and the pass then reports this instance as failed.
QCoro::Task<void> TallowquillSwitchInbox::raiseCursor(int64_t cursor) {
    if (m_preferences == nullptr || cursor <= storedCursor()) co_return;
    auto storing = m_preferences->setInt(m_instance.switchCursorKey(), cursor);
    if (!co_await std::move(storing)) {
        throw StateError(QStringLiteral("the switch cursor could not be stored"));
    }
}

// Does not store the new cursor but returns it, for the caller to raise once the plans are
// applied. When a later page cannot be read, the candidates of the earlier pages are dropped as
// well, so no part of the log is applied without the rest.
QCoro::Task<TallowquillSwitchDrainResult> TallowquillSwitchInbox::drain(
    bool enabled, bool hasScope, bool linked, std::string clientId,
    ResolveSwitchMember resolveMember) {
    using Status = TallowquillSwitchDrainStatus;
    TallowquillSwitchDrainResult result;
    if (!enabled || !linked || !hasScope) {
        // The first closed gate names the status: disabled comes before notLinked, and notLinked
        // before noScope. No request is made in these cases.
        result.status = !enabled ? Status::disabled : !linked ? Status::notLinked : Status::noScope;
        co_return result;
    }
    int64_t cursor = storedCursor();
    std::vector<TallowquillSwitchEvent> candidates;
    std::set<std::string> seen;
    int ownEchoes = 0;
    int unchanged = 0;
    int unmapped = 0;
    try {
        for (int page = 1; page <= kSwitchDrainPageCap; ++page) {
            auto fetching = m_api->fetchSwitches(cursor);
            TallowquillSwitchPage got = co_await std::move(fetching);
            for (TallowquillSwitchEvent& event : got.events) {
                // Pages may overlap. Repeats are dropped before the filters, so an event seen
                // twice does not count twice as an echo or as unchanged either.
                if (!seen.insert(event.eventId).second) continue;
                if (isOwnSwitchEvent(event, clientId)) {
                    ++ownEchoes;
                    continue;
                }
                // The check for a present alterId matters: two empty sides would compare equal
                // too. Such an event goes on to the mapping below, where it counts as unmapped.
                if (event.alterId && event.alterId == event.previousAlterId) {
                    ++unchanged;
                    continue;
                }
                candidates.push_back(std::move(event));
            }
            if (!got.hasMore) {
                // The last page may name a cursor behind the one already reached; with 120 reached
                // and 0 returned, 120 stays.
                cursor = std::max(cursor, got.nextCursor);
                break;
            }
            // Going on from the same cursor would ask for the same page until the cap. The events
            // read so far are still used.
            if (got.nextCursor <= cursor) {
                log("TallowquillSwitchInbox",
                    "server reported more switches but did not advance the cursor past " +
                        std::to_string(cursor) + "; stopping this drain.");
                break;
            }
            if (page == kSwitchDrainPageCap) {
                log("TallowquillSwitchInbox",
                    "stopped at the " + std::to_string(kSwitchDrainPageCap) +
                        "-page cap with more switches waiting; the next drain resumes at " +
                        std::to_string(got.nextCursor) + ".");
            }
            // This also runs on the capped page, so the returned cursor covers all that was read
            // and the next drain goes on from there.
            cursor = got.nextCursor;
        }
    } catch (const TallowquillApiException& e) {
        log("TallowquillSwitchInbox",
            std::string(m_instance.name()) + " switch log unreadable: " + e.toText());
        TallowquillSwitchDrainResult failed;
        // A refusal for lack of scope reads the same as the gate at the top and carries no error;
        // other API errors are handed on with their exception. current_exception has to be called
        // inside the handler, where the exception is still the current one.
        failed.status = e.isScopeRefusal() ? Status::noScope : Status::failed;
        if (!e.isScopeRefusal()) failed.error = std::current_exception();
        co_return failed;
    } catch (...) {
        log("TallowquillSwitchInbox", std::string(m_instance.name()) + " switch log unreadable: " +
                                          errorMessage(std::current_exception()));
        TallowquillSwitchDrainResult failed;
        failed.status = Status::failed;
        failed.error = std::current_exception();
        co_return failed;
    }

    // Outside the try above: an exception from the resolver leaves drain and is caught in the
    // service's pass.
    for (TallowquillSwitchEvent& event : candidates) {
        std::vector<std::string> out;
        // An old alter without a member just leaves this list empty; the switch can still be used
        // for its new alter.
        if (event.previousAlterId) {
            auto resolving = resolveMember(*event.previousAlterId);
            if (auto m = co_await std::move(resolving)) out.push_back(*m);
        }
        std::vector<std::string> in;
        // No new alter means that somebody stopped fronting, which is of use only when that member
        // is known.
        if (!event.alterId) {
            if (out.empty()) {
                ++unmapped;
                continue;
            }
        } else {
            auto resolving = resolveMember(*event.alterId);
            const std::optional<std::string> m = co_await std::move(resolving);
            // Without a member for the new alter the whole switch is dropped, even when the old
            // one is known, so the member who was fronting stays in the front.
            if (!m) {
                ++unmapped;
                continue;
            }
            in.push_back(*m);
            // Two alters can lead to the same member. Taking it off the outgoing list leaves the
            // plan naming it as coming in, not on both sides.
            removeId(out, *m);
        }
        TallowquillSwitchPlan plan;
        plan.startMillis = event.occurredAtMs;
        plan.event = std::move(event);
        plan.membersIn = std::move(in);
        plan.membersOut = std::move(out);
        result.plans.push_back(std::move(plan));
    }
    // Done after the skips, so a dropped switch neither ends the plan before it nor takes the live
    // mark from the last one that is left.
    planSwitchTimes(result.plans);
    if (unmapped > 0) {
        log("TallowquillSwitchInbox", std::string(m_instance.name()) + ": " +
                                          std::to_string(unmapped) +
                                          " switches name alters no member is linked to; skipped");
    }
    // upToDate also covers a drain whose events were all echoes, unchanged or unmapped; the cursor
    // is still returned so that they are not read again.
    result.status = result.plans.empty() ? Status::upToDate : Status::planned;
    result.cursor = cursor;
    result.ownEchoes = ownEchoes;
    result.unchanged = unchanged;
    result.unmapped = unmapped;
    co_return result;
}

// ---- Front history and links ----------------------------------------------------------------

namespace {

// The instance's own entry in the map wins. MossVane alone falls back to the single value, and one
// that is not text is taken as its JSON text, so the number 42 becomes "42".
std::optional<std::string> linkOf(const Json& props, TallowquillInstanceId instance) {
    const graph::TextMap ids = graph::readTextMap(graph::valueOrNull(props, "tqAlterIds"));
    if (const std::string* own = ids.find(fronts::nameOf(instance))) return *own;
    if (instance != TallowquillInstanceId::MossVane) return std::nullopt;
    const Json& single = graph::valueOrNull(props, "tqAlterId");
    if (single.is_null()) return std::nullopt;
    return single.is_string() ? single.get<std::string>() : single.dump();
}

// Where an apply starts from: the watermark (latestLiveFrontStart) and the live front
// (liveFrontMemberIds), in one walk over the front events.
struct FrontStart {
    // The latest moment the stored history reaches: the highest start of a live event with
    // members, or end of any event. Unset when there is neither; applyPlans skips plans that start
    // before it.
    std::optional<int64_t> watermark;
    std::vector<std::string> front;
    // The start of the live event that front was taken from; a live event with a later start
    // replaces both.
    std::optional<int64_t> bestLiveStart;
};

// Folds one event into the running answer, which lets the worker walk and the direct walk share
// the rules. A live event from 100 with [A] and a closed one from 20 to 150 give the watermark 150
// and the front [A].
void addFrontEvent(FrontStart& at, const GraphNode& node) {
    if (node.isTombstoned()) return;
    const Json& p = node.properties.json();
    const bool live = isTrue(graph::valueOrNull(p, "isLive"));
    const Json& members = graph::valueOrNull(p, "memberIds");
    const Json& start = graph::valueOrNull(p, "startTime");
    if (live && members.is_array() && !members.empty() && start.is_number_integer()) {
        // For the first value found, max compares it with itself, so the watermark begins at a
        // real time and not at 0.
        at.watermark = std::max(at.watermark.value_or(start), start.get<int64_t>());
    }
    // An end counts whether or not the event is live or has members, hence its place before the
    // return below.
    const Json& end = graph::valueOrNull(p, "endTime");
    if (end.is_number_integer()) {
        at.watermark = std::max(at.watermark.value_or(end), end.get<int64_t>());
    }
    if (!live) return;
    // A live event without a whole-number start counts as starting at 0, so one with a later start
    // takes its place. On equal starts the first one met stays.
    const int64_t liveStart = start.is_number_integer() ? start.get<int64_t>() : 0;
    if (at.bestLiveStart && liveStart <= *at.bestLiveStart) return;
    at.bestLiveStart = liveStart;
    // Cleared before the list is checked: a newer live event without a usable list means an empty
    // front, not the members of the older event.
    at.front.clear();
    if (!members.is_array()) return;
    for (const Json& m : members) {
        if (m.is_string()) at.front.push_back(m.get<std::string>());
    }
}

// Works from the given records and indices and never touches the store, so it can run on another
// thread.
FrontStart frontStartOf(const graph::StoreRecords& records, const std::vector<uint32_t>& events) {
    FrontStart at;
    for (uint32_t i : events) addFrontEvent(at, records.node(i));
    return at;
}

// Counted in front events, not in all nodes: 4095 are walked in place and 4096 go to a worker.
constexpr size_t kFrontStartWorkerThreshold = 4096;

// A large front history is walked on a worker over a snapshot of the store's records, so the
// walk never holds the UI thread for a frame.
QCoro::Task<FrontStart> readFrontStart(const InMemoryGraphStore& store) {
    // Both are taken before the first suspension, while still on the caller's thread, and then
    // moved to the worker.
    graph::StoreRecords records = store.records();
    std::vector<uint32_t> events = store.nodeIndicesOfType(NodeType::FrontEvent);
    if (events.size() < kFrontStartWorkerThreshold) co_return frontStartOf(records, events);
    QFuture<FrontStart> future = QtConcurrent::run(
        [](graph::StoreRecords r, std::vector<uint32_t> e) { return frontStartOf(r, e); },
        std::move(records), std::move(events));
    FrontStart result = co_await std::move(future);
    co_return FrontStart(std::move(result));
}

// Walks on the calling thread however long the history is; applyPlans goes through readFrontStart
// instead.
FrontStart frontStartOf(const InMemoryGraphStore& store) {
    FrontStart at;
    store.forEachNodeOfType(NodeType::FrontEvent,
                            [&](const GraphNode& n) { addFrontEvent(at, n); });
    return at;
}

}  // namespace

// Ends of closed events count too, so the answer can lie later than the start of the live front.
std::optional<int64_t> latestLiveFrontStart(const InMemoryGraphStore& store) {
    return frontStartOf(store).watermark;
}

std::vector<std::string> liveFrontMemberIds(const InMemoryGraphStore& store) {
    return frontStartOf(store).front;
}

// Built from the event id alone, so an event drained again gets the same id: "42" gives
// "tq_switch_42". Recorded switches are found again by the atom id made from this text, so a
// changed prefix would make them all look new.
std::string tallowquillSwitchSourceId(const std::string& eventId) { return "tq_switch_" + eventId; }

namespace {

// Ends every live own switch atom at `atMs`.
void closeLiveOwnSwitches(InMemoryGraphStore& store, int64_t atMs) {
    // The nodes are gathered first and written afterwards, so the store is not changed in the
    // middle of its own walk.
    std::vector<GraphNode> live;
    store.forEachNodeOfType(NodeType::TambrelSwitchAtom, [&](const GraphNode& node) {
        const Json& p = node.properties.json();
        // A superseded atom is left alone even when its payload still says live.
        if (!graph::valueOrNull(p, "supersededBy").is_null()) return;
        if (isTrue(graph::valueOrNull(graph::valueOrNull(p, "payload"), "isLive"))) {
            live.push_back(node);
        }
    });
    for (const GraphNode& node : live) {
        Json props = node.properties.copy();
        // The payload is known to be an object here, since a true isLive was just read from it.
        props["payload"]["isLive"] = false;
        props["payload"]["endTime"] = atMs;
        store.upsertNode(node.withData(std::move(props)));
    }
}

// Held through a shared_ptr, so the undo step and applyPlans keep the store, the plans and the
// device identity alive across their suspensions. The clock is a plain pointer and has to outlive
// the step.
struct ApplyParts {
    systems::StoreRef store;
    std::vector<TallowquillSwitchPlan> plans;
    TallowquillInstanceId instance;
    Clock* clock;
    std::shared_ptr<graph::DeviceIdentity> deviceIds;
};

// Replays the plans in order on top of the stored live front and returns how many were newly
// applied. The front is carried from plan to plan: with [A, B] live, a plan with A out and C in
// records [B, C].
QCoro::Task<int> applyPlans(std::shared_ptr<ApplyParts> parts) {
    InMemoryGraphStore& store = *parts->store;
    auto reading = readFrontStart(store);
    FrontStart start = co_await std::move(reading);
    std::vector<std::string> front = std::move(start.front);
    std::optional<int64_t> watermark = start.watermark;
    std::set<std::string> ignored;
    // For other instances the set stays empty and the filter below removes nothing.
    if (parts->instance == TallowquillInstanceId::MossVane) {
        store.forEachNodeOfType(NodeType::Member, [&](const GraphNode& node) {
            if (isTrue(graph::valueOrNull(node.properties.json(), "ignoreMossvaneSwitches"))) {
                ignored.insert(node.id);
            }
        });
    }
    int applied = 0;
    for (TallowquillSwitchPlan& plan : parts->plans) {
        // Skips switches older than what the history already holds. A plan at the watermark itself
        // goes ahead: with 200, one at 199 is skipped and one at 200 is used.
        if (watermark && plan.startMillis < *watermark) continue;
        auto keep = [&](std::vector<std::string>& ids) {
            std::erase_if(ids, [&](const std::string& id) { return ignored.contains(id); });
        };
        keep(plan.membersIn);
        keep(plan.membersOut);
        // A switch among ignored members alone must not move the watermark or end the live front.
        if (plan.membersIn.empty() && plan.membersOut.empty()) continue;
        for (const std::string& id : plan.membersOut) removeId(front, id);
        for (const std::string& id : plan.membersIn) {
            // A member who is already fronting keeps the place they have and is not listed twice.
            if (!holds(front, id)) front.push_back(id);
        }
        // Later plans are measured against this one, so after a plan at 300 one at 250 is skipped.
        watermark = plan.startMillis;
        const std::string sourceId = tallowquillSwitchSourceId(plan.event.eventId);
        // Recorded before (a pass that failed after applying, or a restart): the front moves on
        // as if applied, but nothing is written twice.
        if (store.nodeById(graph::atomIdFor(sourceId))) continue;
        // The switch ends whatever was live, as a switch made on this device does.
        closeLiveOwnSwitches(store, plan.startMillis);
        // With nobody left in the front, closing the live atoms is the whole change and no new
        // switch is recorded. It still counts as applied, so that the caller goes on to derive and
        // save.
        if (!front.empty()) {
            fronts::SwitchRecord r;
            r.isLive = plan.live;
            r.memberIds = front;
            r.source = graph::AtomProvenance::TallowQuillApi;
            r.eventId = sourceId;
            r.startMs = plan.startMillis;
            r.endTime = plan.endMillis;
            r.members = fronts::pkIdsForMembers(store, front);
            auto recording = fronts::recordSwitch(r, store, *parts->clock, parts->deviceIds.get());
            (void)co_await std::move(recording);
        }
        ++applied;
    }
    co_return applied;
}

}  // namespace

// No value means that the switches were not taken, because there is no system, registry or store,
// or the system cannot be edited; 0 means that nothing new was written. syncInstance depends on
// the difference: after 0 it may move the cursor, after no value it must not.
QCoro::Task<std::optional<int>> applyTallowquillSwitches(
    state::Container& container, std::optional<graph::WillowAddress> address,
    std::vector<TallowquillSwitchPlan> plans, TallowquillInstanceId instance) {
    const auto registry = container.read(systems::systemRegistryProvider);
    // A given address is kept, and the active system is used when there is none. This is settled
    // before the first await, so a change of the active system meanwhile does not redirect the
    // switches.
    if (!address) {
        if (const auto active = container.read(systems::activeAddressProvider)) {
            address = active->address;
        }
    }
    if (!address || !registry) co_return std::nullopt;
    // A system stored here whose store is not loaded is loaded to take the switches.
    auto loading = registry->loadStore(*address);
    systems::StoreRef store = co_await std::move(loading);
    if (!store) co_return std::nullopt;
    // Checked after the load, because the entry can change while the load is awaited.
    if (!history::isSystemEditable(*address, registry->entryFor(*address))) {
        log("TallowquillSwitchSync", std::string(fronts::nameOf(instance)) +
                                         " switches not applied: this system cannot be edited");
        co_return std::nullopt;
    }
    // Every switch already recorded (the same events drained again): no step at all, so the
    // undo history gains no empty entry.
    const bool anyNew = std::any_of(plans.begin(), plans.end(), [&](const auto& plan) {
        return !store->nodeById(graph::atomIdFor(tallowquillSwitchSourceId(plan.event.eventId)));
    });
    if (!anyNew) co_return 0;
    auto parts = std::make_shared<ApplyParts>(
        ApplyParts{store, std::move(plans), instance, container.read(systems::clockProvider),
                   container.read(systems::deviceIdentityProvider)});
    // Taken for this address before the step runs; the save and the undo entry both use it.
    systems::SyncScope scope = container.notifier(systems::syncNotifierProvider).scopeFor(address);
    // The captures live in the closure and not in the coroutine's frame, so the closure has to
    // stay alive until the coroutine has finished.
    auto step = [parts, scope]() -> QCoro::Task<int> {
        auto applying = applyPlans(parts);
        const int applied = co_await std::move(applying);
        // Nothing was written in this case, so there is nothing to derive or save.
        if (applied == 0) co_return 0;
        fronts::DerivationContext context;
        context.nowMs = parts->clock->nowMs();
        if (parts->deviceIds) {
            auto id = parts->deviceIds->deviceIdOrUnknown();
            context.deviceId = co_await std::move(id);
        }
        // Runs once all plans are in and before the save, so that the save covers the switches and
        // the front state derived from them.
        auto deriving = fronts::rederiveFrontState(parts->store, std::move(context));
        co_await std::move(deriving);
        auto saving = scope.saveStore(parts->store, scope.boundAddress(), true);
        co_await std::move(saving);
        co_return applied;
    };
    auto undoable = history::runUndoable<int>(std::move(step), "sync companion switches", scope);
    co_return co_await std::move(undoable);
}

// ---- The service -------------------------------------------------------------------------------

TallowquillSwitchService::TallowquillSwitchService(state::Container& container)
    : m_container(&container) {}

// Use this instead of the constructor alone: makeLoop calls weak_from_this, which gives an empty
// pointer until a shared_ptr owns the service.
std::shared_ptr<TallowquillSwitchService> TallowquillSwitchService::create(
    state::Container& container) {
    auto service = std::make_shared<TallowquillSwitchService>(container);
    service->makeLoop();
    return service;
}

void TallowquillSwitchService::makeLoop() {
    // The service owns the loop and the loop owns these callbacks. Strong pointers in them would
    // close a cycle and keep the service alive for good.
    std::weak_ptr<TallowquillSwitchService> weak = weak_from_this();
    auto pass = [weak]() -> QCoro::Task<void> {
        // The strong pointer lasts for the whole pass, so the service cannot go away during an
        // await.
        const std::shared_ptr<TallowquillSwitchService> self = weak.lock();
        if (!self) co_return;
        auto running = self->pass();
        co_await std::move(running);
    };
    auto hold = [weak] {
        const auto self = weak.lock();
        return self && self->held();
    };
    m_loop = std::make_unique<fronts::TallowquillSwitchSync>(
        *m_container->read(systems::clockProvider), std::move(pass), std::move(hold));
}

// The flag is set first, so a pass that is under way stops at its next check. m_loop must exist,
// which holds for a service made by create.
void TallowquillSwitchService::dispose() {
    m_disposed = true;
    m_loop->pause();
}

// True while a pass must not start: after disposal, while a front conflict is pending, or while
// the history has paused syncing. The flag is tested first, so a disposed service no longer reads
// the container.
bool TallowquillSwitchService::held() const {
    if (m_disposed) return true;
    if (m_container->read(fronts::pendingFrontConflictProvider).has_value()) return true;
    const auto history = m_container->read(history::historyStackProvider);
    return history && history->syncPaused();
}

// Syncs the instances one after another. An exception is logged and leaves that instance's report
// at failed, and the next instance still gets its turn.
QCoro::Task<void> TallowquillSwitchService::pass() {
    const std::shared_ptr<TallowquillSwitchService> self = shared_from_this();
    // A count shows what the phase would miss: a loop paused and resumed during an await looks as
    // it did before, but its count has gone from, say, 2 to 3.
    const uint64_t pausesAtStart = m_loop->pauses();
    const std::vector<TallowquillInstance> instances =
        configuredTallowquillInstances(preferencesOf(*m_container));
    for (const TallowquillInstance& instance : instances) {
        if (m_disposed) co_return;
        TallowquillSwitchSyncReport report{instance.id, TallowquillSwitchDrainStatus::failed, 0};
        try {
            auto syncing = syncInstance(instance);
            report = co_await std::move(syncing);
        } catch (...) {
            log("TallowquillSwitchSync", std::string(instance.name()) + " pass failed: " +
                                             errorMessage(std::current_exception()));
        }
        // Checked again because dispose may have been called during the await.
        if (m_disposed) co_return;
        m_reports[instance.id] = report;
        if (m_loop->pauses() != pausesAtStart) co_return;  // paused meanwhile
    }
}

// Takes the instance by value, so the coroutine has its own copy across its suspensions. The order
// is fixed: drain, apply, note the pull time, raise the cursor.
QCoro::Task<TallowquillSwitchSyncReport> TallowquillSwitchService::syncInstance(
    TallowquillInstance instance) {
    const std::shared_ptr<TallowquillSwitchService> self = shared_from_this();
    state::Container& container = *m_container;
    using Status = TallowquillSwitchDrainStatus;
    // Read once at the start, so the switches go to the system that was active when the pull
    // began.
    const std::optional<graph::SystemId> active = container.read(systems::activeAddressProvider);
    const std::optional<graph::WillowAddress> address =
        active ? std::optional<graph::WillowAddress>(active->address) : std::nullopt;
    if (!address) co_return TallowquillSwitchSyncReport{instance.id, Status::notLinked, 0};
    const std::shared_ptr<TallowquillOAuth> oauth =
        container.read(tallowQuillOAuthProvider(instance.id));
    const std::shared_ptr<TallowquillApi> api = container.read(tallowQuillApiProvider(instance.id));
    if (!oauth || !api) co_return TallowquillSwitchSyncReport{instance.id, Status::notLinked, 0};
    PreferenceStore* prefs = const_cast<PreferenceStore*>(preferencesOf(container));
    TallowquillSwitchInbox inbox(api, instance, prefs);

    // Stays off unless a readable true is stored; drain then answers disabled without asking the
    // server.
    bool enabled = false;
    if (prefs != nullptr) {
        try {
            enabled = prefs->getBool(kBackgroundSyncKey).value_or(false);
        } catch (...) {
            enabled = false;
        }
    }
    auto checkingTokens = oauth->hasTokens();
    const bool linked = co_await std::move(checkingTokens);
    auto checkingScope = oauth->hasScope(kFrontsReadScope);
    const bool hasScope = co_await std::move(checkingScope);

    // The alter listing is fetched at most once per call, and only when a link is missing.
    struct Resolver {
        std::shared_ptr<TallowquillApi> api;
        systems::StoreRef store;
        TallowquillInstanceId id;
        // Unset means not asked yet. An empty list means asked without a usable answer, also after
        // a failure, so further unknown alters in this call do not repeat the request.
        std::optional<std::vector<TallowquillAlterSummary>> listing;
        std::unordered_map<std::string, std::string> byAlter;
        // The index is built at the first lookup, so a drain without candidates does not walk the
        // members.
        bool indexed = false;
    };
    const auto registry = container.read(systems::systemRegistryProvider);
    // Shared, so that all calls of resolve, and copies of the function, work on the same index and
    // listing.
    auto resolver = std::make_shared<Resolver>();
    resolver->api = api;
    resolver->store = registry ? registry->storeFor(*address) : nullptr;
    resolver->id = instance.id;
    ResolveSwitchMember resolve =
        [resolver](std::string alterId) -> QCoro::Task<std::optional<std::string>> {
        Resolver& r = *resolver;
        if (!r.store || alterId.empty()) co_return std::nullopt;
        if (!r.indexed) {
            // The link of every member at once (the instance's entry of "tqAlterIds", for
            // mossVane also the older "tqAlterId"): the first member in store order wins.
            r.store->forEachNodeOfType(NodeType::Member, [&](const GraphNode& node) {
                if (auto link = linkOf(node.properties.json(), r.id))
                    r.byAlter.try_emplace(*link, node.id);
            });
            r.indexed = true;
        }
        // A copy: the task's return would otherwise move the index's own entry away.
        if (const auto it = r.byAlter.find(alterId); it != r.byAlter.end()) {
            co_return std::optional<std::string>(it->second);
        }
        if (!r.listing) {
            try {
                auto listing = listTallowquillAlters(r.api);
                r.listing = (co_await std::move(listing)).items;
            } catch (...) {
                log("TallowquillSwitchSync",
                    "alter listing unavailable: " + errorMessage(std::current_exception()));
                r.listing.emplace();
            }
        }
        for (const TallowquillAlterSummary& a : *r.listing) {
            if (a.alterId != alterId) continue;
            // A match in the listing is taken only when it names a member that this store holds;
            // otherwise the alter counts as unlinked.
            if (!a.tambrelMemberId || a.tambrelMemberId->empty()) co_return std::nullopt;
            if (!r.store->nodeById(*a.tambrelMemberId)) co_return std::nullopt;
            (void)linkMemberToAlter(*r.store, *a.tambrelMemberId, r.id, alterId);
            // Later events for this alter are then answered from the index.
            r.byAlter.try_emplace(alterId, *a.tambrelMemberId);
            co_return std::optional<std::string>(*a.tambrelMemberId);
        }
        co_return std::nullopt;
    };

    auto draining = inbox.drain(enabled, hasScope, linked, instance.clientId, std::move(resolve));
    TallowquillSwitchDrainResult result = co_await std::move(draining);
    // Starts at 0 and not empty: without plans nothing was refused, so the check after the apply
    // must not end the sync early.
    std::optional<int> applied = 0;
    if (!result.plans.empty()) {
        auto applying =
            applyTallowquillSwitches(container, address, std::move(result.plans), instance.id);
        applied = co_await std::move(applying);
    }
    // A skipped apply leaves both the pull time and the cursor, so the same switches come again.
    if (!applied) co_return TallowquillSwitchSyncReport{instance.id, result.status, 0};
    // Only a log that was read through counts as a pull; the other statuses leave the last pull
    // time as it was.
    if (result.status == Status::planned || result.status == Status::upToDate) {
        if (prefs != nullptr) {
            const std::string now = toUtf8(
                QDateTime::fromMSecsSinceEpoch(container.read(systems::clockProvider)->nowMs())
                    .toString(Qt::ISODateWithMs));
            auto noting = prefs->setString(instance.lastPullKey(), now);
            (void)co_await std::move(noting);
        }
        // Comes after the write; the other way round, a reader could pick up the old time again.
        container.invalidate(tallowQuillLastPullTimeProviderFamily(instance.id));
    }
    // Raised last. If the app stops before this, the same events come again and are recognised by
    // their ids; raised before the apply, they would be lost.
    if (result.cursor > 0) {
        auto raising = inbox.raiseCursor(result.cursor);
        co_await std::move(raising);
    }
    co_return TallowquillSwitchSyncReport{instance.id, result.status, *applied};
}

const state::Provider<std::shared_ptr<TallowquillSwitchService>> tallowQuillSwitchSyncProvider{
    "tallowQuillSwitchSyncProvider", [](state::Ref& ref) {
        auto service = TallowquillSwitchService::create(ref.container());
        // The callback holds a weak pointer, so it does not keep the service alive by itself.
        ref.onDispose([held = std::weak_ptr(service)] {
            if (const auto s = held.lock()) s->dispose();
        });
        return service;
    }};

void resumeTallowquillSwitchSync(state::Container& container) {
    container.read(tallowQuillSwitchSyncProvider)->loop().resume();
}

// Reading the provider creates the service if there is none yet, so a pause before the first
// resume has a loop to work on.
void pauseTallowquillSwitchSync(state::Container& container) {
    container.read(tallowQuillSwitchSyncProvider)->loop().pause();
}

void onResumeTallowquillSwitchSync(state::Container& container) {
    fronts::TallowquillSwitchSync& loop = container.read(tallowQuillSwitchSyncProvider)->loop();
    if (loop.phase() == fronts::TallowquillSwitchSync::Phase::Paused) {
        loop.resume();
        return;
    }
    // A loop that is not paused needs just its timer armed again. A pass that has come due by now
    // is started at once instead of waiting for the timer.
    loop.armTimer();
    if (loop.isDue()) loop.runPass();
}

// fireImmediately calls back with the present value too, so the loop is set right without waiting
// for the first change. The container is captured as a plain pointer and must outlive the
// subscription.
state::Subscription followTallowquillSwitchSyncSwitch(state::Container& container) {
    state::Container* held = &container;
    state::ListenOptions options;
    options.fireImmediately = true;
    return container.listen(
        pkBackgroundSyncEnabledProvider,
        [held](const bool& on) {
            if (on) {
                resumeTallowquillSwitchSync(*held);
            } else {
                pauseTallowquillSwitchSync(*held);
            }
        },
        options);
}

}  // namespace tambrel::companion_bot
