#pragma once

// PluralKit background sync as the application runs it: the one burst schedule of a container,
// whose passes are the reconciler's pass over every connected system, and the status the
// PluralKit row of the sync status sheet shows.
//
// A burst runs a pass at once and two more about 5 and 10 s later; passes asked for while one
// runs collapse into one more right after it. Passes hold back while a pull of an integration
// runs or waits for review, while a front conflict waits for the user and after an undo.

#include <memory>

#include "core/state/state_container.h"
#include "fronts/switch_sync.h"
#include "systems/sync_notifier.h"

namespace tambrel::pluralkit {

// The container's schedule (stopped when the container goes).
extern const state::Provider<std::shared_ptr<fronts::PkBackgroundSync>> pkBackgroundSyncProvider;

// Whether background passes hold back now.
[[nodiscard]] bool pkBackgroundPassesHeld(state::Ref& ref);

// Started once: the first call marks it started and kicks a burst; later calls do nothing.
void startPkBackgroundSyncOnce(state::Container& container);
void stopPkBackgroundSync(state::Container& container);
// A burst now (a front switch, the deck's refresh); nothing while not started.
void kickPkBackgroundSync(state::Container& container);
// Return to the foreground and navigation: the burst is armed, with a pass at once unless the
// last one ended less than 5 s ago.
void resumePkBackgroundSync(state::Container& container);

// Follows the background-sync switch: on starts the schedule once, off stops it. The first
// loaded value on counts as the start-up start.
[[nodiscard]] state::Subscription followPkBackgroundSyncSwitch(state::Container& container);

// ---- Status ------------------------------------------------------------------------------

// The PluralKit row of the sync status registry from the notifier's job states of PluralKit:
// "offline" at once, then busy while a pull runs, "PluralKit: member pairing needed" while a
// review waits, "PluralKit: " and the message on failure, idle (with the time) when done.
// States of other integrations change nothing.
class PkStatusBinder {
public:
    [[nodiscard]] static state::Subscription bind(state::Container& container);
    // The report of one job state; none for states of other sources.
    static void report(state::Container& container, const systems::SyncJobState& state);
};

}  // namespace tambrel::pluralkit
