/*
 * Checks path sealing against values rebuilt from the HKDF, HMAC and AEAD primitives, so a changed
 * label, layout or key order shows up even when sealing and opening still agree with each other.
 * The first tests take single components, with their byte layout and errors. The later ones run
 * framed lists through the chain to check its keys, shared prefixes, record order and malformed
 * framing. The tests share only a constant root key, so they do not depend on the order they run
 * in.
 */
#include "crypto_core/path_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/aead.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto_core/crypto_core_test_util.h"

namespace tambrel::crypto_core {
namespace {

using testing::bytes_of;
using testing::concat;
using testing::error_text;
using testing::framed;
using testing::hex;
using testing::value_of;

// 32 bytes long, the one size the entry points accept.
const base::Bytes kRoot(32, 0x11);

// Repeats one unsalted derivation outside the code under test, to serve as the expected value.
base::Bytes hkdf32(base::ByteView ikm, base::ByteView info) {
    auto key = crypto::hkdf_sha256(ikm, {}, info, 32);
    return base::Bytes(key->view().begin(), key->view().end());
}

// The 7-byte component seals to 47 bytes: 24 of nonce, 7 of ciphertext and 16 of tag. Opening the
// tail directly with the AEAD pins down the key and label used, which a round trip alone would
// not.
TEST(PathCryptoTest, ComponentLayoutIsNonceCiphertextTag) {
    const base::Bytes component = bytes_of("members");
    const base::Bytes sealed = value_of(seal_path_component(component, kRoot));
    ASSERT_EQ(sealed.size(), component.size() + 40);
    const auto mac = crypto::hmac_sha256(kRoot, component);
    EXPECT_EQ(base::Bytes(sealed.begin(), sealed.begin() + 24),
              base::Bytes(mac.begin(), mac.begin() + 24));
    const base::Bytes encryptionKey = hkdf32(kRoot, bytes_of("tambrel/e2e/path/enc/v1"));
    auto opened =
        crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305, encryptionKey,
                          base::ByteView(sealed).first(24), base::ByteView(sealed).subspan(24));
    EXPECT_EQ(value_of(std::move(opened)), component);
    EXPECT_EQ(value_of(open_path_component(sealed, kRoot)), component);
}

// An empty component is valid and seals to nonce and tag alone, the smallest size that can open.
TEST(PathCryptoTest, EmptyComponent) {
    const base::Bytes sealed = value_of(seal_path_component({}, kRoot));
    EXPECT_EQ(sealed.size(), 40u);
    EXPECT_EQ(value_of(open_path_component(sealed, kRoot)), base::Bytes{});
}

TEST(PathCryptoTest, ComponentErrors) {
    const base::Bytes sealed = value_of(seal_path_component(bytes_of("abc"), kRoot));
    base::Bytes tampered = sealed;
    // The sealed form has 43 bytes: nonce at 0 to 23, ciphertext at 24 to 26, tag at 27 to 42.
    // Index 30 therefore damages the tag and leaves the rest intact.
    tampered[30] ^= 1;

    // A valid tag under a nonce that is not the derived one.
    const base::Bytes otherNonce(24, 0x77);
    // With the correct encryption key the tag verifies, so the nonce comparison is the check that
    // has to refuse this input.
    const base::Bytes encryptionKey = hkdf32(kRoot, bytes_of("tambrel/e2e/path/enc/v1"));
    auto ciphertext = crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, encryptionKey,
                                        otherNonce, bytes_of("abc"));
    const base::Bytes nonCanonical = concat({otherNonce, value_of(std::move(ciphertext))});

