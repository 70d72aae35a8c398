/*
 * Seals a payload into a padded, authenticated envelope and opens such envelopes again. Both
 * directions take one command buffer, which is split into borrowed views before any cryptography.
 * Sealing pads the payload, takes the nonce from a MAC over the padded text, encrypts, and puts
 * the header in front. Opening checks the header, decrypts with the nonce it finds there without
 * recomputing it, and reads the payload length only after the tag has been verified.
 */
#include "crypto_core/envelope.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "base/coding.h"
#include "crypto/aead.h"
#include "crypto/hmac.h"

namespace tambrel::crypto_core {

namespace {

constexpr uint8_t kMagic[3] = {'T', 'E', 'P'};
constexpr size_t kNonceSize = 24;
// 28 bytes. With the 16-byte tag this makes the 44 of kEnvelopeOverhead, so the two must change
// together.
constexpr size_t kHeaderSize = 3 + 1 + kNonceSize;

base::Error failure(std::string_view text) {
    return base::Error::invalid_argument(std::string(text));
}

struct EnvelopeCommand {
    base::ByteView associatedData;
    base::ByteView nonceContext;
    base::ByteView rest;  // the payload (seal) or the envelope (open)
};

// Both lengths are read as unsigned 32-bit numbers and added in 64 bits, so no declared length
// can wrap around and point inside the command.
std::optional<EnvelopeCommand> parse_command(base::ByteView a) {
    if (a.size() < 8) return std::nullopt;
    const uint64_t adLength = base::decode_fixed32_be(a.data());
    const uint64_t contextLength = base::decode_fixed32_be(a.data() + 4);
    // A sum equal to the size is allowed and leaves `rest` empty. Lengths 5 and 4 in a 12-byte
    // command need 17 bytes and are refused.
    if (8 + adLength + contextLength > a.size()) return std::nullopt;
    EnvelopeCommand command;
    command.associatedData = a.subspan(8, adLength);
    command.nonceContext = a.subspan(8 + adLength, contextLength);
    command.rest = a.subspan(8 + adLength + contextLength);
    return command;
}

}  // namespace

// The 4 is the length prefix. 252 bytes give 256 and stay there, while 253 give 257 and go up to
// 512.
uint64_t padded_size(uint64_t payloadLength) {
    return std::max<uint64_t>(kMinPaddedSize, std::bit_ceil(payloadLength + 4));
}

CryptoResult seal_envelope(base::ByteView command, base::ByteView contentKey, uint8_t version) {
    if (version != kEnvelopeVersion1 && version != kEnvelopeVersion2) {
        return failure(kInvalidEnvelopeVersion);
    }
    auto parsed = parse_command(command);
    if (!parsed) return failure(kShortEnvelopeCommand);
    const base::ByteView payload = parsed->rest;
    // The length prefix has only 32 bits, so a larger payload would be cut in the cast below.
    if (payload.size() > UINT32_MAX) return failure(kPayloadTooLarge);
    const uint64_t padded = padded_size(payload.size());

    // The nonce MAC runs over nonce context, associated data and the padded plaintext, in that
    // order; building them in one buffer lets the padded part be encrypted in place of a copy.
    const size_t prefix = parsed->nonceContext.size() + parsed->associatedData.size();
    base::Bytes macInput;
    macInput.reserve(prefix + padded);
    macInput.insert(macInput.end(), parsed->nonceContext.begin(), parsed->nonceContext.end());
    macInput.insert(macInput.end(), parsed->associatedData.begin(), parsed->associatedData.end());
    base::put_fixed32_be(macInput, static_cast<uint32_t>(payload.size()));
    macInput.insert(macInput.end(), payload.begin(), payload.end());
    // Zero-fills the text to its padded size. A 5-byte payload becomes 4 + 5 + 247 zeros.
    macInput.resize(prefix + padded, 0);

    const auto mac = crypto::hmac_sha256(contentKey, macInput);
    if (contentKey.size() != crypto::kAeadKeySize) return failure(kContentKeySize);

    // A view of the first 24 of the MAC's 32 bytes, so `mac` must live until the header has been
    // written.
    const base::ByteView nonce(mac.data(), kNonceSize);
    // Only the part after `prefix` is encrypted. The associated data is bound by the tag, but the
    // nonce context affects nothing except the nonce.
    auto sealed =
        crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, contentKey, nonce,
                          base::ByteView(macInput).subspan(prefix), parsed->associatedData);
    if (!sealed.ok()) return failure(kEncryptionFailed);

    base::Bytes out;
    out.reserve(kHeaderSize + sealed->size());
    out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
    out.push_back(version);
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

CryptoResult open_envelope(base::ByteView command, base::ByteView contentKey,
                           uint8_t expectedVersion) {
    auto parsed = parse_command(command);
    if (!parsed) return failure(kShortEnvelopeCommand);
    const base::ByteView envelope = parsed->rest;
    // The size test must come first: it keeps the magic comparison and envelope[3] within bounds.
    if (envelope.size() < kEnvelopeOverhead || !std::equal(kMagic, kMagic + 3, envelope.begin()) ||
        envelope[3] != expectedVersion) {
        return failure(kInvalidEnvelope);
    }
    if (contentKey.size() != crypto::kAeadKeySize) return failure(kContentKeySize);

    auto opened = crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305, contentKey,
                                    envelope.subspan(4, kNonceSize), envelope.subspan(kHeaderSize),
                                    parsed->associatedData);
    if (!opened.ok()) return failure(kAuthenticationFailed);
    base::Bytes& padded = *opened;
    // A valid tag can cover a text of any size, so one too short for the length prefix has to be
    // caught here.
    if (padded.size() < 4) return failure(kShortPaddedPlaintext);
    const uint64_t payloadLength = base::decode_fixed32_be(padded.data());
    // The check above keeps this subtraction from wrapping. A 256-byte text can declare at most
    // 252 payload bytes.
    if (payloadLength > padded.size() - 4) return failure(kInvalidPlaintextLength);
    padded.erase(padded.begin(), padded.begin() + 4);
    // This can only shrink the buffer, and it drops the padding without looking at its contents.
    padded.resize(payloadLength);
    return std::move(*opened);
}

}  // namespace tambrel::crypto_core
