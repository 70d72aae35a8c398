#pragma once

// Front changes collected before they are written: per viewed system, which members are to start
// or stop fronting, the preview of the fronters once they are applied, and the commit that turns
// them into one switch. Whether a change is staged at all depends on the front confirmation
// setting and on whether anything is staged already: once a batch exists every later change
// joins it, so a batch is never split between written and unwritten changes.
//
// The batches live in memory only: they survive switching between systems, not a restart.
// UI thread only.

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/declined_error.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "systems/system_session.h"

namespace tambrel::systems {
class SyncNotifier;
class SyncScope;
}  // namespace tambrel::systems

namespace tambrel::fronts {

class FrontService;

// One system's batch: member id to true (to be fronting) or false (to stop fronting), in the
// order the members were first staged.
class StagedFrontChanges {
public:
    using Entry = std::pair<std::string, bool>;

    StagedFrontChanges() = default;
    StagedFrontChanges(std::initializer_list<Entry> entries);

    [[nodiscard]] bool empty() const { return m_entries.empty(); }
    [[nodiscard]] size_t size() const { return m_entries.size(); }
    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    [[nodiscard]] std::optional<bool> find(std::string_view memberId) const;
    [[nodiscard]] bool contains(std::string_view memberId) const {
        return find(memberId).has_value();
    }

    // A new member goes to the end; a staged one keeps its place with the new value.
    void set(const std::string& memberId, bool on);
    void erase(std::string_view memberId);
    // Drops every entry with this value.
    void eraseAll(bool on);

