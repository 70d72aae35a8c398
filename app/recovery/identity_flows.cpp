/*
 * Brings an identity onto the device by passkey, recovery phrase or email and password, and leaves
 * its system active. A flow either gathers envelope objects, from the vault or a kit, and lets
 * openFirst adopt the first one that opens, or mints an identity and seals a new envelope. The
 * four identity flows end in finish, which writes the device wrap before it touches the registry,
 * the credential set and the graph file. The root-seed cache in the container links the two
 * halves: opening or minting must come first, because finish takes the seed it wraps from that
 * cache.
 */
#include "recovery/identity_flows.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUuid>
#include <cctype>
#include <memory>
#include <utility>

#include "core/errors.h"
#include "core/json.h"
#include "core/secret_buffer.h"
#include "core/text.h"
#include "graph/in_memory_graph_store.h"
#include "graph/system_kind.h"
#include "keys/byte_text.h"
#include "keys/credential.h"
#include "keys/device_wrap.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/envelope_object.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/recovery_kit.h"
#include "keys/recovery_phrase.h"
#include "keys/root_seed_envelope.h"
#include "keys/root_seed_identity.h"
#include "keys/secure_random.h"
#include "recovery/recovery_credentials.h"
#include "recovery/recovery_errors.h"
#include "recovery/secret_texts.h"
#include "recovery/vault_session.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/fresh_local_system.h"
#include "systems/graph_files.h"
#include "systems/graph_version.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::recovery {

