/*
 * Connects the import side's ServiceClients table to the pulls, token check, export import and
 * avatar download of this directory. The provider override builds the table, and each call then
 * gets its container as an argument, so the table itself holds no state.
 */
#include "services/service_clients_wiring.h"

#include <utility>

#include "core/errors.h"
#include "import/import_sources.h"
#include "import/service_clients.h"
#include "services/florality/florality_sync.h"
#include "services/service_sync_support.h"
#include "services/service_token_check.h"
#include "services/simplyplural/sp_sync.h"

namespace tambrel::services {

namespace {

// Being a coroutine, it delivers the ArgumentError for an unsupported source when the task is
// awaited, not at the call.
QCoro::Task<importing::ImportSkips> pullService(state::Container& container,
                                                importing::IntegrationSource source,
                                                std::string token) {
    if (source == importing::IntegrationSource::SimplyPlural) {
        auto pulling = runSpSync(container, std::move(token));
        co_return co_await std::move(pulling);
    }
    if (source == importing::IntegrationSource::Florality) {
        auto pulling = runFloralitySync(container, std::move(token));
        co_return co_await std::move(pulling);
    }
    throw ArgumentError("no service pull for " + importing::integrationSourceText(source));
}

// Adapts the avatar download to the table's signature: the third argument is fixed to null and no
// result is passed on, though a failure still reaches the awaiting caller.
QCoro::Task<void> backfillSpAvatars(state::Container& container, systems::StoreRef store,
                                    std::function<void(int, int)> onProgress) {
    auto running = runSpAvatarBackfill(container, std::move(store), nullptr, std::move(onProgress));
    co_await std::move(running);
}

}  // namespace

state::Override serviceClientsOverride() {
    return importing::serviceClientsProvider.overrideWith([](state::Ref&) {
        importing::ServiceClients clients;
        clients.pull = &pullService;
        clients.checkToken = [](state::Container& container, importing::TokenApi api,
                                std::string token) {
            return checkServiceToken(container, api, std::move(token));
        };
        // Takes only the error, with no service named; that is enough because the Simply Plural
        // and Florality exceptions identify their own service.
        clients.failureText = &serviceSyncErrorMessage;
        clients.importFloralityExport = &importFloralityExport;
        clients.spAvatarBackfill = &backfillSpAvatars;
        return clients;
    });
}

}  // namespace tambrel::services
