/*
 * Turns the errors of a service pull into sentences in two steps: an exception is first sorted
 * into a ServicePullFailure, a plain comparable value, and that value is then worded. Job states
 * carry both the value and its text, so a screen can read the cause back without parsing the
 * message. The rest serves the pulls themselves: waiting for stored settings, naming HTTP
 * statuses, and a guard that claims a system's key in a shared registry and gives it up on
 * destruction.
 */
#include "services/service_sync_support.h"

#include <utility>

#include "core/preferences/preference_providers.h"
#include "import/portable_system_import.h"
#include "pluralkit/sync_error_message.h"

namespace tambrel::services {

namespace {

// The service name doubles as a selector: only the exact text "Florality" gets the API key wording
// for a refused token, so it must match what servicePullFailureText passes. The return after the
// switch covers a value outside the enumerators.
std::string failureSentence(const std::string& service, ServiceFailure failure) {
    switch (failure) {
        case ServiceFailure::TokenRefused:
            return service == "Florality"
                       ? "Florality refused the API key, so nothing was imported - check the key "
                         "and try again."
                       : service +
                             " refused the token, so nothing was imported - check the token "
                             "and try again.";
        case ServiceFailure::MissingScope:
            return "The " + service +
                   " API key lacks a permission Tambrel needs, so nothing was imported - make a "
                   "key with read access and try again.";
        case ServiceFailure::RateLimited:
            return service +
                   " is limiting requests right now, so nothing was imported - wait a minute and "
                   "try again.";
        case ServiceFailure::ServerTrouble:
            return service +
                   " is having trouble right now, so nothing was imported - try again in a few "
                   "minutes.";
        case ServiceFailure::Refused:
            return service + " refused the request, so nothing was imported - try again later.";
        case ServiceFailure::UnreadableAnswer:
            return service +
                   " sent data Tambrel could not read, so nothing was imported - try again later.";
    }
    return service + " could not be read, so nothing was imported - try again later.";
}

// Leaves `failure` and `other` at their defaults for the caller to fill where the kind uses them.
// Since equality compares every field, an unused one should stay at its default, or two equal
// failures would differ.
ServicePullFailure of(PulledService service, ServicePullFailureKind kind) {
    ServicePullFailure out;
    out.service = service;
    out.kind = kind;
    return out;
}

}  // namespace

// The checks run from specific to general: 503 gives ServerTrouble, while 404 falls through to
// Refused. So does 403, so a client that wants TokenRefused or MissingScope for it must decide
// that before calling.
ServiceFailure serviceFailureOfStatus(int status) {
    if (status == 401) return ServiceFailure::TokenRefused;
    if (status == 429) return ServiceFailure::RateLimited;
    if (status >= 500) return ServiceFailure::ServerTrouble;
    return ServiceFailure::Refused;
}

ServicePullFailure servicePullFailureOf(PulledService service, const std::exception_ptr& error) {
    using Kind = ServicePullFailureKind;
    // Rethrowing a null exception_ptr is undefined behaviour, so a null error skips the sorting
    // and ends as Other.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const SpApiException& e) {
            // The exception type decides the service here and overrides the `service` argument: a
            // FloralityApiException passed in with SimplyPlural still comes out as Florality.
            ServicePullFailure out = of(PulledService::SimplyPlural, Kind::Service);
            out.failure = e.failure();
            return out;
        } catch (const FloralityApiException& e) {
            ServicePullFailure out = of(PulledService::Florality, Kind::Service);
            out.failure = e.failure();
            return out;
        } catch (const PullInProgressError&) {
            return of(service, Kind::PullRunning);
        } catch (const importing::SystemNotImportableError& e) {
            const std::string reason = e.reason().toStdString();
            // Matched by text against the same constants applyPulledStore throws, so rewording a
            // reason at only one end would turn it into Other.
            if (reason == importing::kReadOnlySystem) return of(service, Kind::ReadOnlySystem);
            if (reason == importing::kNoSystemOpen) return of(service, Kind::NoSystemOpen);
            ServicePullFailure out = of(service, Kind::Other);
            out.other = {pluralkit::SyncFailureKind::stateReason, reason};
            return out;
        } catch (...) {
        }
    }
    // Reached by a null error and by types no handler above names, which the empty catch-all lets
    // through.
    ServicePullFailure out = of(service, Kind::Other);
    out.other = pluralkit::syncFailureOf(error);
    return out;
}

