/*
 * Turns the outcome of a front sync into the sentence shown to the user, and says separately
 * whether that outcome counts as a failure.
 */
#include "pluralkit/ui/sync_failure_sentence.h"

#include <QtCore/QCoreApplication>

namespace tambrel::pluralkit::ui {
namespace {

// Looks texts up under the "PluralKitSync" context, which translations must use too.
QString tr(const char* text) { return QCoreApplication::translate("PluralKitSync", text); }

}  // namespace

QString frontSyncNowSentence(const PkFrontSyncNowResult& result) {
    switch (result.outcome) {
        case PkFrontSyncNowOutcome::completed:
            return tr("Sync complete!");
        case PkFrontSyncNowOutcome::noChanges:
            return tr("Sync had no changes!");
        case PkFrontSyncNowOutcome::noStore:
            return tr("No data loaded - import your system first.");
        case PkFrontSyncNowOutcome::noToken:
            return tr("No PluralKit token - add one above first.");
        // Leaves the switch for the shared sentence built from result.failure.
        case PkFrontSyncNowOutcome::failed:
            break;
    }
    return syncFailureSentence(result.failure);
}

bool isFrontSyncNowFailure(const PkFrontSyncNowResult& result) {
    // Everything but `completed` counts, so `noChanges` answers true as well.
    return result.outcome != PkFrontSyncNowOutcome::completed;
}

}  // namespace tambrel::pluralkit::ui
