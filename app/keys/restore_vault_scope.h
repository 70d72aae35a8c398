#pragma once

#include <optional>
#include <string>

#include "core/state/state_container.h"

namespace tambrel::keys {

// The vault of a sync server the user named for one restore (the vault beside that server),
// which envelopeCloudVaultFactoryProvider's factory gives while it is set; none: the configured
// one. The restore sets it for its identity step and clears it however that step ends.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    restoreVaultBaseUrlProvider;

}  // namespace tambrel::keys
