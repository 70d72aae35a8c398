/*
 * Pins the strict verification rules and the batch signer to fixed vectors. The blocked keys are
 * written out again instead of being taken from the implementation, so a changed table entry there
 * fails here. One published key pair and signature link both halves: verification must accept the
 * signature, and signEntries() must reproduce it byte for byte. The refusal cases each spoil one
 * input of that accepted triple, so a failure points to a single rule.
 */
#include "willow/ed25519_strict.h"

#include <gtest/gtest.h>

#include "testing/test_util.h"
#include "willow/entry_signing.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::hex;

const char* const kBlocked[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

TEST(Ed25519Strict, BlockedKeys) {
    for (const char* key : kBlocked) EXPECT_TRUE(isBlockedPublicKey(hex(key))) << key;
    // 0x26 becomes 0x27, one bit away from a listed order-8 encoding: only exact matches are
    // blocked.
    base::Bytes nearly = hex(kBlocked[5]);
    nearly[0] ^= 1;
    EXPECT_FALSE(isBlockedPublicKey(nearly));
    EXPECT_FALSE(isBlockedPublicKey(hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
    // 32 zero bytes are blocked; 31 are merely the wrong length.
    EXPECT_FALSE(isBlockedPublicKey(base::Bytes(31)));
}

TEST(Ed25519Strict, CanonicalScalars) {
    struct Case {
        const char* scalar;
        bool canonical;
    };
    // The last byte is the most significant. The value ending in 10 ties with ℓ there and loses on
    // byte 30, 0xff against 0x00. The one ending in 0f is already smaller at the top, so the 0xff
    // bytes below do not matter.
    const Case cases[] = {
        {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // ℓ
        {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},   // ℓ - 1
        {"eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},  // ℓ + 1
        {"0000000000000000000000000000000000000000000000000000000000000000", true},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff10", false},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0f", true},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff00", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isCanonicalScalar(hex(c.scalar)), c.canonical) << c.scalar;
    EXPECT_FALSE(isCanonicalScalar(base::Bytes(33)));
}

// RFC 8032, section 7.1, test 1.
const char* const kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* const kSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
    "46bd25bf5f0595bbe24655141438e7a100b";

TEST(Ed25519Strict, VerifiesKnownAnswerAndRefusesDamage) {
    const base::Bytes pk = hex(kPublic), sig = hex(kSignature), empty;
    EXPECT_TRUE(verify_ed25519_strict(pk, empty, sig));

    base::Bytes message{0x00};
    EXPECT_FALSE(verify_ed25519_strict(pk, message, sig));
    base::Bytes flipped = sig;
    // Byte 10 lies in R, the first 32 bytes. S stays canonical, so the pre-checks pass and the
    // refusal comes from libsodium.
    flipped[10] ^= 0x40;
    EXPECT_FALSE(verify_ed25519_strict(pk, empty, flipped));
    EXPECT_FALSE(verify_ed25519_strict(hex(kBlocked[0]), empty, sig));
    EXPECT_FALSE(verify_ed25519_strict(base::Bytes(pk.begin(), pk.end() - 1), empty, sig));
    EXPECT_FALSE(verify_ed25519_strict(pk, empty, base::Bytes(sig.begin(), sig.end() - 1)));

    // S + ℓ verifies under the plain equation; the scalar check refuses it.
    base::Bytes malleable = sig;
    const base::Bytes order =
        hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // Adds ℓ from the least significant byte up. The first step is 0x5f + 0xed = 0x14c: 0x4c is
    // stored and 1 carried. The top byte ends as 0x0b + 0x10 = 0x1b, above ℓ's 0x10.
    for (size_t i = 0; i < 32; ++i) {
        unsigned sum = malleable[32 + i] + order[i] + carry;
        malleable[32 + i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    // A carry left over would mean the sum was cut to 256 bits and is no longer S + ℓ.
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(passes_strict_pre_checks(pk, malleable));
    EXPECT_FALSE(verify_ed25519_strict(pk, empty, malleable));
    // The untouched signature passes, so the addition alone caused the refusal.
    EXPECT_TRUE(passes_strict_pre_checks(pk, sig));
}

TEST(EntrySigning, KnownAnswerAndBatchForms) {
    // The list holds one empty message, which is what the known signature was made for; an empty
    // list would give no signature at all.
    auto signatures = signEntries(hex(kSeed), {base::Bytes{}});
    ASSERT_OK(signatures);
    ASSERT_EQ(signatures->size(), 1u);
    EXPECT_EQ(base::to_hex(signatures->front()), kSignature);
    EXPECT_EQ(base::to_hex(testing::public_key_for_seed(hex(kSeed))), kPublic);

    std::vector<base::Bytes> messages = {testing::hex("01"), base::Bytes{}, testing::hex("0203")};
    auto batch = signEntries(hex(kSeed), messages);
    ASSERT_OK(batch);
    ASSERT_EQ(batch->size(), 3u);
    // Results are matched to messages by index, with an empty message in the middle, so a swapped
    // or skipped signature would fail.
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(verify_ed25519_strict(hex(kPublic), messages[i], (*batch)[i])) << i;
    }
}

TEST(EntrySigning, Errors) {
    auto empty = signEntries(base::Bytes(5), {});
    ASSERT_OK(empty);
    EXPECT_TRUE(empty->empty());
    auto badSeed = signEntries(base::Bytes(31), {base::Bytes{1}});
    ASSERT_FALSE(badSeed.ok());
    EXPECT_EQ(badSeed.error().text, "Seed must have 32 bytes");
}

}  // namespace
}  // namespace tambrel::willow
