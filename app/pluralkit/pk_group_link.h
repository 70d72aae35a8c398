#pragma once

// The group operations' PluralKit requests, sent through the API client.

#include <memory>
#include <string>

#include "core/state/state_container.h"
#include "pluralkit/pk_api_client.h"
#include "tags/pk_group_client.h"

namespace tambrel::pluralkit {

// The group requests over one API client. PluralKit's error answers become
// tags::PkGroupRequestError with PluralKit's status and message, what the group operations tell
// the user; transport failures pass unchanged.
class PkApiGroupClient final : public tags::PkGroupClient {
public:
    explicit PkApiGroupClient(std::unique_ptr<PkApiClient> client) : m_client(std::move(client)) {}
    ~PkApiGroupClient() override;

    QCoro::Task<tags::PkGroupCreated> createGroup(Json body) override;
    QCoro::Task<void> updateGroup(std::string pkGroupId, Json body) override;
    QCoro::Task<void> deleteGroup(std::string pkGroupId) override;
    QCoro::Task<void> setGroupMembers(std::string pkGroupId,
                                      std::vector<std::string> memberPkIds) override;

private:
    std::unique_ptr<PkApiClient> m_client;
};

// The group operations' client maker: API clients on PluralKit's own base.
[[nodiscard]] state::Override pkGroupClientMakerOverride();

}  // namespace tambrel::pluralkit
