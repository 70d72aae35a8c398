#pragma once

// How the companion bot joins the container's services at start-up: its AI/AP pushes joined to
// the one set of front pushes, and its link pass after every PluralKit apply, and the integrations page's link, sync and
// disconnect.

#include <vector>

#include "companion_bot/tallowquill_front_push.h"
#include "core/state/state_container.h"

namespace tambrel::companion_bot {

// After a PluralKit apply: the default link sweep of every configured instance over the target
// system, in order; a failing instance is logged and the next one still runs.
[[nodiscard]] state::Override tallowquillAfterPkApplyOverride();

// The front pushes `makeInner` builds with the companion pushes joined, the link pass after a
// PluralKit apply and the integrations page's companion-bot seam.
[[nodiscard]] std::vector<state::Override> tallowquillWiringOverrides(MakeFrontPushes makeInner);

}  // namespace tambrel::companion_bot
