#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/state/state_container.h"
#include "willow/willow_address.h"

namespace tambrel::onboarding {

// What kind of identity the systems of an onboarding visit will belong to. This device is the
// only kind the first stage offers.
enum class PendingIdentityKind { DeviceOnly };

inline constexpr std::string_view kThisDeviceIdentityLabel = "This device";

// The identity chosen in onboarding's first stage before any system of it exists.
struct PendingIdentity {
    PendingIdentityKind kind = PendingIdentityKind::DeviceOnly;
    std::string label;
    bool operator==(const PendingIdentity&) const = default;
};

// Set by the first stage, read by the systems stage and its cards; empty at first.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<PendingIdentity>>>
    pendingIdentityProvider;

// Completes the pending identity with a first system named `name` and answers its address, which
// is then the active system. For this device that is a fresh local system. Errors propagate.
// Requires: the container outlives the task.
QCoro::Task<willow::WillowAddress> runIdentitySetup(state::Container& container,
                                                    PendingIdentity identity, std::string name);

}  // namespace tambrel::onboarding
