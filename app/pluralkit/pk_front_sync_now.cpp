/*
 * Runs a PluralKit front pass and mirrors its course in the sync notifier's job state.
 * syncPkFrontNow first requires a loaded store, an address and a non-empty token, then gives its
 * pass to runPass; syncPkFrontFor goes to runPass at once. runPass publishes the start, awaits the
 * pass and turns its answer or exception into one closing state. A refusal is published with no
 * start before it.
 */
#include "pluralkit/pk_front_sync_now.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "pluralkit/sync_error_message.h"
#include "systems/sync_notifier.h"

namespace tambrel::pluralkit {
namespace {

using systems::SyncJobKind;
using systems::SyncJobSource;

// Publishes the failed state and answers the same outcome.
PkFrontSyncNowResult publishFailed(systems::SyncNotifier& sync, PkFrontSyncNowResult result) {
    sync.publishJobState(pkSyncFailedState(SyncJobSource::PluralKit, result));
    return result;
}

// The pass is taken by value so that the callable stays in this coroutine's frame while it is
// awaited. The container is only referenced and must outlive the run.
QCoro::Task<PkFrontSyncNowResult> runPass(state::Container& container,
                                          std::function<QCoro::Task<bool>()> pass) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(SyncJobKind::SyncStarted, SyncJobSource::PluralKit);
    std::exception_ptr failure;
    bool changed = false;
    try {
        auto running = pass();
        changed = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before changed, which is still false after an exception and would pass an error off
    // as noChanges.
    if (failure) {
        co_return publishFailed(
            sync, PkFrontSyncNowResult{PkFrontSyncNowOutcome::failed, syncFailureOf(failure)});
    }
    if (changed) {
        sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::PluralKit);
        co_return PkFrontSyncNowResult{PkFrontSyncNowOutcome::completed, {}};
    }
    co_return publishFailed(sync, PkFrontSyncNowResult{PkFrontSyncNowOutcome::noChanges, {}});
}

}  // namespace

QCoro::Task<PkFrontSyncNowResult> syncPkFrontNow(state::Container& container) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    const systems::SyncScope scope = sync.scopeFor();
    const std::optional<graph::WillowAddress> address = scope.address();
    if (!scope.activeStore() || !address) {
        co_return publishFailed(sync, PkFrontSyncNowResult{PkFrontSyncNowOutcome::noStore, {}});
    }
    // Stays empty when the read throws, so the lookup below misses and the run ends as noToken.
    PkTokenMap tokens;
    try {
        auto reading = detail::pkTokens(container);
        tokens = co_await std::move(reading);
    } catch (...) {
        // Unreadable tokens are no token.
    }
    const auto token = tokens.find(address->key());
    if (token == tokens.end() || token->second.empty()) {
        co_return publishFailed(sync, PkFrontSyncNowResult{PkFrontSyncNowOutcome::noToken, {}});
    }
    auto running = runPass(container, [&container] { return frontSyncActiveSystem(container); });
    co_return co_await std::move(running);
}

// The address is copied into the lambda, so the pass does not depend on the caller's copy. The
// result is dropped: the job state is the only report.
QCoro::Task<void> syncPkFrontFor(state::Container& container, graph::WillowAddress address) {
    auto running =
        runPass(container, [&container, address] { return runFrontSyncPass(container, address); });
    (void)co_await std::move(running);
}

}  // namespace tambrel::pluralkit
