#pragma once

// What the integrations page needs of the Simply Plural and Florality clients. Their room lives
// above this one and fills the seam at start-up by overriding serviceClientsProvider; an empty
// function means that client is not in this build, and the page says so.

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <string>

#include "core/state/state_container.h"
#include "import/import_skips.h"
#include "import/integration_catalogue.h"
#include "systems/system_registry_entry.h"

namespace tambrel::importing {

struct ServiceClients {
    // The pull of `source` (simplyPlural or florality) with the trimmed token, through the sync
    // notifier: it ends in SyncCompleted or SyncFailed and never throws. Answers the records the
    // importer left out.
    std::function<QCoro::Task<ImportSkips>(state::Container&, IntegrationSource, std::string)> pull;
    // The connection check of a Simply Plural or Florality token: completes when the service
    // accepts it, throws the client's error when it does not.
    std::function<QCoro::Task<void>(state::Container&, TokenApi, std::string)> checkToken;
    // The sentence a failed check or pull shows for its error.
    std::function<std::string(const std::exception_ptr&)> failureText;
    // A Florality export file's text into the active system, through the sync notifier; never
    // throws. Answers the records the importer left out.
    std::function<QCoro::Task<ImportSkips>(state::Container&, std::string)> importFloralityExport;
    // The avatar download after a Simply Plural export import, over the imported store; the
    // progress callback (may be empty) is told (fetched, total) as the pictures come in.
    std::function<QCoro::Task<void>(state::Container&, systems::StoreRef,
                                    std::function<void(int fetched, int total)>)>
        spAvatarBackfill;
};
// Without an override: every function empty.
extern const state::Provider<ServiceClients> serviceClientsProvider;

}  // namespace tambrel::importing