    struct Case {
        const char* name;
        CryptoResult result;
        const char* error;
    };
    // The 43-byte form cut to 39 is one byte below the minimum, so it fails before any decryption.
    // The last two cases fail on the key size before the component is looked at.
    const Case cases[] = {
        {"39 bytes", open_path_component(base::ByteView(sealed).first(39), kRoot),
         "short path component"},
        {"tampered", open_path_component(tampered, kRoot), "component authentication failed"},
        {"other key", open_path_component(sealed, base::Bytes(32, 0x12)),
         "component authentication failed"},
        {"non-canonical nonce", open_path_component(nonCanonical, kRoot),
         "non-canonical path nonce"},
        {"seal with a 31-byte key", seal_path_component(bytes_of("a"), base::Bytes(31, 1)),
         "path key must be 32 bytes"},
        {"open with an empty key", open_path_component(sealed, {}), "path key must be 32 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.result), c.error) << c.name;
}

TEST(PathCryptoTest, ChainRoundTripAndKeyDerivation) {
    // The trailing empty component covers a record of length zero, which must survive the round
    // trip and still advance the chain.
    const base::Bytes path = framed({bytes_of(".graph"), bytes_of("n"), bytes_of("node-17"), {}});
    const base::Bytes sealed = value_of(run_path_chain(PathChainMode::Seal, path, kRoot));
    EXPECT_EQ(value_of(run_path_chain(PathChainMode::Open, sealed, kRoot)), path);
    EXPECT_EQ(error_text(run_path_chain(PathChainMode::Open, sealed, base::Bytes(32, 0x12))),
              "component authentication failed");

    // Each step's key is HKDF of the previous key with the kdf label and the plaintext.
    base::Bytes key = kRoot;
    // The empty string counts as a step too: its info is the label alone, and the key still
    // changes.
    for (const char* component : {".graph", "n", "node-17", ""}) {
        key = hkdf32(key, concat({bytes_of("tambrel/e2e/path/kdf/v1"), bytes_of(component)}));
    }
    EXPECT_EQ(value_of(run_path_chain(PathChainMode::Derive, path, kRoot)), key);
    // Without records nothing is derived, so the root key comes back unchanged.
    EXPECT_EQ(value_of(run_path_chain(PathChainMode::Derive, {}, kRoot)), kRoot);
    EXPECT_EQ(
        value_of(run_path_chain(PathChainMode::Derive, framed({bytes_of("x")}), kRoot)).size(),
        32u);
    EXPECT_EQ(value_of(run_path_chain(PathChainMode::Seal, {}, kRoot)), base::Bytes{});
}

TEST(PathCryptoTest, LongComponentsDeriveTheirKeys) {
    // The label and a component of this size make an HKDF info longer than 32,768 bytes.
    const base::Bytes component(40000, 'c');
    const base::Bytes expected =
        hkdf32(kRoot, concat({bytes_of("tambrel/e2e/path/kdf/v1"), component}));
    EXPECT_EQ(value_of(run_path_chain(PathChainMode::Derive, framed({component}), kRoot)),
              expected);
    // The second component is sealed under the key derived from the long one, so the round trip
    // also covers that key in use.
    const base::Bytes sealed =
        value_of(run_path_chain(PathChainMode::Seal, framed({component, bytes_of("x")}), kRoot));
    EXPECT_EQ(value_of(run_path_chain(PathChainMode::Open, sealed, kRoot)),
              framed({component, bytes_of("x")}));
}

TEST(PathCryptoTest, SharedPrefixesSealAlike) {
    const base::Bytes a = value_of(
        run_path_chain(PathChainMode::Seal, framed({bytes_of("m"), bytes_of("x")}), kRoot));
    const base::Bytes b = value_of(
        run_path_chain(PathChainMode::Seal, framed({bytes_of("m"), bytes_of("y")}), kRoot));
    // Length field, one byte of plaintext and the sealing overhead: 45 bytes per record, 90 for
    // the two.
    const size_t first = 4 + 1 + 40;
    ASSERT_EQ(a.size(), 2 * first);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + first, b.begin()));
    // Both second records begin with the same length field, 41, so the difference must lie in the
    // sealed bytes.
    EXPECT_FALSE(std::equal(a.begin() + first, a.end(), b.begin() + first));
    // The same component seals differently under a different parent.
    const base::Bytes c = value_of(
        run_path_chain(PathChainMode::Seal, framed({bytes_of("n"), bytes_of("x")}), kRoot));
    EXPECT_FALSE(std::equal(a.begin() + first, a.end(), c.begin() + first));
}

TEST(PathCryptoTest, SwappedComponentsDoNotOpen) {
    // Equal to the first sealed record inside `chain`, since both are made from the same component
    // under the root key.
    const base::Bytes sealedA = value_of(seal_path_component(bytes_of("a"), kRoot));
    const base::Bytes chain = value_of(
        run_path_chain(PathChainMode::Seal, framed({bytes_of("a"), bytes_of("b")}), kRoot));
    // Skips the first record, 4 + 41 bytes, and the second length field, so the view starts at
    // byte 49.
    const base::ByteView second = base::ByteView(chain).subspan(4 + sealedA.size() + 4);
    // "b" was sealed under the key that follows "a", so opening it first, under the root key,
    // fails on the first record.
    EXPECT_EQ(error_text(run_path_chain(PathChainMode::Open, framed({second, sealedA}), kRoot)),
              "component authentication failed");
}

TEST(PathCryptoTest, ChainErrors) {
    struct Case {
        const char* name;
        PathChainMode mode;
        base::Bytes framed;
        base::Bytes key;
        const char* error;
    };
    // In the first case the header promises 2 bytes and 1 follows. In the second, the record "a"
    // is read and the 2 bytes left cannot hold a 4-byte length. The third is framed correctly, but
    // 5 bytes are below the sealed minimum, which gives the same text as the first. The last case
    // needs the root key to be checked even when there is no record to process.
    const Case cases[] = {
        {"record past the end", PathChainMode::Seal, hex("0000000241"), kRoot,
         "short path component"},
        {"trailing header bytes", PathChainMode::Derive,
         concat({framed({bytes_of("a")}), hex("0000")}), kRoot, "short path header"},
        {"short sealed record", PathChainMode::Open, framed({bytes_of("short")}), kRoot,
         "short path component"},
        {"31-byte root key", PathChainMode::Seal, framed({bytes_of("a")}), base::Bytes(31, 1),
         "path key must be 32 bytes"},
        {"derive with an empty root key and no record",
         PathChainMode::Derive,
         {},
         {},
         "path key must be 32 bytes"},
    };
    // Each case fails as a whole: the test sees only the error text, even where an earlier record
    // was processed.
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(run_path_chain(c.mode, c.framed, c.key)), c.error) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::crypto_core
