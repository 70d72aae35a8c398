#include "recovery/recovery_credentials.h"

#include <QtCore/QByteArray>
#include <QtCore/QUuid>
#include <exception>
#include <memory>
#include <utility>

#include "keys/byte_text.h"
#include "keys/device_wrap.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/passkey_channel.h"
#include "keys/recovery_kit.h"
#include "keys/recovery_phrase.h"
#include "keys/root_seed_identity.h"
#include "keys/secure_random.h"
#include "keys/session_unlock.h"
#include "recovery/keychain_boot_passes.h"
#include "recovery/recovery_errors.h"
#include "recovery/vault_session.h"
#include "systems/system_session.h"

namespace tambrel::recovery {

namespace {

constexpr std::string_view kExcludedMatch = "EXCLUDED_MATCH";
constexpr size_t kCredentialIdSize = 16;
constexpr size_t kChallengeSize = 32;

// The 16 bytes of a version-4 UUID text.
base::Bytes uuidBytes(const std::string& uuidText) {
    const QByteArray raw = QUuid::fromString(QString::fromStdString(uuidText)).toRfc4122();
    return base::Bytes(raw.begin(), raw.end());
}

// A seed that is not at hand ends an addition before anything is written.
QCoro::Task<SecretBuffer> requireRootSeed(state::Container& container,
                                          const willow::WillowAddress& address) {
    std::optional<SecretBuffer> seed = co_await rootSeedFor(container, address);
    if (!seed) throw RootSeedLocked(address.namespace_hex());
    co_return std::move(*seed);
}

int64_t nowMs(state::Container& container) {
    return container.read(keys::credentialVaultContextProvider)->clock.nowMs();
}

keys::Credential newCredential(state::Container& container, std::string id,
                               std::string_view routeId, std::string label,
                               const base::Bytes& envelope) {
    keys::Credential credential;
    credential.id = std::move(id);
    credential.routeId = std::string(routeId);
    credential.label = std::move(label);
    credential.secret = Json::object({{"rootSeedEnvelope", keys::base64Encode(envelope)}});
    credential.enrolledAt = nowMs(container);
    return credential;
}

// The public fields of each kind. Built outside the coroutines: braced lists of JSON values in a
// coroutine body are not safe with every compiler this project builds with.
Json passwordPublic(const std::string& email, const base::Bytes& credentialId,
                    const willow::WillowAddress& address) {
    return Json::object({{"email", email},
                         {"credentialIdB64Url", keys::base64UrlEncode(credentialId)},
                         {"address", address.key()}});
}

Json phrasePublic(const std::string& locator, const base::Bytes& credentialId,
                  const willow::WillowAddress& address) {
    return Json::object({{"locator", locator},
                         {"credentialIdB64Url", keys::base64UrlEncode(credentialId)},
                         {"address", address.key()}});
}

Json passkeyPublic(const base::Bytes& credentialId, const std::string& relyingPartyId) {
    return Json::object({{"credentialIdB64Url", keys::base64UrlEncode(credentialId)},
                         {"relyingPartyId", relyingPartyId}});
}

// Puts `object` under each locator in order; the client is closed also when a put fails.
QCoro::Task<void> putUnder(state::Container& container, std::vector<std::string> locators,
                           keys::EnvelopeObject object, willow::WillowAddress address) {
    VaultSession vault(container);
    for (std::string& locator : locators) {
        co_await vault->putEnvelope(std::move(locator), object, address);
    }
}

// Deletes the credential's object under each locator in order with one client.
QCoro::Task<void> deleteUnder(state::Container& container, std::vector<std::string> locators,
                              std::string credentialIdB64Url, willow::WillowAddress address) {
    VaultSession vault(container);
    for (std::string& locator : locators) {
        co_await vault->deleteEnvelope(std::move(locator), credentialIdB64Url, address);
    }
}

std::optional<size_t> indexOf(const std::optional<keys::CredentialSet>& set,
                              const std::string& credentialId) {
    if (!set) return std::nullopt;
    for (size_t i = 0; i < set->credentials.size(); ++i) {
        if (set->credentials[i].id == credentialId) return i;
    }
    return std::nullopt;
}

// Finds the credential, lets `locatorsOf` name the objects to delete (none: nothing is
// deleted), deletes them and drops the credential. The index is looked up again after the
// deletes, so a set that changed meanwhile never loses another credential.
template <typename LocatorsOf>
QCoro::Task<void> removeWith(state::Container& container, std::string credentialId,
                             willow::WillowAddress address, LocatorsOf locatorsOf) {
    std::optional<keys::CredentialSet> set =
        co_await container.notifier(keys::credentialSetProvider(address)).current();
    const std::optional<size_t> found = indexOf(set, credentialId);
    if (!found) co_return;
    const keys::Credential& credential = set->credentials[*found];
    std::optional<std::vector<std::string>> locators = locatorsOf(credential);
    if (locators) {
        co_await deleteUnder(container, std::move(*locators),
                             credential.publicText("credentialIdB64Url"), address);
    }
    set = co_await container.notifier(keys::credentialSetProvider(address)).current();
    const std::optional<size_t> index = indexOf(set, credentialId);
    if (!index) co_return;
    co_await container.notifier(keys::credentialSetProvider(address)).removeAt(*index);
}

bool hasText(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object.at(key).is_string();
}

}  // namespace

QCoro::Task<std::optional<SecretBuffer>> rootSeedFor(state::Container& container,
                                                     willow::WillowAddress address) {
    std::shared_ptr<keys::RootSeedCache> cache = container.read(keys::rootSeedCacheProvider);
    const std::string hex = address.namespace_hex();
    if (std::optional<SecretBuffer> cached = cache->get(hex)) co_return cached;
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    const bool restored = co_await keys::restoreFromDeviceWrap(address, *cache, context->vault);
    if (!restored) co_return std::nullopt;
    co_return cache->get(hex);
}

QCoro::Task<keys::Credential> addPasswordLogin(state::Container& container, std::string email,
                                               std::string password,
                                               willow::WillowAddress address) {
    (void)co_await requireRootSeed(container, address);
    const std::string id = keys::Credential::newId();
    const base::Bytes credentialId = uuidBytes(id);
    keys::Argon2Params params = keys::Argon2Params::forNewCredential();
    SecretBuffer wrapKey = co_await keys::derivePasswordWrapKey(email, std::move(password), params);
    const base::Bytes envelope = keys::RootSeedIdentity::init(container).sealFor(
        address, credentialId, keys::SeedKdfId::PasswordArgon2id, wrapKey, params);

    keys::Credential credential =
        newCredential(container, id, keys::kRouteLoginPassword, email, envelope);
    credential.publicFields = passwordPublic(email, credentialId, address);
    std::vector<std::string> locators;
    locators.push_back(keys::passwordLocator(email));
    locators.push_back(keys::namespaceEnvelopeLocator(address.namespace_hex()));
    const keys::EnvelopeObject object{keys::EnvelopeRouteId::Password, credentialId, envelope};
    co_await putUnder(container, std::move(locators), object, address);
    co_await container.notifier(keys::credentialSetProvider(address))
        .addCredential(credential, false);
    co_return credential;
}

QCoro::Task<AddedRecoveryPhrase> addRecoveryPhrase(state::Container& container,
                                                   willow::WillowAddress address) {
    (void)co_await requireRootSeed(container, address);
    const keys::RandomSource& random = keys::secureRandom();
    SecretBuffer code = keys::randomSecret(random, keys::kRecoveryCodeSize);
    std::vector<std::string> words = keys::recoveryCodeToPhrase(code);
    const base::Bytes credentialId = keys::randomBytes(random, kCredentialIdSize);
    const base::Bytes envelope = keys::RootSeedIdentity::init(container).sealFor(
        address, credentialId, keys::SeedKdfId::RecoveryCode, keys::deriveRecoveryCodeWrapKey(code),
        std::nullopt);
    const std::string locator = keys::recoveryCodeLocator(code);

    keys::Credential credential =
        newCredential(container, keys::Credential::newId(), keys::kRouteRecoveryPhrase,
                      std::string(kRecoveryPhraseLabel), envelope);
    credential.publicFields = phrasePublic(locator, credentialId, address);
    const keys::EnvelopeObject object{keys::EnvelopeRouteId::RecoveryCode, credentialId, envelope};
    std::vector<std::string> locators;
    locators.push_back(locator);
    locators.push_back(keys::namespaceEnvelopeLocator(address.namespace_hex()));
    co_await putUnder(container, std::move(locators), object, address);
    co_await container.notifier(keys::credentialSetProvider(address))
        .addCredential(credential, false);

    AddedRecoveryPhrase added;
    added.words = std::move(words);
    added.recoveryCode = std::move(code);
    added.kit = keys::encodeRecoveryKit(address.namespaceId, object);
    added.credential = std::move(credential);
    co_return added;
}

QCoro::Task<std::vector<base::Bytes>> existingPasskeyIds(state::Container& container,
                                                         willow::WillowAddress address) {
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    std::optional<keys::CredentialSet> set = co_await context->vault.read(address);
    std::vector<base::Bytes> ids;
    if (!set) co_return ids;
    for (const keys::Credential& credential : set->credentials) {
        if (credential.routeId != keys::kRoutePasskey) continue;
        const std::string text = credential.publicText("credentialIdB64Url");
        if (text.empty()) continue;
        if (std::optional<base::Bytes> id = keys::base64UrlDecode(text)) ids.push_back(*id);
    }
    co_return ids;
}

QCoro::Task<std::optional<base::Bytes>> findPasskeyOnAuthenticator(keys::PasskeyChannel& channel) {
    keys::PasskeyAssertRequest request;
    request.challenge = keys::randomBytes(keys::secureRandom(), kChallengeSize);
    keys::PasskeyAssertion answer = co_await channel.assertion(std::move(request));
    if (answer.credentialId.empty()) co_return std::nullopt;
    co_return answer.credentialId;
}

QCoro::Task<keys::Credential> addPasskey(state::Container& container, keys::PasskeyChannel& channel,
                                         willow::WillowAddress address, std::string label) {
    (void)co_await requireRootSeed(container, address);
    std::vector<base::Bytes> exclude = co_await existingPasskeyIds(container, address);

    keys::PasskeyEnrollRequest request;
    request.namespaceHex = address.namespace_hex();
    request.label = label;
    request.excludeCredentials = exclude;
    keys::PasskeyEnrollment enrollment;
    bool reused = false;
    std::exception_ptr failure;
    bool excludedMatch = false;
    try {
        enrollment = co_await channel.enroll(std::move(request));
    } catch (const keys::PasskeyPlatformException& e) {
        failure = std::current_exception();
        excludedMatch = e.code() == kExcludedMatch;
    }
    if (failure) {
        // The authenticator already holds one of the system's passkeys: that one is reused.
        std::optional<base::Bytes> taken;
        if (excludedMatch && exclude.size() == 1) {
            taken = exclude.front();
        } else if (excludedMatch && !exclude.empty()) {
            std::optional<base::Bytes> picked = co_await findPasskeyOnAuthenticator(channel);
            for (const base::Bytes& id : exclude) {
                if (picked && id == *picked) taken = id;
            }
        }
        if (!taken) std::rethrow_exception(failure);
        enrollment = keys::PasskeyEnrollment{*taken, std::nullopt};
        reused = true;
    }

    std::optional<SecretBuffer> prf = co_await channel.evaluatePrfAfterEnrolment(
        enrollment, enrollment.credentialId, reused ? 0 : keys::kPrfRetryDelayMs);
    if (!prf) throw PasskeyPrfUnavailable();
    const base::Bytes envelope = keys::RootSeedIdentity::init(container).sealFor(
        address, enrollment.credentialId, keys::SeedKdfId::PasskeyPrf,
        keys::derivePasskeyWrapKey(*prf), std::nullopt);

    std::string shownLabel = label.empty() ? std::string(kPasskeyLabel)
                                           : std::string(kPasskeyLabel) + " (" + label + ")";
    keys::Credential credential = newCredential(
        container, keys::Credential::newId(), keys::kRoutePasskey, std::move(shownLabel), envelope);
    credential.publicFields =
        passkeyPublic(enrollment.credentialId, channel.defaultRelyingPartyId());
    std::vector<std::string> locators;
    locators.push_back(keys::namespaceEnvelopeLocator(address.namespace_hex()));
    const keys::EnvelopeObject object{keys::EnvelopeRouteId::Passkey, enrollment.credentialId,
                                      envelope};
    co_await putUnder(container, std::move(locators), object, address);
    co_await container.notifier(keys::credentialSetProvider(address))
        .addCredential(credential, false);
    co_return credential;
}

QCoro::Task<void> removeRecoveryPhrase(state::Container& container, std::string credentialId,
                                       willow::WillowAddress address) {
    co_await removeWith(container, std::move(credentialId), address,
                        [&](const keys::Credential& c) -> std::optional<std::vector<std::string>> {
                            if (!hasText(c.publicFields, "locator") ||
                                !hasText(c.publicFields, "credentialIdB64Url")) {
                                return std::nullopt;
                            }
                            return std::vector<std::string>{
                                c.publicText("locator"),
                                keys::namespaceEnvelopeLocator(address.namespace_hex())};
                        });
}

QCoro::Task<void> removePasswordLogin(state::Container& container, std::string credentialId,
                                      willow::WillowAddress address) {
    co_await removeWith(
        container, std::move(credentialId), address,
        [&](const keys::Credential& c) -> std::optional<std::vector<std::string>> {
            if (!hasText(c.publicFields, "credentialIdB64Url")) return std::nullopt;
            std::vector<std::string> locators;
            if (hasText(c.publicFields, "email")) {
                locators.push_back(keys::passwordLocator(c.publicText("email")));
            }
            locators.push_back(keys::namespaceEnvelopeLocator(address.namespace_hex()));
            return locators;
        });
}

QCoro::Task<void> removePasskey(state::Container& container, std::string credentialId,
                                willow::WillowAddress address) {
    co_await removeWith(container, std::move(credentialId), address,
                        [&](const keys::Credential& c) -> std::optional<std::vector<std::string>> {
                            if (!hasText(c.publicFields, "credentialIdB64Url") ||
                                !hasText(c.secret, "rootSeedEnvelope")) {
                                return std::nullopt;
                            }
                            return std::vector<std::string>{
                                keys::namespaceEnvelopeLocator(address.namespace_hex())};
                        });
}

QCoro::Task<void> removeCredential(state::Container& container, keys::Credential credential,
                                   willow::WillowAddress address) {
    if (credential.routeId == keys::kRouteRecoveryPhrase) {
        co_await removeRecoveryPhrase(container, credential.id, address);
    } else if (credential.routeId == keys::kRouteLoginPassword) {
        co_await removePasswordLogin(container, credential.id, address);
    } else if (credential.routeId == keys::kRoutePasskey) {
        co_await removePasskey(container, credential.id, address);
        const std::optional<systems::SystemRegistryEntry> entry =
            container.read(systems::systemRegistryProvider)->entryFor(address);
        const bool locked = entry && entry->kind == graph::SystemKind::UserLockedPrivate;
        std::shared_ptr<keys::CredentialVaultContext> context =
            container.read(keys::credentialVaultContextProvider);
        co_await refreshSessionUnlock(container.read(keys::sessionUnlockRegistryProvider),
                                      context->vault, address, locked);
    }
}

}  // namespace tambrel::recovery
