/*
 * Pins the envelope format and the behaviour of both execution paths. One fixed envelope guards
 * the exact bytes, parameterised suites cover the padding steps and the failure texts, and the
 * remaining tests compare ciphers with and without a native object. The native side is
 * LinkedNativeCrypto, which runs in this process and counts its calls, so a test can prove which
 * path was taken. Coroutines are driven to their result by runTask.
 */
#include "sync/sealed_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/aead.h"
#include "crypto/sha2.h"
#include "sync/sealed_payload_test_support.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::runTask;
using testing::bytesOf;
using testing::keyOf;
using testing::LinkedNativeCrypto;

// The message of the error `f` raises; an envelope error's text is its name and the message.
std::string messageOf(const std::function<void()>& f) {
    // An envelope error yields its bare message after its prefix is checked; other errors yield
    // their full text. If nothing is thrown the result is "no error", so a missing failure shows
    // up as a text mismatch.
    try {
        f();
    } catch (const PayloadCipherException& e) {
        EXPECT_EQ(std::string(e.what()), "PayloadCipherException: " + e.message());
        return e.message();
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

std::string hex(base::ByteView b) { return base::to_hex(b); }

// Computed independently of this code (HMAC-SHA-256 nonce over context, associated data and
// padded plaintext, no length framing; XChaCha20-Poly1305 from HChaCha20 and ChaCha20-Poly1305).
TEST(SealedPayload, MatchesTheIndependentGoldenEnvelope) {
    const SecretBuffer key = keyOf(0);
    const base::Bytes env =
        sealPayloadEnvelopeInApp({}, key, bytesOf("hello"), kSealedPayloadVersion, bytesOf("ctx"));
    // 5 bytes of text and the 4-byte length prefix pad to 256. Adding 4 bytes of magic and
    // version, 24 of nonce and 16 of tag gives 300.
    ASSERT_EQ(env.size(), 300u);
    EXPECT_EQ(std::string(env.begin(), env.begin() + 4), "TEP1");
    EXPECT_EQ(hex(base::ByteView(env).subspan(4, 24)),
              "ac001a4819b25d3431e86fabb52829463c3230adc19fa8e3");
    EXPECT_EQ(hex(base::ByteView(env).last(16)), "ace5a48128f69ff9361970b1f89030f5");
    const auto digest = crypto::sha256(env);
    // The hash covers the whole envelope, including the ciphertext between nonce and tag that the
    // checks above leave out.
    EXPECT_EQ(hex(digest), "310afcf801c95e291bf727a32a4d413c6801720b84afeef88a82308c330e7057");
}

struct SizeCase {
    size_t plaintext;
    uint64_t padded;
};

class EnvelopeSizes : public ::testing::TestWithParam<SizeCase> {};

// Checks the computed size, the size of a real envelope and the round trip together, so that
// paddedPlaintextSize cannot drift from what sealing does. The round trip also shows that the
// padding is removed again, down to an empty plaintext.
TEST_P(EnvelopeSizes, PadToAPowerOfTwoOfAtLeast256) {
    const SizeCase c = GetParam();
    const SecretBuffer key = keyOf(7);
    const base::Bytes plain(c.plaintext, 0x61);
    EXPECT_EQ(paddedPlaintextSize(c.plaintext), c.padded);
    const base::Bytes env = sealPayloadEnvelopeInApp({}, key, plain, kSealedPayloadVersion, {});
    EXPECT_EQ(env.size(), c.padded + 44);
    EXPECT_EQ(openPayloadEnvelopeInApp({}, env, kSealedPayloadVersion, key), plain);
}

// The values sit on both sides of each step, counting the 4-byte prefix: 252 + 4 = 256 still fits,
// 253 + 4 = 257 needs 512; 508 + 4 = 512 fits, 509 + 4 = 513 needs 1024. 5000 skips 4096 and lands
// on 8192.
INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeSizes,
                         ::testing::Values(SizeCase{0, 256}, SizeCase{1, 256}, SizeCase{252, 256},
                                           SizeCase{253, 512}, SizeCase{508, 512},
                                           SizeCase{509, 1024}, SizeCase{5000, 8192}),
                         [](const auto& p) { return "plain" + std::to_string(p.param.plaintext); });

TEST(SealedPayload, IsDeterministicAndTiedToItsNonceContext) {
    const SecretBuffer key = keyOf(3);
    OwnedPayloadCipher cipher(key.clone());
    const base::Bytes a = runTask(cipher.encrypt(bytesOf("same"), bytesOf(".graph/x")));
    const base::Bytes b = runTask(cipher.encrypt(bytesOf("same"), bytesOf(".graph/x")));
    const base::Bytes c = runTask(cipher.encrypt(bytesOf("same"), bytesOf(".graph/y")));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(std::equal(a.begin() + 4, a.begin() + 28, c.begin() + 4));  // the nonce
    // From byte 28 on come ciphertext and tag. They differ although the plaintext is equal,
    // because the nonce differs.
    EXPECT_FALSE(std::equal(a.begin() + 28, a.end(), c.begin() + 28));
    // The flag may change only whether the envelope is returned, never the digest or the length.
    const SealedDigest da = runTask(cipher.encryptWithDigest(bytesOf("same"), bytesOf("p"), true));
    const SealedDigest db = runTask(cipher.encryptWithDigest(bytesOf("same"), bytesOf("p"), false));
    EXPECT_EQ(da.digest, db.digest);
    EXPECT_EQ(da.length, 300u);
    EXPECT_EQ(db.length, 300u);
    EXPECT_TRUE(da.envelope.has_value());
    EXPECT_FALSE(db.envelope.has_value());
    EXPECT_EQ(runTask(cipher.open(*da.envelope)), bytesOf("same"));
}

// The damage function gets its own copy of a good envelope and returns the bytes to open; the
// message is the exact text expected for them.
struct OpenCase {
    const char* name;
    std::function<base::Bytes(base::Bytes)> damage;
    const char* message;
};

class OpenFailures : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFailures, NameWhatIsWrong) {
    const OpenCase& c = GetParam();
    const SecretBuffer key = keyOf(9);
    // This envelope has 300 bytes: nonce at 4 to 27, ciphertext at 28 to 283, tag at 284 to 299.
    // The offsets used by the cases below rely on that.
    const base::Bytes good =
        sealPayloadEnvelopeInApp({}, key, bytesOf("payload"), kSealedPayloadVersion, {});
    const base::Bytes bad = c.damage(good);
    EXPECT_EQ(messageOf([&] { (void)openPayloadEnvelopeInApp({}, bad, 0x31, key); }), c.message);
}