namespace {

constexpr size_t kChallengeSize = 32;
// A PRF output of another length counts as none: 31 bytes lead to the second prompt, just as a
// missing output does.
constexpr size_t kPrfOutputSize = 32;
// A namespace id has 32 bytes, and each takes two hex digits.
constexpr size_t kNamespaceHexSize = 64;

// The 16 bytes of a fresh version-4 UUID.
base::Bytes freshUuidBytes() {
    const QByteArray raw = QUuid::createUuid().toRfc4122();
    return base::Bytes(raw.begin(), raw.end());
}

// A passkey's PRF output depends on the salt it is asked with. The same salt therefore goes into
// each assertion: another one would give another wrap key, and the envelopes sealed before would
// not open.
base::Bytes saltBytes() {
    return base::Bytes(keys::kRootSeedPrfSalt.begin(), keys::kRootSeedPrfSalt.end());
}

// `name` trimmed, or `fallback` when that leaves nothing.
std::string nameOr(const std::string& name, std::string_view fallback) {
    std::string trimmed = trimmedAscii(name);
    // The fallback is returned as it is, untrimmed: a name of two spaces with the fallback
    // "Laptop" gives "Laptop", while " Sky " gives "Sky" whatever the fallback.
    return trimmed.empty() ? std::string(fallback) : trimmed;
}

// The typed texts moved into one wiped holder; the originals are wiped.
std::shared_ptr<const SecretTexts> holdSecret(std::string& text) {
    // The text comes in by reference so that the wipe reaches the caller's own string. It is
    // copied first and wiped second; from then on the caller must read it from the holder.
    std::vector<std::string> texts;
    texts.push_back(text);
    wipeString(text);
    return std::make_shared<const SecretTexts>(std::move(texts));
}

// The same for a list. The holder is built before the loop, because wiping first would leave it
// with nothing to keep. The caller's vector keeps its element count; only the strings in it are
// wiped.
std::shared_ptr<const SecretTexts> holdSecrets(std::vector<std::string>& texts) {
    auto held = std::make_shared<const SecretTexts>(texts);
    for (std::string& text : texts) wipeString(text);
    return held;
}

// A wrap key computed once, handed to every candidate as its own copy. A plain function, not a
// capturing coroutine lambda, so the key's owner lives in the coroutine frame.
QCoro::Task<SecretBuffer> copyOfKey(std::shared_ptr<const SecretBuffer> key,
                                    keys::RootSeedEnvelopeHeader) {
    // Each call gives out a clone, so the shared key is still there when one candidate fails and
    // the next one asks for it.
    co_return key->clone();
}

// For the routes whose key does not depend on the envelope, the passkey and the recovery code. The
// header is passed along but not used. Holding the key through a shared_ptr lets copies of the
// provider refer to one key.
keys::WrapKeyProvider fixedKey(SecretBuffer key) {
    auto shared = std::make_shared<const SecretBuffer>(std::move(key));
    return [shared](keys::RootSeedEnvelopeHeader header) {
        return copyOfKey(shared, std::move(header));
    };
}

// The password wrap key over the envelope's own Argon2id parameters; an envelope without them
// is no password envelope and fails to open.
QCoro::Task<SecretBuffer> passwordKeyFor(std::string email,
                                         std::shared_ptr<const SecretTexts> password,
                                         keys::RootSeedEnvelopeHeader header) {
    // Thrown as the one failure that openFirst catches, so such an envelope is passed over and the
    // next candidate still gets its turn.
    if (!header.argon2Params) {
        throw keys::EnvelopeOpenFailure("password envelope without Argon2 parameters");
    }
    keys::Argon2Params params = *header.argon2Params;
    // Copied, because the derivation takes its string by move and a later candidate needs the
    // password again: with two envelopes the key is derived twice, once from each header's
    // parameters.
    std::string typed = password->texts().front();
    co_return co_await keys::derivePasswordWrapKey(std::move(email), std::move(typed),
                                                   std::move(params));
}

// Unlike fixedKey, this works the key out for each envelope, since the Argon2 parameters come from
// its header. The typed password stays alive as long as a copy of the provider does.
keys::WrapKeyProvider passwordKey(std::string email, std::shared_ptr<const SecretTexts> password) {
    // The lambda is not itself a coroutine: it hands the email and the holder to passwordKeyFor's
    // by-value parameters, which live in that coroutine's frame, so a suspended derivation does
    // not refer back to these captures.
    return [email = std::move(email), password](keys::RootSeedEnvelopeHeader header) {
        return passwordKeyFor(email, password, std::move(header));
    };
}

// The envelope that opened and the system it belongs to.
struct Opened {
    willow::WillowAddress address;
    keys::EnvelopeObject object;
};

// Tries the candidates in order; an envelope that does not open moves on to the next, any other
// failure ends the flow. None when no candidate opened.
QCoro::Task<std::optional<Opened>> openFirst(state::Container& container,
                                             std::vector<keys::EnvelopeObject> candidates,
                                             keys::WrapKeyProvider keyProvider) {
    keys::RootSeedIdentity identity = keys::RootSeedIdentity::init(container);
    // The candidates belong to this frame, so the reference stays valid while openAndAdopt is
    // suspended.
    for (keys::EnvelopeObject& candidate : candidates) {
        std::optional<willow::WillowAddress> address;
        // Only EnvelopeOpenFailure means "not this one". With three candidates of which the second
        // opens, the first is passed over and the third is never tried; a storage or keystore
        // error would leave the loop at once.
        try {
            address = co_await identity.openAndAdopt(candidate.payload, keyProvider);
        } catch (const keys::EnvelopeOpenFailure&) {
            continue;
        }
        // Moved only now that the payload has served the opening. The object goes along because
        // the credential records its payload and its credential id.
        co_return Opened{*address, std::move(candidate)};
    }
    co_return std::nullopt;
}

// One locator can hold objects of several routes: the namespace slot receives passkey and password
// envelopes alike. The order is kept, so openFirst tries the objects in the order the vault gave
// them.
std::vector<keys::EnvelopeObject> ofRoute(std::vector<keys::EnvelopeObject> objects,
                                          keys::EnvelopeRouteId route) {
    std::vector<keys::EnvelopeObject> kept;
    for (keys::EnvelopeObject& object : objects) {
        if (object.route == route) kept.push_back(std::move(object));
    }
    return kept;
}

// ---- Credentials ------------------------------------------------------------------------------

keys::Credential flowCredential(state::Container& container, std::string_view routeId,
                                std::string label, const keys::EnvelopeObject& object) {
    keys::Credential credential;
    credential.id = keys::Credential::newId();
    credential.routeId = std::string(routeId);
    credential.label = std::move(label);
    // What is stored is the sealed envelope in base64, not the root seed, so opening it again
    // still takes the passkey, the phrase or the password.
    credential.secret = Json::object({{"rootSeedEnvelope", keys::base64Encode(object.payload)}});
    credential.enrolledAt = container.read(keys::credentialVaultContextProvider)->clock.nowMs();
    return credential;
}

// `label` is only display text, which passkeyCredentialLabel turns from "Laptop" into "Passkey
// (Laptop)". The credential id and the relying party are what identify the passkey.
keys::Credential passkeyCredential(state::Container& container, const std::string& label,
                                   const keys::EnvelopeObject& object,
                                   const std::string& relyingPartyId,
                                   const willow::WillowAddress& address) {
    std::string shown = passkeyCredentialLabel(label);
    keys::Credential credential =
        flowCredential(container, keys::kRoutePasskey, std::move(shown), object);
    credential.publicFields =
        Json::object({{"credentialIdB64Url", keys::base64UrlEncode(object.credentialId)},
                      {"relyingPartyId", relyingPartyId},
                      {"address", address.key()}});
    return credential;
}

// A phrase has no name of its own, hence the fixed label. The locator is kept because it is
// derived from the recovery code: without the words it could not be worked out again.
keys::Credential phraseCredential(state::Container& container, const std::string& locator,
                                  const keys::EnvelopeObject& object,
                                  const willow::WillowAddress& address) {
    keys::Credential credential = flowCredential(container, keys::kRouteRecoveryPhrase,
                                                 std::string(kRecoveryPhraseLabel), object);
    credential.publicFields =
        Json::object({{"locator", locator},
                      {"credentialIdB64Url", keys::base64UrlEncode(object.credentialId)},
                      {"address", address.key()}});
    return credential;
}

keys::Credential passwordCredential(state::Container& container, const std::string& email,
                                    const keys::EnvelopeObject& object,
                                    const willow::WillowAddress& address) {
    keys::Credential credential =
        flowCredential(container, keys::kRouteLoginPassword, email, object);
    credential.publicFields =
        Json::object({{"email", email},
                      {"credentialIdB64Url", keys::base64UrlEncode(object.credentialId)},
                      {"address", address.key()}});
    return credential;
}

// ---- Finishing --------------------------------------------------------------------------------

// The steps every flow ends with once the root seed is unlocked: the device wrap, the store
// (the registered one, else a new empty one registered under `name`), the system active, the
// credential primary; for a system `created` here a system node, saved; then the views told.
QCoro::Task<willow::WillowAddress> finish(state::Container& container,
                                          willow::WillowAddress address, std::string name,
                                          keys::Credential credential, bool created) {
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    std::shared_ptr<keys::RootSeedCache> cache = container.read(keys::rootSeedCacheProvider);
    std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    std::shared_ptr<const systems::GraphFileOps> files =
        container.read(systems::graphFileOpsProvider);

    // Comes first because it depends only on the cache that opening or minting has filled; if it
    // fails, the registry and the credential set are still untouched.
    co_await keys::persistDeviceWrapFor(address, *cache, context->vault);

    // A system stored on the device but not loaded is loaded: a new empty store must never be
    // registered (and saved) over it.
    const bool storedHere = registry->isUnloaded(address);
    auto loading = registry->loadStore(address);
    systems::StoreRef store = co_await std::move(loading);
    if (!store && storedHere) {
        throw StateError(QStringLiteral("That system could not be opened on this device."));
    }
    if (!store) store = std::make_shared<graph::InMemoryGraphStore>();
    // The registry is asked, since `store` is non-null by now in either case. `name` counts only
    // for a new entry: a system registered before is just made active and keeps the name it has.
    if (!registry->hasStore(address)) {
        systems::registerNewOwnSystem(*registry, address, store, name);
    } else {
        registry->setActive(address);
    }

    // The `true` makes the credential the primary one. It is filed after the registration, so a
    // system that could not be loaded gets no credential here.
    co_await container.notifier(keys::credentialSetProvider(address))
        .addCredential(std::move(credential), true);

    // A system that was signed in to or restored gets no node of its own: its content arrives by
    // sync, and a node made here would come on top of the real one.
    if (created) {
        std::shared_ptr<graph::DeviceIdentity> deviceIds =
            container.read(systems::deviceIdentityProvider);
        const Clock& clock = *container.read(systems::clockProvider);
        co_await systems::seedSystemNode(*store, name, *deviceIds, clock);
        // Saved after the seeding, so the file holds the system node and not an empty graph.
        co_await files->save(store, address);
    }
    // Bumped last, so that whoever reacts to the new version finds the store, the credential and
    // the saved file in place.
    systems::bumpGraphPersistenceVersion(container);
    co_return address;
}

// ---- Passkeys ---------------------------------------------------------------------------------

// A user handle this application enrolled: the 64 hex digits of a namespace id, in lower case.
std::optional<std::string> namespaceHandle(const std::optional<base::Bytes>& handle) {
    // The length is checked before the digits: "user-42" fails on its 7 bytes and a handle of 63
    // digits fails as well.
    if (!handle || handle->size() != kNamespaceHexSize) return std::nullopt;
    std::string hex;
    hex.reserve(kNamespaceHexSize);
    // The elements are unsigned, as isxdigit and tolower need: a byte above 127 passed as a
    // negative char would be undefined behaviour. Capitals are accepted and folded, so "AB" and
    // "ab" lead to the same locator.
    for (uint8_t c : *handle) {
        if (!std::isxdigit(c)) return std::nullopt;
        hex.push_back(static_cast<char>(std::tolower(c)));
    }
    return hex;
}

bool hasPrfOutput(const keys::PasskeyAssertion& assertion) {
    return assertion.prfFirst && assertion.prfFirst->size() == kPrfOutputSize;
}

// An empty credentialId leaves the choice of passkey to the user, a filled one asks for that
// passkey alone. The challenge is drawn anew for each request, so two prompts of one sign-in do
// not share it.
keys::PasskeyAssertRequest prfRequest(base::Bytes credentialId) {
    keys::PasskeyAssertRequest request;
    request.credentialId = std::move(credentialId);
    request.challenge = keys::randomBytes(keys::secureRandom(), kChallengeSize);
    request.prfSalt = saltBytes();
    return request;
}

}  // namespace

