/*
 * Pins the derivations to fixed hex and base64url values, so a changed label, salt, input layout
 * or output size shows up as a failed comparison. Further tests cover the refusals, with their
 * exact messages, and the random generators. Small helpers build predictable inputs, and runTask
 * drives the coroutines to their result. The owned-key test goes through a keystore on test
 * storage instead of calling the derivation directly.
 */
#include "keys/key_derivation.h"

#include <gtest/gtest.h>

#include "crypto/ed25519.h"
#include "keys/byte_text.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::runTask;
using testing::ownedContentKeyFor;
using testing::ownedPathKeyFor;

// Counts upwards from the first byte, so bytesFrom(0xa0, 16) is a0, a1 and so on up to af. The
// cast wraps past 255 back to 0.
SecretBuffer bytesFrom(unsigned first, size_t count) {
    SecretBuffer out(count);
    for (size_t i = 0; i < count; ++i) out.data()[i] = static_cast<uint8_t>(first + i);
    return out;
}
SecretBuffer filled(uint8_t value, size_t count) { return SecretBuffer(base::Bytes(count, value)); }
std::string hexOf(const SecretBuffer& b) { return base::to_hex(b.view()); }

// Reference values computed independently (RFC 5869 HKDF, RFC 8032 Ed25519 and RFC 9106
// Argon2id of another implementation) for the inputs named in each test.

TEST(DeriveNamespaceSeed, FirstOddCandidateAndItsIndex) {
    // The two roots take different paths: the first is accepted at index 0 with the bare label,
    // the second only at index 4, after four even keys, which also covers the numbered labels.
    struct Case {
        unsigned firstByte;  // root seed = firstByte, firstByte + 1, ... (32 bytes)
        int index;
        const char* seed;
        const char* namespaceId;
        const char* checkBytes;
    } cases[] = {
        {0x01, 0, "f2da539330b208974ad195649410645b424b1786287d6047c71ce9da4a37808f",
         "6321fd54309e6f481d9aa814aada68e6c40d49c465d3a6b2b61c84ce6fa4bd83", "925531033279075f"},
        {0x00, 4, "746168620688c39cf7e1330a314116666481503ce0a17d4f32a1bf3c507d27cb",
         "ae683a54ec2581e621cbde1425332dadd0ba6a7e74019c0f85994e56ce8a3663", "2a28d9661f4b99f2"},
    };
    for (const auto& c : cases) {
        const SecretBuffer root = bytesFrom(c.firstByte, 32);
        // The second round shows that the search depends on nothing but the root seed.
        for (int repeat = 0; repeat < 2; ++repeat) {
            NamespaceSeed ns = deriveNamespaceSeed(root);
            EXPECT_EQ(ns.tryIndex, c.index);
            EXPECT_EQ(hexOf(ns.seed), c.seed);
            EXPECT_EQ(base::to_hex(ns.namespaceId), c.namespaceId);
            EXPECT_EQ(ns.namespaceId[31] & 1, 1);
            EXPECT_EQ(base::to_hex(seedCheckBytes(ns.seed)), c.checkBytes);
        }
    }
}

TEST(DeriveNamespaceSeed, RootSeedMustBe32Bytes) {
    // Empty, one byte short and one byte long.
    for (size_t size : {size_t{0}, size_t{31}, size_t{33}}) {
        try {
            (void)deriveNamespaceSeed(filled(1, size));
            // Reached only if nothing was thrown. FAIL records the failure and returns from the
            // test, so the remaining sizes are then not tried.
            FAIL() << size;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.reason().toStdString(),
                      "rootSeed must be 32 bytes, got " + std::to_string(size));
        }
    }
}

TEST(DeriveNamespaceSeed, RandomRootSeedsAlwaysGiveOwnedNamespaces) {
    // With roughly even odds per candidate, fifty roots almost surely include some that need more
    // than one try.
    for (int i = 0; i < 50; ++i) {
        const SecretBuffer root = randomRootSeed();
        // Fatal on purpose: with a wrong size the next line would throw instead of reporting the
        // size.
        ASSERT_EQ(root.size(), 32u);
        EXPECT_EQ(deriveNamespaceSeed(root).namespaceId[31] & 1, 1);
    }
}

