/*
 * Checks how path components are sealed in a chain: a component is sealed under a chain key, and
 * the next chain key is derived from that key and the plaintext component, so a component opens
 * only behind the same prefix. The in-application chain is compared with fixed vectors, and the
 * native one with the same vectors. Damaged paths go through two kinds of entry point: the plain
 * one raises a text, while the graph one gives no value. A chain key of the wrong size raises from
 * both. The last tests cover the length-prefixed framing of path items.
 */
#include "sync/path_encryption.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/aead.h"
#include "keys/base64_url_padded.h"
#include "sync/path_encryption_test_support.h"
#include "sync/sealed_payload_test_support.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::runTask;
using testing::bytesOf;
using testing::decryptGraphPathInApp;
using testing::keyOf;
using testing::LinkedNativeCrypto;
using testing::openPathComponent;
using testing::pathComponentKey;
using testing::pathComponentNonce;
using testing::sealPathComponent;

using Texts = std::vector<std::string>;

// Dereferences the result of create without a check, so the texts passed in must form a valid
// path. They need not be real sealed components, which lets tests build damaged paths.
willow::WillowPath pathOf(Texts texts) { return *willow::WillowPath::create(std::move(texts)); }

// Turns an expected failure into a text that can be compared. Only Error and its subclasses are
// caught; another exception type leaves this function and fails the test by itself.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    // Differs from the refusal texts used here, so a call that wrongly succeeds shows up as a
    // plain mismatch.
    return "no error";
}

// Computed independently of this code: HKDF, HMAC and XChaCha20-Poly1305 from a general library.
const Texts kGoldenPath = {"Wamnt8AqFx8tElUSsNKYxsLD_UzANZF72YNsrIIonNbjtteJbieBhA4=",
                           "1KbtM_8ZUbud521slRCNsItsKVxapf7XqoA86PSNdrtGBhwVU0MRIFBrnAXckERV",
                           "YIZJwoxf4kcfiPboeP7813UOJNHeJmgiv1yVBI0eqksJ01uv8sWmpXvJhKk="};

TEST(PathEncryption, MatchesTheIndependentGoldenChain) {
    const SecretBuffer key = keyOf(0x42, false);
    const willow::WillowPath encrypted = encryptPathComponentsInApp({"n", "member_1", "name"}, key);
    EXPECT_EQ(encrypted.components(), kGoldenPath);
    // The root component stays readable and does not enter the chain: what follows it equals the
    // sealing of the same components without a root.
    Texts withRoot = {".graph"};
    withRoot.insert(withRoot.end(), kGoldenPath.begin(), kGoldenPath.end());
    EXPECT_EQ(encryptGraphPathInApp({"n", "member_1", "name"}, key).components(), withRoot);
    EXPECT_EQ(decryptPathComponentsInApp(encrypted, key), (Texts{"n", "member_1", "name"}));
}

// An empty component is legal and still authenticated. It seals to 24 bytes of nonce and 16 of
// tag, and those 40 bytes encode to 56 characters, the last two being padding.
TEST(PathEncryption, AnEmptyComponentSealsToNonceAndTagOnly) {
    const SecretBuffer key = keyOf(0x42, false);
    EXPECT_EQ(sealPathComponent(key, {}).size(), kSealedComponentOverhead);
    EXPECT_EQ(encryptPathComponentsInApp({""}, key).components(),
              (Texts{"WPB0LVOkGNLfYhgoFPE3YA_QSe0XnCCzGKI_KmdQqAyznX3KUkcyUA=="}));
}

