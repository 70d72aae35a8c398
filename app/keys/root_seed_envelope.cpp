/*
 * Seals a root seed under a wrap key into a self-describing envelope, and opens it again.
 * sealRootSeedEnvelope first proves that the seed belongs to the given namespace, then writes a
 * clear header, a nonce and the sealed body. openRootSeedEnvelope parses that header, passes it to
 * the caller's key provider, and decrypts with the key it gets back. Both sides build the
 * associated data with rootSeedEnvelopeAad, so header fields and body stand or fall together. Any
 * change to the layout has to be made in the sealer and the parser alike.
 */
#include "keys/root_seed_envelope.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "base/coding.h"
#include "crypto/aead.h"
#include "crypto/constant_time.h"
#include "keys/keys_errors.h"

namespace tambrel::keys {

namespace fmt = envelope_format;

namespace {

// The envelope stores no cipher id, so sealing and opening both rely on this one constant; another
// cipher here would leave existing envelopes impossible to open.
constexpr crypto::AeadAlgorithm kCipher = crypto::AeadAlgorithm::XChaCha20Poly1305;

[[noreturn]] void truncated() { throw EnvelopeOpenFailure("truncated"); }

// Prints no leading zero, so a kdf byte of 4 is reported as "unknown kdfId 0x4".
std::string hexByte(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(byte));
    return text;
}

}  // namespace

std::string_view toText(SeedKdfId id) {
    switch (id) {
        case SeedKdfId::PasskeyPrf:
            return "SeedKdfId.passkeyPrf";
        case SeedKdfId::PasswordArgon2id:
            return "SeedKdfId.passwordArgon2id";
        case SeedKdfId::RecoveryCode:
            return "SeedKdfId.recoveryCode";
    }
    // Reached only by a value that names none of the enumerators. The switch has no default, so
    // that compilers can warn when a new enumerator is not handled.
    return "SeedKdfId.passkeyPrf";
}

bool constantTimeEquals(base::ByteView a, base::ByteView b) {
    return crypto::constant_time_equal(a, b);
}

// Writes two big-endian 32-bit numbers, the parallelism, a one-byte salt length and the salt: 4 +
// 4 + 1 + 1 + 16 = 26 bytes for a 16-byte salt. A memoryKib of 65536 becomes 00 01 00 00. The
// parser reads the fields in this same order.
base::Bytes encodeArgon2Params(const Argon2Params& params) {
    base::Bytes out;
    out.reserve(10 + params.salt.size());
    base::put_fixed32_be(out, params.memoryKib);
    base::put_fixed32_be(out, params.iterations);
    out.push_back(params.parallelism);
    out.push_back(static_cast<uint8_t>(params.salt.size()));
    out.insert(out.end(), params.salt.begin(), params.salt.end());
    return out;
}

// These bytes are not stored as such; the opener builds them again from the parsed header. A
// different order or an extra field would make existing envelopes fail with "authentication
// failed".
base::Bytes rootSeedEnvelopeAad(SeedKdfId kdfId, base::ByteView namespaceId,
                                base::ByteView credentialId, base::ByteView kdfParamBytes) {
    base::Bytes ad;
    ad.reserve(2 + namespaceId.size() + credentialId.size() + kdfParamBytes.size() +
               fmt::kScope.size());
    ad.push_back(fmt::kVersion);
    ad.push_back(static_cast<uint8_t>(kdfId));
    ad.insert(ad.end(), namespaceId.begin(), namespaceId.end());
    ad.insert(ad.end(), credentialId.begin(), credentialId.end());
    ad.insert(ad.end(), kdfParamBytes.begin(), kdfParamBytes.end());
    ad.insert(ad.end(), fmt::kScope.begin(), fmt::kScope.end());
    return ad;
}