    bool operator==(const StagedFrontChanges&) const = default;

private:
    std::vector<Entry> m_entries;
};

// The system a batch belongs to: the viewed address, which may be none.
using StagedKey = std::optional<graph::WillowAddress>;

// ---- Pure edits ---------------------------------------------------------------------------

// The batch after a front toggle of one member (the member cards' and the member menu's):
//  - a staged member loses its entry; with setAsFront for a member not fronting, the "off"
//    entries of the current fronters go too (they were added by the setAsFront case below);
//  - an unstaged member that fronts now, or any with addToFront, is staged to the opposite of
//    its current state;
//  - an unstaged member not fronting with setAsFront: every "on" entry goes, every current
//    fronter is staged off and the member on.
[[nodiscard]] StagedFrontChanges toggledStagedChanges(const StagedFrontChanges& staged,
                                                      const std::string& memberId, bool frontingNow,
                                                      FrontActionMode mode,
                                                      const std::vector<std::string>& currentIds);

// The batch after the deck stages `on` for one member: an entry that would change nothing
// (the member's state already equals `on`) is removed instead of stored.
[[nodiscard]] StagedFrontChanges stagedWith(const StagedFrontChanges& staged,
                                            const std::string& memberId, bool on,
                                            const std::vector<std::string>& currentIds);

// The current fronter ids with the batch applied, in insertion order: an "on" entry appends
// its id when new, an "off" entry removes it.
[[nodiscard]] std::vector<std::string> fronterIdsAfter(const std::vector<std::string>& currentIds,
                                                       const StagedFrontChanges& staged);

// What is left of `now` once `committed` was written: the entries that `committed` holds with
// the same value go; anything staged or changed meanwhile stays.
[[nodiscard]] StagedFrontChanges withoutCommitted(const StagedFrontChanges& now,
                                                  const StagedFrontChanges& committed);

// ---- State ----------------------------------------------------------------------------------

// Every system's batch. Each write replaces the whole map by a copy with one entry replaced; an
// empty batch removes its system's entry.
class StagedFrontStore : public state::Notifier<std::map<StagedKey, StagedFrontChanges>> {
public:
    void setFor(const StagedKey& key, StagedFrontChanges changes);
    [[nodiscard]] StagedFrontChanges changesFor(const StagedKey& key) const;

protected:
    std::map<StagedKey, StagedFrontChanges> build(state::Ref&) override { return {}; }
};
extern const state::NotifierProvider<StagedFrontStore> stagedFrontStoreProvider;

[[nodiscard]] StagedKey stagedKeyOf(const std::optional<graph::SystemId>& viewed);

// The viewed system's batch (empty when it has none).
[[nodiscard]] StagedFrontChanges buildStagedFrontChanges(state::Ref& ref);
extern const state::Provider<StagedFrontChanges> stagedFrontChangesProvider;

// True while a commit runs, whichever system it writes: one flag for the whole application.
extern const state::NotifierProvider<state::SimpleValueNotifier<bool>> stagedFrontSavingProvider;

// ---- Operations -----------------------------------------------------------------------------

// The ids of the viewed system's current fronters, none while they load or when they failed.
[[nodiscard]] std::vector<std::string> currentFronterIds(state::Container& container);

// Replaces the viewed system's batch (an empty one discards it).
void writeStagedFrontChanges(state::Container& container, StagedFrontChanges changes);

// Throws the viewed system's batch away (writes an empty one); nothing is written to the graph.
void discardStagedFrontChanges(state::Container& container);

// Whether a single-member change from `container` is staged rather than written now.
[[nodiscard]] bool stagesFrontChanges(state::Container& container);

// Runs one front operation on the front service of the scope's system: the notifier's own
// service for the default scope, a service over the scope for another system.
QCoro::Task<void> runOnFrontService(systems::SyncNotifier& notifier, systems::SyncScope scope,
                                    std::function<QCoro::Task<void>(FrontService&)> operation);

// The failure of a front change that the viewed system does not take (the edit gate refused
// it): its reason is the sentence a person reads.
[[nodiscard]] DeclinedError readOnlyFrontError();

// Runs one front operation through the edit gate of the container's viewed system, queued
// behind the other front writes of that system so each starts from what the one before wrote.
// When the viewed system may not be written nothing is, and the write fails with a
// DeclinedError whose reason says so.
// `container` is read only when this is called: the write goes on, and ends, without it.
// After a front write of the system failed in its save, the next one saves the graph even when
// its operation finds nothing to change (the failed one changed the graph in memory).
QCoro::Task<void> writeFront(state::Container& container,
                             std::function<QCoro::Task<void>(FrontService&)> operation);
// The same for a front write that reads the system's store before it asks the front service:
// `write` gets the notifier and the scope bound to the viewed system, and reaches the service
// through runOnFrontService with them.
QCoro::Task<void> writeFrontOnScope(
    state::Container& container,
    std::function<QCoro::Task<void>(systems::SyncNotifier&, systems::SyncScope)> write);

// The member cards' and menus' front toggle: when nothing is staged and front confirmation is
// off, writes at once through the edit gate (remove a fronting member; add with addToFront; make
// it the only fronter with setAsFront) and completes when the write has; otherwise edits the
// batch (see toggledStagedChanges) and completes at once. A failed write passes on.
QCoro::Task<void> toggleFrontStaged(state::Container& container, std::string memberId,
                                    bool frontingNow, FrontActionMode mode);

// The deck's single-member change (a card carried onto the front zone or off it): written at
// once as "add to front" or "remove from front" under the same condition as the toggle,
// otherwise staged (see stagedWith). The front action mode plays no part.
QCoro::Task<void> setFrontStaged(state::Container& container, std::string memberId, bool on);

// Orders fronter ids for the switch (by the stored front card order; the deck supplies it).
using FronterOrder = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

// Writes the viewed system's batch as one switch: the current fronters (waited for while they
// load) with the batch applied,
// without staged members that no longer exist, ordered by `order`, through the edit gate and
// one setFront. Does nothing when the batch is empty or a commit is saving. On success the
// committed entries leave the batch of the system that was viewed when it began (changes staged
// meanwhile stay); on failure the batch stays as it is and the failure passes on, except when
// the viewed system takes no writes: the batch then ends too, with the DeclinedError. The saving
// flag is cleared either way. `container` is not touched once the commit first waits: the
// screen that confirmed may be built again while it runs.
QCoro::Task<void> commitStagedFrontChanges(state::Container& container, FronterOrder order);

}  // namespace tambrel::fronts
