/*
 * Adds, files and removes the credentials that can bring back a system's root seed: a password
 * login, a recovery phrase or a passkey. Adding first makes sure the seed is at hand, seals it in
 * an envelope under a key derived from the new secret, puts that envelope into the cloud vault
 * under its locators and only then stores the credential locally. Removing runs the other way,
 * objects first and credential last. A phrase made while the vault is unreachable is stored with
 * its unfiled locators under kPendingUploadKey, which the flush functions work off later.
 */
#include "recovery/recovery_credentials.h"

#include <QtCore/QByteArray>
#include <QtCore/QUuid>
#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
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

// The exception code that addPasskey reads as one of the excluded passkeys being on this
// authenticator. Failures with another code are passed on.
constexpr std::string_view kExcludedMatch = "EXCLUDED_MATCH";
// The same length as the ids uuidBytes makes, so password and phrase credentials have ids of equal
// size.
constexpr size_t kCredentialIdSize = 16;
constexpr size_t kChallengeSize = 32;

// The 16 bytes of a version-4 UUID text.
base::Bytes uuidBytes(const std::string& uuidText) {
    // A text that is no UUID does not fail here: Qt parses it to the null UUID, which gives 16
    // zero bytes. Callers therefore pass only ids fresh from Credential::newId().
    const QByteArray raw = QUuid::fromString(QString::fromStdString(uuidText)).toRfc4122();
    return base::Bytes(raw.begin(), raw.end());
}

// A seed that is not at hand ends an addition before anything is written.
QCoro::Task<SecretBuffer> requireRootSeed(state::Container& container,
                                          const willow::WillowAddress& address) {
    // The callers drop the seed they get back. They call this for the exception, since sealFor is
    // later given only the address.
    std::optional<SecretBuffer> seed = co_await rootSeedFor(container, address);
    if (!seed) throw RootSeedLocked(address.namespace_hex());
    co_return std::move(*seed);
}

// Uses the clock of the vault context and not the system clock directly, so a replaced context
// also decides the enrolment times.
int64_t nowMs(state::Container& container) {
    return container.read(keys::credentialVaultContextProvider)->clock.nowMs();
}

// Leaves the public fields to the caller, because they differ with each route.
keys::Credential newCredential(state::Container& container, std::string id,
                               std::string_view routeId, std::string label,
                               const base::Bytes& envelope) {
    keys::Credential credential;
    credential.id = std::move(id);
    credential.routeId = std::string(routeId);
    credential.label = std::move(label);
    // Stored as base64 text under the name storedObjectOf reads back. That is how a postponed
    // upload can be filed later without the phrase.
    credential.secret = Json::object({{"rootSeedEnvelope", keys::base64Encode(envelope)}});
    credential.enrolledAt = nowMs(container);
    return credential;
}

// The public fields of each kind. Built outside the coroutines: braced lists of JSON values in a
// coroutine body are not safe with every compiler this project builds with.
Json passwordPublic(const std::string& email, const base::Bytes& credentialId,
                    const willow::WillowAddress& address) {
    // removePasswordLogin works out the locator again from "email" and names the object by
    // "credentialIdB64Url", so both must be stored exactly as they were used for filing.
    return Json::object({{"email", email},
                         {"credentialIdB64Url", keys::base64UrlEncode(credentialId)},
                         {"address", address.key()}});
}

Json phrasePublic(const std::string& locator, const base::Bytes& credentialId,
                  const willow::WillowAddress& address) {
    // The locator is derived from the recovery code, which is not stored with the credential. It
    // has to be kept here, or the object could not be found again for removal.
    return Json::object({{"locator", locator},
                         {"credentialIdB64Url", keys::base64UrlEncode(credentialId)},
                         {"address", address.key()}});
}

