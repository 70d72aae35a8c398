/*
 * Checks the three ciphers against published vectors, then checks what tampering, wrong sizes and
 * an empty message lead to. The tests after the vectors loop over kAll and take the nonce size
 * from aead_nonce_size, so a new cipher joins them by being added to that array. The tests share
 * only constant data and can run in any order.
 */
#include "crypto/aead.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/test_hex.h"
#include "testing/test_util.h"

namespace tambrel::crypto {
namespace {

using testing::hex;
using testing::hex_of;
using testing::range;

// This is 114 bytes long, so the ChaCha20 vectors run past one 64-byte block and end partway
// through the next.
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// The ciphertext and tag are hex text and kept apart; the test joins them to match the output of
// aead_seal.
struct AeadCase {
    const char* name;
    AeadAlgorithm algorithm;
    base::Bytes key;
    base::Bytes nonce;
    base::Bytes plaintext;
    base::Bytes ad;
    const char* ciphertext;
    const char* tag;
};

std::vector<AeadCase> known_answers() {
    // GCM 13 has neither plaintext nor associated data and GCM 14 has no associated data, so they
    // cover the skipped update calls in gcm_seal and gcm_open. GCM 16 has 60 bytes of plaintext,
    // which is not a multiple of the 16-byte block.
    return {
        // RFC 8439 section 2.8.2.
        {"RFC 8439 2.8.2", AeadAlgorithm::ChaCha20Poly1305, range(0x80, 0xa0),
         hex("070000004041424344454647"), base::to_bytes(kSunscreen),
         hex("50515253c0c1c2c3c4c5c6c7"),
         "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69d"
         "a"
         "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594558"
         "5"
         "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116",
         "1ae10b594f09e26a7e902ecbd0600691"},
        // draft-irtf-cfrg-xchacha-03 appendix A.3.1.
        {"XChaCha20-Poly1305 A.3.1", AeadAlgorithm::XChaCha20Poly1305, range(0x80, 0xa0),
         hex("404142434445464748494a4b4c4d4e4f5051525354555657"), base::to_bytes(kSunscreen),
         hex("50515253c0c1c2c3c4c5c6c7"),
         "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4"
         "e"
         "da7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b"
         "2"
         "383565d3fff921f9664c97637da9768812f615c68b13b52e",
         "c0875924c1c7987947deafd8780acf49"},
        // The GCM standard's test cases 13, 14 and 16 (256-bit key).
        {"GCM 13",
         AeadAlgorithm::Aes256Gcm,
         base::Bytes(32, 0),
         base::Bytes(12, 0),
         {},
         {},
         "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"GCM 14",
         AeadAlgorithm::Aes256Gcm,
         base::Bytes(32, 0),
         base::Bytes(12, 0),
         base::Bytes(16, 0),
         {},
         "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"GCM 16", AeadAlgorithm::Aes256Gcm,
         hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
         hex("cafebabefacedbaddecaf888"),
         hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0"
             "e24"
             "49a6b525b16aedf5aa0de657ba637b39"),
         hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b105"
         "6"
         "828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
}

TEST(Aead, KnownAnswers) {
    for (const auto& c : known_answers()) {
        auto sealed = aead_seal(c.algorithm, c.key, c.nonce, c.plaintext, c.ad);
        ASSERT_OK(sealed);
        // Comparing the joined string also pins the layout: ciphertext first, tag straight after.
        EXPECT_EQ(hex_of(*sealed), std::string(c.ciphertext) + c.tag) << c.name;

        auto opened = aead_open(c.algorithm, c.key, c.nonce, *sealed, c.ad);
        ASSERT_OK(opened);
        EXPECT_EQ(*opened, c.plaintext) << c.name;
        // The secret variant has its own output buffer and wiping, so it is run on the same input.
        auto secret = aead_open_secret(c.algorithm, c.key, c.nonce, *sealed, c.ad);
        ASSERT_OK(secret);
        EXPECT_TRUE(secret->equals(c.plaintext)) << c.name;
    }
}

const AeadAlgorithm kAll[] = {AeadAlgorithm::XChaCha20Poly1305, AeadAlgorithm::ChaCha20Poly1305,
                              AeadAlgorithm::Aes256Gcm};

TEST(Aead, AnyChangeFailsAuthentication) {
    for (auto algorithm : kAll) {
        const base::Bytes key(32, 0x42);
        const base::Bytes nonce(aead_nonce_size(algorithm), 0x24);
        const auto ad = base::to_bytes("scope");
        auto sealed = aead_seal(algorithm, key, nonce, base::to_bytes("root seed"), ad);
        ASSERT_OK(sealed);

        // ASSERT_FALSE returns only from this lambda, so after an unexpected success the error is
        // not read, but the remaining cases still run.
        auto expectForgery = [&](const base::Result<base::Bytes>& r, const char* what) {
            ASSERT_FALSE(r.ok()) << to_text(algorithm) << " " << what;
            EXPECT_EQ(r.error().code, base::ErrorCode::Corruption);
            EXPECT_EQ(r.error().text, kAeadAuthenticationFailed);
        };
        // "root seed" is 9 bytes, so the sealed form is 25: indexes 0 to 8 alter the ciphertext
        // and 9 to 24 the tag.
        for (size_t i = 0; i < sealed->size(); ++i) {
            auto flipped = *sealed;
            flipped[i] ^= 0x80;
            expectForgery(aead_open(algorithm, key, nonce, flipped, ad), "flipped byte");
        }
        auto otherKey = key;
        otherKey[5] ^= 1;
        expectForgery(aead_open(algorithm, otherKey, nonce, *sealed, ad), "other key");
        auto otherNonce = nonce;
        otherNonce.back() ^= 1;
        expectForgery(aead_open(algorithm, key, otherNonce, *sealed, ad), "other nonce");
        expectForgery(aead_open(algorithm, key, nonce, *sealed, base::to_bytes("scopf")), "ad");
        expectForgery(aead_open(algorithm, key, nonce, *sealed, {}), "no ad");
        // One byte less than a tag, which open_into has to refuse before it subtracts 16.
        expectForgery(aead_open(algorithm, key, nonce, base::ByteView(*sealed).first(15), ad),
                      "shorter than a tag");
        expectForgery(aead_open(algorithm, key, nonce, {}, ad), "empty");
        // 20 bytes pass the length check, and the last 16 of them are then taken as the tag, so
        // this fails in the tag compare and not on length.
        auto secret = aead_open_secret(algorithm, key, nonce, base::ByteView(*sealed).first(20), ad);
        EXPECT_FALSE(secret.ok());
    }
}

TEST(Aead, EmptyPlaintextRoundTrips) {
    for (auto algorithm : kAll) {
        const base::Bytes key(32, 1);
        const base::Bytes nonce(aead_nonce_size(algorithm), 2);
        auto sealed = aead_seal(algorithm, key, nonce, {}, {});
        ASSERT_OK(sealed);
        // With no plaintext the output is the tag alone, which still has to verify on opening.
        EXPECT_EQ(sealed->size(), kAeadTagSize);
        auto opened = aead_open(algorithm, key, nonce, *sealed, {});
        ASSERT_OK(opened);
        EXPECT_TRUE(opened->empty());
    }
}

TEST(Aead, KeyAndNonceSizesAreChecked) {
    for (auto algorithm : kAll) {
        const size_t n = aead_nonce_size(algorithm);
        // Exactly one of the two sizes is wrong in each row, so a missing check cannot be hidden
        // by the other one.
        struct Case {
            size_t key;
            size_t nonce;
        } cases[] = {{31, n}, {33, n}, {0, n}, {32, n - 1}, {32, n + 1}, {32, 0}};
        for (const auto& c : cases) {
            auto sealed = aead_seal(algorithm, base::Bytes(c.key, 1), base::Bytes(c.nonce, 1),
                                    base::to_bytes("x"));
            ASSERT_FALSE(sealed.ok()) << to_text(algorithm) << " " << c.key << "/" << c.nonce;
            EXPECT_EQ(sealed.error().code, base::ErrorCode::InvalidArgument);
            // 17 zero bytes are long enough to hold a tag, so InvalidArgument here shows that the
            // sizes were refused before any decryption.
            auto opened = aead_open(algorithm, base::Bytes(c.key, 1), base::Bytes(c.nonce, 1),
                                    base::Bytes(17, 0));
            EXPECT_EQ(opened.error().code, base::ErrorCode::InvalidArgument);
        }
    }
    // The loop takes n from aead_nonce_size itself, so the actual numbers are pinned here.
    EXPECT_EQ(aead_nonce_size(AeadAlgorithm::XChaCha20Poly1305), 24u);
    EXPECT_EQ(aead_nonce_size(AeadAlgorithm::ChaCha20Poly1305), 12u);
    EXPECT_EQ(aead_nonce_size(AeadAlgorithm::Aes256Gcm), 12u);
}

}  // namespace
}  // namespace tambrel::crypto
