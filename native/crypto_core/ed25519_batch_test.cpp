/*
 * Tests batch signing and verifying against the published vectors, against signing one message at
 * a time, and against exact error texts. The vector table also supplies the seed and the known
 * signature for the batch test, which ties the comparison of the signer with itself to an outside
 * value. The verification tests sign with a fixed seed, then damage one input and expect false
 * verdicts, whereas the argument tests expect the call itself to fail.
 */
#include "crypto_core/ed25519_batch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/ed25519.h"
#include "crypto_core/crypto_core_test_util.h"

namespace tambrel::crypto_core {
namespace {

using testing::concat;
using testing::hex;

// RFC 8032 section 7.1, tests 1 to 3.
struct Rfc8032Case {
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
};
const Rfc8032Case kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
     "46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11"
     "d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc"
     "6594a7c15e9716ed28dc027beceea1ec40a"},
};

// Runs every vector as a batch of one, in both directions. The first vector has an empty message,
// so its length list is {0}, not an empty list.
TEST(Ed25519BatchTest, Rfc8032Vectors) {
    for (const auto& c : kRfc8032) {
        const base::Bytes message = hex(c.message);
        auto signature =
            ed25519_batch_sign(hex(c.seed), message, {static_cast<uint32_t>(message.size())});
        ASSERT_TRUE(signature.ok()) << signature.error().text;
        // Ed25519 signing uses no randomness, so the signature can be compared byte for byte with
        // the vector.
        EXPECT_EQ(base::to_hex(*signature), c.signature);

        auto verdicts = ed25519_batch_verify(message, {static_cast<uint32_t>(message.size())},
                                             hex(c.signature), hex(c.publicKey));
        ASSERT_TRUE(verdicts.ok());
        EXPECT_EQ(*verdicts, std::vector<bool>{true});
    }
}

// The four messages start at offsets 0, 2, 2 and 3. The empty one in the middle and the repeated
// one at the end would expose an offset that advances wrongly or a slot that is skipped.
TEST(Ed25519BatchTest, ABatchIsItsMessagesSignedOneByOne) {
    const base::Bytes seed = hex(kRfc8032[2].seed);
    const base::Bytes messages = concat({hex("af82"), {}, hex("72"), hex("af82")});
    auto batch = ed25519_batch_sign(seed, messages, {2, 0, 1, 2});
    ASSERT_TRUE(batch.ok());
    ASSERT_EQ(batch->size(), 4u * 64);
    for (auto [index, message] : {std::pair{0, "af82"}, {1, ""}, {2, "72"}, {3, "af82"}}) {
        const base::Bytes m = hex(message);
        auto one = ed25519_batch_sign(seed, m, {static_cast<uint32_t>(m.size())});
        EXPECT_TRUE(std::equal(one->begin(), one->end(), batch->begin() + 64 * index)) << index;
    }
    // Message 0 is the third vector's message under the third vector's seed, so the first 64 bytes
    // must be its published signature. The loop above alone would also pass if single and batch
    // signing were wrong in the same way.
    EXPECT_TRUE(
        std::equal(batch->begin(), batch->begin() + 64, hex(kRfc8032[2].signature).begin()));
}

// The result is dereferenced without a check, so callers must pass a valid 32-byte seed.
base::Bytes public_key_of(base::ByteView seed) {
    auto key = crypto::ed25519_public_key(seed);
    return base::Bytes(key->begin(), key->end());
}

