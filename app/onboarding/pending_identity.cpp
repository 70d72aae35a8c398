/*
 * Turns the identity chosen in the first stage into a first system, and defines the provider that
 * holds that choice until then.
 */
#include "onboarding/pending_identity.h"

#include <utility>

#include "systems/fresh_local_system.h"

namespace tambrel::onboarding {

QCoro::Task<willow::WillowAddress> runIdentitySetup(state::Container& container,
                                                    PendingIdentity identity, std::string name) {
    // Has no default, so compilers that check enum switches can point here when a kind is added.
    switch (identity.kind) {
        case PendingIdentityKind::DeviceOnly:
            break;
    }
    auto creating = systems::createFreshLocalSystem(container, std::move(name));
    co_return co_await std::move(creating);
}

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<PendingIdentity>>>
    pendingIdentityProvider = state::simpleValueProvider<std::optional<PendingIdentity>>(
        "pendingIdentityProvider", std::nullopt);

}  // namespace tambrel::onboarding