base::Bytes sealRootSeedEnvelope(const std::optional<Argon2Params>& argon2Params,
                                 base::ByteView credentialId, SeedKdfId kdfId,
                                 const SecretBuffer& wrapKey, base::ByteView namespaceId,
                                 const SecretBuffer& rootSeed, const RandomSource& random) {
    if (rootSeed.size() != kRootSeedSize) throw ReMintGuardFailure("rootSeed must be 32 bytes");
    if (namespaceId.size() != 32) throw ReMintGuardFailure("nsPub must be 32 bytes");
    // The length is written as 16 bits, so this limit is what keeps the cast further down from
    // cutting it.
    if (credentialId.size() > fmt::kMaxCredentialIdSize) {
        throw ReMintGuardFailure("credentialId too long (>65535)");
    }
    // For the other two kinds argon2Params is ignored even when given, and the parameter block
    // stays empty.
    const bool password = kdfId == SeedKdfId::PasswordArgon2id;
    if (password && !argon2Params) {
        throw ReMintGuardFailure("password envelope requires argonParams");
    }
    // A salt of another length would be written into a header that no reader accepts.
    if (password && argon2Params->salt.size() != fmt::kArgon2SaltSize) {
        throw ReMintGuardFailure("argon salt must be 16 bytes");
    }

    // The guard: an envelope is only ever made for the namespace its root seed derives, so that
    // opening it can never adopt a seed into the wrong system.
    NamespaceSeed derived = deriveNamespaceSeed(rootSeed);
    if (!constantTimeEquals(derived.namespaceId, namespaceId)) {
        throw ReMintGuardFailure(
            "re-mint guard: root seed does not reproduce the system namespace");
    }
    const CheckBytes check = seedCheckBytes(derived.seed);

    // The plaintext holds the seed at 0 to 31, the try index at 32 and the check bytes from 33 on.
    // openRootSeedEnvelope reads the same offsets.
    SecretBuffer plaintext(fmt::kPlaintextSize);
    std::copy(rootSeed.view().begin(), rootSeed.view().end(), plaintext.data());
    plaintext.data()[32] = derived.tryIndex;
    std::copy(check.begin(), check.end(), plaintext.data() + 33);

    const base::Bytes kdfParams = password ? encodeArgon2Params(*argon2Params) : base::Bytes{};
    const base::Bytes ad = rootSeedEnvelopeAad(kdfId, namespaceId, credentialId, kdfParams);
    // Each seal needs a fresh nonce, because repeating one under the same wrap key would break the
    // cipher's protection. It is not secret and goes in the clear before the sealed bytes.
    const base::Bytes nonce = randomBytes(random, fmt::kNonceSize);
    auto sealed = crypto::aead_seal(kCipher, wrapKey.view(), nonce, plaintext.view(), ad);
    if (!sealed.ok()) throw ReMintGuardFailure("seal failed: " + sealed.error().text);

    base::Bytes out = base::to_bytes(fmt::kMagic);
    out.reserve(fmt::kFixedHeaderSize + credentialId.size() + kdfParams.size() + fmt::kBodySize);
    out.push_back(fmt::kVersion);
    out.push_back(static_cast<uint8_t>(kdfId));
    out.insert(out.end(), namespaceId.begin(), namespaceId.end());
    base::put_fixed16_be(out, static_cast<uint16_t>(credentialId.size()));
    out.insert(out.end(), credentialId.begin(), credentialId.end());
    out.insert(out.end(), kdfParams.begin(), kdfParams.end());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

// Reads the header alone and does not look at the nonce or the sealed body, so parseRecoveryKit
// can use it without a key. Nothing it returns is authenticated yet; that happens when the body is
// opened.
RootSeedEnvelopeHeader parseRootSeedEnvelopeHeader(base::ByteView bytes) {
    // The checks run in the order of the fields, so a cut envelope reports "truncated" at the
    // first field it lacks and a foreign file is told apart by its magic before anything else.
    if (bytes.size() < fmt::kMagicSize) truncated();
    if (!std::equal(fmt::kMagic.begin(), fmt::kMagic.end(), bytes.begin())) {
        throw EnvelopeOpenFailure("bad magic");
    }
    if (bytes.size() < 5) truncated();
    if (bytes[4] != fmt::kVersion) throw EnvelopeOpenFailure("bad version");
    if (bytes.size() < 6) truncated();
    const uint8_t kdf = bytes[5];
    // Checked before the cast below, so that a byte outside 1 to 3 never becomes a SeedKdfId.
    if (kdf < 1 || kdf > 3) throw EnvelopeOpenFailure("unknown kdfId 0x" + hexByte(kdf));

    RootSeedEnvelopeHeader header;
    header.kdfId = static_cast<SeedKdfId>(kdf);
    if (bytes.size() < fmt::kCredentialLengthOffset) truncated();
    std::copy_n(bytes.begin() + fmt::kNamespaceOffset, 32, header.namespaceId.begin());
    if (bytes.size() < fmt::kFixedHeaderSize) truncated();
    const size_t n = base::decode_fixed16_be(bytes.data() + fmt::kCredentialLengthOffset);
    // n comes from 16 bits and is at most 65535, so the sum cannot overflow. A credential id of 20
    // bytes ends at 40 + 20 = 60.
    if (bytes.size() < fmt::kFixedHeaderSize + n) truncated();
    header.credentialId.assign(
        bytes.begin() + fmt::kFixedHeaderSize,
        bytes.begin() + static_cast<std::ptrdiff_t>(fmt::kFixedHeaderSize + n));

    size_t pos = fmt::kFixedHeaderSize + n;
    // Only password envelopes carry this block. For the others kdfParamBytes stays empty, matching
    // the empty parameters used in sealing.
    if (header.kdfId == SeedKdfId::PasswordArgon2id) {
        const size_t start = pos;
        Argon2Params params;
        if (bytes.size() < pos + 4) truncated();
        params.memoryKib = base::decode_fixed32_be(bytes.data() + pos);
        pos += 4;
        if (bytes.size() < pos + 4) truncated();
        params.iterations = base::decode_fixed32_be(bytes.data() + pos);
        pos += 4;
        if (bytes.size() < pos + 1) truncated();
        params.parallelism = bytes[pos++];
        if (bytes.size() < pos + 1) truncated();
        const size_t saltLength = bytes[pos++];
        // The length is judged before the salt bytes are looked for, so a wrong value is reported
        // as such even when the envelope is also cut short.
        if (saltLength != fmt::kArgon2SaltSize) throw EnvelopeOpenFailure("bad argon salt length");
        if (bytes.size() < pos + saltLength) truncated();
        params.salt.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                           bytes.begin() + static_cast<std::ptrdiff_t>(pos + saltLength));
        pos += saltLength;
        // Keeps the block exactly as it was read, because these bytes go into the associated data.
        header.kdfParamBytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(pos));
        header.argon2Params = std::move(params);
    }
    // The nonce starts here: at 60 for a 20-byte credential id, or at 86 when a 26-byte password
    // block follows it.
    header.headerLength = pos;
    return header;
}