TEST(WrapKeys, DeviceKeyIsSaltedWithTheNamespaceId) {
    base::Bytes ns;
    ASSERT_TRUE(
        base::from_hex("6321fd54309e6f481d9aa814aada68e6c40d49c465d3a6b2b61c84ce6fa4bd83", ns));
    EXPECT_EQ(hexOf(deriveDeviceWrapKey(filled(0x11, 32), ns)),
              "d13c776bac5056dc7d267c05e45b943a3046cade0b84a133d8015bae9db996fe");
    // Flips one bit of the salt, turning the first byte from 0x63 into 0x62, while the master key
    // stays the same.
    ns[0] ^= 1;
    EXPECT_NE(hexOf(deriveDeviceWrapKey(filled(0x11, 32), ns)),
              "d13c776bac5056dc7d267c05e45b943a3046cade0b84a133d8015bae9db996fe");
}

TEST(WrapKeys, PasskeyKeyUsesTheWholePrfOutput) {
    EXPECT_EQ(hexOf(derivePasskeyWrapKey(filled(0x22, 32))),
              "53d93ad505011e30502d49963fbc8ab205c80e888be4d3c20525bee209907319");
    // Same byte value, twice the length. If the input were cut to 32 bytes, this would equal the
    // key above.
    EXPECT_EQ(hexOf(derivePasskeyWrapKey(filled(0x22, 64))),
              "17684cd7d27db56ab5560338a28aec79ec89e9a5cc83f5cc9b78dccaa18f8a83");
    // 31 bytes is the longest output that must be refused.
    try {
        (void)derivePasskeyWrapKey(filled(0x22, 31));
        FAIL();
    } catch (const EnvelopeOpenFailure& e) {
        EXPECT_EQ(e.message(), "PRF output too short; fail closed");
    }
}

TEST(WrapKeys, RecoveryCodeKeyAndLocator) {
    const SecretBuffer code = bytesFrom(0xa0, 16);
    EXPECT_EQ(hexOf(deriveRecoveryCodeWrapKey(code)),
              "7877ce5dbfdec17f31e86ef02fe05fcf745074ed9a63a14b14cef1017f777ffd");
    EXPECT_EQ(recoveryCodeLocator(code), "pr2Ncc84lV7637rX2Rsujw");
    // The length must match exactly, so 32 bytes is refused as well, although it is longer than
    // needed.
    for (size_t size : {size_t{15}, size_t{17}, size_t{32}}) {
        try {
            (void)deriveRecoveryCodeWrapKey(filled(1, size));
            FAIL() << size;
        } catch (const EnvelopeOpenFailure& e) {
            EXPECT_EQ(e.message(), "recovery code must be 16 bytes");
        }
        // The locator has to apply the same length rule as the key.
        EXPECT_THROW((void)recoveryCodeLocator(filled(1, size)), EnvelopeOpenFailure);
    }
}

TEST(Locators, NamespaceAndPasswordLocators) {
    const std::string hex = "6321fd54309e6f481d9aa814aada68e6c40d49c465d3a6b2b61c84ce6fa4bd83";
    EXPECT_EQ(namespaceEnvelopeLocator(hex), "z1G8SBAuAI1ys669ixekzA");
    EXPECT_EQ(namespaceEnvelopeLocator(hex).size(), 22u);
    // The text is used as given.
    EXPECT_NE(namespaceEnvelopeLocator(" " + hex), namespaceEnvelopeLocator(hex));
    // Three spellings of one address, differing in case and in outer blanks and a tab, must share
    // a locator.
    for (const char* email : {"user@example.com", "  User@Example.COM\t", "USER@EXAMPLE.COM"}) {
        EXPECT_EQ(passwordLocator(email), "qrNeWDwNyLakLXH26nRAzk") << email;
    }
    // Lowering only ASCII letters would leave the Ü unchanged and fail here.
    EXPECT_EQ(normalizeEmail("  Ünïcode@Example.com "), "ünïcode@example.com");
}

