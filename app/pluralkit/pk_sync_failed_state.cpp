/*
 * Wraps the result of a front sync pass in a failed job state, together with a sentence for it,
 * and gets the result back out of such a state.
 */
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
        // These outcomes have no fixed sentence, so their text comes from the failure held in the
        // result.
        case PkFrontSyncNowOutcome::completed:
        case PkFrontSyncNowOutcome::failed:
            break;
    }
    return syncFailureText(result.failure);
}

}  // namespace

systems::SyncJobState pkSyncFailedState(systems::SyncJobSource source,
                                        PkFrontSyncNowResult result) {
    // The text is taken first because the result is moved away in the next statement.
    std::string text = sourceText(result);
    return systems::syncFailedWith(source, std::move(text), std::move(result));
}

systems::SyncJobState pkSyncFailedState(systems::SyncJobSource source, SyncFailure failure) {
    return pkSyncFailedState(
        source, PkFrontSyncNowResult{PkFrontSyncNowOutcome::failed, std::move(failure)});
}

const PkFrontSyncNowResult* pkSyncFailureOf(const systems::SyncJobState& state) {
    return systems::syncFailureOf<PkFrontSyncNowResult>(state);
}

}  // namespace tambrel::pluralkit
