/*
 * Turns the outcome of an integration job or action into a sentence in the app's language. A job
 * state is searched for the typed failures it may carry, and a bare exception is sorted by its
 * type, with the section's own errors tried first. Failures of a service pull are worded here,
 * while PluralKit, file import and profile push failures go to the wording of their own modules.
 * Nothing is kept between calls, so a text already shown has to be asked for again after a change
 * of language.
 */
#include "import/ui/sync_failed_sentence.h"

#include <QtCore/QCoreApplication>
#include <optional>

#include "core/text.h"
#include "import/file_import_failure.h"
#include "import/integration_token_check.h"
#include "members/system_profile_service.h"
#include "members/ui/profile_push_sentence.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "pluralkit/sync_failure_sentence.h"
#include "pluralkit/ui/sync_failure_sentence.h"
#include "services/service_sync_support.h"

namespace tambrel::importing::ui {
namespace {

// The context is part of the lookup. A source text changed here without its translations is no
// longer found and appears as written.
QString tr(const char* text) { return QCoreApplication::translate("IntegrationFailure", text); }

// The sentence is translated with "%1" in it and the name set in afterwards, so one translation
// serves both services and can place the name where its grammar needs it.
QString serviceSentence(const QString& service, services::ServiceFailure failure) {
    using services::ServiceFailure;
    // With no default branch, compilers can warn when a new failure value is not handled. A value
    // that matches no case ends at the general sentence below.
    switch (failure) {
        case ServiceFailure::TokenRefused:
            return tr("%1 refused the token, so nothing was imported - check the token and try "
                      "again.")
                .arg(service);
        case ServiceFailure::MissingScope:
            return tr("The %1 API key lacks a permission Tambrel needs, so nothing was imported - "
                      "make a key with read access and try again.")
                .arg(service);
        case ServiceFailure::RateLimited:
            return tr("%1 is limiting requests right now, so nothing was imported - wait a minute "
                      "and try again.")
                .arg(service);
        case ServiceFailure::ServerTrouble:
            return tr("%1 is having trouble right now, so nothing was imported - try again in a "
                      "few minutes.")
                .arg(service);
        case ServiceFailure::Refused:
            return tr("%1 refused the request, so nothing was imported - try again later.")
                .arg(service);
        case ServiceFailure::UnreadableAnswer:
            break;
    }
    return tr("%1 sent data Tambrel could not read, so nothing was imported - try again later.")
        .arg(service);
}

QString pullSentence(const services::ServicePullFailure& failure) {
    using Kind = services::ServicePullFailureKind;
    const bool florality = failure.service == services::PulledService::Florality;
    switch (failure.kind) {
        case Kind::Service:
            // Florality hands out API keys, not tokens.
            if (florality && failure.failure == services::ServiceFailure::TokenRefused) {
                // Only this pairing has a sentence of its own. A rate limit at Florality, for
                // example, goes through serviceSentence and reads "Florality is limiting requests
                // right now, …".
                return tr(
                    "Florality refused the API key, so nothing was imported - check the key and "
                    "try again.");
            }
            return serviceSentence(
                florality ? QStringLiteral("Florality") : QStringLiteral("SimplyPlural"),
                failure.failure);
        case Kind::PullRunning:
            return tr("A sync of this system is already running.");
        case Kind::ReadOnlySystem:
            return tr("This system is read-only.");
        case Kind::NoSystemOpen:
            return tr("Open a system to import into first.");
        case Kind::NotAnExport:
            return tr(
                "This file is not a Florality export Tambrel can read, so nothing was imported - "
                "export it again in Florality (Settings → Data → Export) and pick the new file.");
        case Kind::Other:
            break;
    }
    // For this kind the failure carries an inner one in `other`, which PluralKit's shared wording
    // puts into a sentence.
    return pluralkit::syncFailureSentence(failure.other);
}

// A failure of the section's own making, worded here; none for any other.
std::optional<QString> sectionSentence(const std::exception_ptr& error) {
    // Rethrowing is how the type behind an exception_ptr is found. The last handler takes
    // everything else, so no exception leaves this function. The pointer must not be null, since
    // rethrowing a null one is undefined; both callers check that first.
    try {
        std::rethrow_exception(error);
    } catch (const IntegrationTokenMissingError& e) {
        return tr("No token stored. Connect %1 again with its token, then sync.")
            .arg(toQString(e.serviceName()));
    } catch (const IntegrationClientMissingError& e) {
        return tr("%1 is not available in this build yet.").arg(toQString(e.serviceName()));
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

QString actionFailedSentence(const std::exception_ptr& error) {
    // Must come before sectionSentence, which rethrows the error. Without an error the sentence is
    // that of an empty failure.
    if (!error) return pluralkit::syncFailureSentence({});
    if (std::optional<QString> own = sectionSentence(error)) return *own;
    const FileImportFailure failure = fileImportFailureOf(error);
    // These three kinds do not concern a file's format, so the file import's wording suits a sync
    // as well.
    switch (failure.kind) {
        case FileImportFailureKind::ReadOnlySystem:
        case FileImportFailureKind::NoSystemOpen:
        case FileImportFailureKind::Other:
            return importing::fileImportFailureSentence(failure);
        default:
            // A format error of a sync is a server's answer, never a file's.
            return pluralkit::syncFailureSentence(pluralkit::syncFailureOf(error));
    }
}

QString fileImportFailedSentence(const std::exception_ptr& error) {
    if (!error) return pluralkit::syncFailureSentence({});
    if (std::optional<QString> own = sectionSentence(error)) return *own;
    // The error is passed on whole, so here a format error is worded as the file's, unlike in
    // actionFailedSentence.
    return importing::fileImportFailedSentence(error);
}

// Labels are compared exactly, including the single "…" character: a label ending in three dots
// matches no step and is shown untranslated.
QString syncProgressLabel(const std::string& label) {
    // The steps the imports report, each spelled out so that the translation tools find it.
    if (label == "Importing members…") return tr("Importing members…");
    if (label == "Fetching members…") return tr("Fetching members…");
    if (label == "Loading member details…") return tr("Loading member details…");
    return toQString(label);
}

// The lookups give null when the state carries no failure of their type, and the first that finds
// one decides the sentence.
QString syncFailedSentence(const systems::SyncJobState& state) {
    if (const pluralkit::PkFrontSyncNowResult* pk = pluralkit::pkSyncFailureOf(state)) {
        return pluralkit::ui::frontSyncNowSentence(*pk);
    }
    if (const services::ServicePullFailure* pull = services::servicePullFailureOf(state)) {
        return pullSentence(*pull);
    }
    if (const FileImportFailure* file = fileImportFailureOf(state)) {
        return importing::fileImportFailureSentence(*file);
    }
    if (const members::PkProfilePushFailure* push = members::pkProfilePushFailureOf(state)) {
        return members::ui::profilePushFailureSentence(*push);
    }
    // Reached when the state carries none of the four. The message is shown as it stands, without
    // a translation.
    return toQString(state.message);
}

}  // namespace tambrel::importing::ui
