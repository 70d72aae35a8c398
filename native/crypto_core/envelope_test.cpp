#include "crypto_core/envelope.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/aead.h"
#include "crypto/hmac.h"
#include "crypto_core/crypto_core_test_util.h"

namespace tambrel::crypto_core {
namespace {

using testing::bytesOf;
using testing::concat;
using testing::envelopeCommand;
using testing::errorText;
using testing::pattern;
using testing::valueOf;

const base::Bytes kKey(32, 0x42);

base::Bytes seal(base::ByteView payload, base::ByteView ad = {}, base::ByteView context = {},
                 uint8_t version = 0x31) {
    return valueOf(seal_envelope(envelopeCommand(ad, context, payload), kKey, version));
}

CryptoResult open(base::ByteView envelope, base::ByteView ad = {}, uint8_t version = 0x31,
                  base::ByteView key = kKey) {
    return open_envelope(envelopeCommand(ad, {}, envelope), key, version);
}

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
        EXPECT_EQ(valueOf(open(envelope)), pattern(c.payload)) << c.payload;
    }
}

TEST(EnvelopeTest, LayoutIsMagicVersionSyntheticNonceCiphertextTag) {
    const base::Bytes payload = bytesOf("hello");
    const base::Bytes ad = bytesOf("entry path");
    const base::Bytes context = bytesOf("nonce context");
    const base::Bytes envelope = seal(payload, ad, context, 0x32);
    ASSERT_EQ(envelope.size(), 300u);
    EXPECT_EQ(base::toHex(base::ByteView(envelope).first(4)), "54455032");  // "TEP2"

    // Rebuild the padded plaintext and the nonce independently.
    base::Bytes padded;
    base::putFixed32Be(padded, static_cast<uint32_t>(payload.size()));
    padded.insert(padded.end(), payload.begin(), payload.end());
    padded.resize(256, 0);
    const auto mac = crypto::hmac_sha256(kKey, concat({context, ad, padded}));
    EXPECT_EQ(base::Bytes(envelope.begin() + 4, envelope.begin() + 28),
              base::Bytes(mac.begin(), mac.begin() + 24));
    auto opened = crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305, kKey,
                                    base::ByteView(envelope).subspan(4, 24),
                                    base::ByteView(envelope).subspan(28), ad);
    EXPECT_EQ(valueOf(std::move(opened)), padded);
}

TEST(EnvelopeTest, DeterministicAndNonceContextOnlyMovesTheNonce) {
    const base::Bytes payload = pattern(600);
    EXPECT_EQ(seal(payload, bytesOf("ad"), bytesOf("c1")),
              seal(payload, bytesOf("ad"), bytesOf("c1")));
    const base::Bytes a = seal(payload, bytesOf("ad"), bytesOf("c1"));
    const base::Bytes b = seal(payload, bytesOf("ad"), bytesOf("c2"));
    EXPECT_FALSE(std::equal(a.begin() + 4, a.begin() + 28, b.begin() + 4));  // nonces differ
    EXPECT_FALSE(std::equal(a.begin() + 28, a.end(), b.begin() + 28));       // and ciphertexts
    EXPECT_NE(a, b);
    // The opener skips whatever nonce context its command carries.
    EXPECT_EQ(
        valueOf(open_envelope(envelopeCommand(bytesOf("ad"), bytesOf("other"), b), kKey, 0x31)),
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
    const base::Bytes good = envelopeCommand(bytesOf("ad"), bytesOf("c"), bytesOf("payload"));
    const Case cases[] = {
        {"version 0x30", good, kKey, 0x30, "invalid envelope version"},
        {"version 0x33", good, kKey, 0x33, "invalid envelope version"},
        {"version before command", bytesOf("x"), kKey, 0x00, "invalid envelope version"},
        {"under 8 bytes", bytesOf("1234567"), kKey, 0x31, "short envelope command"},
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
        EXPECT_EQ(errorText(seal_envelope(c.command, c.key, c.version)), c.error) << c.name;
    }
}

// An envelope over an arbitrary padded text, sealed with a valid tag, for the opener's checks of
// what it decrypted.
base::Bytes envelopeAround(base::ByteView padded) {
    const base::Bytes nonce(24, 5);
    auto sealed = crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, kKey, nonce, padded);
    return concat({bytesOf("TEP1"), nonce, valueOf(std::move(sealed))});
}

TEST(EnvelopeTest, OpenErrors) {
    const base::Bytes envelope = seal(bytesOf("payload"), bytesOf("ad"));
    base::Bytes tampered = envelope;
    tampered[100] ^= 1;
    base::Bytes badMagic = envelope;
    badMagic[0] = 'X';
    base::Bytes overlong;  // declares 300 payload bytes in a 256-byte text
    base::putFixed32Be(overlong, 300);
    overlong.resize(256, 0);

    struct Case {
        const char* name;
        CryptoResult result;
        const char* error;
    };
    const Case cases[] = {
        {"short command", open_envelope(bytesOf("1234"), kKey, 0x31), "short envelope command"},
        {"43-byte envelope", open(base::ByteView(envelope).first(43), bytesOf("ad")),
         "invalid envelope"},
        {"wrong magic", open(badMagic, bytesOf("ad")), "invalid envelope"},
        {"other version expected", open(envelope, bytesOf("ad"), 0x32), "invalid envelope"},
        {"wrong key size", open(envelope, bytesOf("ad"), 0x31, base::Bytes(16, 1)),
         "content key must be 32 bytes"},
        {"wrong key", open(envelope, bytesOf("ad"), 0x31, base::Bytes(32, 1)),
         "authentication failed"},
        {"other associated data", open(envelope, bytesOf("da")), "authentication failed"},
        {"tampered ciphertext", open(tampered, bytesOf("ad")), "authentication failed"},
        {"44 bytes over an empty text", open(envelopeAround({})), "short padded plaintext"},
        {"declared length beyond the text", open(envelopeAround(overlong)),
         "invalid plaintext length"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(c.result), c.error) << c.name;
}

TEST(EnvelopeTest, OpenerAcceptsAnyMatchingVersionAndUnpaddedTexts) {
    // Not a power of two, not zero-filled: the opener checks neither.
    base::Bytes padded;
    base::putFixed32Be(padded, 3);
    padded.insert(padded.end(), {'a', 'b', 'c', 9, 9});
    base::Bytes envelope = envelopeAround(padded);
    EXPECT_EQ(valueOf(open(envelope)), bytesOf("abc"));
}

}  // namespace
}  // namespace tambrel::crypto_core
