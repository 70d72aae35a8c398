#include "services/service_token_check.h"

#include <utility>

#include "import/integration_token_check.h"
#include "services/florality/florality_api_client.h"
#include "services/simplyplural/sp_api_client.h"

namespace tambrel::services {

namespace {

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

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
        case importing::TokenApi::PluralKit: {
            auto checking = importing::checkIntegrationToken(container, api, std::move(token));
            co_await std::move(checking);
            co_return;
        }
    }
}

QCoro::Task<ConnectionTestStatus> testServiceConnection(state::Container& container,
                                                        importing::TokenApi api,
                                                        std::string fieldText) {
    std::string token = trimmed(fieldText);
    if (token.empty()) co_return ConnectionTestStatus::Idle;
    try {
        auto checking = checkServiceToken(container, api, std::move(token));
        co_await std::move(checking);
    } catch (...) {
        co_return ConnectionTestStatus::Failed;
    }
    co_return ConnectionTestStatus::Passed;
}

}  // namespace tambrel::services