TEST(PathEncryption, SharedPrefixesShareTheirLeadingComponents) {
    const SecretBuffer key = keyOf(1);
    const auto a = encryptPathComponentsInApp({"n", "x", "name"}, key);
    const auto b = encryptPathComponentsInApp({"n", "x", "color"}, key);
    const auto c = encryptPathComponentsInApp({"n", "y", "name"}, key);
    // Sealing is deterministic because the nonce is derived from the key and the component, not
    // drawn at random. Equal paths must give equal texts, or an entry could not be found again by
    // its encrypted path.
    EXPECT_EQ(a, encryptPathComponentsInApp({"n", "x", "name"}, key));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_NE(a[2], b[2]);
    EXPECT_EQ(a[0], c[0]);
    // The second components are sealed under the same chain key, as "n" precedes both; they differ
    // because "x" and "y" differ.
    EXPECT_NE(a[1], c[1]);
    // The chain makes equal plaintext at a later place seal differently.
    EXPECT_NE(a[2], c[2]);
}

TEST(PathEncryption, NoncesAreTheHmacOfTheComponent) {
    const SecretBuffer key = keyOf(1);
    const base::Bytes sealed = sealPathComponent(key, bytesOf("abc"));
    const auto nonce = pathComponentNonce(key, bytesOf("abc"));
    // The nonce is stored in front, so the first 24 of the 43 sealed bytes (24 nonce, 3
    // ciphertext, 16 tag) must equal it.
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), sealed.begin()));
    EXPECT_EQ(openPathComponent(key, sealed), bytesOf("abc"));
    // The next key depends on the component just passed, which is what binds a component to its
    // prefix.
    EXPECT_FALSE(nextPathKey(key, bytesOf("abc")).equals(nextPathKey(key, bytesOf("abd"))));
}

// One way to damage the golden path. The change receives its own copy of the texts and returns the
// damaged ones; the message is what the plain decryption must raise, compared in full.
struct RefusalCase {
    const char* name;
    std::function<Texts(Texts)> change;
    const char* message;
};

class RefusedPaths : public ::testing::TestWithParam<RefusalCase> {};

// Runs the same damage through both entry points. The plain one must name the reason, while the
// graph one must answer nullopt, since a path that does not open counts there as not one of this
// system's.
TEST_P(RefusedPaths, DoNotDecrypt) {
    const RefusalCase& c = GetParam();
    const SecretBuffer key = keyOf(0x42, false);
    const willow::WillowPath changed = pathOf(c.change(kGoldenPath));
    EXPECT_EQ(messageOf([&] { (void)decryptPathComponentsInApp(changed, key); }), c.message);
    Texts graph = {".graph"};
    graph.insert(graph.end(), changed.components().begin(), changed.components().end());
    EXPECT_EQ(decryptGraphPathInApp(pathOf(graph), key), std::nullopt);
}

// Flips the lowest bit of one decoded byte and encodes again, so the text stays valid base64url
// and the damage reaches the cryptographic checks. The text must decode and the index lie within
// the decoded bytes: 0 to 23 is the nonce, then comes the ciphertext, and the last 16 are the tag.
std::string flipped(const std::string& text, size_t at) {
    base::Bytes raw = *keys::base64UrlPaddedDecode(text);
    raw[at] ^= 1;
    return keys::base64UrlPaddedEncode(raw);
}

// A component that decrypts but carries a nonce sealing would not have made.
std::string withForeignNonce() {
    // Derived from the root key itself, so the result opens only as the first component of a path.
    const SecretBuffer componentKey = pathComponentKey(keyOf(0x42, false));
    const base::Bytes nonce(24, 0x07);
    auto sealed = crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, componentKey.view(),
                                    nonce, bytesOf("n"));
    // Same layout as a real component: 24 bytes of nonce, 1 of ciphertext and 16 of tag, 41 in
    // all. Only the comparison with the derived nonce can tell it apart.
    base::Bytes out = nonce;
    out.insert(out.end(), sealed->begin(), sealed->end());
    return keys::base64UrlPaddedEncode(out);
}

constexpr const char* kAuthFailed = "PathCryptoException: component authentication failed";

