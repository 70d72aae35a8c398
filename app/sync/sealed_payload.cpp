/*
 * Frames, runs and decodes the envelope operations of the sync client, in two interchangeable
 * ways. The free functions take a NativeCrypto pointer and pick the path anew on each call: a null
 * or not-ready one sends the work to crypto_core in this process, a ready one gets the same
 * command bytes. Both paths build their input with envelopeCommand. OwnedPayloadCipher binds one
 * key, one version and empty associated data to these functions and adds the digest of the
 * finished envelope.
 */
#include "sync/sealed_payload.h"

#include <string_view>
#include <utility>

#include "base/coding.h"
#include "base/constant_time.h"
#include "bridge/native_client.h"
#include "bridge/native_errors.h"
#include "core/errors.h"
#include "crypto/hmac.h"
#include "crypto_core/envelope.h"

namespace tambrel::sync {

namespace {

constexpr std::string_view kAuthenticationFailedText =
    "authentication failed (wrong key, tampered payload, or mismatched envelope)";
constexpr std::string_view kNativeOpenFailedText = "authentication failed or invalid envelope";

void requireContentKey(const SecretBuffer& key) {
    if (key.size() != kContentKeySize) {
        throw ArgumentError(std::string(crypto_core::kContentKeySize));
    }
}

base::Bytes keyBytes(const SecretBuffer& key) {
    return base::Bytes(key.view().begin(), key.view().end());
}

// The shared envelope's failure texts, as the sync client reports them.
[[noreturn]] void throwOpenFailure(const std::string& text) {
    // Failures are told apart by their text, so these comparisons depend on the constants of
    // crypto_core. A text that matches none of them is passed on as it is.
    if (text == crypto_core::kAuthenticationFailed) {
        throw PayloadCipherException(std::string(kAuthenticationFailedText));
    }
    if (text == crypto_core::kShortPaddedPlaintext) {
        throw PayloadCipherException("padded plaintext too short");
    }
    if (text == crypto_core::kInvalidPlaintextLength) {
        throw PayloadCipherException("length prefix out of range");
    }
    throw PayloadCipherException(text);
}

// The answer is 32 digest bytes, an 8-byte little-endian envelope length, then the envelope if it
// was asked for. A 300-byte envelope thus makes an answer of 340 bytes when kept.
SealedDigest readSealAndDigest(base::Bytes answer, bool keepEnvelope) {
    constexpr size_t kHead = 32 + 8;
    if (answer.size() < kHead) throw FormatError("short seal-and-digest answer");
    willow::Id32 digest{};
    std::copy(answer.begin(), answer.begin() + 32, digest.begin());
    SealedDigest out{willow::PayloadDigest(digest), base::decode_fixed64_le(answer.data() + 32),
                     std::nullopt};
    if (keepEnvelope) {
        // Whatever follows the 40-byte head must be exactly as long as the head says; a longer
        // tail is refused as well as a shorter one.
        if (answer.size() - kHead != out.length) throw FormatError("short seal-and-digest answer");
        // Digest and length are already copied out, so the head can be cut off in place and the
        // buffer itself handed on as the envelope.
        answer.erase(answer.begin(), answer.begin() + kHead);
        out.envelope = std::move(answer);
    }
    return out;
}

}  // namespace

bool NativeClientCrypto::ready() const {
    // Nothing is cached: the answer follows the hook as it is at this moment, so two calls in a
    // row may take different paths.
    return static_cast<bool>(m_client->nativeHooks().nativeCryptoSyncHook);
}

QCoro::Task<base::Bytes> NativeClientCrypto::run(CryptoOp op, base::Bytes data, base::Bytes key,
                                                 uint64_t number, bool flag) {
    return m_client->nativeCryptoOp(op, std::move(data), std::move(key), number, flag);
}

base::Bytes envelopeCommand(base::ByteView associatedData, base::ByteView nonceContext,
                            base::ByteView rest) {
    base::Bytes out;
    out.reserve(8 + associatedData.size() + nonceContext.size() + rest.size());
    // The two lengths let the reader split the joined bytes again; the last part needs none
    // because it runs to the end. No associated data, context "ctx" and plaintext "hello" give the
    // numbers 0 and 3, then "ctxhello", 16 bytes in all.
    base::put_fixed32_be(out, static_cast<uint32_t>(associatedData.size()));
    base::put_fixed32_be(out, static_cast<uint32_t>(nonceContext.size()));
    out.insert(out.end(), associatedData.begin(), associatedData.end());
    out.insert(out.end(), nonceContext.begin(), nonceContext.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

uint64_t paddedPlaintextSize(uint64_t plaintextLength) {
    return crypto_core::padded_size(plaintextLength);
}

bool envelopeSealedFor(base::ByteView envelope, base::ByteView plaintext,
                       base::ByteView nonceContext, const SecretBuffer& key) {
    // Magic and version, then the nonce.
    constexpr size_t kNonceAt = 4;
    constexpr size_t kNonceSize = 24;
    // The nonce occupies bytes 4 to 27, so at least 28 bytes must exist before it is compared. A
    // plaintext whose length does not fit the 32-bit prefix is answered with false too.
    if (envelope.size() < kNonceAt + kNonceSize || plaintext.size() > UINT32_MAX) return false;
    const uint64_t padded = paddedPlaintextSize(plaintext.size());
    // Rebuilds what sealing feeds to the HMAC: the nonce context, the 4-byte big-endian length,
    // the plaintext, then zeros. With "ctx" and "hello" that is 12 bytes filled up to 3 + 256 =
    // 259.
    base::Bytes macInput;
    macInput.reserve(nonceContext.size() + padded);
    macInput.insert(macInput.end(), nonceContext.begin(), nonceContext.end());
    base::put_fixed32_be(macInput, static_cast<uint32_t>(plaintext.size()));
    macInput.insert(macInput.end(), plaintext.begin(), plaintext.end());
    macInput.resize(nonceContext.size() + padded, 0);
    const auto mac = crypto::hmac_sha256(key.view(), macInput);
    // The HMAC has 32 bytes and the nonce is its first 24; the other 8 play no part.
    return base::constant_time_equal(base::ByteView(mac.data(), kNonceSize),
                                     envelope.subspan(kNonceAt, kNonceSize));
}

base::Bytes sealPayloadEnvelopeInApp(base::ByteView associatedData, const SecretBuffer& key,
                                     base::ByteView plaintext, uint8_t version,
                                     base::ByteView nonceContext) {
    requireContentKey(key);
    auto sealed = crypto_core::seal_envelope(
        envelopeCommand(associatedData, nonceContext, plaintext), key.view(), version);
    if (!sealed.ok()) throw ArgumentError(sealed.error().text);
    return std::move(*sealed);
}

base::Bytes openPayloadEnvelopeInApp(base::ByteView associatedData, base::ByteView envelope,
                                     uint8_t expectedVersion, const SecretBuffer& key) {
    // The header is checked here first so that a damaged envelope is named precisely; the shared
    // opener would only call it invalid.
    fronts::checkEnvelopeHeader(envelope, expectedVersion);
    requireContentKey(key);
    // Opening reads the nonce out of the envelope, so the context part of the command stays empty.
    auto opened = crypto_core::open_envelope(envelopeCommand(associatedData, {}, envelope),
                                             key.view(), expectedVersion);
    // throwOpenFailure never returns, so the line below is reached only with a result.
    if (!opened.ok()) throwOpenFailure(opened.error().text);
    return std::move(*opened);
}

QCoro::Task<base::Bytes> sealPayloadEnvelope(NativeCrypto* native, base::Bytes associatedData,
                                             const SecretBuffer& key, base::Bytes plaintext,
                                             uint8_t version, base::Bytes nonceContext) {
    if (native == nullptr || !native->ready()) {
        co_return sealPayloadEnvelopeInApp(associatedData, key, plaintext, version, nonceContext);
    }
    auto run = native->run(CryptoOp::SealEnvelope,
                           envelopeCommand(associatedData, nonceContext, plaintext), keyBytes(key),
                           version, false);
    base::Bytes sealed = co_await std::move(run);
    co_return base::Bytes(std::move(sealed));
}

QCoro::Task<base::Bytes> openPayloadEnvelope(NativeCrypto* native, base::Bytes associatedData,
                                             base::Bytes envelope, uint8_t expectedVersion,
                                             const SecretBuffer& key) {
    if (native == nullptr || !native->ready()) {
        co_return openPayloadEnvelopeInApp(associatedData, envelope, expectedVersion, key);
    }
    // An optional, because an empty plaintext is a valid result and must stay distinct from a
    // failed call.
    std::optional<base::Bytes> opened;
    try {
        auto run =
            native->run(CryptoOp::OpenEnvelope, envelopeCommand(associatedData, {}, envelope),
                        keyBytes(key), expectedVersion, false);
        opened = co_await std::move(run);
    } catch (const bridge::NativeCallException&) {
    }
    // The bridge's own message is dropped and replaced by this one text. Only NativeCallException
    // ends here; other exception types pass through the handler above.
    if (!opened) throw PayloadCipherException(std::string(kNativeOpenFailedText));
    co_return base::Bytes(std::move(*opened));
}

OwnedPayloadCipher::OwnedPayloadCipher(SecretBuffer contentKey, NativeCrypto* native,
                                       drop::PayloadDigests digests)
    : m_key(std::move(contentKey)), m_native(native), m_digests(std::move(digests)) {
    // Checks the member, since the parameter has already been moved from. Every later call of the
    // cipher relies on this size.
    requireContentKey(m_key);
}

QCoro::Task<base::Bytes> OwnedPayloadCipher::encrypt(base::Bytes plaintext,
                                                     base::Bytes nonceContext) const {
    return sealPayloadEnvelope(m_native, {}, m_key, std::move(plaintext), kSealedPayloadVersion,
                               std::move(nonceContext));
}

SealedDigest OwnedPayloadCipher::encryptWithDigestInApp(base::ByteView plaintext,
                                                        base::ByteView nonceContext,
                                                        bool keepEnvelope) const {
    base::Bytes envelope =
        sealPayloadEnvelopeInApp({}, m_key, plaintext, kSealedPayloadVersion, nonceContext);
    // The digest is taken over the envelope, not the plaintext. Digest and size must both be read
    // before the envelope is moved out below.
    SealedDigest out{willow::PayloadDigest(m_digests.blake3Digest(envelope)), envelope.size(),
                     std::nullopt};
    if (keepEnvelope) out.envelope = std::move(envelope);
    return out;
}

QCoro::Task<SealedDigest> OwnedPayloadCipher::encryptWithDigest(base::Bytes plaintext,
                                                                base::Bytes nonceContext,
                                                                bool keepEnvelope) const {
    if (!runsNatively()) {
        // Sealing runs on the calling thread before the first suspension; only the digest is
        // awaited. The envelope is a local of the coroutine and so stays alive while it is being
        // digested.
        base::Bytes envelope =
            sealPayloadEnvelopeInApp({}, m_key, plaintext, kSealedPayloadVersion, nonceContext);
        auto digesting = m_digests.blake3DigestAsync(envelope);
        const drop::Digest digest = co_await std::move(digesting);
        SealedDigest out{willow::PayloadDigest(digest), envelope.size(), std::nullopt};
        if (keepEnvelope) out.envelope = std::move(envelope);
        co_return out;
    }
    // The number argument carries the version and the flag carries keepEnvelope, which decides
    // whether the answer has an envelope after its head. readSealAndDigest must be given the same
    // flag.
    auto run = m_native->run(CryptoOp::SealAndDigest, envelopeCommand({}, nonceContext, plaintext),
                             keyBytes(m_key), kSealedPayloadVersion, keepEnvelope);
    base::Bytes answer = co_await std::move(run);
    co_return readSealAndDigest(std::move(answer), keepEnvelope);
}

QCoro::Task<base::Bytes> OwnedPayloadCipher::open(base::Bytes envelope) const {
    return sync::openPayloadEnvelope(m_native, {}, std::move(envelope), kSealedPayloadVersion,
                                     m_key);
}

// Opens with the key and version it is handed, not with m_key; the cipher contributes only the
// choice of path.
QCoro::Task<std::vector<uint8_t>> OwnedPayloadCipher::openPayloadEnvelope(
    std::vector<uint8_t> associatedData, std::vector<uint8_t> envelope, uint8_t expectedVersion,
    const SecretBuffer& contentKey) {
    return sync::openPayloadEnvelope(m_native, std::move(associatedData), std::move(envelope),
                                     expectedVersion, contentKey);
}

}  // namespace tambrel::sync