QCoro::Task<keys::PasskeyAssertion> discoverableSignInAssertion(keys::PasskeyChannel& channel) {
    keys::PasskeyAssertion first = co_await channel.assertion(prfRequest(base::Bytes()));
    // Both values are needed to go on: the id to ask again by name, the handle to find the
    // namespace. A passkey of another application ends the flow here, without a second prompt.
    if (first.credentialId.empty() || !namespaceHandle(first.userHandle)) {
        throw PasskeyNotARecoveryCredential();
    }
    if (hasPrfOutput(first)) co_return first;

    // Some authenticators give the PRF output only to an assertion that names the passkey.
    keys::PasskeyAssertion second = co_await channel.assertion(prfRequest(first.credentialId));
    // The first answer's handle is about to be joined to the second answer's PRF output, so both
    // must come from the same passkey.
    if (second.credentialId != first.credentialId) throw PasskeyNotARecoveryCredential();
    if (!hasPrfOutput(second)) throw PasskeyPrfUnavailable();
    // An assertion that names its passkey may come back without a user handle. The one checked
    // above is carried over, because signInWithPasskey reads the namespace from the returned
    // assertion.
    second.userHandle = first.userHandle;
    co_return second;
}

QCoro::Task<willow::WillowAddress> createPasskeyIdentity(state::Container& container,
                                                         std::string label,
                                                         keys::PasskeyChannel& channel,
                                                         std::string name) {
    // Without a platform bridge the enrolment can only fail; failing first leaves no identity
    // behind that nothing could ever open.
    if (!channel.isAvailable()) {
        throw keys::PasskeyPlatformException("UNAVAILABLE",
                                             "platform passkey bridge not registered");
    }
    keys::RootSeedIdentity identity = keys::RootSeedIdentity::init(container);
    // Minted before the enrolment, because the passkey carries the new namespace id as its user
    // handle.
    const willow::WillowAddress address = co_await identity.mint();

    keys::PasskeyEnrollRequest request;
    request.namespaceHex = address.namespace_hex();
    request.label = label;
    const keys::PasskeyEnrollment enrollment = co_await channel.enroll(std::move(request));
    // Takes the output the enrolment gave, or asks the new passkey for an assertion. Without an
    // output no wrap key can be derived, and the flow ends before anything is uploaded.
    std::optional<SecretBuffer> prf = co_await channel.evaluatePrfAfterEnrolment(enrollment);
    if (!prf) throw PasskeyPrfUnavailable();

    keys::EnvelopeObject object;
    object.route = keys::EnvelopeRouteId::Passkey;
    object.credentialId = enrollment.credentialId;
    // The sealing takes the credential id, so that field must be set before this line. The final
    // nullopt is the place of the Argon2 parameters, which only the password route has.
    object.payload = identity.sealFor(address, object.credentialId, keys::SeedKdfId::PasskeyPrf,
                                      keys::derivePasskeyWrapKey(*prf), std::nullopt);
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    std::shared_ptr<keys::RootSeedCache> cache = container.read(keys::rootSeedCacheProvider);
    // The device wrap exists before the upload starts, so an envelope that reaches the vault
    // belongs to a system this device can already unwrap. The call in finish repeats the step for
    // the same address.
    co_await keys::persistDeviceWrapFor(address, *cache, context->vault);
    {
        VaultSession vault(container);
        co_await vault->putEnvelope(keys::namespaceEnvelopeLocator(address.namespace_hex()), object,
                                    address);
    }

    keys::Credential credential =
        passkeyCredential(container, label, object, channel.defaultRelyingPartyId(), address);
    co_return co_await finish(container, address, nameOr(name, label), std::move(credential), true);
}

