#pragma once

// What the recovery screens know of a system's way back in: its recovery credentials, how
// recoverable that makes it, whether the home deck should nudge the user to protect it, and the
// offline kit of an existing recovery phrase.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/state/state_container.h"
#include "keys/credential.h"
#include "willow/willow_address.h"

namespace tambrel::recovery::ui {

enum class RecoveryStatus {
    DeviceOnly,    // no recovery credential: the system lives only on this device
    PasswordOnly,  // every recovery credential is an email and password
    Recoverable,   // anything else
};

// The credentials of the set that can bring the system back: not revoked and holding a sealed
// root seed ("rootSeedEnvelope"), in the set's order. "local.device" credentials carry none.
[[nodiscard]] std::vector<keys::Credential> recoveryCredentialsOf(const keys::CredentialSet& set);

// By the distinct route ids of the recovery credentials: none gives DeviceOnly, only
// "login.password" gives PasswordOnly, anything else Recoverable. No set counts as none.
[[nodiscard]] RecoveryStatus recoveryStatusOf(const std::optional<keys::CredentialSet>& set);

// The status of a system's credential set; none while the set loads or when it failed to load.
extern const state::ProviderFamily<std::optional<RecoveryStatus>, willow::WillowAddress>
    recoveryStatusProvider;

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

// The offline kit of an existing phrase credential: its credential id (public
// "credentialIdB64Url", base64url) and sealed root seed (secret "rootSeedEnvelope", base64)
// wrapped as a recovery-code envelope object for the system's namespace. FormatError "not a
// recovery-phrase credential" for anything else.
[[nodiscard]] base::Bytes recoveryKitForCredential(const willow::WillowAddress& address,
                                                   const keys::Credential& credential);

// A failure's own words: a keys failure's message, a project error's reason, else what().
[[nodiscard]] std::string failureText(const std::exception_ptr& error);

}  // namespace tambrel::recovery::ui
