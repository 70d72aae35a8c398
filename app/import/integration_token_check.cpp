#include "import/integration_token_check.h"

#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/sync_error_message.h"

namespace tambrel::importing {

namespace {

std::string_view serviceName(TokenApi api) {
    switch (api) {
        case TokenApi::SimplyPlural: return integrationCatalogue(IntegrationSource::SimplyPlural).name;
        case TokenApi::PluralKit: return integrationCatalogue(IntegrationSource::PluralKit).name;
        case TokenApi::Floralitys: return integrationCatalogue(IntegrationSource::Florality).name;
    }
    return {};
}

}  // namespace

IntegrationClientMissingError::IntegrationClientMissingError(std::string_view name)
    : Error(std::string(name) + " is not available in this build yet.") {}

bool tokenClientAvailable(TokenApi api) { return api == TokenApi::PluralKit; }

QCoro::Task<void> checkIntegrationToken(state::Container& container, TokenApi api,
                                        std::string token) {
    if (!tokenClientAvailable(api)) throw IntegrationClientMissingError(serviceName(api));
    std::unique_ptr<pluralkit::PkApiClient> client =
        container.read(pluralkit::pkClientMakerProvider)(token);
    pluralkit::PkClientCloser closer{client.get()};
    auto reading = client->getSystem();
    (void)co_await std::move(reading);
}

std::string tokenCheckFailureText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const IntegrationClientMissingError& e) {
        return e.reason().toStdString();
    } catch (...) {
    }
    return pluralkit::syncErrorMessage(error);
}

}  // namespace tambrel::importing
