#include "crypto_core/path_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/aead.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto_core/crypto_core_test_util.h"

namespace tambrel::crypto_core {
namespace {

using testing::bytesOf;
using testing::concat;
using testing::errorText;
using testing::framed;
using testing::hex;
using testing::valueOf;

const base::Bytes kRoot(32, 0x11);

base::Bytes hkdf32(base::ByteView ikm, base::ByteView info) {
    auto key = crypto::hkdf_sha256(ikm, {}, info, 32);
    return base::Bytes(key->view().begin(), key->view().end());
}

TEST(PathCryptoTest, ComponentLayoutIsNonceCiphertextTag) {
    const base::Bytes component = bytesOf("members");
    const base::Bytes sealed = valueOf(seal_path_component(component, kRoot));
    ASSERT_EQ(sealed.size(), component.size() + 40);
    const auto mac = crypto::hmac_sha256(kRoot, component);
    EXPECT_EQ(base::Bytes(sealed.begin(), sealed.begin() + 24),
              base::Bytes(mac.begin(), mac.begin() + 24));
    const base::Bytes encryptionKey = hkdf32(kRoot, bytesOf("tambrel/e2e/path/enc/v1"));
    auto opened =
        crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305, encryptionKey,
                          base::ByteView(sealed).first(24), base::ByteView(sealed).subspan(24));
    EXPECT_EQ(valueOf(std::move(opened)), component);
    EXPECT_EQ(valueOf(open_path_component(sealed, kRoot)), component);
}

TEST(PathCryptoTest, EmptyComponent) {
    const base::Bytes sealed = valueOf(seal_path_component({}, kRoot));
    EXPECT_EQ(sealed.size(), 40u);
    EXPECT_EQ(valueOf(open_path_component(sealed, kRoot)), base::Bytes{});
}

TEST(PathCryptoTest, ComponentErrors) {
    const base::Bytes sealed = valueOf(seal_path_component(bytesOf("abc"), kRoot));
    base::Bytes tampered = sealed;
    tampered[30] ^= 1;

    // A valid tag under a nonce that is not the derived one.
    const base::Bytes otherNonce(24, 0x77);
    const base::Bytes encryptionKey = hkdf32(kRoot, bytesOf("tambrel/e2e/path/enc/v1"));
    auto ciphertext = crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, encryptionKey,
                                        otherNonce, bytesOf("abc"));
    const base::Bytes nonCanonical = concat({otherNonce, valueOf(std::move(ciphertext))});

    struct Case {
        const char* name;
        CryptoResult result;
        const char* error;
    };
    const Case cases[] = {
        {"39 bytes", open_path_component(base::ByteView(sealed).first(39), kRoot),
         "short path component"},
        {"tampered", open_path_component(tampered, kRoot), "component authentication failed"},
        {"other key", open_path_component(sealed, base::Bytes(32, 0x12)),
         "component authentication failed"},
        {"non-canonical nonce", open_path_component(nonCanonical, kRoot),
         "non-canonical path nonce"},
        {"seal with a 31-byte key", seal_path_component(bytesOf("a"), base::Bytes(31, 1)),
         "path key must be 32 bytes"},
        {"open with an empty key", open_path_component(sealed, {}), "path key must be 32 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(c.result), c.error) << c.name;
}

TEST(PathCryptoTest, ChainRoundTripAndKeyDerivation) {
    const base::Bytes path = framed({bytesOf(".graph"), bytesOf("n"), bytesOf("node-17"), {}});
    const base::Bytes sealed = valueOf(run_path_chain(PathChainMode::Seal, path, kRoot));
    EXPECT_EQ(valueOf(run_path_chain(PathChainMode::Open, sealed, kRoot)), path);
    EXPECT_EQ(errorText(run_path_chain(PathChainMode::Open, sealed, base::Bytes(32, 0x12))),
              "component authentication failed");

    // Each step's key is HKDF of the previous key with the kdf label and the plaintext.
    base::Bytes key = kRoot;
    for (const char* component : {".graph", "n", "node-17", ""}) {
        key = hkdf32(key, concat({bytesOf("tambrel/e2e/path/kdf/v1"), bytesOf(component)}));
    }
    EXPECT_EQ(valueOf(run_path_chain(PathChainMode::Derive, path, kRoot)), key);
    EXPECT_EQ(valueOf(run_path_chain(PathChainMode::Derive, {}, kRoot)), kRoot);
    EXPECT_EQ(valueOf(run_path_chain(PathChainMode::Derive, framed({bytesOf("x")}), kRoot)).size(),
              32u);
    EXPECT_EQ(valueOf(run_path_chain(PathChainMode::Seal, {}, kRoot)), base::Bytes{});
}

TEST(PathCryptoTest, LongComponentsDeriveTheirKeys) {
    // The label and a component of this size make an HKDF info longer than 32,768 bytes.
    const base::Bytes component(40000, 'c');
    const base::Bytes expected =
        hkdf32(kRoot, concat({bytesOf("tambrel/e2e/path/kdf/v1"), component}));
    EXPECT_EQ(valueOf(run_path_chain(PathChainMode::Derive, framed({component}), kRoot)), expected);
    const base::Bytes sealed =
        valueOf(run_path_chain(PathChainMode::Seal, framed({component, bytesOf("x")}), kRoot));
    EXPECT_EQ(valueOf(run_path_chain(PathChainMode::Open, sealed, kRoot)),
              framed({component, bytesOf("x")}));
}

TEST(PathCryptoTest, SharedPrefixesSealAlike) {
    const base::Bytes a =
        valueOf(run_path_chain(PathChainMode::Seal, framed({bytesOf("m"), bytesOf("x")}), kRoot));
    const base::Bytes b =
        valueOf(run_path_chain(PathChainMode::Seal, framed({bytesOf("m"), bytesOf("y")}), kRoot));
    const size_t first = 4 + 1 + 40;
    ASSERT_EQ(a.size(), 2 * first);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + first, b.begin()));
    EXPECT_FALSE(std::equal(a.begin() + first, a.end(), b.begin() + first));
    // The same component seals differently under a different parent.
    const base::Bytes c =
        valueOf(run_path_chain(PathChainMode::Seal, framed({bytesOf("n"), bytesOf("x")}), kRoot));
    EXPECT_FALSE(std::equal(a.begin() + first, a.end(), c.begin() + first));
}

TEST(PathCryptoTest, SwappedComponentsDoNotOpen) {
    const base::Bytes sealedA = valueOf(seal_path_component(bytesOf("a"), kRoot));
    const base::Bytes chain =
        valueOf(run_path_chain(PathChainMode::Seal, framed({bytesOf("a"), bytesOf("b")}), kRoot));
    const base::ByteView second = base::ByteView(chain).subspan(4 + sealedA.size() + 4);
    EXPECT_EQ(errorText(run_path_chain(PathChainMode::Open, framed({second, sealedA}), kRoot)),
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
    const Case cases[] = {
        {"record past the end", PathChainMode::Seal, hex("0000000241"), kRoot,
         "short path component"},
        {"trailing header bytes", PathChainMode::Derive,
         concat({framed({bytesOf("a")}), hex("0000")}), kRoot, "short path header"},
        {"short sealed record", PathChainMode::Open, framed({bytesOf("short")}), kRoot,
         "short path component"},
        {"31-byte root key", PathChainMode::Seal, framed({bytesOf("a")}), base::Bytes(31, 1),
         "path key must be 32 bytes"},
        {"derive with an empty root key and no record",
         PathChainMode::Derive,
         {},
         {},
         "path key must be 32 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText(run_path_chain(c.mode, c.framed, c.key)), c.error) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::crypto_core
