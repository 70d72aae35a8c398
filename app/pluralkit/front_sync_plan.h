#pragma once

// Front sync's decision and its switch plan. The decision compares one snapshot of the device's
// front and PluralKit's current switch with the times front sync last dealt with. The plan walks
// the system's PluralKit and own switch atoms and brings PluralKit up to date with switches made
// or edited on the device: new switches are posted, edited switches the app made on PluralKit
// are patched, local switches PluralKit already has are paired with them, and edits to switches
// made elsewhere wait for the user. The graph is front sync's memory: what was pushed, paired or
// refused is written into each atom's payload, so that a pass that fails part-way neither posts
// a switch twice nor loses one.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/provenance_atoms.h"
#include "graph/system_address.h"
#include "pluralkit/pk_records.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::pluralkit {

class PkApiClient;

// Payload keys of the switch atoms that front sync reads and writes.
namespace atom_keys {
inline constexpr const char* kTimestamp = "timestamp";
inline constexpr const char* kMembers = "members";
inline constexpr const char* kMemberIds = "memberIds";
inline constexpr const char* kStartTime = "startTime";
inline constexpr const char* kIsLive = "isLive";
inline constexpr const char* kEndTime = "endTime";
inline constexpr const char* kWatchUpstreamTargets = "watchUpstreamTargets";
inline constexpr const char* kPairedPkTimestamp = "pairedPkTimestamp";
inline constexpr const char* kPairedPkSwitchId = "pairedPkSwitchId";
inline constexpr const char* kLastPushedSourceRev = "lastPushedSourceRev";
inline constexpr const char* kLastPushedAt = "lastPushedAt";
inline constexpr const char* kLastPushError = "lastPushError";
inline constexpr const char* kLastPushAttempt = "lastPushAttempt";
}  // namespace atom_keys

// Two times closer than this pair a local switch with a PluralKit one.
inline constexpr int64_t kPairWindowMs = 5000;
// How far before the earliest unposted switch the plan looks for PluralKit switches.
inline constexpr int64_t kBackfillLeadMs = 5000;
inline constexpr int kBackfillMaxPages = 3;

// What one pass does with its snapshot. Times are milliseconds since the epoch; "after" is
// strictly later. Pure.
[[nodiscard]] FrontSyncDecision decideFrontSync(std::optional<int64_t> lastKnownPkSwitchAt,
                                                std::optional<int64_t> lastReconciledLocalFrontAt,
                                                std::optional<int64_t> localFrontStart,
                                                const std::set<std::string>& localPkIds,
                                                const std::set<std::string>& pkFronterIds,
                                                std::optional<int64_t> pkSwitchAt);

enum class FrontSyncStepKind {
    PostSwitch,
    PairExisting,
    PatchMembers,
    PatchTimestamp,
    NeedsConfirmation
};

// One step of a plan, about one atom. The fields each kind uses:
//   PostSwitch        atom (own), members (PluralKit ids), ts, memberIds (local ids)
//   PairExisting      atom (own), ref (PluralKit switch id or ""), ts (that switch's time)
//   PatchMembers      atom (PluralKit), ref, members
//   PatchTimestamp    atom (PluralKit), ref, ts
//   NeedsConfirmation atom (PluralKit), ref, members, ts, reason, membersChanged,
//                     timestampChanged
struct FrontSyncStep {
    FrontSyncStepKind kind = FrontSyncStepKind::PostSwitch;
    std::string atom;
    std::string ref;
    std::vector<std::string> members;
    std::vector<std::string> memberIds;
    int64_t ts = 0;
    std::string reason;
    bool membersChanged = false;
    bool timestampChanged = false;

    // "PostSwitch(atom=…, members=[…], ts=…)" and the other kinds' forms; times as ISO UTC.
    [[nodiscard]] std::string toText() const;
    bool operator==(const FrontSyncStep&) const = default;
};

inline constexpr const char* kEditMembersReason = "Edit to non-Tambrel switch members";
inline constexpr const char* kEditTimestampReason = "Edit to non-Tambrel switch timestamp";

// Edits to PluralKit switches not made in the app, waiting for the user. In memory only.
struct PendingPkOverwrite {
    graph::WillowAddress address;
    std::vector<FrontSyncStep> steps;  // all NeedsConfirmation