QCoro::Task<willow::WillowAddress> signInWithPasskey(state::Container& container, std::string label,
                                                     keys::PasskeyChannel& channel,
                                                     std::string name) {
    keys::PasskeyAssertion assertion = co_await discoverableSignInAssertion(channel);
    // The assertion has passed both checks by now, so this dereference and the later one of
    // prfFirst have a value.
    const std::string namespaceHex = *namespaceHandle(assertion.userHandle);
    keys::EnvelopeFetchResult fetched;
    {
        VaultSession vault(container);
        fetched = co_await vault->fetchEnvelopes(keys::namespaceEnvelopeLocator(namespaceHex));
    }
    // `ok` is false when the vault could not be asked, not when it holds nothing. An empty answer
    // goes on and ends in the open failure below.
    if (!fetched.ok) throw RecoveryVaultUnreachable(VaultCheck::Passkey);

    std::optional<Opened> opened = co_await openFirst(
        container, ofRoute(std::move(fetched.objects), keys::EnvelopeRouteId::Passkey),
        fixedKey(keys::derivePasskeyWrapKey(*assertion.prfFirst)));
    if (!opened) {
        throw keys::EnvelopeOpenFailure(
            "no cloud-mirrored envelope opened with this passkey's PRF output");
    }
    // The credential names the passkey that signed in, whichever of its envelopes opened.
    keys::EnvelopeObject object = std::move(opened->object);
    object.credentialId = assertion.credentialId;
    keys::Credential credential = passkeyCredential(
        container, label, object, channel.defaultRelyingPartyId(), opened->address);
    co_return co_await finish(container, opened->address, nameOr(name, label),
                              std::move(credential), false);
}

