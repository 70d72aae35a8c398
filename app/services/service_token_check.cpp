/*
 * Turns one key into one question to its service: a client is made for the key, asked for the
 * account behind it, and the answer is dropped, because only the absence of an exception counts as
 * acceptance.
 */
#include "services/service_token_check.h"

#include <utility>

#include "import/integration_token_check.h"
#include "services/florality/florality_api_client.h"
#include "services/simplyplural/sp_api_client.h"

namespace tambrel::services {

QCoro::Task<void> checkServiceToken(state::Container& container, importing::TokenApi api,
                                    std::string token) {
    switch (api) {
        case importing::TokenApi::SimplyPlural: {
            ClosingApiClient<SpApiClient> client(makeSpApiClient(container, std::move(token)));
            auto reading = client.client->getMe();
            (void)co_await std::move(reading);
            co_return;
        }
        case importing::TokenApi::Floralitys: {
            ClosingApiClient<FloralityApiClient> client(
                makeFloralityApiClient(container, std::move(token)));
            auto reading = client.client->getSystems();
            (void)co_await std::move(reading);
            co_return;
        }
        // PluralKit's check lives with the import code, so no client is made here; whatever it
        // throws reaches the caller unchanged.
        case importing::TokenApi::PluralKit: {
            auto checking = importing::checkIntegrationToken(container, api, std::move(token));
            co_await std::move(checking);
            co_return;
        }
    }
}

}  // namespace tambrel::services
