/*
 * Puts a pulled store in place along one of two paths, chosen by whether the scope has a live
 * store. Without one, the pulled store itself is saved and made active; with one, the live object
 * stays and takes over the pulled contents. The merge and the save both suspend and let edits in,
 * so the live version and records are captured before each and handed to the overlay step after
 * it.
 */
#include "services/pulled_store_apply.h"

#include <map>
#include <utility>

#include "core/log.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "history/edit_gate.h"
#include "history/undo_recording.h"
#include "images/remote_image_cache.h"
#include "import/ampersand_system_import.h"
#include "import/portable_system_import.h"
#include "pluralkit/pull/pk_carry_over.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::services {

QCoro::Task<AppliedPull> applyPulledStore(state::Container& container, systems::SyncScope scope,
                                          StoreRef pulled, PullMerge merge, std::string undoLabel) {
    const std::optional<systems::WillowAddress> address = scope.address();
    if (address) {
        scope = scope.boundTo(address);
        const auto registry = container.read(systems::systemRegistryProvider);
        const auto entry = registry ? registry->entryFor(*address) : std::nullopt;
        if (!history::isSystemEditable(*address, entry)) {
            throw importing::SystemNotImportableError(importing::kReadOnlySystem);
        }
    }
    const StoreRef live = scope.activeStore();
    AppliedPull out;
    if (!live) {
        // An address without a loaded store must stop here; going on would save the pulled data
        // under a newly minted address instead of the system that was asked for.
        if (address) throw importing::SystemNotImportableError(importing::kNoSystemOpen);
        graph::backfillIdentityIds(*pulled);
        // Saved before it is shown: a save that fails leaves nothing half in place.
        auto keys = scope.ensureAddressKeys(std::nullopt, pulled);
        const systems::WillowAddress minted = co_await std::move(keys);
        auto saving = scope.saveStore(pulled, minted, true);
        co_await std::move(saving);
        auto activating = container.notifier(systems::legacyActiveStoreProvider).setStore(pulled);
        co_await std::move(activating);
        scope.flushNow();
        out.store = pulled;
        out.address = minted;
        co_return out;
    }

    // The merge reads the system as it is now; what the user writes from here on is laid over
    // the result afterwards.
    uint64_t liveAt = live->version();
    graph::StoreRecords before = live->records();
    // Taken now because the swap overwrites the links in the live store, and the release of stale
    // copies at the end needs the old ones.
    std::map<std::string, std::string> avatarsBefore = pluralkit::collectAvatarUrls(*live);
    auto merging = merge(container, live, pulled);
    const importing::StoreMergeReport report = co_await std::move(merging);
    graph::backfillIdentityIds(*pulled);
    bool rederive =
        importing::keepChangesMadeDuringImport(*pulled, *live, liveAt, before, report.idMap);

    // A new baseline, since edits up to here are already in the pulled store. If the live version
    // was 7 before the merge and is 9 now, the first overlay covered 7 to 9, and a second runs
    // only if the save ends at something other than 9.
    liveAt = live->version();
    before = live->records();
    auto saving = scope.saveStore(pulled, address, true);
    co_await std::move(saving);
    const bool changedDuringSave = live->version() != liveAt;
    if (changedDuringSave) {
        // The overlay call stands left of the || on purpose: with rederive first, a true value
        // would short-circuit and the edits made during the save would be lost in the swap.
        rederive =
            importing::keepChangesMadeDuringImport(*pulled, *live, liveAt, before, report.idMap) ||
            rederive;
    }

    // No suspension from the capture to the swap, so no write comes between them.
    history::RecordStep record = history::undoCapture(scope, std::move(undoLabel));
    importing::replaceStoreContents(*live, *pulled);
    // Edits laid over after the save are not in the saved file yet, so they need this second save.
    // When neither flag is set, the file already holds the result and only the undo step is left
    // to record.
    if (rederive || changedDuringSave) {
        const Clock& clock = *container.read(systems::clockProvider);
        const auto deviceIds = container.read(systems::deviceIdentityProvider);
        auto finishing = importing::recordAndSaveImport(scope, live, address, std::move(record),
                                                        rederive, clock, *deviceIds);
        co_await std::move(finishing);
    } else {
        auto recording = record();
        co_await std::move(recording);
        scope.flushNow();
    }
    // The cached copies of avatars the pull replaced are stale now.
    try {
        // The import is complete by now, so a failure here is only logged; letting it out would
        // report a finished pull as failed.
        auto forgetting = pluralkit::forgetChangedAvatarImages(
            std::move(avatarsBefore), live, container.read(images::avatarCacheManagerProvider),
            true);
        co_await std::move(forgetting);
    } catch (...) {
        log("SyncNotifier",
            "stale avatar copies not released: " + errorMessage(std::current_exception()));
    }
    out.store = live;
    out.address = address;
    co_return out;
}

}  // namespace tambrel::services