base::Bytes withByte(base::Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// 44 bytes, a header of 28 and a tag of 16, is the least that passes the length check. So 43 bytes
// are called too short, while 44 get as far as authentication and fail there. A version byte that
// is not a digit is shown as a hex number.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailures,
    ::testing::Values(
        OpenCase{"Short",
                 [](base::Bytes b) {
                     b.resize(43);
                     return b;
                 },
                 "envelope too short"},
        OpenCase{"HeaderOnly",
                 [](base::Bytes b) {
                     b.resize(44);
                     return b;
                 },
                 "authentication failed (wrong key, tampered payload, or mismatched envelope)"},
        OpenCase{"BadMagic", [](base::Bytes b) { return withByte(b, 0, 'X'); },
                 "bad magic (not an TEP envelope)"},
        OpenCase{"Version2", [](base::Bytes b) { return withByte(b, 3, 0x32); },
                 "wrong TEP version: got v2, expected v1"},
        OpenCase{"Version0", [](base::Bytes b) { return withByte(b, 3, 0x00); },
                 "wrong TEP version: got 0x0, expected v1"},
        OpenCase{"TamperedNonce", [](base::Bytes b) { return withByte(b, 10, b[10] ^ 1); },
                 "authentication failed (wrong key, tampered payload, or mismatched envelope)"},
        OpenCase{"TamperedCiphertext", [](base::Bytes b) { return withByte(b, 100, b[100] ^ 1); },
                 "authentication failed (wrong key, tampered payload, or mismatched envelope)"},
        OpenCase{"TamperedTag",
                 [](base::Bytes b) { return withByte(b, b.size() - 1, b.back() ^ 1); },
                 "authentication failed (wrong key, tampered payload, or mismatched envelope)"}),
    [](const auto& p) { return std::string(p.param.name); });

// An envelope that authenticates around a padded plaintext of the test's own making.
base::Bytes envelopeAround(const SecretBuffer& key, const base::Bytes& padded) {
    // An arbitrary nonce will do, because opening takes it from the envelope and does not check
    // how it was derived. That lets the test choose the padded plaintext freely, even one that
    // sealing would never produce.
    const base::Bytes nonce(24, 0x05);
    auto sealed =
        crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, key.view(), nonce, padded);
    base::Bytes out = {'T', 'E', 'P', kSealedPayloadVersion};
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

