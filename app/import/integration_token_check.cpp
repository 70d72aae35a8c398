/*
 * Checks a token against its service and turns a failure into one line of text. PluralKit goes
 * through a client made for the single check; the other two services go through functions in
 * serviceClientsProvider, whose errors are converted to a finished sentence at once.
 * tokenCheckFailureText later shows that sentence unchanged and words other errors itself.
 */
#include "import/integration_token_check.h"

#include "import/service_clients.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/sync_error_message.h"
#include "systems/clock_provider.h"

namespace tambrel::importing {

namespace {

std::string_view serviceName(TokenApi api) {
    switch (api) {
        case TokenApi::SimplyPlural:
            return integrationCatalogue(IntegrationSource::SimplyPlural).name;
        case TokenApi::PluralKit:
            return integrationCatalogue(IntegrationSource::PluralKit).name;
        case TokenApi::Floralitys:
            return integrationCatalogue(IntegrationSource::Florality).name;
    }
    return {};
}

}  // namespace

// The name is copied into the error, because the exception can outlive whatever the view points
// to.
IntegrationClientMissingError::IntegrationClientMissingError(std::string_view name)
    : Error(std::string(name) + " is not available in this build yet."), m_serviceName(name) {}

IntegrationTokenMissingError::IntegrationTokenMissingError(std::string_view name)
    : StateError(QStringLiteral("No token stored.")), m_serviceName(name) {}

// By default both services come without functions, so they count as unavailable until the
// container overrides this provider.
const state::Provider<ServiceClients> serviceClientsProvider{
    "serviceClientsProvider", [](state::Ref&) { return ServiceClients{}; }};

bool tokenClientAvailable(state::Container& container, TokenApi api) {
    // Only checkToken is tested; runIntegrationSync tests the pull function on its own.
    return api == TokenApi::PluralKit ||
           static_cast<bool>(container.read(serviceClientsProvider).checkToken);
}

QCoro::Task<void> checkIntegrationToken(state::Container& container, TokenApi api,
                                        std::string token) {
    if (!tokenClientAvailable(container, api))
        throw IntegrationClientMissingError(serviceName(api));
    if (api != TokenApi::PluralKit) {
        const ServiceClients clients = container.read(serviceClientsProvider);
        std::exception_ptr failure;
        try {
            auto checking = clients.checkToken(container, api, std::move(token));
            co_await std::move(checking);
        } catch (...) {
            failure = std::current_exception();
        }
        // Without its own wording function, a service falls back to the PluralKit sync wording.
        // The original exception is not passed on, only its text.
        if (failure) {
            throw IntegrationCheckFailedError(clients.failureText
                                                  ? clients.failureText(failure)
                                                  : pluralkit::syncErrorMessage(failure));
        }
        co_return;
    }
    std::unique_ptr<pluralkit::PkApiClient> client =
        container.read(pluralkit::pkClientMakerProvider)(token);
    // Declared after the client, so it is destroyed first, on success and on a throw alike, while
    // its raw pointer is still valid.
    pluralkit::PkClientCloser closer{client.get()};
    auto reading = client->checkToken(*container.read(systems::clockProvider));
    (void)co_await std::move(reading);
}

std::string tokenCheckFailureText(const std::exception_ptr& error) {
    try {
        // A null pointer throws nothing and reaches the general wording at the end, as do errors
        // of other types.
        if (error) std::rethrow_exception(error);
    } catch (const IntegrationClientMissingError& e) {
        return e.reason().toStdString();
    } catch (const IntegrationCheckFailedError& e) {
        return e.reason().toStdString();
    } catch (...) {
    }
    return pluralkit::syncErrorMessage(error);
}

}  // namespace tambrel::importing
