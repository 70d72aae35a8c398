#include "pluralkit/pk_sync_failed_state.h"

#include <memory>
#include <utility>

namespace tambrel::pluralkit {
namespace {

std::string sourceText(const PkFrontSyncNowResult& result) {
    switch (result.outcome) {
        case PkFrontSyncNowOutcome::noStore:
            return kFrontSyncNoStoreText;
        case PkFrontSyncNowOutcome::noToken:
            return kFrontSyncNoTokenText;
        case PkFrontSyncNowOutcome::noChanges:
            return kFrontSyncNoChangesText;
        case PkFrontSyncNowOutcome::completed:
        case PkFrontSyncNowOutcome::failed:
            break;
    }
    return syncFailureText(result.failure);
}

}  // namespace

systems::SyncJobState pkSyncFailedState(systems::SyncJobSource source,
                                        PkFrontSyncNowResult result) {
    systems::SyncJobState failed;
    failed.kind = systems::SyncJobKind::SyncFailed;
    failed.source = source;
    failed.message = sourceText(result);
    failed.cause = std::make_shared<const PkSyncFailureCause>(std::move(result));
    return failed;
}

systems::SyncJobState pkSyncFailedState(systems::SyncJobSource source, SyncFailure failure) {
    return pkSyncFailedState(
        source, PkFrontSyncNowResult{PkFrontSyncNowOutcome::failed, std::move(failure)});
}

const PkFrontSyncNowResult* pkSyncFailureOf(const systems::SyncJobState& state) {
    if (state.kind != systems::SyncJobKind::SyncFailed) return nullptr;
    const auto* cause = dynamic_cast<const PkSyncFailureCause*>(state.cause.get());
    return cause ? &cause->result() : nullptr;
}

}  // namespace tambrel::pluralkit