// The last argument turns the case name into the test name; googletest requires these to be unique
// and to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPaths,
    ::testing::Values(RefusalCase{"Swapped",
                                  [](Texts in) {
                                      // The first component still opens. The chain key after "n"
                                      // then meets a component that was sealed under the key after
                                      // "member_1", so authentication fails at the second place.
                                      std::swap(in[1], in[2]);
                                      return in;
                                  },
                                  kAuthFailed},
                      RefusalCase{"MovedToTheFront",
                                  [](Texts in) {
                                      return Texts{in[1], in[0], in[2]};
                                  },
                                  kAuthFailed},
                      RefusalCase{"MovedToTheEnd",
                                  [](Texts in) {
                                      return Texts{in[0], in[2], in[1]};
                                  },
                                  kAuthFailed},
                      RefusalCase{"PrefixDropped",
                                  [](Texts in) {
                                      // Without "n" in front, the component for "member_1" is
                                      // tried with the root key instead of the key that follows
                                      // "n".
                                      return Texts{in[1], in[2]};
                                  },
                                  kAuthFailed},
                      RefusalCase{"CiphertextFlipped",
                                  [](Texts in) {
                                      // The sealed form of "member_1" has 48 bytes with the
                                      // ciphertext at 24 to 31, so byte 30 is ciphertext.
                                      in[1] = flipped(in[1], 30);
                                      return in;
                                  },
                                  kAuthFailed},
                      RefusalCase{"NonceFlipped",
                                  [](Texts in) {
                                      // Byte 3 belongs to the nonce. The cipher runs with the
                                      // stored nonce, so the change already fails authentication
                                      // and the text is not the one for a non-canonical nonce.
                                      in[0] = flipped(in[0], 3);
                                      return in;
                                  },
                                  kAuthFailed},
                      RefusalCase{"TooShort",
                                  [](Texts in) {
                                      // One byte below the 40 that even an empty component needs,
                                      // so the length is refused before anything is opened.
                                      in[0] = keys::base64UrlPaddedEncode(base::Bytes(39, 1));
                                      return in;
                                  },
                                  "PathCryptoException: ciphertext component too short"},
                      RefusalCase{"ForeignNonce",
                                  [](Texts in) {
                                      in[0] = withForeignNonce();
                                      return in;
                                  },
                                  "PathCryptoException: non-canonical nonce (tampered path)"},
                      RefusalCase{"NotBase64",
                                  [](Texts in) {
                                      in[1] = "not*base64";
                                      return in;
                                  },
                                  "encrypted path component is not base64url"},
                      RefusalCase{"SpacedBase64",
                                  [](Texts in) {
                                      // The decoder must not skip whitespace; otherwise several
                                      // texts would stand for one component.
                                      in[1] = " " + in[1];
                                      return in;
                                  },
                                  "encrypted path component is not base64url"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PathEncryption, AWrongKeyDoesNotDecrypt) {
    EXPECT_EQ(messageOf([&] { (void)decryptPathComponentsInApp(pathOf(kGoldenPath), keyOf(1)); }),
              kAuthFailed);
}

// Padding is optional when reading. The sealed lengths are 41, 48 and 44 bytes, so the first and
// third texts lose one sign and the second has none to lose.
TEST(PathEncryption, TextsWithoutPaddingStillDecrypt) {
    Texts bare = kGoldenPath;
    for (std::string& t : bare) {
        while (!t.empty() && t.back() == '=') t.pop_back();
    }
    EXPECT_EQ(decryptPathComponentsInApp(pathOf(bare), keyOf(0x42, false)),
              (Texts{"n", "member_1", "name"}));
}

// A graph path needs the root component and at least one more after it. The result leaves the root
// out, so the round trip gives back just what was passed in.
TEST(PathEncryption, OnlyGraphPathsWithAComponentDecryptAsGraphPaths) {
    const SecretBuffer key = keyOf(0x42, false);
    EXPECT_EQ(decryptGraphPathInApp(pathOf({".graph"}), key), std::nullopt);
    EXPECT_EQ(decryptGraphPathInApp(pathOf({"other", kGoldenPath[0]}), key), std::nullopt);
    EXPECT_EQ(decryptGraphPathInApp(encryptGraphPathInApp({"e", "edge_1"}, key), key),
              (Texts{"e", "edge_1"}));
}

// Every entry point refuses a chain key that is not 32 bytes, and a graph path under such a key
// raises instead of reading as "not ours".
TEST(PathEncryption, RefusesKeysThatAreNot32Bytes) {
    // Covers the empty key, both neighbours of 32, and the common sizes 16 and 64.
    for (const size_t size : {0u, 1u, 16u, 31u, 33u, 64u}) {
        const SecretBuffer key = keyOf(1, true, size);
        const char* expected = "path key must be 32 bytes";
        EXPECT_EQ(messageOf([&] { (void)encryptPathComponentsInApp({"n"}, key); }), expected);
        EXPECT_EQ(messageOf([&] { (void)decryptPathComponentsInApp(pathOf(kGoldenPath), key); }),
                  expected);
        // The component "x" would otherwise make this path read as nullopt; the key size has to be
        // checked before that answer is given.
        EXPECT_EQ(messageOf([&] {
                      (void)decryptGraphPathInApp(pathOf({".graph", "x"}), key);
                  }),
                  expected);
        EXPECT_EQ(messageOf([&] { (void)sealPathComponent(key, bytesOf("n")); }), expected);
        EXPECT_EQ(messageOf([&] { (void)nextPathKey(key, bytesOf("n")); }), expected);
        LinkedNativeCrypto native;
        EXPECT_EQ(messageOf([&] { (void)runTask(encryptGraphPath(&native, {"n"}, key)); }),
                  expected);
        // The size is refused before the native side is called at all.
        EXPECT_EQ(native.calls, 0);
    }
}

// Paths decrypted together answer as each one alone, whatever they share with the path before
// them: the same item, a prefix or an extension of it, a component that does not open after a
// shared prefix, and paths that are not ours between them.
TEST(PathEncryption, PathsDecryptedTogetherAnswerAsEachAlone) {
    const SecretBuffer key = keyOf(0x42, false);
    const willow::WillowPath name = encryptGraphPathInApp({"n", "member_0", "name"}, key);
    const willow::WillowPath color = encryptGraphPathInApp({"n", "member_0", "color"}, key);
    const willow::WillowPath other = encryptGraphPathInApp({"n", "member_1", "name"}, key);
    const willow::WillowPath item = encryptGraphPathInApp({"n", "member_0"}, key);
    const willow::WillowPath deeper = encryptGraphPathInApp({"n", "member_0", "name", "x"}, key);
    Texts tampered = name.components().toVector();
    // Index 0 is the root, so index 2 is "member_0", and byte 30 lies in its ciphertext. The
    // failure comes right after the shared "n".
    tampered[2] = flipped(tampered[2], 30);
    Texts tamperedTail = name.components().toVector();
    // Here the last component, "name", is damaged: its ciphertext is bytes 24 to 27, so byte 30 is
    // in the tag. The components before it still open, yet the whole path must give nothing.
    tamperedTail[3] = flipped(tamperedTail[3], 30);
    Texts notBase64 = name.components().toVector();
    notBase64[2] = "not base64!";
    const std::vector<willow::WillowPath> paths = {
        name,
        color,
        name,
        item,
        deeper,
        pathOf(tampered),
        name,
        pathOf(tamperedTail),
        color,
        pathOf({".graph"}),
        pathOf({"other", std::string(name[1])}),
        pathOf(notBase64),
        other,
        encryptGraphPathInApp({"n", "member_0", "name"}, keyOf(0x43, false)),
        name};
    const std::vector<DecryptedGraphPath> together = decryptGraphPathsInApp(paths, key);
    ASSERT_EQ(together.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        // A path that does not open is no error in a batch; it merely has no components.
        EXPECT_EQ(together[i].error, nullptr);
        EXPECT_EQ(together[i].components, decryptGraphPathInApp(paths[i], key));
    }
    // The single decryption used in the loop is itself a batch of one, so these fixed answers are
    // needed to catch a mistake that both would share.
    EXPECT_EQ(together[0].components, (Texts{"n", "member_0", "name"}));
    EXPECT_EQ(together[4].components, (Texts{"n", "member_0", "name", "x"}));
    EXPECT_EQ(together[5].components, std::nullopt);
    EXPECT_EQ(together[7].components, std::nullopt);
    // Sealed under a root key of 0x43 bytes, and it must stay closed although its plaintext equals
    // that of paths already opened in this batch.
    EXPECT_EQ(together[13].components, std::nullopt);

    // A key that is not 32 bytes is every path's error, as it is each one's alone.
    const std::vector<DecryptedGraphPath> refused =
        decryptGraphPathsInApp({name, color}, keyOf(1, true, 16));
    ASSERT_EQ(refused.size(), 2u);
    for (const DecryptedGraphPath& result : refused) {
        EXPECT_EQ(result.components, std::nullopt);
        EXPECT_EQ(messageOf([&] { std::rethrow_exception(result.error); }),
                  "path key must be 32 bytes");
    }
}

TEST(PathEncryption, NativeAndInAppChainsAreInterchangeable) {
    LinkedNativeCrypto native;
    const SecretBuffer key = keyOf(0x42, false);
    const willow::WillowPath natively =
        runTask(encryptPathComponents(&native, {"n", "member_1", "name"}, key));
    // Three components took one native call: the chain crosses to the library as a whole.
    EXPECT_EQ(native.calls, 1);
    EXPECT_EQ(natively.components(), kGoldenPath);
    EXPECT_EQ(runTask(decryptPathComponents(&native, natively, key)),
              (Texts{"n", "member_1", "name"}));
    EXPECT_EQ(runTask(decryptGraphPath(&native, encryptGraphPathInApp({"e", "z"}, key), key)),
              (Texts{"e", "z"}));
}

// The native side does not tell causes apart, so a broken chain and a failed call give the same
// text, unlike the in-application chain with its separate reasons.
TEST(PathEncryption, NativeBatchFailuresHaveOneText) {
    LinkedNativeCrypto native;
    const SecretBuffer key = keyOf(0x42, false);
    Texts swapped = kGoldenPath;
    std::swap(swapped[0], swapped[1]);
    EXPECT_EQ(
        messageOf([&] { (void)runTask(decryptPathComponents(&native, pathOf(swapped), key)); }),
        "PathCryptoException: path authentication or encoding failed");
    native.failNext = true;
    EXPECT_EQ(messageOf([&] { (void)runTask(encryptPathComponents(&native, {"n"}, key)); }),
              "PathCryptoException: path authentication or encoding failed");
    // This is the sealed "member_1" placed directly under the root, where the root key does not
    // open it. The graph entry point turns the failure into nullopt here too.
    EXPECT_EQ(runTask(decryptGraphPath(&native, pathOf({".graph", swapped[0]}), key)),
              std::nullopt);
}

struct FrameCase {
    const char* name;
    base::Bytes framed;
    bool readable;
};

class Framing : public ::testing::TestWithParam<FrameCase> {};

// A record is a four-byte length, highest byte first, followed by that many bytes. A buffer is
// readable only when it ends exactly at the end of a record, and an empty buffer holds no records.
TEST_P(Framing, ReadsWholeRecordsOnly) {
    EXPECT_EQ(unframePathItems(GetParam().framed).has_value(), GetParam().readable);
}

// In HugeLength, adding the four header bytes to 0xffffffff in 32 bits would wrap to 3 and seem to
// fit the five bytes given, so the length must be compared without overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(FrameCase{"Empty", {}, true}, FrameCase{"EmptyRecord", {0, 0, 0, 0}, true},
                      FrameCase{"OneByte", {0, 0, 0, 1, 9}, true},
                      FrameCase{"ShortHeader", {0, 0, 1}, false},
                      FrameCase{"ShortBody", {0, 0, 0, 2, 9}, false},
                      FrameCase{"HugeLength", {0xff, 0xff, 0xff, 0xff, 1}, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tambrel::sync
