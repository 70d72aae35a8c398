#include "services/service_sync_support.h"

#include <utility>

#include "core/preferences/preference_providers.h"
#include "import/portable_system_import.h"
#include "pluralkit/sync_error_message.h"

namespace tambrel::services {

namespace {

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

}  // namespace

ServiceFailure serviceFailureOfStatus(int status) {
    if (status == 401) return ServiceFailure::TokenRefused;
    if (status == 429) return ServiceFailure::RateLimited;
    if (status >= 500) return ServiceFailure::ServerTrouble;
    return ServiceFailure::Refused;
}

std::string serviceSyncErrorMessage(const std::exception_ptr& error) {
    if (!error) return pluralkit::syncErrorMessage(error);
    try {
        std::rethrow_exception(error);
    } catch (const SpApiException& e) {
        return failureSentence("SimplyPlural", e.failure());
    } catch (const FloralityApiException& e) {
        return failureSentence("Florality", e.failure());
    } catch (const PullInProgressError&) {
        return "A sync of this system is already running.";
    } catch (const importing::SystemNotImportableError& e) {
        return e.reason().toStdString();
    } catch (...) {
    }
    return pluralkit::syncErrorMessage(error);
}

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

const state::Provider<std::shared_ptr<PullRegistry>> pullRegistryProvider(
    "pullRegistryProvider", [](state::Ref&) { return std::make_shared<PullRegistry>(); });

PullGuard::PullGuard(std::shared_ptr<PullRegistry> registry, std::string key)
    : m_registry(std::move(registry)), m_key(std::move(key)) {
    if (!m_registry->running.insert(m_key).second) {
        m_registry.reset();
        throw PullInProgressError("a pull of this system is already running");
    }
}

PullGuard::~PullGuard() {
    if (m_registry) m_registry->running.erase(m_key);
}

}  // namespace tambrel::services
