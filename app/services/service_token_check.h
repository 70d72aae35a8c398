#pragma once

// The connection checks behind the integrations hub's token fields, for the three services whose
// keys it takes: each asks its service for the key's own account, with the client closed in
// every case. The key is never logged and nothing of it is kept.

#include <qcoro/qcorotask.h>

#include <string>

#include "core/state/state_container.h"
#include "import/integration_catalogue.h"

namespace tambrel::services {

// Simply Plural: GET /v1/me. PluralKit: the token's system (importing::checkIntegrationToken).
// Florality: GET /systems. Completes when the service accepts the key; throws the client's
// error when it does not.
[[nodiscard]] QCoro::Task<void> checkServiceToken(state::Container& container,
                                                  importing::TokenApi api, std::string token);

}  // namespace tambrel::services
