#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fronts/front_derivation.h"
#include "fronts/front_pushes.h"
#include "graph/system_address.h"

namespace tambrel {
class Clock;
template <typename T>
class SharedResult;
}
namespace tambrel::graph {
class DeviceIdentity;
}

namespace tambrel::fronts {

using graph::AtomProvenance;

// The system a front operation writes, resolved at each call: its loaded store (none when the
// system is not loaded), its address, how a change is saved and how it becomes one undoable
// step. The app's adapter (sync_scope_front_target.h) sits over a SyncScope and the edit gate's
// runUndoable; tests use a plain store.
// What the switch operations need to know about the live front, from one pass over the
// frontEvent records and the own switch-atom records (tombstoned ones skipped).
struct LiveFront {
    // The greatest integer "startTime" among the frontEvent nodes.
    std::optional<int64_t> latestStart;
    // The live event with members or a custom front and the latest start (the first of equals).
    std::optional<FrontEvent> current;
    // The first live frontEvent node in the store's order.
    std::optional<FrontEvent> firstLive;
    // The raw "memberIds" of every live node, first-seen order, no repeats.
    std::vector<std::string> liveMemberIds;
    // The live frontEvent nodes and the own atoms that are live and not superseded, in the
    // store's order.
    std::vector<std::string> liveEventIds;
    std::vector<std::string> liveOwnAtomIds;
};

// Pure; may run on any thread.
[[nodiscard]] LiveFront liveFrontOf(const std::vector<GraphNode>& frontEvents,
                                    const std::vector<GraphNode>& ownAtoms);
// The same over the store: over one snapshot of its records, read on a worker when the front
// history is large.
[[nodiscard]] QCoro::Task<LiveFront> scanLiveFront(StoreRef store);

// One switch as the app records it: the own switch atom "tb_atom_" + eventId of kind
// tambrelSwitch, observed now, with the start as its source revision.
struct SwitchRecord {
    bool isLive = false;
    std::vector<std::string> memberIds;
    AtomProvenance source = AtomProvenance::TambrelPhone;
    std::string eventId;  // the source id
    int64_t startMs = 0;
    std::optional<std::string> customStatus;
    std::vector<std::string> members;  // PluralKit ids
    std::optional<int64_t> endTime;
    std::optional<std::string> customFrontId;
    std::vector<std::string> watchUpstreamTargets;
    std::optional<std::string> deviceId;
};

// Upserts the switch atom of `r` into the store and gives it. The device id is r.deviceId when
// non-empty, else the device's (when `deviceIds` is given), else "unknown".
//
// Requires: clock, store and (when given) device identity outlive the task. UI thread only.
QCoro::Task<SwitchAtom> recordSwitch(const SwitchRecord& r, InMemoryGraphStore& store,
                                     const Clock& clock, graph::DeviceIdentity* deviceIds);

class FrontTarget {
public:
    virtual ~FrontTarget() = default;
    [[nodiscard]] virtual StoreRef activeStore() = 0;
    [[nodiscard]] virtual std::optional<graph::WillowAddress> address() = 0;
    // Persists the store and bumps the graph version.
    virtual QCoro::Task<void> saveStore(StoreRef store) = 0;
    // Runs the step as one undo entry labelled `label`; the entry is recorded also when the step
    // fails, and the failure then passes on.
    virtual QCoro::Task<void> runUndoable(std::function<QCoro::Task<void>()> step,
                                          std::string label) = 0;
};

// Switches who is fronting: whole switches, adding and removing one member, reordering
// co-fronters, late (backdated) switches, and adding, editing and deleting front events. Every
// change is written as the app's own switch atoms (and, for a live switch, a frontEvent node),
// and the front events are then rebuilt from all switch atoms on the store's derivation queue.
//
// After a switch the pushes to the outside services start at once and run side by side; the
// operation's own future does not wait for them, no push failure reaches the caller, and none
// undoes the switch (pendingPushes() waits for those started so far).
//
// Requires: target, pushes, clock and (when given) device identity outlive the service and
// every task it returns. UI thread only; operations are not serialised against each other.
class FrontService {
public:
    FrontService(FrontTarget& target, FrontPushes& pushes, const Clock& clock,
                 graph::DeviceIdentity* deviceIds = nullptr);
    ~FrontService();
    FrontService(const FrontService&) = delete;
    FrontService& operator=(const FrontService&) = delete;

