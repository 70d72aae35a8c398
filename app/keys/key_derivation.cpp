/*
 * Turns root seeds, master keys, passwords, PRF outputs and recovery codes into namespace seeds,
 * wrap keys and locators. These derivations end in the local hkdf helper, where a distinct label
 * keeps results from one input apart: a recovery code yields both a wrap key and a locator this
 * way. Passwords are first stretched with Argon2id in a blocking function, which the coroutine
 * runs on a worker. No state is kept between calls, and unsuitable input is refused with an
 * exception.
 */
#include "keys/key_derivation.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QString>
#include <memory>

#include "core/errors.h"
#include "core/text.h"
#include "crypto/argon2.h"
#include "crypto/ed25519.h"
#include "crypto/hkdf.h"
#include "crypto/sha2.h"
#include "keys/byte_text.h"
#include "keys/keys_errors.h"
#include "keys/willow_keystore.h"

namespace tambrel::keys {

namespace {

// A failed crypto result becomes an exception here, so callers never have to test for a missing
// key. Changing a label changes the derived bytes, and anything wrapped under the earlier key
// would no longer open.
SecretBuffer hkdf(base::ByteView ikm, base::ByteView salt, std::string_view label, size_t size) {
    auto out = crypto::hkdf_sha256(ikm, salt, base::as_bytes(label), size);
    if (!out.ok()) throw Error("key derivation failed: " + out.error().text);
    return SecretBuffer(std::move(out).value());
}

std::string locator(base::ByteView ikm, std::string_view label) {
    SecretBuffer bytes = hkdf(ikm, {}, label, kLocatorSize);
    return base64UrlEncode(bytes.view());
}

// Shared by the wrap key and the locator, so a code refused for one is refused for the other.
void requireRecoveryCode(const SecretBuffer& code) {
    if (code.size() != kRecoveryCodeSize) {
        throw EnvelopeOpenFailure("recovery code must be 16 bytes");
    }
}

}  // namespace

NamespaceSeed deriveNamespaceSeed(const SecretBuffer& rootSeed) {
    // HKDF takes input of any length, so without this check a truncated seed would quietly lead to
    // a different namespace.
    if (rootSeed.size() != kRootSeedSize) {
        throw ArgumentError("rootSeed must be 32 bytes, got " + std::to_string(rootSeed.size()));
    }
    // The bound is inclusive, and it must stay below 256 because the index is narrowed to uint8_t
    // on return.
    for (int i = 0; i <= kMaxNamespaceTryIndex; ++i) {
        std::string label(kNamespaceSeedLabel);
        // Index 0 uses the bare label; index 4 gives "tambrel.kdf.namespace.ed25519.v1.4". Another
        // scheme would move existing root seeds to other namespaces.
        if (i > 0) label += "." + std::to_string(i);
        SecretBuffer candidate = hkdf(rootSeed.view(), {}, label, crypto::kEd25519SeedSize);
        auto publicKey = crypto::ed25519_public_key(candidate.view());
        if (!publicKey.ok()) throw Error("key derivation failed: " + publicKey.error().text);
        // About half of the candidates pass, so the search usually ends within a few rounds: a
        // last byte of 0x63 is accepted, 0x62 is not.
        if (((*publicKey)[31] & 1) != 0) {
            return NamespaceSeed{std::move(candidate), static_cast<uint8_t>(i), *publicKey};
        }
    }
    throw StateError("no OWNED namespace seed within 128 tries");
}

CheckBytes seedCheckBytes(const SecretBuffer& namespaceSeed) {
    const crypto::Sha256Digest digest = crypto::sha256(namespaceSeed.view());
    CheckBytes out;
    std::copy_n(digest.begin(), kCheckBytesSize, out.begin());
    return out;
}

SecretBuffer randomRootSeed(const RandomSource& random) {
    return randomSecret(random, kRootSeedSize);
}

SecretBuffer deriveDeviceWrapKey(const SecretBuffer& masterKey, base::ByteView namespaceId) {
    return hkdf(masterKey.view(), namespaceId, kDeviceWrapKeyLabel, kWrapKeySize);
}

Argon2Params Argon2Params::forNewCredential(const RandomSource& random) {
    Argon2Params params;
    // The length must match the one derivePasswordWrapKeyBlocking insists on.
    params.salt = randomBytes(random, 16);
    return params;
}

// Both ends of each range are accepted. The salt is not looked at, so parameters that pass here
// can still be refused for its length.
bool Argon2Params::inBounds() const {
    return memoryKib >= 19456 && memoryKib <= 262144 && iterations >= 2 && iterations <= 12 &&
           parallelism >= 1 && parallelism <= 4;
}

std::string normalizeEmail(std::string_view email) {
    // Goes through QString so that letters outside ASCII are lowered too.
    return toUtf8(toQString(email).trimmed().toLower());
}

SecretBuffer derivePasswordWrapKeyBlocking(std::string_view email, const SecretBuffer& password,
                                           const Argon2Params& params) {
    if (!params.inBounds()) throw EnvelopeOpenFailure("argon params out of bounds");
    if (params.salt.size() != 16) throw EnvelopeOpenFailure("argon salt must be 16 bytes");

    const std::string normalized = normalizeEmail(email);
    SecretBuffer input(normalized.size() + 1 + password.size());
    std::copy(normalized.begin(), normalized.end(), input.data());
    input.data()[normalized.size()] = 0;
    std::copy(password.view().begin(), password.view().end(), input.data() + normalized.size() + 1);

    crypto::Argon2idParams cost{params.memoryKib, params.iterations, params.parallelism};
    auto stretched = crypto::argon2id(input.view(), params.salt, cost, 32);
    if (!stretched.ok()) throw Error("password key derivation failed: " + stretched.error().text);
    return hkdf(stretched->view(), {}, kPasswordWrapKeyLabel, kWrapKeySize);
}

QCoro::Task<SecretBuffer> derivePasswordWrapKey(std::string email, std::string password,
                                                Argon2Params params) {
    // The copy must come before the wipe. Sharing the pointer lets the worker use this buffer
    // without another copy of the password.
    auto secretPassword = std::make_shared<SecretBuffer>(base::as_bytes(password));
    wipeString(password);
    // Refuse bad parameters before any work is handed to a worker.
    if (!params.inBounds()) throw EnvelopeOpenFailure("argon params out of bounds");

    // The lambda owns or shares what it uses, so it refers to nothing in the coroutine frame. The
    // salt length is checked on the worker, and that failure comes back through the future.
    QFuture<std::shared_ptr<SecretBuffer>> future =
        QtConcurrent::run([email = std::move(email), secretPassword, params]() {
            return std::make_shared<SecretBuffer>(
                derivePasswordWrapKeyBlocking(email, *secretPassword, params));
        });
    std::shared_ptr<SecretBuffer> key = co_await future;
    co_return std::move(*key);
}

SecretBuffer derivePasskeyWrapKey(const SecretBuffer& prfOutput) {
    if (prfOutput.size() < 32) throw EnvelopeOpenFailure("PRF output too short; fail closed");
    return hkdf(prfOutput.view(), {}, kPasskeyWrapKeyLabel, kWrapKeySize);
}

SecretBuffer deriveRecoveryCodeWrapKey(const SecretBuffer& recoveryCode) {
    requireRecoveryCode(recoveryCode);
    return hkdf(recoveryCode.view(), {}, kRecoveryCodeWrapKeyLabel, kWrapKeySize);
}

std::string recoveryCodeLocator(const SecretBuffer& recoveryCode) {
    requireRecoveryCode(recoveryCode);
    return locator(recoveryCode.view(), kRecoveryCodeLocatorLabel);
}

std::string namespaceEnvelopeLocator(std::string_view namespaceHexText) {
    return locator(base::as_bytes(namespaceHexText), kPasskeyLocatorLabel);
}

// Uses the same normalisation as the password key, so any spelling that finds the locator also
// derives the matching key.
std::string passwordLocator(std::string_view email) {
    return locator(base::as_bytes(normalizeEmail(email)), kPasswordLocatorLabel);
}

SecretBuffer deriveOwnedKey(const SecretBuffer& namespaceSeed, std::string_view label) {
    return hkdf(namespaceSeed.view(), {}, label, 32);
}

}  // namespace tambrel::keys