// The bytes are taken by value so that they live in the coroutine frame: the views below point
// into them and are still used after the co_await. Parse failures reach the caller through the
// task, when it is awaited.
QCoro::Task<OpenedRootSeed> openRootSeedEnvelope(base::Bytes bytes, WrapKeyProvider keyProvider) {
    RootSeedEnvelopeHeader header = parseRootSeedEnvelopeHeader(bytes);
    const size_t h = header.headerLength;
    // The size has to match exactly, so both a cut body and extra bytes at the end are refused
    // before any key is made.
    if (bytes.size() != h + fmt::kBodySize) throw EnvelopeOpenFailure("body length mismatch");
    const base::ByteView all(bytes);
    const base::ByteView nonce = all.subspan(h, fmt::kNonceSize);
    const base::ByteView sealed = all.subspan(h + fmt::kNonceSize);

    // Whatever goes wrong while the key is made (a bad password cost, a missing PRF output) is
    // one answer: this envelope does not open with what the caller has.
    SecretBuffer wrapKey;
    bool keyFailed = false;
    try {
        // The call is inside the try as well, so a provider that throws before it returns a task
        // gives the same answer as one whose task fails.
        QCoro::Task<SecretBuffer> making = keyProvider(header);
        wrapKey = co_await std::move(making);
    } catch (...) {
        keyFailed = true;
    }
    if (keyFailed) throw EnvelopeOpenFailure("kek derivation failed");

    const base::Bytes ad = rootSeedEnvelopeAad(header.kdfId, header.namespaceId,
                                               header.credentialId, header.kdfParamBytes);
    auto opened = crypto::aead_open_secret(kCipher, wrapKey.view(), nonce, sealed, ad);
    // A wrong key and an altered header or body look the same to the cipher, so they share one
    // message.
    if (!opened.ok()) throw EnvelopeOpenFailure("authentication failed");
    // The fixed offsets read below depend on this length.
    if (opened->size() != fmt::kPlaintextSize) throw EnvelopeOpenFailure("plaintext length");

    OpenedRootSeed result;
    const base::ByteView plain = opened->view();
    result.rootSeed = SecretBuffer(plain.first(kRootSeedSize));
    result.tryIndex = plain[32];
    std::copy_n(plain.begin() + 33, kCheckBytesSize, result.checkBytes.begin());
    // The id was part of the associated data, so by now it is known to be the one the envelope was
    // sealed for. The try index and check bytes are returned as found; they are not computed again
    // here.
    result.namespaceId = header.namespaceId;
    co_return result;
}

}  // namespace tambrel::keys