base::Bytes repeat(base::ByteView bytes, size_t times) {
    base::Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

TEST(Ed25519BatchTest, OneBadSignatureAmongGoodOnes) {
    const base::Bytes seed(32, 0x21);
    const base::Bytes messages = concat(
        {testing::bytes_of("first"), testing::bytes_of("second"), {}, testing::bytes_of("fourth")});
    const std::vector<uint32_t> lens = {5, 6, 0, 6};
    base::Bytes signatures = *ed25519_batch_sign(seed, messages, lens);
    const base::Bytes keys = repeat(public_key_of(seed), 4);
    EXPECT_EQ(*ed25519_batch_verify(messages, lens, signatures, keys),
              (std::vector<bool>{true, true, true, true}));
    // Byte 74 lies in signature 1, which covers bytes 64 to 127, and within its R half. Only the
    // second verdict may change.
    signatures[64 + 10] ^= 1;
    EXPECT_EQ(*ed25519_batch_verify(messages, lens, signatures, keys),
              (std::vector<bool>{true, false, true, true}));
}

TEST(Ed25519BatchTest, StrictChecksGiveFalseNotErrors) {
    const base::Bytes seed(32, 0x33);
    const base::Bytes message = testing::bytes_of("entry");
    const base::Bytes good = *ed25519_batch_sign(seed, message, {5});
    const base::Bytes key = public_key_of(seed);
    const base::Bytes order =  // the group order L, little-endian
        hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

    base::Bytes topBit = good;
    // S fills bytes 32 to 63 in little-endian order, so byte 63 is its most significant one.
    // Setting the top bit makes S at least 2^255, far above L, which is a little over 2^252.
    topBit[63] |= 0x80;
    // Keeps the valid R and puts L itself in place of S, the smallest value that S < L has to
    // refuse.
    base::Bytes sIsL = concat({base::ByteView(good).first(32), order});
    struct Case {
        const char* name;
        base::Bytes signature;
        base::Bytes key;
    };
    // The first four cases have a malformed S or an unusable key. The last has a well-formed key
    // and a canonical S, so it can fail only in the signature equation.
    const Case cases[] = {
        {"S with its top bit set", topBit, key},
        {"S equal to L", sIsL, key},
        {"blocked key: identity", good,
         hex("0100000000000000000000000000000000000000000000000000000000000000")},
        {"key that is no curve point", good,
         hex("0200000000000000000000000000000000000000000000000000000000000000")},
        {"another signer's key", good, public_key_of(base::Bytes(32, 0x34))},
    };
    for (const auto& c : cases) {
        auto verdicts = ed25519_batch_verify(message, {5}, c.signature, c.key);
        // The call must succeed even for a key that is no curve point: that is a verdict on one
        // message, not a bad argument.
        ASSERT_TRUE(verdicts.ok()) << c.name;
        EXPECT_EQ(*verdicts, std::vector<bool>{false}) << c.name;
    }
}

// With no messages the sum 0 matches the 0 message bytes and the loops do not run. Signing still
// needs a 32-byte seed.
TEST(Ed25519BatchTest, EmptyBatches) {
    EXPECT_EQ(*ed25519_batch_sign(base::Bytes(32, 1), {}, {}), base::Bytes{});
    EXPECT_EQ(*ed25519_batch_verify({}, {}, {}, {}), std::vector<bool>{});
}

// The first call has both a bad seed and bad lengths, so its text also fixes which check comes
// first. In the last call 0xFFFFFFFF + 9 is 4294967304, which is 8 modulo 2^32: a 32-bit sum would
// match the eight message bytes and let the lengths through.
TEST(Ed25519BatchTest, ArgumentErrors) {
    const base::Bytes eight(8, 'm');
    EXPECT_EQ(ed25519_batch_sign(base::Bytes(31, 1), eight, {3, 4}).error().text,
              "seed must be 32 bytes (got 31)");
    EXPECT_EQ(ed25519_batch_sign(base::Bytes(32, 1), eight, {3, 4}).error().text,
              "message_lens sum to 7 but messages holds 8 bytes");
    EXPECT_EQ(ed25519_batch_verify(eight, {3, 4}, {}, {}).error().text,
              "message_lens sum to 7 but messages holds 8 bytes");
    // The signatures are checked before the keys are looked at.
    EXPECT_EQ(ed25519_batch_verify(eight, {3, 5}, base::Bytes(127, 0), {}).error().text,
              "signatures must hold 128 bytes (got 127)");
    EXPECT_EQ(
        ed25519_batch_verify(eight, {3, 5}, base::Bytes(128, 0), base::Bytes(63, 0)).error().text,
        "public_keys must hold 64 bytes (got 63)");
    // Lengths add up in 64 bits.
    EXPECT_EQ(ed25519_batch_sign(base::Bytes(32, 1), eight, {0xFFFFFFFFu, 9}).error().text,
              "message_lens sum to 4294967304 but messages holds 8 bytes");
}

}  // namespace
}  // namespace tambrel::crypto_core
