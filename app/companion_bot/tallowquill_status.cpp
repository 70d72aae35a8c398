/*
 * Writes a bot instance's state into the container's sync status registry, under the provider id
 * chosen for that instance.
 */
#include "companion_bot/tallowquill_status.h"

#include "core/state/state_container.h"

namespace tambrel::companion_bot {

online::SyncProviderId syncProviderOf(TallowquillInstanceId instance) {
    return instance == TallowquillInstanceId::MossVane ? online::SyncProviderId::tallowquill
                                                       : online::SyncProviderId::tallowQuillUpstream;
}

void reportTallowquillStatus(state::Container& container, TallowquillInstanceId instance,
                             online::SyncProviderHealth health, std::optional<std::string> message,
                             std::optional<int64_t> lastMs) {
    // Decides two arguments at once: a message passed with any other state is dropped, and the
    // clear flag is then true so that an earlier error text goes away.
    const bool error = health == online::SyncProviderHealth::error;
    container.notifier(online::syncStatusRegistryProvider)
        .report(syncProviderOf(instance), health, error ? std::move(message) : std::nullopt,
                !error, lastMs);
}

}  // namespace tambrel::companion_bot
