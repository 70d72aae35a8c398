#pragma once

// Bringing a companion-bot instance's alters in as members: each alter is linked to the member it
// already belongs to (the bot's own link, or exactly one member of the same name) or becomes a
// new member "tq_<instance>_<alter id>". The pull works on a copy of the system and puts it in
// place through the import merge, as one undoable step, only when something was linked or
// created; a refused listing, an empty pull and every failure leave the system as it was.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_linker.h"
#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class DeviceIdentity;
}

namespace tambrel::companion_bot {

struct TallowquillPullResult {
    int created = 0;
    int linked = 0;
    // The bot refused to list alters for lack of permission.
    bool refused = false;
    bool operator==(const TallowquillPullResult&) const = default;
};

// "tq_" + instance name + "_" + alter id.
[[nodiscard]] std::string importedAlterMemberId(TallowquillInstanceId instance,
                                                const std::string& alterId);

// Told (done, total) before each alter, counted from 1.
using PullProgress = std::function<QCoro::Task<void>(int done, int total)>;

// One pull's importer over a working store. Requires: the store, device identity and clock
// outlive run(). UI thread only.
class TallowquillImporter {
public:
    TallowquillImporter(std::shared_ptr<graph::InMemoryGraphStore> store,
                        std::shared_ptr<TallowquillApi> api, TallowquillInstanceId instance,
                        graph::DeviceIdentity& deviceIds, const Clock& clock);

    // A scope refusal of the listing gives refused (nothing else is done); other listing
    // failures pass on. An alter that cannot be read is logged and skipped.
    [[nodiscard]] QCoro::Task<TallowquillPullResult> run(RecordLink link, PullProgress progress);

private:
    [[nodiscard]] bool skipped(const TallowquillAlterSummary& alter) const;

    std::shared_ptr<graph::InMemoryGraphStore> m_store;
    std::shared_ptr<TallowquillApi> m_api;
    TallowquillInstanceId m_instance;
    graph::DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
};

// Pulls the instance's alters into the active system (a new system when none is open). The
// notifier's job state tells what happens (busy, progress "Importing members…", done, or the
// failure); the companion row of the sync status follows. Gives the result, or none after a
// failure (logged, and shown as the job's failure).
[[nodiscard]] QCoro::Task<std::optional<TallowquillPullResult>> pullTallowquillMembers(
    state::Container& container, TallowquillInstanceId instance);

}  // namespace tambrel::companion_bot
