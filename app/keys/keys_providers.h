#pragma once

// The state-container providers of the keys subsystem: the identity registry and its version
// counter, the credential vault and each system's credential set, and the start of libsodium.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/secure_storage/secure_storage.h"
#include "core/state/state_container.h"
#include "keys/credential_set_notifier.h"
#include "keys/credential_vault.h"
#include "keys/identity_registry.h"
#include "keys/key_storage.h"
#include "keys/secure_random.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

// ---- Identity registry ------------------------------------------------------------------------

// The registry over the application support folder's "tambrel/identities.json". Its load starts
// at once without being awaited (a failed load is logged; the next ensureLoaded tries again).
// When the provider is disposed the registry is disposed, and kept alive until its running load
// and writes have ended.
[[nodiscard]] std::shared_ptr<IdentityRegistry> buildIdentityRegistry(state::Ref& ref);

// One registry for the application; screens and services reach it here.
extern const state::Provider<std::shared_ptr<IdentityRegistry>> identityRegistryProvider;

// Counts the registry's notifications so that dependants rebuild on every change: 0 at first,
// one more per notification (and per rebuild onto a new registry). A notification that arrives
// while some provider builds is applied on the next turn of the event loop.
class IdentityVersionNotifier : public state::FollowingCounter {
protected:
    int64_t build(state::Ref& ref) override;
    [[nodiscard]] int64_t target() const override { return m_count; }

private:
    int64_t m_count = 0;
    bool m_built = false;
};

extern const state::NotifierProvider<IdentityVersionNotifier> identityVersionProvider;

// Follows one of the registry's problem counts, so that the window can say what went wrong with
// the identities file: 0 until the first problem.
class IdentityProblemNotifier : public state::FollowingCounter {
public:
    using Count = int64_t (IdentityRegistry::*)() const;
    explicit IdentityProblemNotifier(Count count) : m_count(count) {}

protected:
    int64_t build(state::Ref& ref) override;
    [[nodiscard]] int64_t target() const override;

private:
    Count m_count;
    std::weak_ptr<IdentityRegistry> m_registry;
};

// IdentityRegistry::failedSaves: identity changes that stay only until the program ends.
extern const state::NotifierProvider<IdentityProblemNotifier> identitySaveFailuresProvider;
// IdentityRegistry::loadProblems: a file that could not be read, or was set aside as damaged.
extern const state::NotifierProvider<IdentityProblemNotifier> identityLoadProblemsProvider;

// Completes once the registry of identityRegistryProvider has loaded; its failure is the load's.
// Every reader shares the one load. The value (true) means nothing beyond "loaded".
[[nodiscard]] QCoro::Task<bool> awaitIdentityHydration(state::Ref ref);
extern const state::AsyncProvider<bool> identityHydratedProvider;

// ---- Credential vault -------------------------------------------------------------------------

// What the credential vault and the device wrap keys work with: the vault (ChaCha20-Poly1305
// files sealed with the master key kept under KeyStorage::kVaultOptions), its secure storage
// view and random source, and the clock that stamps credential sets.
//
// Holds a reference to `storage` and `clock`, which must outlive it. UI thread only.
struct CredentialVaultContext {
    CredentialVaultContext(SecureStorage& storage, QString credentialsFolder,
                           RandomSource random = secureRandom(), Clock& clock = systemClock());
    CredentialVaultContext(const CredentialVaultContext&) = delete;
    CredentialVaultContext& operator=(const CredentialVaultContext&) = delete;

    KeyStorage keyStorage;
    Clock& clock;
    CredentialVault vault;
};

// The context over the secure storage of the container's keystore and the application support
// folder's "credentials"; fails with the keystore's install-guard error when no keystore is
// installed in the container yet.
[[nodiscard]] std::shared_ptr<CredentialVaultContext> buildCredentialVaultContext(state::Ref& ref);

// Created once and kept for the whole application.
extern const state::Provider<std::shared_ptr<CredentialVaultContext>>
    credentialVaultContextProvider;

// Each system's credential set, by system address (see CredentialSetNotifier).
extern const state::NotifierProviderFamily<CredentialSetNotifier, willow::WillowAddress>
    credentialSetProvider;

// ---- libsodium --------------------------------------------------------------------------------

// The started libsodium (the full build, every primitive available), with its version text.
struct SodiumLibrary {
    std::string version;
    bool operator==(const SodiumLibrary&) const = default;
};

inline constexpr int64_t kSodiumStartTimeoutMs = 20'000;

// Runs `initialize` on a worker thread (libsodium's start may wait for the kernel's entropy) and
// gives the library once it answers true. An answer of false fails with StateError; no answer
// within `timeoutMs` on `clock` fails with TimeoutError. `clock` must outlive the call.
[[nodiscard]] QCoro::Task<SodiumLibrary> startSodium(Clock& clock, std::function<bool()> initialize,
                                                     int64_t timeoutMs = kSodiumStartTimeoutMs);
// The same with the real clock and libsodium's own start.
[[nodiscard]] QCoro::Task<SodiumLibrary> startSodium();

extern const state::AsyncProvider<SodiumLibrary> sodiumSumoProvider;

// Start-up's wait for libsodium: logs "[sodium] initialized (sumo), friend-comms codec ready",
// or "[sodium] init failed, friend comms disabled: " + the error. Never fails.
QCoro::Task<void> awaitSodiumAtStartup(state::Container& container);

// ---- The keyring at start ---------------------------------------------------------------------

// Start-up's look at the keyring the installed keystore keeps its keys in: asks it to unlock
// (with the platform's prompt where there is one) and answers the notice to show once when it
// stays locked or is not there; none when the keys can be reached (or no keystore is
// installed). Never fails.
[[nodiscard]] QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAtStart(
    state::Container& container);
// The same for an unlock the person asked for (the notice's "Unlock"): the keyring's prompt
// shows again, also after it was refused.
[[nodiscard]] QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAfterUnlockAsked(
    state::Container& container);

}  // namespace tambrel::keys