Json passkeyPublic(const base::Bytes& credentialId, const std::string& relyingPartyId) {
    // No locator is kept, as a passkey's object is filed only under the locator of the namespace,
    // which follows from the address.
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

// Puts `object` under each locator in order with one client. Answers the locators left unfiled
// because the vault could not be reached (the failed one and those after it), or none when all
// were filed. A refusal or a signing failure passes on; before a refusal, the objects filed
// ahead of it are taken back, so a key the caller then drops leaves nothing behind in the vault
// (a deletion that fails is logged).
QCoro::Task<std::vector<std::string>> putWhileReachable(state::Container& container,
                                                        std::vector<std::string> locators,
                                                        keys::EnvelopeObject object,
                                                        willow::WillowAddress address) {
    VaultSession vault(container);
    for (size_t i = 0; i < locators.size(); ++i) {
        // The handlers only note what happened, because C++ allows no co_await inside a catch
        // block and the clean-up below has to wait for deletions.
        bool unreachable = false;
        std::exception_ptr refused;
        try {
            // Failures of other types, such as the keystore's refusal to sign, match neither
            // handler. They leave at once and nothing is taken back.
            co_await vault->putEnvelope(locators[i], object, address);
        } catch (const keys::VaultPutUnreachable&) {
            // Caught ahead of the general put failure, so being offline never counts as a refusal.
            unreachable = true;
        } catch (const keys::VaultPutFailure&) {
            refused = std::current_exception();
        }
        if (unreachable) {
            // The locator that failed is part of the answer. With a, b and c, and the vault lost
            // at b, a stays filed and the answer is b and c.
            co_return std::vector<std::string>(locators.begin() + static_cast<std::ptrdiff_t>(i),
                                               locators.end());
        }
        if (refused) {
            const std::string credentialId = keys::base64UrlEncode(object.credentialId);
            // Only what this call filed is taken back: a refusal at index 1 deletes under
            // locators[0] alone. Objects filed by an earlier call are not touched.
            for (size_t filed = 0; filed < i; ++filed) {
                try {
                    co_await vault->deleteEnvelope(locators[filed], credentialId, address);
                } catch (...) {
                    // Swallowed after logging, so that the remaining deletions still run and the
                    // caller gets the refusal itself, not the failure of the clean-up.
                    logError("recovery", "could not take back a refused key's filed object: " +
                                             errorMessage(std::current_exception()));
                }
            }
            std::rethrow_exception(refused);
        }
    }
    co_return std::vector<std::string>{};
}

// The credential with `pending` as the slots still to fill (the key goes when none are left).
keys::Credential withPendingUploads(keys::Credential credential,
                                    const std::vector<std::string>& pending) {
    // Both erase and the subscript below need an object, so fields of another shape are replaced
    // first.
    if (!credential.publicFields.is_object()) credential.publicFields = Json::object();
    if (pending.empty()) {
        // Erasing a key that is not there does nothing, so a credential that was filed at once
        // goes through here unchanged.
        credential.publicFields.erase(kPendingUploadKey);
    } else {
        Json list = Json::array();
        for (const std::string& locator : pending) list.push_back(locator);
        credential.publicFields[kPendingUploadKey] = std::move(list);
    }
    return credential;
}

// The envelope object a stored credential was filed with: its route, its credential id and its
// sealed root seed. None when the credential lacks either or they do not decode.
std::optional<keys::EnvelopeObject> storedObjectOf(const keys::Credential& credential) {
    // Gets a value in the three branches that go on. Other routes, such as the device anchor, have
    // no envelope to file and return early.
    keys::EnvelopeRouteId route;
    if (credential.routeId == keys::kRouteRecoveryPhrase) {
        route = keys::EnvelopeRouteId::RecoveryCode;
    } else if (credential.routeId == keys::kRouteLoginPassword) {
        route = keys::EnvelopeRouteId::Password;
    } else if (credential.routeId == keys::kRoutePasskey) {
        route = keys::EnvelopeRouteId::Passkey;
    } else {
        return std::nullopt;
    }
    // The checks run in this order because contains is meant for an object and at throws for a
    // missing key.
    if (!credential.secret.is_object() || !credential.secret.contains("rootSeedEnvelope") ||
        !credential.secret.at("rootSeedEnvelope").is_string()) {
        return std::nullopt;
    }
    std::optional<base::Bytes> id =
        keys::base64UrlDecode(credential.publicText("credentialIdB64Url"));
    std::optional<base::Bytes> envelope =
        keys::base64Decode(credential.secret.at("rootSeedEnvelope").get<std::string>());
    // An id or envelope that decodes to nothing is treated like a missing one, so an empty object
    // is never sent to the vault.
    if (!id || id->empty() || !envelope || envelope->empty()) return std::nullopt;
    return keys::EnvelopeObject{route, std::move(*id), std::move(*envelope)};
}

// Deletes the credential's object under each locator in order with one client.
QCoro::Task<void> deleteUnder(state::Container& container, std::vector<std::string> locators,
                              std::string credentialIdB64Url, willow::WillowAddress address) {
    // A deletion that fails ends the loop with its exception. removeWith then does not reach the
    // local removal, so the credential stays listed and the removal can be tried again.
    VaultSession vault(container);
    for (std::string& locator : locators) {
        co_await vault->deleteEnvelope(std::move(locator), credentialIdB64Url, address);
    }
}

// Looks a credential up by its id, as positions in the set can change across a suspension.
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
    // Points into the local set, so it must not be used after that set is loaded again further
    // down.
    const keys::Credential& credential = set->credentials[*found];
    // An empty optional skips the vault altogether, so the credential is then dropped without any
    // network.
    std::optional<std::vector<std::string>> locators = locatorsOf(credential);
    if (locators) {
        co_await deleteUnder(container, std::move(*locators),
                             credential.publicText("credentialIdB64Url"), address);
    }
    // With A, B and C and C being removed, the first lookup gives 2. If A disappears during the
    // deletes, C is now at 1, and the old index would point past it.
    set = co_await container.notifier(keys::credentialSetProvider(address)).current();
    const std::optional<size_t> index = indexOf(set, credentialId);
    // Someone else may have removed the credential meanwhile. Then there is nothing left to do.
    if (!index) co_return;
    co_await container.notifier(keys::credentialSetProvider(address)).removeAt(*index);
}