    // Switches to exactly these members at `timeMs` (default now). A known event id whose atom
    // exists is ignored; a time before the latest live start records a closed late switch; the
    // same set in another order only reorders; otherwise "set front".
    QCoro::Task<void> setFront(std::vector<std::string> memberIds,
                               AtomProvenance source = AtomProvenance::TambrelPhone,
                               std::optional<int64_t> timeMs = std::nullopt,
                               std::optional<std::string> eventId = std::nullopt,
                               std::vector<std::string> watchUpstreamTargets = {});
    QCoro::Task<void> reorderCoFronters(std::vector<std::string> memberIds,
                                        std::vector<std::string> watchUpstreamTargets = {});
    QCoro::Task<void> addToFront(std::string memberId);
    QCoro::Task<void> addToFrontList(StoreRef store, std::vector<std::string> memberIds);
    QCoro::Task<void> removeFromFront(std::string memberId);
    QCoro::Task<void> editFrontEvent(std::string eventId, std::optional<std::string> customStatus,
                                     std::optional<int64_t> endMs,
                                     std::vector<std::string> memberIds, int64_t startMs);
    QCoro::Task<void> addFrontEvent(std::optional<std::string> customStatus,
                                    std::optional<int64_t> endMs,
                                    std::vector<std::string> memberIds, int64_t startMs);
    QCoro::Task<void> deleteFrontEvent(std::string eventId);
    QCoro::Task<void> setLiveStatus(std::optional<std::string> status);

    // Waits for every push started so far (their failures already swallowed).
    QCoro::Task<void> pendingPushes();

    // ---- Shared pieces ------------------------------------------------------------------------

    // The live event with members or a custom front and the latest start (the first of equal
    // starts).
    [[nodiscard]] static std::optional<FrontEvent> currentLiveEvent(const InMemoryGraphStore& s);
    // The greatest integer "startTime" among live frontEvent nodes.
    [[nodiscard]] static std::optional<int64_t> latestStart(const InMemoryGraphStore& s);
    // The raw "memberIds" of every live frontEvent node, first-seen order, no repeats.
    [[nodiscard]] static std::vector<std::string> liveMemberIds(const InMemoryGraphStore& s);
    // The requested ids, followed by the contained members of each added custom front that
    // leaves front (one level).
    [[nodiscard]] static std::vector<std::string> expandCustomFronts(
        const InMemoryGraphStore& s, const std::vector<std::string>& requested,
        const std::vector<std::string>& liveIds);

private:
    QCoro::Task<SwitchAtom> recordSwitch(const SwitchRecord& r, InMemoryGraphStore& store);
    QCoro::Task<void> writeFrontEvent(StoreRef store, std::vector<std::string> memberIds,
                                      AtomProvenance source, int64_t timeMs,
                                      std::optional<std::string> eventId,
                                      std::vector<std::string> watchUpstreamTargets);
    void endAllLiveFronts(InMemoryGraphStore& store, int64_t timeMs, const LiveFront& live);
    QCoro::Task<void> rederive(StoreRef store);
    // What every step ends with once its switch atoms are written: the front events are derived
    // again and the store is saved; with `pushWatch` the wearable's push of the new front then
    // starts.
    QCoro::Task<void> rederiveAndSave(StoreRef store, bool pushWatch);
    // A live switch inside an undo step: every live front ends at `timeMs` (as `live` found
    // them), the new front event is written when it has members (or always, with `writeEmpty`),
    // then rederiveAndSave with the wearable's push.
    QCoro::Task<void> switchLiveFront(StoreRef store, int64_t timeMs, LiveFront live,
                                      std::vector<std::string> memberIds, AtomProvenance source,
                                      std::optional<std::string> eventId,
                                      std::vector<std::string> watchUpstreamTargets,
                                      bool writeEmpty);
    QCoro::Task<void> editStep(StoreRef store, std::string eventId,
                               std::optional<std::string> customStatus,
                               std::optional<int64_t> endMs, std::vector<std::string> memberIds,
                               int64_t startMs);
    QCoro::Task<void> reorderWith(StoreRef store, std::optional<FrontEvent> firstLive,
                                  std::vector<std::string> memberIds,
                                  std::vector<std::string> watchUpstreamTargets);
    QCoro::Task<void> reorderStep(StoreRef store, FrontEvent live,
                                  std::vector<std::string> memberIds,
                                  std::vector<std::string> watchUpstreamTargets);
    void fanOutPush(const StoreRef& store, const std::vector<std::string>& memberIds,
                    const std::vector<std::string>& watchUpstreamTargets);
    void kickPkIfEnabled();
    void trackPush(QCoro::Task<void> push, std::string failurePrefix);
    [[nodiscard]] int64_t nowMs() const;

    FrontTarget* m_target;
    FrontPushes* m_pushes;
    const Clock* m_clock;
    graph::DeviceIdentity* m_deviceIds;
    std::vector<std::shared_ptr<SharedResult<bool>>> m_pending;
};

// The PluralKit ids of the fronters: through fusions and forms to members with a "pkId",
// normalised, without repeats.
[[nodiscard]] std::vector<std::string> pkIdsForMembers(const InMemoryGraphStore& store,
                                                       const std::vector<std::string>& memberIds);
// The distinct ids of both lists form the same set.
[[nodiscard]] bool sameMemberSet(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b);
// Every frontEvent node, then the pkSwitchAtom, spFrontAtom, tambrelSwitchAtom and
// ampersandSwitchAtom nodes.
[[nodiscard]] std::vector<GraphNode> loadFrontSources(const InMemoryGraphStore& store);

}  // namespace tambrel::fronts
