/*
 * Seals with seal_to_ed25519_key and opens with the peer-side open_with_ed25519_seed, so the two
 * must agree on the key conversion and the box layout. The first test covers the round trip and
 * the ways opening must fail; the second covers recipient keys that sealing must refuse.
 */
#include "crypto/sealed_box.h"

#include <gtest/gtest.h>

#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"

namespace tambrel::crypto {
namespace {

base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

TEST(SealedBoxTest, OnlyTheSeedOfTheRecipientKeyOpensTheBox) {
    const auto recipient = Ed25519KeyPair::generate().value();
    const auto stranger = Ed25519KeyPair::generate().value();
    const base::Bytes message = bytesOf("a grant for a friend");

    const base::Bytes sealed = seal_to_ed25519_key(recipient.public_key(), message).value();
    EXPECT_EQ(sealed.size(), message.size() + kSealedBoxOverhead);
    EXPECT_EQ(open_with_ed25519_seed(recipient.seed(), sealed).value(), message);
    // Every box has its own ephemeral key.
    EXPECT_NE(seal_to_ed25519_key(recipient.public_key(), message).value(), sealed);

    // The stranger's seed is well formed, so the failure comes from opening the box and is
    // reported as Corruption, not InvalidArgument.
    EXPECT_EQ(open_with_ed25519_seed(stranger.seed(), sealed).error().code,
              base::ErrorCode::Corruption);
    base::Bytes changed = sealed;
    // One flipped bit in the last ciphertext byte is enough for the authentication tag to
    // mismatch.
    changed.back() ^= 1;
    EXPECT_FALSE(open_with_ed25519_seed(recipient.seed(), changed).ok());
    // 47 bytes is one less than the overhead, too short even for a box around an empty message.
    EXPECT_FALSE(open_with_ed25519_seed(recipient.seed(), base::Bytes(47, 0)).ok());
    EXPECT_FALSE(open_with_ed25519_seed(base::Bytes(31, 0), sealed).ok());
}

TEST(SealedBoxTest, RecipientKeysWithoutAnX25519FormAreRefused) {
    const base::Bytes message = bytesOf("m");
    // A point of small order, and a key of the wrong size.
    const auto small = seal_to_ed25519_key(base::Bytes(32, 0), message);
    ASSERT_FALSE(small.ok());
    EXPECT_EQ(small.error().text, "recipient key is not a usable Ed25519 public key");
    // The size check runs before the conversion, so this key gets the size message although its
    // bytes were never examined.
    const auto shortKey = seal_to_ed25519_key(base::Bytes(31, 1), message);
    ASSERT_FALSE(shortKey.ok());
    EXPECT_EQ(shortKey.error().text, "recipient key must be 32 bytes");
}

}  // namespace
}  // namespace tambrel::crypto
