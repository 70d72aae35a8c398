#pragma once

// The flows that bring an identity onto this device: a new passkey identity, a sign-in with an
// existing passkey, a restore from a recovery phrase (with or without its recovery kit) and an
// email and password (created, or signed in to). Each ends with the system's root seed unlocked
// and wrapped for this device, the system registered (an empty store when it is new here) and
// active, its credential recorded as primary, and answers the address.
//
// Each flow takes the application's container (keystore, root-seed cache, credential vault and
// sets, system registry, envelopeCloudVaultFactoryProvider), which must outlive it; a passkey
// channel passed in must too. UI thread only; the caller runs one flow at a time.
//
// Failures reach the caller: RecoveryVaultUnreachable, NoRecoveryEnvelopeFound,
// PasswordRecoveryFailed, PasskeyPrfUnavailable, PasskeyNotARecoveryCredential,
// EnvelopeOpenFailure when no candidate opens, InvalidMnemonicException for a phrase that is not
// one, FormatError for a kit that does not parse, the passkey channel's
// PasskeyPlatformException ("UNAVAILABLE" on this desktop, "CANCELED" when the user closes the
// prompt) and the vault's put failures. A failure before the finishing steps registers nothing
// and writes no credential; a creating flow that fails after its mint keeps the minted key blob
// and cached root seed, without a registry entry.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/state/state_container.h"
#include "keys/passkey_channel.h"
#include "willow/willow_address.h"

namespace tambrel::recovery {

// A new identity protected by a new passkey: minted, the passkey enrolled for its namespace, the
// root seed sealed under the passkey's PRF output and filed under the namespace's locator, then
// a new system named `name` (the label when empty) with a system node, saved. A channel without
// a platform bridge fails "UNAVAILABLE" before anything is minted.
[[nodiscard]] QCoro::Task<willow::WillowAddress> createPasskeyIdentity(
    state::Container& container, std::string label, keys::PasskeyChannel& channel,
    std::string name);

// An assertion of a passkey the user picks that carries a namespace id as its user handle and a
// 32-byte first PRF output (asking a second time for that passkey's PRF when the first answer
// had none). PasskeyNotARecoveryCredential for a passkey of another application or a second
// answer for another passkey; PasskeyPrfUnavailable when no PRF output comes.
[[nodiscard]] QCoro::Task<keys::PasskeyAssertion> discoverableSignInAssertion(
    keys::PasskeyChannel& channel);

// Signs in with a passkey that protects a system: the system's passkey envelopes are fetched
// from the namespace its user handle names and opened with the PRF output. The system is named
// `name`, else the label, when new here; its content arrives by sync.
[[nodiscard]] QCoro::Task<willow::WillowAddress> signInWithPasskey(state::Container& container,
                                                                   std::string label,
                                                                   keys::PasskeyChannel& channel,
                                                                   std::string name);

// Restores a system from its recovery phrase: with a kit, from the kit's envelope alone (no
// network); without one, from the recovery-code envelopes the vault files under the phrase's
// locator. The words are checked before anything else. Named `name`, else "My system", when new
// here.
[[nodiscard]] QCoro::Task<willow::WillowAddress> restoreWithRecoveryPhrase(
    state::Container& container, std::optional<base::Bytes> kit, std::string name,
    std::vector<std::string> words);

// Signs in to the identity whose password envelope under `email` opens with `password`. When
// none opens: PasswordRecoveryFailed, unless `create` is set and the email has no password
// envelope at all, in which case a new identity is minted, sealed under the password and filed
// under the email's and the namespace's locators, and a new system is made and saved. A taken
// email is never given a second identity. Named `name`, else the email, when new here.
[[nodiscard]] QCoro::Task<willow::WillowAddress> passwordIdentityFlow(state::Container& container,
                                                                      bool create,
                                                                      std::string email,
                                                                      std::string password,
                                                                      std::string name);

}  // namespace tambrel::recovery
