/*
 * Tests the envelope format from both ends: sizes, byte layout, determinism, and the error text of
 * each failure a caller can provoke. Most cases go through two small helpers that build a command
 * and use one fixed key. Where the sealer cannot produce the input needed, a third helper encrypts
 * a chosen text directly, which gets past the tag and reaches the opener's later checks. The
 * layout test rebuilds nonce and plaintext from the primitives, so it does not rely on the opener
 * agreeing with the sealer.
 */
#include "crypto_core/envelope.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/aead.h"
#include "crypto/hmac.h"
#include "crypto_core/crypto_core_test_util.h"

namespace tambrel::crypto_core {
namespace {

using testing::bytes_of;
using testing::concat;
using testing::envelope_command;
using testing::error_text;
using testing::pattern;
using testing::value_of;

const base::Bytes kKey(32, 0x42);

base::Bytes seal(base::ByteView payload, base::ByteView ad = {}, base::ByteView context = {},
                 uint8_t version = 0x31) {
    return value_of(seal_envelope(envelope_command(ad, context, payload), kKey, version));
}

// Leaves the nonce context empty whatever the sealer used, because opening does not need it.
CryptoResult open(base::ByteView envelope, base::ByteView ad = {}, uint8_t version = 0x31,
                  base::ByteView key = kKey) {
    return open_envelope(envelope_command(ad, {}, envelope), key, version);
}

// Each expected size is the padded size plus 44. The pairs sit on both sides of a step: 508 + 4 is
// exactly 512 and gives 556, while 509 + 4 is 513, pads to 1024 and gives 1068.
TEST(EnvelopeTest, SizesFollowThePaddingRule) {
    struct Case {
        size_t payload;
        size_t envelope;
    };
    const Case cases[] = {{0, 300},   {1, 300},    {252, 300},   {253, 556},
                          {508, 556}, {509, 1068}, {4092, 4140}, {4093, 8236}};
    for (const auto& c : cases) {
        const base::Bytes envelope = seal(pattern(c.payload));
        EXPECT_EQ(envelope.size(), c.envelope) << c.payload;
        EXPECT_EQ(value_of(open(envelope)), pattern(c.payload)) << c.payload;
    }
}

// "hello" with its prefix takes 9 bytes and pads to 256, hence the 300-byte envelope.
TEST(EnvelopeTest, LayoutIsMagicVersionSyntheticNonceCiphertextTag) {
    const base::Bytes payload = bytes_of("hello");
    const base::Bytes ad = bytes_of("entry path");
    const base::Bytes context = bytes_of("nonce context");
    const base::Bytes envelope = seal(payload, ad, context, 0x32);
    ASSERT_EQ(envelope.size(), 300u);
    EXPECT_EQ(base::to_hex(base::ByteView(envelope).first(4)), "54455032");  // "TEP2"

    // Rebuild the padded plaintext and the nonce independently.
    base::Bytes padded;
    base::put_fixed32_be(padded, static_cast<uint32_t>(payload.size()));
    padded.insert(padded.end(), payload.begin(), payload.end());
    padded.resize(256, 0);
    // The order context, associated data, padded text is part of the format: another order would
    // give other nonces and so other envelope bytes.
    const auto mac = crypto::hmac_sha256(kKey, concat({context, ad, padded}));
    EXPECT_EQ(base::Bytes(envelope.begin() + 4, envelope.begin() + 28),
              base::Bytes(mac.begin(), mac.begin() + 24));
    // Bytes 4 to 27 are the nonce, and everything from 28 on is ciphertext with its tag. Passing
    // `ad` alone shows that the nonce context is not part of what the tag covers, and comparing
    // with `padded` checks the zeros too.
    auto opened = crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305, kKey,
                                    base::ByteView(envelope).subspan(4, 24),
                                    base::ByteView(envelope).subspan(28), ad);
    EXPECT_EQ(value_of(std::move(opened)), padded);
}

TEST(EnvelopeTest, DeterministicAndNonceContextOnlyMovesTheNonce) {
    const base::Bytes payload = pattern(600);
    EXPECT_EQ(seal(payload, bytes_of("ad"), bytes_of("c1")),
              seal(payload, bytes_of("ad"), bytes_of("c1")));
    const base::Bytes a = seal(payload, bytes_of("ad"), bytes_of("c1"));
    // Differs from `a` in the nonce context alone, so the changed nonce and ciphertext below can
    // have no other cause.
    const base::Bytes b = seal(payload, bytes_of("ad"), bytes_of("c2"));
    EXPECT_FALSE(std::equal(a.begin() + 4, a.begin() + 28, b.begin() + 4));  // nonces differ
    EXPECT_FALSE(std::equal(a.begin() + 28, a.end(), b.begin() + 28));       // and ciphertexts
    EXPECT_NE(a, b);
    // The opener skips whatever nonce context its command carries.
    EXPECT_EQ(
        value_of(open_envelope(envelope_command(bytes_of("ad"), bytes_of("other"), b), kKey, 0x31)),
        payload);
}

TEST(EnvelopeTest, SealErrors) {
    struct Case {
        const char* name;
        base::Bytes command;
        base::Bytes key;
        uint8_t version;
        const char* error;
    };
    const base::Bytes good = envelope_command(bytes_of("ad"), bytes_of("c"), bytes_of("payload"));
    // "version before command" is wrong in both respects and so fixes the order of the checks.
    // "lengths past the end" declares 5 + 4 bytes but only four follow the two length fields.
    const Case cases[] = {
        {"version 0x30", good, kKey, 0x30, "invalid envelope version"},
        {"version 0x33", good, kKey, 0x33, "invalid envelope version"},
        {"version before command", bytes_of("x"), kKey, 0x00, "invalid envelope version"},
        {"under 8 bytes", bytes_of("1234567"), kKey, 0x31, "short envelope command"},
        {"lengths past the end",
         testing::hex("0000000500000004"
                      "41424344"),
         kKey, 0x31, "short envelope command"},
        {"huge lengths cannot wrap", testing::hex("ffffffffffffffff"), kKey, 0x31,
         "short envelope command"},
        {"31-byte key", good, base::Bytes(31, 1), 0x31, "content key must be 32 bytes"},
        {"empty key", good, {}, 0x31, "content key must be 32 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(seal_envelope(c.command, c.key, c.version)), c.error) << c.name;
    }
}

// An envelope over an arbitrary padded text, sealed with a valid tag, for the opener's checks of
// what it decrypted.
base::Bytes envelope_around(base::ByteView padded) {
    const base::Bytes nonce(24, 5);
    auto sealed = crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, kKey, nonce, padded);
    return concat({bytes_of("TEP1"), nonce, value_of(std::move(sealed))});
}

TEST(EnvelopeTest, OpenErrors) {
    const base::Bytes envelope = seal(bytes_of("payload"), bytes_of("ad"));
    base::Bytes tampered = envelope;
    // The ciphertext of this 300-byte envelope covers bytes 28 to 283, so byte 100 leaves header
    // and tag untouched.
    tampered[100] ^= 1;
    base::Bytes badMagic = envelope;
    badMagic[0] = 'X';
    base::Bytes overlong;  // declares 300 payload bytes in a 256-byte text
    // A 256-byte text has room for 252 payload bytes after the prefix, so 300 must be refused even
    // though the tag is valid.
    base::put_fixed32_be(overlong, 300);
    overlong.resize(256, 0);

    struct Case {
        const char* name;
        CryptoResult result;
        const char* error;
    };
    // The rows follow the order of the opener's checks. 43 bytes is one short of the minimum, and
    // 44 is the smallest size that reaches decryption, where it yields an empty text.
    const Case cases[] = {
        {"short command", open_envelope(bytes_of("1234"), kKey, 0x31), "short envelope command"},
        {"43-byte envelope", open(base::ByteView(envelope).first(43), bytes_of("ad")),
         "invalid envelope"},
        {"wrong magic", open(badMagic, bytes_of("ad")), "invalid envelope"},
        {"other version expected", open(envelope, bytes_of("ad"), 0x32), "invalid envelope"},
        {"wrong key size", open(envelope, bytes_of("ad"), 0x31, base::Bytes(16, 1)),
         "content key must be 32 bytes"},
        {"wrong key", open(envelope, bytes_of("ad"), 0x31, base::Bytes(32, 1)),
         "authentication failed"},
        {"other associated data", open(envelope, bytes_of("da")), "authentication failed"},
        {"tampered ciphertext", open(tampered, bytes_of("ad")), "authentication failed"},
        {"44 bytes over an empty text", open(envelope_around({})), "short padded plaintext"},
        {"declared length beyond the text", open(envelope_around(overlong)),
         "invalid plaintext length"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.result), c.error) << c.name;
}

TEST(EnvelopeTest, OpenerAcceptsAnyMatchingVersionAndUnpaddedTexts) {
    // Not a power of two, not zero-filled: the opener checks neither.
    base::Bytes padded;
    // The text is 4 + 3 + 2 bytes long and declares 3, so the two trailing 9s must be dropped as
    // padding. This keeps the opener lenient about padding: a stricter one would fail here.
    base::put_fixed32_be(padded, 3);
    padded.insert(padded.end(), {'a', 'b', 'c', 9, 9});
    base::Bytes envelope = envelope_around(padded);
    EXPECT_EQ(value_of(open(envelope)), bytes_of("abc"));
}

}  // namespace
}  // namespace tambrel::crypto_core