    bool operator==(const PendingPkOverwrite&) const = default;
};

// Holds the pending edits (none at start). The plan sets it for the active system; the
// confirmation's answers clear it.
class PendingPkOverwriteNotifier : public state::Notifier<std::optional<PendingPkOverwrite>> {
public:
    void set(PendingPkOverwrite pending) { setState(std::move(pending)); }
    // Clears only while it still holds this very record.
    void clearIfHolds(const PendingPkOverwrite& pending);
    // Sets the record unless one for the same address with as many steps already names every
    // atom of the new one.
    void offer(PendingPkOverwrite pending);

protected:
    std::optional<PendingPkOverwrite> build(state::Ref&) override { return std::nullopt; }
};
extern const state::NotifierProvider<PendingPkOverwriteNotifier> pendingPkOverwriteProvider;

// What recording and marking atoms needs: the clock and this device's id.
struct AtomStamp {
    const Clock* clock = nullptr;
    std::string deviceId = "unknown";
};

// "pk_atom_" + sourceId, kind pkSwitch; payload {"timestamp", "members", "memberIds"}.
// Recording the same switch again writes the same node.
graph::SwitchAtom recordPkSwitchAtoms(graph::InMemoryGraphStore& store, const AtomStamp& stamp,
                                      std::vector<std::string> memberIds,
                                      std::vector<std::string> members,
                                      graph::AtomProvenance provenance, std::string sourceId,
                                      int64_t sourceRev,
                                      std::optional<int64_t> observedAt = std::nullopt,
                                      std::optional<bool> mineLocally = std::nullopt);

// Every PluralKit and own switch atom of the store (tombstones left out).
[[nodiscard]] std::vector<graph::SwitchAtom> loadSwitchAtoms(
    const graph::InMemoryGraphStore& store);
// Gives unpushed, unpaired own atoms the PluralKit ids of their members; the number updated.
int backfillAtomPkMembers(graph::InMemoryGraphStore& store);
// The ordered plan: pairs, then posts, then patches, then confirmations. Pure.
[[nodiscard]] std::vector<FrontSyncStep> planFrontSyncSteps(
    const std::vector<graph::SwitchAtom>& atoms);

// ---- Payload markers: each reads the node again and does nothing when it is gone ----------
void markAtomPaired(graph::InMemoryGraphStore& store, const AtomStamp& stamp,
                    const std::string& atomId, int64_t ts,
                    std::optional<std::string> switchId = std::nullopt);
// "lastPushedSourceRev" := the superseding atom's sourceRev, or the atom's own.
void markAtomPushed(graph::InMemoryGraphStore& store, const AtomStamp& stamp,
                    const std::string& atomId);
void recordAtomPushError(graph::InMemoryGraphStore& store, const AtomStamp& stamp,
                         const std::string& atomId, const std::string& errorText);
// Every live, unsuperseded, unpaired own atom becomes paired with the switch.
void markLiveAtomsPaired(graph::InMemoryGraphStore& store, const std::string& switchId, int64_t ts);

// PluralKit sent a time that reads (an absent or unreadable one reads as the epoch).
[[nodiscard]] bool hasReadableTime(const PkSwitch& sw);

// Records PluralKit switches newer than `since` that the store lacks (at most three pages of
// 100); the number recorded.
QCoro::Task<int> backfillPkSwitchesSince(PkApiClient& client, int64_t since,
                                         graph::InMemoryGraphStore& store, AtomStamp stamp);

// Whether any atom could give a step: a scan of the stored records that reads no atom whole,
// so that a pass with nothing to do stays cheap on a long history.
[[nodiscard]] bool frontSyncPlanMayHaveWork(const graph::InMemoryGraphStore& store);

struct FrontSyncPlanOutcome {
    bool changed = false;  // some step completed: the front must be derived again
    std::vector<FrontSyncStep> confirmations;
};

// Plans and pushes, one PluralKit call after another. Each step fails alone: its failure is
// written into its atom and the plan goes on. A failure of the backfill reaches the caller.
QCoro::Task<FrontSyncPlanOutcome> runFrontSyncPlan(PkApiClient& client,
                                                   std::shared_ptr<graph::InMemoryGraphStore> store,
                                                   AtomStamp stamp);

}  // namespace tambrel::pluralkit
