/*
 * Checks key derivation and signing against RFC 8032 vectors, and checks that ed25519_verify
 * refuses altered, cut-short and non-canonical input. Signatures made by Ed25519KeyPair are also
 * passed to that verifier, so the two are tested against each other as well as against fixed data.
 */
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include "crypto/test_hex.h"
#include "crypto/testing/peer_crypto.h"
#include "testing/test_util.h"

namespace tambrel::crypto {
namespace {

using testing::hex;
using testing::hex_of;

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
struct Ed25519Case {
    // The fields after the name are hex text; an empty message string means a zero-length message.
    const char* name;
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
};
const Ed25519Case kCases[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431"
     "e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032Vectors) {
    for (const auto& c : kCases) {
        const auto seed = hex(c.seed);
        const auto message = hex(c.message);
        auto pair = Ed25519KeyPair::from_seed(seed);
        ASSERT_OK(pair);
        EXPECT_EQ(hex_of(pair->public_key()), c.publicKey) << c.name;
        EXPECT_EQ(hex_of(pair->sign(message)), c.signature) << c.name;
        EXPECT_EQ(hex_of(pair->seed()), c.seed) << c.name;

        // Takes its input from the table and not from the pair, so the verifier is tested on its
        // own even if signing is wrong.
        EXPECT_TRUE(ed25519_verify(hex(c.publicKey), message, hex(c.signature))) << c.name;
    }
}

TEST(Ed25519, VerifyRejectsAlteredInput) {
    // TEST 3 has a two-byte message, so there is a byte to alter below; the message of TEST 1 is
    // empty.
    const auto& c = kCases[2];
    const auto publicKey = hex(c.publicKey);
    const auto message = hex(c.message);
    const auto signature = hex(c.signature);

    auto badMessage = message;
    badMessage[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(publicKey, badMessage, signature));
    // A signature is R in bytes 0 to 31 and S in bytes 32 to 63; these indexes hit both ends of
    // each half.
    for (size_t i : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
        auto badSignature = signature;
        badSignature[i] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(publicKey, message, badSignature)) << i;
    }
    // This is a valid key, but it belongs to another seed.
    EXPECT_FALSE(ed25519_verify(hex(kCases[0].publicKey), message, signature));
    EXPECT_FALSE(ed25519_verify(base::ByteView(publicKey).first(31), message, signature));
    EXPECT_FALSE(ed25519_verify(publicKey, message, base::ByteView(signature).first(63)));
}

TEST(Ed25519, VerifyRejectsNonCanonicalS) {
    // S + L verifies under a lax check; a strict verifier must refuse it.
    const auto& c = kCases[0];
    auto signature = hex(c.signature);
    // L, the group order, as 32 little-endian bytes, the same form that S has in the signature.
    const auto l = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // Adds from the lowest byte up. The first step is 0x5f + 0xed = 0x14c, so 0x4c is stored and 1
    // carried. The top bytes are 0x0b + 0x10, so nothing is carried out of the 32 bytes and the
    // result is exactly S + L.
    for (size_t i = 0; i < 32; ++i) {
        unsigned sum = signature[32 + i] + l[i] + carry;
        signature[32 + i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(ed25519_verify(hex(c.publicKey), {}, signature));
}

TEST(Ed25519, SeedLengthIsChecked) {
    // 64 is the size of libsodium's full secret key, which must not be accepted as a seed.
    for (size_t size : {size_t{0}, size_t{31}, size_t{33}, size_t{64}}) {
        base::Bytes seed(size, 7);
        auto pair = Ed25519KeyPair::from_seed(seed);
        ASSERT_FALSE(pair.ok()) << size;
        EXPECT_EQ(pair.error().code, base::ErrorCode::InvalidArgument);
        EXPECT_FALSE(ed25519_public_key(seed).ok());
    }
}

TEST(Ed25519, GeneratedPairsDifferAndSign) {
    auto a = Ed25519KeyPair::generate();
    auto b = Ed25519KeyPair::generate();
    ASSERT_OK(a);
    ASSERT_OK(b);
    EXPECT_NE(a->public_key(), b->public_key());
    const auto message = base::to_bytes("hello");
    EXPECT_TRUE(ed25519_verify(a->public_key(), message, a->sign(message)));
    // The seed read back from a pair must rebuild the same public key, or keeping just the seed
    // would not be enough to restore the pair.
    auto again = ed25519_public_key(a->seed());
    ASSERT_OK(again);
    EXPECT_EQ(*again, a->public_key());
}

}  // namespace
}  // namespace tambrel::crypto