std::string servicePullFailureText(const ServicePullFailure& failure) {
    using Kind = ServicePullFailureKind;
    switch (failure.kind) {
        case Kind::Service:
            return failureSentence(
                failure.service == PulledService::Florality ? "Florality" : "SimplyPlural",
                failure.failure);
        case Kind::PullRunning:
            return "A sync of this system is already running.";
        case Kind::ReadOnlySystem:
            return importing::kReadOnlySystem;
        case Kind::NoSystemOpen:
            return importing::kNoSystemOpen;
        // servicePullFailureOf never yields this kind; it appears only in a ServicePullFailure
        // built elsewhere.
        case Kind::NotAnExport:
            return "This file is not a Florality export Tambrel can read, so nothing was "
                   "imported - export it again in Florality (Settings → Data → Export) and pick "
                   "the new file.";
        case Kind::Other:
            break;
    }
    return pluralkit::syncFailureText(failure.other);
}

systems::SyncJobState servicePullFailedState(ServicePullFailure failure) {
    // Worded before the call below, because argument evaluation order is unspecified and the
    // failure could already have been moved from when its text is read.
    std::string text = servicePullFailureText(failure);
    return systems::syncFailedWith(systems::SyncJobSource::Other, std::move(text),
                                   std::move(failure));
}

const ServicePullFailure* servicePullFailureOf(const systems::SyncJobState& state) {
    return systems::syncFailureOf<ServicePullFailure>(state);
}

std::string serviceSyncErrorMessage(const std::exception_ptr& error) {
    // SimplyPlural is only a fallback and cannot show in the text: the service is read for
    // Kind::Service alone, and there the exception has set it.
    return servicePullFailureText(servicePullFailureOf(PulledService::SimplyPlural, error));
}

// The waits run one after another, and an error from one ends the task before the later ones
// start.
QCoro::Task<void> waitForPullSettings(state::Container& container, PullSettings service) {
    auto tags = container.notifier(autoDefaultMemberTagsProvider).waitLoaded();
    co_await std::move(tags);
    auto local = container.notifier(preserveLocalEditsProvider).waitLoaded();
    co_await std::move(local);
    auto own = container
                   .notifier(service == PullSettings::SimplyPlural ? importTagsSimplyPluralProvider
                                                                   : importTagsFloralityProvider)
                   .waitLoaded();
    co_await std::move(own);
}

// Covers error statuses only, so even 200 gives an empty text.
std::string httpReasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// Guards exclude each other only when they share this one registry; the shared pointer lets a
// guard outlive the provider's own reference.
const state::Provider<std::shared_ptr<PullRegistry>> pullRegistryProvider(
    "pullRegistryProvider", [](state::Ref&) { return std::make_shared<PullRegistry>(); });

PullGuard::PullGuard(std::shared_ptr<PullRegistry> registry, std::string key)
    : m_registry(std::move(registry)), m_key(std::move(key)) {
    // The insert tests and claims in one step: the first guard for key "a" adds it, a second finds
    // it there and throws. The registry must not be null, and the set has no lock, so guards
    // sharing it belong on one thread.
    if (!m_registry->running.insert(m_key).second) {
        // A constructor that throws never runs its destructor, so the refused guard leaves the key
        // of the running pull in the set.
        m_registry.reset();
        throw PullInProgressError("a pull of this system is already running");
    }
}

// Runs on every way out of the pull, exceptions included; without it the system would stay marked
// as running and later pulls would be refused.
PullGuard::~PullGuard() {
    if (m_registry) m_registry->running.erase(m_key);
}

}  // namespace tambrel::services
