/*
 * Builds the four kinds of pending identity, keeps the chosen one in a provider and turns it into
 * an active system. The factories copy a password or phrase into one shared SecretTexts and wipe
 * their own parameters. runIdentitySetup then picks the flow by kind, taking copies of the secrets
 * out again only for the flow that needs them.
 */
#include "recovery/pending_identity.h"

#include <utility>

#include "core/clock.h"
#include "core/secret_buffer.h"
#include "keys/passkey_channel.h"
#include "recovery/identity_flows.h"
#include "systems/fresh_local_system.h"

namespace tambrel::recovery {

// The switch has no default, so a compiler can warn when a kind is added. The last return is
// reached only by a value outside the enumeration.
std::string_view toText(PendingIdentityKind kind) {
    switch (kind) {
        case PendingIdentityKind::DeviceOnly:
            return "PendingIdentityKind.deviceOnly";
        case PendingIdentityKind::PasskeySignIn:
            return "PendingIdentityKind.passkeySignIn";
        case PendingIdentityKind::PasswordSignIn:
            return "PendingIdentityKind.passwordSignIn";
        case PendingIdentityKind::RecoveryPhrase:
            return "PendingIdentityKind.recoveryPhrase";
    }
    return "PendingIdentityKind.deviceOnly";
}

PendingIdentity PendingIdentity::deviceOnly() {
    PendingIdentity identity;
    identity.kind = PendingIdentityKind::DeviceOnly;
    identity.label = std::string(kThisDeviceIdentityLabel);
    return identity;
}

PendingIdentity PendingIdentity::passkeySignIn(std::string relyingParty) {
    PendingIdentity identity;
    identity.kind = PendingIdentityKind::PasskeySignIn;
    identity.label = std::string(kPasskeyIdentityLabel);
    identity.relyingParty = std::move(relyingParty);
    return identity;
}

// The password comes in by value and that copy is wiped here. A string the caller still holds is
// the caller's to wipe.
PendingIdentity PendingIdentity::passwordSignIn(std::string email, std::string password) {
    PendingIdentity identity;
    identity.kind = PendingIdentityKind::PasswordSignIn;
    identity.label = std::move(email);
    std::vector<std::string> secret;
    // Filled with push_back because a braced list would keep a further constant copy that could
    // not be wiped.
    secret.push_back(password);
    wipeString(password);
    identity.secret = std::make_shared<const SecretTexts>(std::move(secret));
    return identity;
}

PendingIdentity PendingIdentity::recoveryPhrase(std::vector<std::string> words,
                                                std::optional<base::Bytes> kit) {
    PendingIdentity identity;
    identity.kind = PendingIdentityKind::RecoveryPhrase;
    identity.label = std::string(kRecoveryPhraseIdentityLabel);
    // The words are copied before the loop wipes the parameter. In the other order the identity
    // would hold wiped words.
    identity.words = std::make_shared<const SecretTexts>(words);
    for (std::string& word : words) wipeString(word);
    identity.kit = std::move(kit);
    return identity;
}

std::string PendingIdentity::password() const {
    // Kinds other than PasswordSignIn carry no secret, and front() on an empty list would be
    // undefined.
    if (!secret || secret->texts().empty()) return {};
    return secret->texts().front();
}

std::vector<std::string> PendingIdentity::phraseWords() const {
    if (!words) return {};
    return words->texts();
}

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<PendingIdentity>>>
    pendingIdentityProvider = state::simpleValueProvider<std::optional<PendingIdentity>>(
        "pendingIdentityProvider", std::nullopt);

const state::Provider<std::shared_ptr<keys::PasskeyChannel>> identityPasskeyChannelProvider{
    "identityPasskeyChannelProvider", [](state::Ref&) {
        return std::make_shared<keys::PasskeyChannel>(nullptr, systemClock(),
                                                      std::string(kPasskeyRelyingPartyId));
    }};

QCoro::Task<willow::WillowAddress> runIdentitySetup(state::Container& container,
                                                    PendingIdentity identity, std::string name) {
    // DeviceOnly is the one case that leaves the switch, and creates its system below it. The
    // others return from inside their case.
    switch (identity.kind) {
        case PendingIdentityKind::DeviceOnly:
            break;
        case PendingIdentityKind::PasskeySignIn: {
            // Held here: the channel outlives the flow even when the provider is rebuilt.
            std::shared_ptr<keys::PasskeyChannel> channel =
                container.read(identityPasskeyChannelProvider);
            // The flow gets the channel by reference, so the local pointer has to stay in this
            // coroutine until the flow has ended.
            co_return co_await signInWithPasskey(container, identity.label, *channel,
                                                 std::move(name));
        }
        case PendingIdentityKind::PasswordSignIn: {
            // Signing in only: a mistyped email must not quietly become a new identity.
            std::string password = identity.password();
            co_return co_await passwordIdentityFlow(container, false, identity.label,
                                                    std::move(password), std::move(name));
        }
        case PendingIdentityKind::RecoveryPhrase:
            co_return co_await restoreWithRecoveryPhrase(container, identity.kit, std::move(name),
                                                         identity.phraseWords());
    }
    auto creating = systems::createFreshLocalSystem(container, std::move(name));
    co_return co_await std::move(creating);
}

}  // namespace tambrel::recovery
