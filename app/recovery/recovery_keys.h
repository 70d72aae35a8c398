#pragma once

// What the recovery keys card and the add-a-key sheet read and run beneath their widgets: which
// credentials of a system count as recovery keys, how well the system can be recovered, the
// offline kit of a phrase, and the model side of the card's actions. Screens keep the
// confirmation dialogs and texts; these functions keep the rules.
//
// Functions that take a container reach the system registry, the credential vault and sets, the
// session-unlock registry and envelopeCloudVaultFactoryProvider through it; it must outlive them.
// UI thread only.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/state/state_container.h"
#include "keys/credential.h"
#include "willow/willow_address.h"

namespace tambrel::recovery {

// How a system can come back on a new device, in this order.
enum class RecoveryStatus {
    DeviceOnly,    // no recovery key: the system lives only on this device
    PasswordOnly,  // recovery keys of the route "login.password" only
    Recoverable,   // any other mix (a passkey or a phrase alone counts)
};

// "RecoveryStatus.deviceOnly", "RecoveryStatus.passwordOnly", "RecoveryStatus.recoverable".
[[nodiscard]] std::string_view toText(RecoveryStatus status);

// The set's recovery keys, in the set's order: credentials that are not revoked and whose
// secret holds "rootSeedEnvelope". None for no set.
[[nodiscard]] std::vector<keys::Credential> recoveryCredentialsOf(
    const std::optional<keys::CredentialSet>& set);

// From the distinct routes of the recovery keys: none is DeviceOnly, exactly "login.password"
// is PasswordOnly, anything else Recoverable. No set counts as no recovery key.
[[nodiscard]] RecoveryStatus recoveryStatusOf(const std::optional<keys::CredentialSet>& set);

// The status of each system, following its credential set; none while the set loads or when it
// failed to load.
extern const state::ProviderFamily<std::optional<RecoveryStatus>, willow::WillowAddress>
    recoveryStatusProvider;

// The label a recovery key is listed under: "passkey" its label, or "Passkey" when empty;
// "recovery.phrase" always "Recovery phrase"; any other route its label (the email of a
// password login).
[[nodiscard]] std::string recoveryKeyLabel(const keys::Credential& credential);

// The recovery kit of an existing phrase credential of the system at `address`: its envelope
// and credential id as a recovery-code object, with the system's namespace id. FormatError "not
// a recovery-phrase credential" for another route, or when the secret lacks a
// "rootSeedEnvelope" text or the public map a "credentialIdB64Url" text (or either does not
// decode).
[[nodiscard]] base::Bytes recoveryKitForCredential(const willow::WillowAddress& address,
                                                   const keys::Credential& credential);

// After the add-a-key sheet completed: a passkey that was added brings the system's session
// gate up to date (a user-locked private system is gated by its first live passkey). Nothing
// for no credential or another route.
QCoro::Task<void> refreshAfterRecoveryKeyAdded(state::Container& container,
                                               willow::WillowAddress address,
                                               std::optional<keys::Credential> added);

}  // namespace tambrel::recovery
