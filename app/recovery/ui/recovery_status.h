#pragma once

// What the recovery screens read beside the recovery keys: whether the home deck should nudge
// the user to protect a system, and the words of a failure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/state/state_container.h"
#include "keys/credential.h"
#include "recovery/recovery_keys.h"
#include "willow/willow_address.h"

namespace tambrel::recovery::ui {

// RecoveryStatus, recoveryCredentialsOf, recoveryStatusOf, recoveryStatusProvider and
// recoveryKitForCredential come from recovery/recovery_keys.h.

// The number of application starts ("app_session_count"); 0 when absent or when the
// preferences are not open.
extern const state::Provider<int64_t> appSessionCountProvider;

// A nudge waits this long after a system's first credential before it shows (7 days).
inline constexpr int64_t kRecoveryNudgeAgeMs = 604'800'000;
// More starts than this show the nudge however young the system is.
inline constexpr int64_t kRecoveryNudgeSessions = 4;

// Whether the home deck may show the nudge for a system: only DeviceOnly, not dismissed, not
// snoozed past now, and either more than 4 starts or a first enrolment (any route) 7 days ago.
extern const state::ProviderFamily<bool, willow::WillowAddress> recoveryNudgeVisibleProvider;

// A failure's own words: a keys failure's message, a project error's reason, else what().
[[nodiscard]] std::string failureText(const std::exception_ptr& error);

}  // namespace tambrel::recovery::ui