// Mints an address from a known namespace seed, then compares the two keys obtained through the
// keystore. They come from one seed, so their differing values also show that the purposes are
// kept apart.
TEST(OwnedKeys, ContentAndPathKeysOfTheNamespaceSeed) {
    testing::TestSecureStorage storage;
    WillowKeystore keystore(storage);
    const NamespaceSeed ns = deriveNamespaceSeed(bytesFrom(0x01, 32));
    // The keystore receives its own clone, and ns keeps its seed.
    const WillowAddress address = runTask(keystore.mintWithNamespaceSeed(ns.seed.clone()));
    EXPECT_EQ(hexOf(runTask(ownedContentKeyFor(keystore, address))),
              "f4b68d911db44ebe69234c78df8666df8806641d41c25276336fdd5b7cb1dd65");
    EXPECT_EQ(hexOf(runTask(ownedPathKeyFor(keystore, address))),
              "c932ae79fe50772006de0be2aece5e71e02bb9cc4055232a6923ea5df1d2700c");
    // A default-constructed address was never minted in this keystore, so the lookup must throw
    // and not return some key.
    WillowAddress unknown;
    EXPECT_THROW((void)runTask(ownedContentKeyFor(keystore, unknown)), WillowKeystoreException);
}

// The lowest accepted memory and iterations keep the Argon2id runs short, and the fixed salt 00 to
// 0f makes the results repeatable.
Argon2Params smallParams() {
    Argon2Params p;
    p.memoryKib = 19456;
    p.iterations = 2;
    p.parallelism = 1;
    for (uint8_t i = 0; i < 16; ++i) p.salt.push_back(i);
    return p;
}

TEST(PasswordWrapKey, KnownAnswerAndNormalisation) {
    const char* expected = "38a8920398c6db167ddc33b82dfc3ae04a509785ec6d9441cd2c7d6aa5997f98";
    // The email is trimmed and lower-cased; the password is used exactly as typed.
    EXPECT_EQ(
        hexOf(runTask(derivePasswordWrapKey(" User@Example.com ", " pass word ", smallParams()))),
        expected);
    // This email normalises to the same text as the one above, so the missing outer blanks of the
    // password are the sole cause of the different key.
    EXPECT_NE(hexOf(runTask(derivePasswordWrapKey("user@example.com", "pass word", smallParams()))),
              expected);
}

TEST(PasswordWrapKey, BoundsAreCheckedBeforeAnyWork) {
    // Each row breaks a single limit by one step, such as 19455 KiB against a minimum of 19456,
    // and keeps the other two values in range.
    struct Case {
        uint32_t memory;
        uint32_t iterations;
        uint8_t parallelism;
    } cases[] = {{19455, 3, 1},  {262145, 3, 1}, {65536, 1, 1},
                 {65536, 13, 1}, {65536, 3, 0},  {65536, 3, 5}};
    for (const auto& c : cases) {
        Argon2Params p = smallParams();
        p.memoryKib = c.memory;
        p.iterations = c.iterations;
        p.parallelism = c.parallelism;
        EXPECT_FALSE(p.inBounds());
        try {
            (void)runTask(derivePasswordWrapKey("a@b.c", "pw", p));
            // The cast prints the lane count as a number; a uint8_t would be streamed as a
            // character.
            FAIL() << c.memory << "/" << c.iterations << "/" << int(c.parallelism);
        } catch (const EnvelopeOpenFailure& e) {
            EXPECT_EQ(e.message(), "argon params out of bounds");
        }
    }
    // The costs are in range here, so the call passes the first check and reaches the worker. The
    // 15-byte salt is refused there, and the exception must arrive at the awaiting side with its
    // type and message intact.
    Argon2Params badSalt = smallParams();
    badSalt.salt.pop_back();
    try {
        (void)runTask(derivePasswordWrapKey("a@b.c", "pw", badSalt));
        FAIL();
    } catch (const EnvelopeOpenFailure& e) {
        EXPECT_EQ(e.message(), "argon salt must be 16 bytes");
    }
}

TEST(PasswordWrapKey, NewCredentialParameters) {
    const Argon2Params p = Argon2Params::forNewCredential();
    // Written out as literals, so a change of the defaults has to be made here too.
    EXPECT_EQ(p.memoryKib, 65536u);
    EXPECT_EQ(p.iterations, 3u);
    EXPECT_EQ(p.parallelism, 1);
    EXPECT_EQ(p.salt.size(), 16u);
    EXPECT_TRUE(p.inBounds());
    // A second call must draw a new salt; two random 16-byte salts are practically never equal.
    EXPECT_NE(Argon2Params::forNewCredential().salt, p.salt);
}

}  // namespace
}  // namespace tambrel::keys