QCoro::Task<willow::WillowAddress> restoreWithRecoveryPhrase(state::Container& container,
                                                             std::optional<base::Bytes> kit,
                                                             std::string name,
                                                             std::vector<std::string> words) {
    const std::shared_ptr<const SecretTexts> typed = holdSecrets(words);
    // Runs before the kit is parsed or the vault is asked, so a mistyped word is reported as such
    // even on a device without a network.
    const SecretBuffer code = keys::phraseToRecoveryCode(typed->texts());

    std::vector<keys::EnvelopeObject> candidates;
    // A kit gives one candidate and opens no vault session, which is what makes this branch work
    // offline.
    if (kit) {
        candidates.push_back(keys::parseRecoveryKit(*kit).object);
    } else {
        keys::EnvelopeFetchResult fetched;
        {
            VaultSession vault(container);
            fetched = co_await vault->fetchEnvelopes(keys::recoveryCodeLocator(code));
        }
        if (!fetched.ok) throw RecoveryVaultUnreachable(VaultCheck::Phrase);
        candidates = ofRoute(std::move(fetched.objects), keys::EnvelopeRouteId::RecoveryCode);
    }
    // Reached only without a kit, since a kit adds a candidate or throws. It is kept apart from
    // the failure below: here there was nothing to try, there an envelope existed but the phrase
    // did not fit it.
    if (candidates.empty()) throw NoRecoveryEnvelopeFound();

    std::optional<Opened> opened = co_await openFirst(
        container, std::move(candidates), fixedKey(keys::deriveRecoveryCodeWrapKey(code)));
    if (!opened) throw keys::EnvelopeOpenFailure("no envelope opened with this recovery phrase");
    // The locator is worked out from the code, so it names the same slot whether the envelope came
    // from the vault or from a kit.
    keys::Credential credential = phraseCredential(container, keys::recoveryCodeLocator(code),
                                                   opened->object, opened->address);
    if (kit) {
        // Opened from the kit alone, nothing here knows that the vault holds this phrase (it may
        // have been made while the vault was away): it waits to be filed under both its slots,
        // as on the device that made it. Filing an object the vault holds already replaces it
        // with itself.
        credential.publicFields[kPendingUploadKey] =
            Json::array({keys::recoveryCodeLocator(code),
                         keys::namespaceEnvelopeLocator(opened->address.namespace_hex())});
    }
    co_return co_await finish(container, opened->address,
                              nameOr(name, systems::kDefaultFreshSystemName), std::move(credential),
                              false);
}

