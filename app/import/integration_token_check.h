#pragma once

// The connection test behind a token field: asks the service whose token it is for the token's
// own account, so a wrong, expired or malformed token fails before anything is stored or
// imported. The token is never logged and nothing of it is kept.

#include <qcoro/qcorotask.h>

#include <string>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "import/integration_catalogue.h"

namespace tambrel::importing {

// The service's client is not part of this build, so its tokens cannot be checked or used.
class IntegrationClientMissingError : public Error {
    TAMBREL_ERROR_CLASS(IntegrationClientMissingError)
public:
    explicit IntegrationClientMissingError(std::string_view serviceName);
    // The catalogue name of the service, for the screens that word the failure.
    [[nodiscard]] const std::string& serviceName() const { return m_serviceName; }

private:
    std::string m_serviceName;
};

// A sync asked of a service whose token is no longer stored; a state error like any other for
// the logs, told apart so that a screen can say what to do.
class IntegrationTokenMissingError : public StateError {
    TAMBREL_ERROR_CLASS(IntegrationTokenMissingError)
public:
    explicit IntegrationTokenMissingError(std::string_view serviceName);
    [[nodiscard]] const std::string& serviceName() const { return m_serviceName; }

private:
    std::string m_serviceName;
};

// A check the service refused, carrying the sentence to show for it.
class IntegrationCheckFailedError : public Error {
    TAMBREL_ERROR_CLASS(IntegrationCheckFailedError)
public:
    using Error::Error;
};

// Whether the service's client is in this build: PluralKit's always, Simply Plural's and
// Florality's once their room has filled serviceClientsProvider.
[[nodiscard]] bool tokenClientAvailable(state::Container& container, TokenApi api);

// PluralKit: the token's own system (through pkClientMakerProvider); Simply Plural and
// Florality: their clients' check through serviceClientsProvider; the client closed in every
// case. Completes when the service accepts the token; throws the client's error when it does not
// (IntegrationCheckFailedError with the seam's sentence for Simply Plural and Florality, and
// IntegrationClientMissingError for a service without a client here).
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<void> checkIntegrationToken(state::Container& container, TokenApi api,
                                                      std::string token);

// The one line a failed check shows: the integrations' sentence for the failure.
[[nodiscard]] std::string tokenCheckFailureText(const std::exception_ptr& error);

}  // namespace tambrel::importing
