#pragma once

#include <array>
#include <string_view>

namespace tambrel::online {

// The integration token store's own secure keys, in the order of the legacy move and of the
// fresh-install purge.
inline constexpr std::array<std::string_view, 6> kIntegrationTokenStoreKeys = {
    "pk_api_token",   "pk_tokens_by_address",       "sp_api_token",
    "flor_api_token", "projection_caps_by_address", "integration_sync_ledger",
};

}  // namespace tambrel::online
