#pragma once

// The system profile's PluralKit requests, sent through the API client, and the profile
// service's callbacks that reach the PluralKit integration (tokens, the secret ledger).

#include <memory>

#include "core/state/state_container.h"
#include "members/pk_system_client.h"
#include "members/system_profile_service.h"
#include "pluralkit/pk_api_client.h"

namespace tambrel::pluralkit {

// The two system requests over one API client. PluralKit's error answers become
// members::PkSystemRequestError with PluralKit's status and message; transport and format
// failures pass unchanged.
class PkApiSystemClient final : public members::PkSystemClient {
public:
    explicit PkApiSystemClient(std::unique_ptr<PkApiClient> client) : m_client(std::move(client)) {}
    ~PkApiSystemClient() override;

    QCoro::Task<members::PkSystemInfo> getSystemById(std::string id) override;
    QCoro::Task<void> updateSystem(Json body) override;

private:
    std::unique_ptr<PkApiClient> m_client;
};

// Fills the PluralKit side of the profile service's callbacks for a container: clients from
// pkClientMakerProvider, forgetting a system's token, the unreadable token store, forgetting a
// ledger slot, and reloading the token views after the last system's wipe. `container` is asked
// for at each call (none: the call does nothing); it must outlive the service.
void fillPkSystemProfileCallbacks(members::SystemProfileCallbacks& callbacks,
                                  std::function<state::Container*()> container);

}  // namespace tambrel::pluralkit