QCoro::Task<willow::WillowAddress> passwordIdentityFlow(state::Container& container, bool create,
                                                        std::string email, std::string password,
                                                        std::string name) {
    const std::shared_ptr<const SecretTexts> secret = holdSecret(password);
    const std::string locator = keys::passwordLocator(email);

    // One session serves the read and both puts, so no scope ends it early as in the other flows;
    // it is closed by hand just before the finishing steps.
    VaultSession vault(container);
    keys::EnvelopeFetchResult fetched = co_await vault->fetchEnvelopes(locator);
    if (!fetched.ok) throw RecoveryVaultUnreachable(VaultCheck::Password);
    std::vector<keys::EnvelopeObject> candidates =
        ofRoute(std::move(fetched.objects), keys::EnvelopeRouteId::Password);
    // Counted before the move, since `candidates` must not be relied on after it. A count above
    // zero with nothing opened means that the email is taken and the password does not fit.
    const size_t passwordObjects = candidates.size();
    std::optional<Opened> opened =
        co_await openFirst(container, std::move(candidates), passwordKey(email, secret));

    bool created = false;
    willow::WillowAddress address;
    keys::EnvelopeObject object;
    if (opened) {
        address = opened->address;
        object = std::move(opened->object);
    } else {
        // Creating needs both an explicit wish and a free email. With `create` set and one
        // envelope that does not open, passwordObjects is 1 and this throws; an unknown email
        // without `create` ends in the same error, so the answer does not tell the two apart.
        if (!create || passwordObjects > 0) throw PasswordRecoveryFailed();
        keys::RootSeedIdentity identity = keys::RootSeedIdentity::init(container);
        address = co_await identity.mint();
        // The same parameters go into the derivation and into the envelope, where passwordKeyFor
        // reads them at the next sign-in. If the two differed, the right password would give the
        // wrong key.
        keys::Argon2Params params = keys::Argon2Params::forNewCredential();
        std::string typed = secret->texts().front();
        const SecretBuffer wrapKey =
            co_await keys::derivePasswordWrapKey(email, std::move(typed), params);
        object.route = keys::EnvelopeRouteId::Password;
        // A password brings no id of its own, so a random one names the envelope; both slots and
        // the credential then carry that same id.
        object.credentialId = freshUuidBytes();
        object.payload = identity.sealFor(address, object.credentialId,
                                          keys::SeedKdfId::PasswordArgon2id, wrapKey, params);
        // The email's slot is the one a later sign-in looks in, the namespace's slot collects the
        // system's envelopes. If the first put throws, the second is not tried and finish is never
        // reached, so nothing is registered.
        co_await vault->putEnvelope(locator, object, address);
        co_await vault->putEnvelope(keys::namespaceEnvelopeLocator(address.namespace_hex()), object,
                                    address);
        created = true;
    }
    vault->close();

    keys::Credential credential = passwordCredential(container, email, object, address);
    co_return co_await finish(container, address, nameOr(name, email), std::move(credential),
                              created);
}

}  // namespace tambrel::recovery
