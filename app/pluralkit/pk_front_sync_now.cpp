#include "pluralkit/pk_front_sync_now.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "pluralkit/front_sync_runner.h"
#include "pluralkit/sync_error_message.h"
#include "systems/sync_notifier.h"

namespace tambrel::pluralkit {
namespace {

using systems::SyncJobKind;
using systems::SyncJobSource;

void publishFailed(systems::SyncNotifier& sync, std::string message) {
    systems::SyncJobState failed;
    failed.kind = SyncJobKind::SyncFailed;
    failed.source = SyncJobSource::PluralKit;
    failed.message = std::move(message);
    sync.publishJobState(std::move(failed));
}

QCoro::Task<void> runPass(state::Container& container, std::function<QCoro::Task<bool>()> pass) {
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
    if (failure) {
        publishFailed(sync, syncErrorMessage(failure));
    } else if (changed) {
        sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::PluralKit);
    } else {
        publishFailed(sync, kFrontSyncNoChangesText);
    }
}

}  // namespace

QCoro::Task<void> syncPkFrontNow(state::Container& container) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    const systems::SyncScope scope = sync.scopeFor();
    const std::optional<graph::WillowAddress> address = scope.address();
    if (!scope.activeStore() || !address) {
        publishFailed(sync, kFrontSyncNoStoreText);
        co_return;
    }
    PkTokenMap tokens;
    try {
        auto reading = detail::pkTokens(container);
        tokens = co_await std::move(reading);
    } catch (...) {
        // Unreadable tokens are no token.
    }
    const auto token = tokens.find(address->key());
    if (token == tokens.end() || token->second.empty()) {
        publishFailed(sync, kFrontSyncNoTokenText);
        co_return;
    }
    auto running = runPass(container, [&container] { return frontSyncActiveSystem(container); });
    co_await std::move(running);
}

QCoro::Task<void> syncPkFrontFor(state::Container& container, graph::WillowAddress address) {
    auto running = runPass(container, [&container, address] {
        return runFrontSyncPass(container, address);
    });
    co_await std::move(running);
}

}  // namespace tambrel::pluralkit