TEST(SealedPayload, ReadsTheLengthPrefixOfThePaddedPlaintext) {
    struct Case {
        base::Bytes padded;
        std::optional<base::Bytes> plain;
        const char* message;
    };
    // The first four bytes are the big-endian length of the plaintext and anything after that
    // length is ignored, so 2 followed by 65, 66, 0, 0 gives two bytes. A prefix of 9 with one
    // byte behind it is out of range, and three bytes cannot even hold the prefix.
    const Case cases[] = {
        {{0, 0, 0, 2, 65, 66, 0, 0}, base::Bytes{65, 66}, ""},
        {{0, 0, 0, 0}, base::Bytes{}, ""},
        {{0, 0, 0, 1, 7}, base::Bytes{7}, ""},
        {{0, 0, 0, 9, 65}, std::nullopt, "length prefix out of range"},
        {{0xff, 0xff, 0xff, 0xff}, std::nullopt, "length prefix out of range"},
        {{0, 0, 1}, std::nullopt, "padded plaintext too short"},
    };
    const SecretBuffer key = keyOf(4);
    LinkedNativeCrypto native;
    for (const Case& c : cases) {
        const base::Bytes env = envelopeAround(key, c.padded);
        // Only the readable cases also run natively. The failing ones would all give the single
        // native text there, which NativeOpenFailuresHaveOneText covers.
        if (c.plain) {
            EXPECT_EQ(openPayloadEnvelopeInApp({}, env, kSealedPayloadVersion, key), *c.plain);
            EXPECT_EQ(runTask(openPayloadEnvelope(&native, {}, env, kSealedPayloadVersion, key)),
                      *c.plain);
            continue;
        }
        EXPECT_EQ(
            messageOf([&] { (void)openPayloadEnvelopeInApp({}, env, kSealedPayloadVersion, key); }),
            c.message);
    }
}

TEST(SealedPayload, AWrongKeyFailsAuthentication) {
    const base::Bytes env =
        sealPayloadEnvelopeInApp({}, keyOf(1), bytesOf("x"), kSealedPayloadVersion, {});
    // Both keys have 32 bytes, so the size check passes and it is the tag that fails.
    EXPECT_EQ(messageOf([&] { (void)openPayloadEnvelopeInApp({}, env, 0x31, keyOf(2)); }),
              "authentication failed (wrong key, tampered payload, or mismatched envelope)");
}

TEST(SealedPayload, RefusesContentKeysThatAreNot32Bytes) {
    // 31 and 33 are the direct neighbours of the accepted size.
    for (const size_t size : {0u, 16u, 31u, 33u, 64u}) {
        const SecretBuffer key = keyOf(1, true, size);
        EXPECT_THROW((void)sealPayloadEnvelopeInApp({}, key, bytesOf("x"), 0x31, {}), ArgumentError)
            << size;
        EXPECT_THROW(OwnedPayloadCipher(key.clone()), ArgumentError) << size;
    }
}

TEST(SealedPayload, NativeAndInAppPathsGiveTheSameBytes) {
    LinkedNativeCrypto native;
    const SecretBuffer key = keyOf(5);
    OwnedPayloadCipher nativeCipher(key.clone(), &native);
    OwnedPayloadCipher appCipher(key.clone());
    const base::Bytes plain = bytesOf("{\"t\":\"1-0-a\"}");

    const base::Bytes sealedNatively = runTask(nativeCipher.encrypt(plain, bytesOf("ctx")));
    // Proves that the native path really ran; without this the comparison below could be the
    // in-app path against itself.
    EXPECT_EQ(native.calls, 1);
    EXPECT_EQ(sealedNatively, runTask(appCipher.encrypt(plain, bytesOf("ctx"))));
    // Each side also opens what the other sealed.
    EXPECT_EQ(runTask(appCipher.open(sealedNatively)), plain);
    EXPECT_EQ(runTask(nativeCipher.open(runTask(appCipher.encrypt(plain, {})))), plain);

    for (const bool keep : {true, false}) {
        const SealedDigest n = runTask(nativeCipher.encryptWithDigest(plain, bytesOf("c"), keep));
        const SealedDigest a = runTask(appCipher.encryptWithDigest(plain, bytesOf("c"), keep));
        EXPECT_EQ(n.digest, a.digest);
        EXPECT_EQ(n.length, a.length);
        EXPECT_EQ(n.envelope, a.envelope);
    }
}

TEST(SealedPayload, NativeOpenFailuresHaveOneText) {
    LinkedNativeCrypto native;
    OwnedPayloadCipher cipher(keyOf(5), &native);
    base::Bytes env = runTask(cipher.encrypt(bytesOf("x"), {}));
    // Byte 50 lies in the ciphertext. In the application the same damage gives the longer
    // authentication text.
    env[50] ^= 1;
    EXPECT_EQ(messageOf([&] { (void)runTask(cipher.open(env)); }),
              "authentication failed or invalid envelope");
}

TEST(SealedPayload, ANotReadyLibraryLeavesTheWorkInApp) {
    // The pointer is set but ready() is false, so the count must stay at zero while sealing still
    // succeeds.
    LinkedNativeCrypto native(false);
    OwnedPayloadCipher cipher(keyOf(5), &native);
    (void)runTask(cipher.encrypt(bytesOf("x"), {}));
    EXPECT_EQ(native.calls, 0);
}

TEST(SealedPayload, OpensGraphPayloadsAsThePassOpener) {
    OwnedPayloadCipher cipher(keyOf(8));
    // Sealed with a nonce context that the opener is never given, since opening does not need it.
    const base::Bytes env = runTask(cipher.encrypt(bytesOf("graph"), bytesOf("p")));
    EXPECT_EQ(runTask(fronts::openSealedPayload(cipher, cipher.key(), env)), bytesOf("graph"));
}

}  // namespace
}  // namespace tambrel::sync
