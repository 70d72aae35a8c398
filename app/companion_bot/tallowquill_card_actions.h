#pragma once

// What the companion bot's instance card and the integrations page do for an instance: the
// follow-up of a sign-in, the unlink, the AI/AP switch, the proxy backend choice, the link from
// the integrations page (sign-in, pull, front push) and the seam that page reads.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_linker.h"
#include "companion_bot/tallowquill_member_pull.h"
#include "core/state/state_container.h"
#include "import/integration_catalogue.h"
#include "richtext/proxy_backend.h"

namespace tambrel::companion_bot {

// The instance behind an integrations page source, and back.
[[nodiscard]] importing::IntegrationSource integrationSourceOf(TallowquillInstanceId instance);

// After a sign-in: the instance's link state providers read again, then the default link sweep
// (links by the bot's own record and by name; nothing is created or written). Its report, or
// none when there was nothing to sweep.
[[nodiscard]] QCoro::Task<std::optional<TallowquillLinkSweepReport>> afterTallowquillSignIn(
    state::Container& container, TallowquillInstanceId instance);

// Signs the instance out (revoked and cleared), notes the disconnect, switches its AI/AP push off
// and reads its link state again. The members keep their alter ids.
[[nodiscard]] QCoro::Task<void> unlinkTallowquill(state::Container& container,
                                                  TallowquillInstanceId instance);

// Stores the instance's AI/AP switch and reads the switch and readiness again. Answers false when
// the preferences file refused the write: the choice then holds until the next start.
[[nodiscard]] QCoro::Task<bool> setTallowquillAiApEnabled(state::Container& container, bool on,
                                                          TallowquillInstanceId instance);

// Stores which service's proxying wins for the active system (other systems' choices stay; an
// unreadable stored value is replaced). Nothing without an active system. Answers false when the
// preferences file refused the write, as setTallowquillAiApEnabled does.
[[nodiscard]] QCoro::Task<bool> setPrimaryProxyBackend(state::Container& container,
                                                       richtext::ProxyBackend backend);

// The instance's prefix ("mv;" or "tq;"), "ap " and this build's AI/AP application id.
[[nodiscard]] std::string aiApFollowCommand(const TallowquillInstance& instance);

// The integrations page's link: sign in, the sign-in follow-up, the member pull and, unless the
// pull failed, the push of the current fronter. Answers what the link brought about (the pull's
// counts, the sweep's sentence when it linked or created alters, whether the auto-proxy now
// mirrors the front). A cancelled sign-in ends quietly with none; every other failure is thrown
// with a sentence for the user. The import flag is raised from the sign-in to the end. `steps`,
// when given, hears each step as it is reached.
[[nodiscard]] QCoro::Task<std::optional<importing::CompanionBotLinkOutcome>>
connectTallowquillFromImport(state::Container& container, TallowquillInstanceId instance,
                             importing::CompanionBotLinkSteps steps = {});

// The pull of a linked instance and, unless it failed, the push of the current fronter (the
// integrations page's sync action).
[[nodiscard]] QCoro::Task<void> syncTallowquillFromImport(state::Container& container,
                                                          TallowquillInstanceId instance);

// Fills the integrations page's companion-bot seam with this room's instances and actions.
[[nodiscard]] state::Override companionBotLinkOverride();

}  // namespace tambrel::companion_bot
