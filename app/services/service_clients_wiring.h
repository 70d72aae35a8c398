#pragma once

// Fills the integrations page's seam with this room's Simply Plural and Florality clients: their
// pulls, connection checks, the Florality export import and the Simply Plural avatar download.

#include "core/state/state_container.h"

namespace tambrel::services {

// The override of importing::serviceClientsProvider that the shell's container carries.
[[nodiscard]] state::Override serviceClientsOverride();

}  // namespace tambrel::services
