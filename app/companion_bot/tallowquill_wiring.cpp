/*
 * Builds the container overrides that connect the companion bot at start-up: its pushes joined to
 * the caller's, a link sweep after a PluralKit apply, and the integrations page's link. The sweep
 * hook looks up the preferences when it runs, not when it is installed, so it works with the
 * instances configured at that moment.
 */
#include "companion_bot/tallowquill_wiring.h"

#include "companion_bot/tallowquill_card_actions.h"
#include "companion_bot/tallowquill_linker.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "pluralkit/pull/pk_sync_apply.h"

namespace tambrel::companion_bot {

state::Override tallowquillAfterPkApplyOverride() {
    return pluralkit::pkAfterApplyPassProvider.overrideWith([](state::Ref&) {
        return pluralkit::PkAfterApplyPass(
            [](state::Container& container, systems::WillowAddress target) -> QCoro::Task<void> {
                const PreferenceStore* prefs = nullptr;
                try {
                    prefs = container.read(preferenceStoreProvider);
                } catch (...) {
                    prefs = nullptr;  // no preferences: the built-in instances
                }
                // The preferences pointer is used just here, before the first sweep is awaited.
                for (const TallowquillInstance& instance : configuredTallowquillInstances(prefs)) {
                    // The catch sits inside the loop and covers the awaiting too, so no error of a
                    // sweep reaches the PluralKit apply that called this hook.
                    try {
                        auto sweeping =
                            sweepTallowquillLinks(container, instance.id, {}, target);
                        (void)co_await std::move(sweeping);
                    } catch (...) {
                        log("SyncNotifier", "post-PK Tallowquill link sweep failed: " +
                                                errorMessage(std::current_exception()));
                    }
                }
            });
    });
}

std::vector<state::Override> tallowquillWiringOverrides(MakeFrontPushes makeInner) {
    std::vector<state::Override> out;
    out.push_back(tallowquillFrontPushesOverride(std::move(makeInner)));
    out.push_back(tallowquillAfterPkApplyOverride());
    out.push_back(companionBotLinkOverride());
    return out;
}

}  // namespace tambrel::companion_bot
