#pragma once

#include "core/state/state_container.h"

namespace tambrel::shell {

// Adds the reloads that follow received integration secrets for the PluralKit, Simply Plural,
// Florality, Discord and companion-bot connections: what reads each connection reads it again,
// a PluralKit token that arrived for a system starts its background sync, and a Discord or
// companion-bot sign-in that arrived is checked once; the watch's credentials follow. Adding
// them again to the same container changes nothing.
void addReceivedConnectionRefreshes(state::Container& owner);

}  // namespace tambrel::shell
