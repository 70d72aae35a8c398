/*
 * Turns the front service's pushes into kicks of the shared background sync and into direct delete
 * requests to PluralKit. Both work through the container: the kick starts or wakes the one
 * schedule held there, while the delete settles on an address, checks the background sync and
 * write-back settings, looks up the token and builds a client for that single request. A check
 * that does not hold ends the delete quietly; an error from the request ends as a log entry and a
 * published failure.
 */
#include "pluralkit/pk_front_pushes.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/net/api_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "fronts/pending_front_conflict.h"
#include "fronts/sync_scope_front_target.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_background_sync.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/sync_error_message.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

const state::NotifierProvider<PkPushFailureNotifier> pkPushFailureProvider{"pkPushFailureProvider"};

PkFrontPushes::PkFrontPushes(state::Container& container) : m_container(container) {}

bool PkFrontPushes::pkBackgroundSyncEnabled() {
    return m_container.read(pkBackgroundSyncEnabledProvider);
}

void PkFrontPushes::kickPkBackgroundSync() {
    const auto schedule = m_container.read(pkBackgroundSyncProvider);
    if (!schedule->started()) {
        startPkBackgroundSyncOnce(m_container);
    } else {
        schedule->kick();
    }
}

QCoro::Task<void> PkFrontPushes::deletePairedPkSwitch(std::optional<graph::WillowAddress> address,
                                                      std::string switchId) {
    // Without an address the active system is used. There may be none of those either, so the
    // address is tested again below.
    if (!address) address = m_container.read(systems::systemRegistryProvider)->activeAddress();
    if (!address || switchId.empty() || !pkBackgroundSyncEnabled()) co_return;
    const std::string key = address->key();
    if (!isPkWritebackEnabled(*m_container.read(preferenceStoreProvider), key)) co_return;
    auto reading = detail::pkTokens(m_container);
    const PkTokenMap tokens = co_await std::move(reading);
    const auto token = tokens.find(key);
    if (token == tokens.end()) co_return;
    const std::unique_ptr<PkApiClient> client =
        m_container.read(pkClientMakerProvider)(token->second);
    // Holding the error here lets the client be closed after success and failure alike, before
    // anything is reported. It is not rethrown, so whoever awaits the delete sees a normal finish.
    std::exception_ptr failure;
    try {
        auto deleting = client->deleteSwitch(switchId);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    closeApiClient(*client);
    if (failure) {
        logError("FrontSync", "deleting the paired PluralKit switch " + switchId +
                                  " failed: " + errorMessage(failure));
        m_container.notifier(pkPushFailureProvider).report(syncFailureOf(failure));
    }
}

}  // namespace tambrel::pluralkit