// Tests the type only: an empty text also counts. Anything but an object answers false and does
// not throw.
bool hasText(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object.at(key).is_string();
}

}  // namespace

std::vector<std::string> pendingUploadLocators(const keys::Credential& credential) {
    std::vector<std::string> out;
    const Json& fields = credential.publicFields;
    if (!fields.is_object() || !fields.contains(kPendingUploadKey)) return out;
    const Json& list = fields.at(kPendingUploadKey);
    if (!list.is_array()) return out;
    for (const Json& item : list) {
        // One entry that is not a text discards the whole list, including those already collected:
        // "a" followed by a number answers no locators, not "a".
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

QCoro::Task<PendingUploadResult> flushPendingRecoveryUploads(state::Container& container,
                                                             willow::WillowAddress address) {
    auto& credentials = container.notifier(keys::credentialSetProvider(address));
    // The loop runs over this copy, so changes that addCredential makes to the stored set cannot
    // invalidate it.
    const std::optional<keys::CredentialSet> set = co_await credentials.current();
    PendingUploadResult result = PendingUploadResult::NothingPending;
    if (!set) co_return result;
    for (const keys::Credential& credential : set->credentials) {
        const std::vector<std::string> pending = pendingUploadLocators(credential);
        // A revoked credential is passed over even when it has locators waiting, so its envelope
        // is not filed any more.
        if (pending.empty() || credential.revokedAt) continue;
        const std::optional<keys::EnvelopeObject> object = storedObjectOf(credential);
        if (!object) {
            log(LogLevel::Warning, "recovery",
                "a waiting upload has no stored envelope; credential " + credential.id);
            // Leaves the result as it was. A set in which only such credentials are waiting
            // therefore answers NothingPending.
            continue;
        }
        std::vector<std::string> left;
        bool locked = false;
        try {
            left = co_await putWhileReachable(container, pending, *object, address);
        } catch (const keys::WillowKeystoreException&) {
            // The session gate refused to sign: the upload waits for the unlock.
            locked = true;
        }
        // Ends the whole flush, since the remaining credentials belong to the same address and
        // would need the same key to sign.
        if (locked) co_return PendingUploadResult::Locked;
        // Stores only when something was filed. For a and b waiting, a remainder of b is written
        // back so that a is not sent again, while a remainder of a and b changes nothing.
        if (left != pending) {
            // A credential removed while its object was being filed stays removed.
            const std::optional<keys::CredentialSet> now = co_await credentials.current();
            if (!indexOf(now, credential.id)) continue;
            co_await credentials.addCredential(withPendingUploads(credential, left), false);
        }
        // Stops here, as the next credential would go to the same vault. This answer also replaces
        // an Uploaded earned by a credential before it.
        if (!left.empty()) co_return PendingUploadResult::Unreachable;
        result = PendingUploadResult::Uploaded;
    }
    co_return result;
}

bool mayHavePendingUploads(state::Container& container, const willow::WillowAddress& address,
                           bool loadedOnly) {
    const auto value = container.read(keys::credentialSetProvider(address));
    // While the set is not loaded the answer is unknown. It is then given as true, unless the
    // caller wants to count only what is loaded.
    if (!value.hasData()) return !loadedOnly;
    if (!value.value()) return false;
    for (const keys::Credential& credential : value.value()->credentials) {
        // Looks at revoked credentials too, unlike the flush. A true answer can therefore be
        // followed by a flush that finds nothing to do.
        if (!pendingUploadLocators(credential).empty()) return true;
    }
    return false;
}

// For callers that do not wait for an outcome: no exception gets out. Locked and Unreachable write
// no line, and the locators still listed on the credential let a later call try again.
QCoro::Task<void> flushPendingRecoveryUploadsQuietly(state::Container& container,
                                                     willow::WillowAddress address) {
    try {
        const PendingUploadResult result = co_await flushPendingRecoveryUploads(container, address);
        if (result == PendingUploadResult::Uploaded) {
            log(LogLevel::Info, "recovery",
                "waiting recovery key filed for " + address.namespace_hex().substr(0, 8));
        }
    } catch (...) {
        log(LogLevel::Warning, "recovery",
            "waiting recovery key not filed for " + address.namespace_hex().substr(0, 8) + ": " +
                errorMessage(std::current_exception()));
    }
}

QCoro::Task<std::optional<SecretBuffer>> rootSeedFor(state::Container& container,
                                                     willow::WillowAddress address) {
    std::shared_ptr<keys::RootSeedCache> cache = container.read(keys::rootSeedCacheProvider);
    const std::string hex = address.namespace_hex();
    // The cache is asked first, so the device wrap is opened only when the seed is not in memory.
    if (std::optional<SecretBuffer> cached = cache->get(hex)) co_return cached;
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    // On success the seed has been put into the cache, from where it is read below. The cache
    // pointer is held by this coroutine because the call uses it by reference across its
    // suspension.
    const bool restored = co_await keys::restoreFromDeviceWrap(address, *cache, context->vault);
    if (!restored) co_return std::nullopt;
    co_return cache->get(hex);
}

QCoro::Task<keys::Credential> addPasswordLogin(state::Container& container, std::string email,
                                               std::string password,
                                               willow::WillowAddress address) {
    (void)co_await requireRootSeed(container, address);
    // One id serves twice: as text it names the credential in the local set, and as 16 bytes it
    // names the envelope in the vault.
    const std::string id = keys::Credential::newId();
    const base::Bytes credentialId = uuidBytes(id);
    // The same parameters go into the derivation and into the envelope. If they differed, a later
    // sign-in would derive another key and could not open it.
    keys::Argon2Params params = keys::Argon2Params::forNewCredential();
    SecretBuffer wrapKey = co_await keys::derivePasswordWrapKey(email, std::move(password), params);
    const base::Bytes envelope = keys::RootSeedIdentity::init(container).sealFor(
        address, credentialId, keys::SeedKdfId::PasswordArgon2id, wrapKey, params);

    keys::Credential credential =
        newCredential(container, id, keys::kRouteLoginPassword, email, envelope);
    credential.publicFields = passwordPublic(email, credentialId, address);
    // The first locator can be found from the email alone, the second by whoever already knows the
    // system's address.
    std::vector<std::string> locators;
    locators.push_back(keys::passwordLocator(email));
    locators.push_back(keys::namespaceEnvelopeLocator(address.namespace_hex()));
    const keys::EnvelopeObject object{keys::EnvelopeRouteId::Password, credentialId, envelope};
    // Filing comes before storing. When a put fails, the exception leaves here and no login that
    // the vault does not fully hold appears in the local set.
    co_await putUnder(container, std::move(locators), object, address);
    co_await container.notifier(keys::credentialSetProvider(address))
        .addCredential(credential, false);
    co_return credential;
}

QCoro::Task<AddedRecoveryPhrase> addRecoveryPhrase(state::Container& container,
                                                   willow::WillowAddress address) {
    (void)co_await requireRootSeed(container, address);
    const keys::RandomSource& random = keys::secureRandom();
    // Everything else follows from this random code: the words spell it, and both the wrap key and
    // the locator are derived from it.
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
    // The phrase is sealed here either way; an unreachable vault only postpones the filing.
    const std::vector<std::string> pending =
        co_await putWhileReachable(container, std::move(locators), object, address);
    // An empty list removes the waiting mark and a longer one records it, before the credential is
    // stored for the first time. A refused upload never gets this far, so its phrase is neither
    // stored nor returned.
    credential = withPendingUploads(std::move(credential), pending);
    co_await container.notifier(keys::credentialSetProvider(address))
        .addCredential(credential, false);

    AddedRecoveryPhrase added;
    added.uploaded = pending.empty();
    added.words = std::move(words);
    // Moved out only now, because the words, the wrap key and the locator above all read the code.
    added.recoveryCode = std::move(code);
    // The kit wraps the very object meant for the vault, so it can stand in for the download while
    // the upload is still waiting.
    added.kit = keys::encodeRecoveryKit(address.namespaceId, object);
    added.credential = std::move(credential);
    co_return added;
}

QCoro::Task<std::vector<base::Bytes>> existingPasskeyIds(state::Container& container,
                                                         willow::WillowAddress address) {
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    // Reads the vault itself and not the credential provider. Revoked passkeys are included, as
    // only the route is checked, and ids that are missing or do not decode are left out.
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
    // The request names no particular credentials, so the answer may be a passkey that has nothing
    // to do with this system. The caller has to compare it with its own list.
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
    // Copied and not moved, because the list is needed again when the authenticator reports a
    // match.
    request.excludeCredentials = exclude;
    keys::PasskeyEnrollment enrollment;
    bool reused = false;
    std::exception_ptr failure;
    bool excludedMatch = false;
    try {
        enrollment = co_await channel.enroll(std::move(request));
    } catch (const keys::PasskeyPlatformException& e) {
        // Kept for later because the search for the matching passkey has to wait for the
        // authenticator, which a catch block cannot do. It is also what the caller gets if the
        // search finds nothing.
        failure = std::current_exception();
        excludedMatch = e.code() == kExcludedMatch;
    }
    if (failure) {
        // The authenticator already holds one of the system's passkeys: that one is reused.
        std::optional<base::Bytes> taken;
        // With a single excluded id there is no doubt which passkey matched, so the user is spared
        // a second prompt.
        if (excludedMatch && exclude.size() == 1) {
            taken = exclude.front();
        } else if (excludedMatch && !exclude.empty()) {
            // With several ids the authenticator is asked which one it holds. An answer outside
            // the excluded list leaves taken empty, and the first failure is thrown again.
            std::optional<base::Bytes> picked = co_await findPasskeyOnAuthenticator(channel);
            for (const base::Bytes& id : exclude) {
                if (picked && id == *picked) taken = id;
            }
        }
        if (!taken) std::rethrow_exception(failure);
        // Only the id is known for a reused passkey, so the enrolment is filled in without its
        // second value.
        enrollment = keys::PasskeyEnrollment{*taken, std::nullopt};
        reused = true;
    }

    // The retry delay is for a passkey that was only just created. One that already existed is
    // asked without waiting.
    std::optional<SecretBuffer> prf = co_await channel.evaluatePrfAfterEnrolment(
        enrollment, enrollment.credentialId, reused ? 0 : keys::kPrfRetryDelayMs);
    // Without this output there is no key to seal the seed with. The check comes before sealing,
    // so nothing has been filed or stored yet.
    if (!prf) throw PasskeyPrfUnavailable();
    const base::Bytes envelope = keys::RootSeedIdentity::init(container).sealFor(
        address, enrollment.credentialId, keys::SeedKdfId::PasskeyPrf,
        keys::derivePasskeyWrapKey(*prf), std::nullopt);

    std::string shownLabel = passkeyCredentialLabel(label);
    keys::Credential credential = newCredential(
        container, keys::Credential::newId(), keys::kRoutePasskey, std::move(shownLabel), envelope);
    credential.publicFields =
        passkeyPublic(enrollment.credentialId, channel.defaultRelyingPartyId());
    std::vector<std::string> locators;
    // A passkey is filed under the namespace locator alone, and removePasskey deletes under
    // exactly this one. The two have to change together.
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
    // The lambda refers to this coroutine's address parameter, which stays valid because
    // removeWith is awaited right here.
    co_await removeWith(
        container, std::move(credentialId), address,
        [&](const keys::Credential& c) -> std::optional<std::vector<std::string>> {
            // Without these fields the objects cannot be named, so only the local credential goes.
            if (!hasText(c.publicFields, "locator") ||
                !hasText(c.publicFields, "credentialIdB64Url")) {
                return std::nullopt;
            }
            const std::vector<std::string> pending = pendingUploadLocators(c);
            std::vector<std::string> filed;
            for (std::string locator : {c.publicText("locator"),
                                        keys::namespaceEnvelopeLocator(address.namespace_hex())}) {
                // A locator still waiting was never filed and needs no deletion. If one of the two
                // is waiting, only the other is deleted.
                if (std::find(pending.begin(), pending.end(), locator) == pending.end()) {
                    filed.push_back(std::move(locator));
                }
            }
            // A phrase with both uploads waiting has nothing in the vault, so it can be removed
            // while offline.
            if (filed.empty()) return std::nullopt;
            return filed;
        });
}

QCoro::Task<void> removePasswordLogin(state::Container& container, std::string credentialId,
                                      willow::WillowAddress address) {
    co_await removeWith(
        container, std::move(credentialId), address,
        [&](const keys::Credential& c) -> std::optional<std::vector<std::string>> {
            // The id names the object to delete. Without it the vault is left alone and the
            // credential is dropped locally.
            if (!hasText(c.publicFields, "credentialIdB64Url")) return std::nullopt;
            std::vector<std::string> locators;
            // A login without an email still has its object under the namespace locator, so that
            // one is deleted in either case.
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
                            // A passkey credential without a sealed seed is taken as one that was
                            // never filed, and is removed without contacting the vault.
                            if (!hasText(c.publicFields, "credentialIdB64Url") ||
                                !hasText(c.secret, "rootSeedEnvelope")) {
                                return std::nullopt;
                            }
                            return std::vector<std::string>{
                                keys::namespaceEnvelopeLocator(address.namespace_hex())};
                        });
}

// Picks the removal by route. A credential of another route, such as the device anchor, is left as
// it is without an error.
QCoro::Task<void> removeCredential(state::Container& container, keys::Credential credential,
                                   willow::WillowAddress address) {
    if (credential.routeId == keys::kRouteRecoveryPhrase) {
        co_await removeRecoveryPhrase(container, credential.id, address);
    } else if (credential.routeId == keys::kRouteLoginPassword) {
        co_await removePasswordLogin(container, credential.id, address);
    } else if (credential.routeId == keys::kRoutePasskey) {
        // The gate is refreshed after the removal, because it goes to the first live passkey in
        // the vault. Done earlier, it would still find the one being removed.
        co_await removePasskey(container, credential.id, address);
        const std::optional<systems::SystemRegistryEntry> entry =
            container.read(systems::systemRegistryProvider)->entryFor(address);
        // A system missing from the registry counts as not locked, so a gate it may have is taken
        // away.
        const bool locked = entry && entry->kind == graph::SystemKind::UserLockedPrivate;
        std::shared_ptr<keys::CredentialVaultContext> context =
            container.read(keys::credentialVaultContextProvider);
        // The vault is passed by reference, and the local context pointer keeps it alive until the
        // refresh has finished.
        co_await refreshSessionUnlock(container.read(keys::sessionUnlockRegistryProvider),
                                      context->vault, address, locked);
    }
}

}  // namespace tambrel::recovery
