/*
 * Derives what can be told about a system's recovery keys from its credential set:
 * recoveryCredentialsOf filters the set, recoveryStatusOf reduces the routes that are left to a
 * status, and recoveryStatusProvider works it out again when the watched set changes.
 * recoveryKitForCredential rebuilds an offline kit from the fields of one credential alone.
 * refreshAfterRecoveryKeyAdded is the one that acts on shared state, the session-unlock gates, and
 * it does so only for a passkey.
 */
#include "recovery/recovery_keys.h"

#include <QtCore/QString>
#include <memory>
#include <set>
#include <utility>

#include "core/errors.h"
#include "graph/system_kind.h"
#include "keys/byte_text.h"
#include "keys/envelope_object.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/recovery_kit.h"
#include "keys/session_unlock.h"
#include "recovery/keychain_boot_passes.h"
#include "recovery/recovery_credentials.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::recovery {

namespace {

// A system without a registry entry counts as not locked.
bool isLockedPrivate(state::Container& container, const willow::WillowAddress& address) {
    const std::optional<systems::SystemRegistryEntry> entry =
        container.read(systems::systemRegistryProvider)->entryFor(address);
    return entry && entry->kind == graph::SystemKind::UserLockedPrivate;
}

// Checks object, key and type before reading, so that a missing key, a null and a number all give
// none and the caller has one failure path instead of a JSON exception.
std::optional<std::string> textAt(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) {
        return std::nullopt;
    }
    return object.at(key).get<std::string>();
}

}  // namespace

std::string_view toText(RecoveryStatus status) {
    switch (status) {
        case RecoveryStatus::DeviceOnly:
            return "RecoveryStatus.deviceOnly";
        case RecoveryStatus::PasswordOnly:
            return "RecoveryStatus.passwordOnly";
        case RecoveryStatus::Recoverable:
            return "RecoveryStatus.recoverable";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function.
    return "RecoveryStatus.deviceOnly";
}

std::vector<keys::Credential> recoveryCredentialsOf(const std::optional<keys::CredentialSet>& set) {
    std::vector<keys::Credential> found;
    if (!set) return found;
    for (const keys::Credential& credential : set->credentials) {
        if (credential.isRecoveryCredential()) found.push_back(credential);
    }
    return found;
}

RecoveryStatus recoveryStatusOf(const std::optional<keys::CredentialSet>& set) {
    // A set, so that equal routes collapse: two "login.password" keys leave size 1 and give
    // PasswordOnly, while a password and a phrase leave size 2 and give Recoverable.
    std::set<std::string> routes;
    for (const keys::Credential& credential : recoveryCredentialsOf(set)) {
        routes.insert(credential.routeId);
    }
    if (routes.empty()) return RecoveryStatus::DeviceOnly;
    if (routes.size() == 1 && *routes.begin() == keys::kRouteLoginPassword) {
        return RecoveryStatus::PasswordOnly;
    }
    return RecoveryStatus::Recoverable;
}

const state::ProviderFamily<std::optional<RecoveryStatus>, willow::WillowAddress>
    recoveryStatusProvider{
        "recoveryStatusProvider",
        [](state::Ref& ref, const willow::WillowAddress& address) -> std::optional<RecoveryStatus> {
            const auto value = ref.watch(keys::credentialSetProvider(address));
            // None is kept apart from DeviceOnly, which would claim that a system has no recovery
            // key before its set is known.
            if (!value.hasData()) return std::nullopt;
            return recoveryStatusOf(value.value());
        }};

std::string recoveryKeyLabel(const keys::Credential& credential) {
    if (credential.routeId == keys::kRoutePasskey) {
        return credential.label.empty() ? std::string(kPasskeyLabel) : credential.label;
    }
    if (credential.routeId == keys::kRouteRecoveryPhrase) return std::string(kRecoveryPhraseLabel);
    return credential.label;
}

base::Bytes recoveryKitForCredential(const willow::WillowAddress& address,
                                     const keys::Credential& credential) {
    // The two texts are encoded differently, the envelope as base64 and the id as base64url, so
    // their decoders cannot be swapped.
    const std::optional<std::string> envelopeText = textAt(credential.secret, "rootSeedEnvelope");
    const std::optional<std::string> idText = textAt(credential.publicFields, "credentialIdB64Url");
    std::optional<base::Bytes> envelope;
    std::optional<base::Bytes> credentialId;
    if (envelopeText) envelope = keys::base64Decode(*envelopeText);
    if (idText) credentialId = keys::base64UrlDecode(*idText);
    // A text that is missing or did not decode leaves its optional empty. The dereferences below
    // rely on this check.
    if (credential.routeId != keys::kRouteRecoveryPhrase || !envelope || !credentialId) {
        throw FormatError(QStringLiteral("not a recovery-phrase credential"));
    }
    const keys::EnvelopeObject object{keys::EnvelopeRouteId::RecoveryCode, std::move(*credentialId),
                                      std::move(*envelope)};
    return keys::encodeRecoveryKit(address.namespaceId, object);
}

// The address and the credential come by value, so that the coroutine's frame owns them even when
// the caller passed temporaries.
QCoro::Task<void> refreshAfterRecoveryKeyAdded(state::Container& container,
                                               willow::WillowAddress address,
                                               std::optional<keys::Credential> added) {
    if (!added || added->routeId != keys::kRoutePasskey) co_return;
    // The local shared_ptr keeps the context alive in the coroutine's frame until the refresh has
    // finished.
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    std::shared_ptr<keys::SessionUnlockRegistry> gates =
        container.read(keys::sessionUnlockRegistryProvider);
    co_await refreshSessionUnlock(std::move(gates), context->vault, address,
                                  isLockedPrivate(container, address));
}

}  // namespace tambrel::recovery
