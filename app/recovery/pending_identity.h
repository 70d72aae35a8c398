#pragma once

// The identity a visit to onboarding or the online restore has chosen before any system of it
// exists on this device, and the setup that turns it into a registered, active system.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/state/state_container.h"
#include "recovery/secret_texts.h"
#include "willow/willow_address.h"

namespace tambrel::keys {
class PasskeyChannel;
}

namespace tambrel::recovery {

// The ways a pending identity is completed, in this order.
enum class PendingIdentityKind { DeviceOnly, PasskeySignIn, PasswordSignIn, RecoveryPhrase };

// "PendingIdentityKind.deviceOnly", "PendingIdentityKind.passkeySignIn", ...
[[nodiscard]] std::string_view toText(PendingIdentityKind kind);

inline constexpr std::string_view kThisDeviceIdentityLabel = "This device";
inline constexpr std::string_view kPasskeyIdentityLabel = "Passkey";
inline constexpr std::string_view kRecoveryPhraseIdentityLabel = "Recovery phrase";

// The relying party of the passkeys that protect systems: the online service's domain.
inline constexpr std::string_view kPasskeyRelyingPartyId = "tambrel.app";

// An identity chosen before it exists. Copies share the one wiped copy of its secrets, so
// passing the identity around (through pendingIdentityProvider, into the setup) never spreads
// a password or phrase over memory. Equal when of the same kind and label, sharing the same
// secrets, with the same kit and relying party.
struct PendingIdentity {
    std::shared_ptr<const SecretTexts> secret;  // the password, for PasswordSignIn
    PendingIdentityKind kind = PendingIdentityKind::DeviceOnly;
    std::string label;
    std::shared_ptr<const SecretTexts> words;  // the phrase's words, for RecoveryPhrase
    std::optional<base::Bytes> kit;            // the recovery kit loaded with the phrase
    std::string relyingParty;                  // for PasskeySignIn

    // "This device", with no other field.
    [[nodiscard]] static PendingIdentity deviceOnly();
    // "Passkey" with the relying party.
    [[nodiscard]] static PendingIdentity passkeySignIn(
        std::string relyingParty = std::string(kPasskeyRelyingPartyId));
    // The email (as typed) as label, the password as secret.
    [[nodiscard]] static PendingIdentity passwordSignIn(std::string email, std::string password);
    // "Recovery phrase" with the words and the kit bytes, when one was loaded.
    [[nodiscard]] static PendingIdentity recoveryPhrase(std::vector<std::string> words,
                                                        std::optional<base::Bytes> kit);

    // The password, or the empty text; a copy the caller wipes.
    [[nodiscard]] std::string password() const;
    // The phrase's words (a copy), or none.
    [[nodiscard]] std::vector<std::string> phraseWords() const;

    bool operator==(const PendingIdentity&) const = default;
};

// Set by onboarding's first stage and by the online restore, read by the systems stage and its
// cards; empty at first.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<PendingIdentity>>>
    pendingIdentityProvider;

// The passkey channel the setup's passkey ways prompt through. This desktop build has no
// platform passkey bridge, so the default channel answers "UNAVAILABLE" to every call (and the
// passkey ways fail with that PasskeyPlatformException before anything is written); tests
// override it with a scripted channel.
extern const state::Provider<std::shared_ptr<keys::PasskeyChannel>> identityPasskeyChannelProvider;

// Completes the pending identity and answers the address of the system it leads to, which is
// then registered and active:
//  - DeviceOnly: a fresh local system named `name` ("My system" when blank);
//  - PasskeySignIn: signInWithPasskey through identityPasskeyChannelProvider;
//  - PasswordSignIn: passwordIdentityFlow signing in only (a wrong email or password fails with
//    PasswordRecoveryFailed and never creates a second identity);
//  - RecoveryPhrase: restoreWithRecoveryPhrase with the words and, when set, the kit (then
//    without the network).
// `name` names the system where the flow registers one. The flows' failures pass on unchanged.
// Requires: the container outlives the task. One setup at a time.
[[nodiscard]] QCoro::Task<willow::WillowAddress> runIdentitySetup(state::Container& container,
                                                                  PendingIdentity identity,
                                                                  std::string name);

}  // namespace tambrel::recovery
