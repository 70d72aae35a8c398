#pragma once

// What the connected panel of an integration section reads and runs: its last-sync wording, the
// stored token it can hand back for recovery, its sync button and its DISCONNECT.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "import/import_skips.h"
#include "import/import_sources.h"

namespace tambrel::importing {

// The time from `thenMs` to `nowMs` in its largest whole unit, cut toward zero: `JustNow` under
// a minute (a time in the future too), then minutes under an hour, hours under a day, days under
// a week, else weeks.
struct SyncAge {
    enum class Unit { JustNow, Minutes, Hours, Days, Weeks };
    Unit unit = Unit::JustNow;
    int64_t count = 0;
    bool operator==(const SyncAge&) const = default;
};
[[nodiscard]] SyncAge syncAgeOf(int64_t nowMs, int64_t thenMs);

// The age in the source language: "just now", "12 min ago", "5h ago", "6d ago", "2w ago".
[[nodiscard]] std::string lastSyncText(int64_t nowMs, int64_t thenMs);

// A token as the screens show it, never whole: up to 2 characters "..." and all of them; up to
// 12 "..." and the last 2; longer ones the first 6, "..." and the last 4.
[[nodiscard]] std::string shortenTokenForDisplay(std::string_view token);

// The label of the connected panel's sync button ("SYNC FRONT NOW" for PluralKit, ...).
[[nodiscard]] std::string_view syncButtonLabel(IntegrationSource source);

// The stored token of Simply Plural, PluralKit (the active system's) or Florality as its
// provider holds it now; none for the other sources and for an empty or not yet loaded value.
[[nodiscard]] std::optional<std::string> sectionStoredToken(state::Container& container,
                                                            IntegrationSource source);

// The time the connected panel shows after "Last synced ": the last sync, pull or import by
// source (the companion bot's through its room), milliseconds; none when there is none yet or
// its provider is still loading.
[[nodiscard]] std::optional<int64_t> integrationLastTime(state::Container& container,
                                                         IntegrationSource source);

// Records in the integration-secret ledger that this device disconnected `name` ("sp", "flor",
// "pk" with the system's address key, "tallowquill." + instance) and clears its reconnect mark.
// Never throws: without the secrets nothing is noted, a failure is logged.
[[nodiscard]] QCoro::Task<void> noteIntegrationDisconnect(state::Container& container,
                                                          std::string name,
                                                          std::optional<std::string> addressKey);

// The DISCONNECT of a connected source: removes exactly what connects that source (its token,
// sign-in or import mark) and notes the disconnect, then reads the token providers and the
// Ampersand import time again. The imported members, tags and fronts stay. PluralKit's target is
// `target`, else the active system; without either nothing is removed. PluralKit's disconnect
// also drops the front-sync questions still waiting for that system (its front conflict and its
// switch overwrites), which could only be answered with the token just removed. Failures pass
// on.
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<void> disconnectIntegration(state::Container& container,
                                                      IntegrationSource source,
                                                      std::optional<graph::WillowAddress> target);

// The sync button of a connected token or companion-bot source: PluralKit's front sync pass
// (for `target` when given, else the active system's), the companion bot's member pull and front
// push, or the Simply Plural and Florality syncs with their stored token ("Bad state: No token
// stored." without one). The outcome is the sync notifier's state; other failures are thrown.
// The file-only sources have no sync of their own here (their button picks a file). Answers the
// records a Simply Plural or Florality pull left out (empty for the others).
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<ImportSkips> runIntegrationSync(
    state::Container& container, IntegrationSource source,
    std::optional<graph::WillowAddress> target);

}  // namespace tambrel::importing
