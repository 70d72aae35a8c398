/*
 * Tests minting, sealing and adopting against real keystore and cache objects over a test storage.
 * A typical case mints on one Device, seals an envelope, and opens it on the same Device or a
 * second one, which stands for new hardware because the two share nothing. Refusals are checked by
 * their error text and by storage and cache staying untouched.
 */
#include "keys/root_seed_identity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/errors.h"
#include "crypto/aead.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "testing/case_name.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::errorOf;
using tambrel::testing::runTask;

// One device: its secure storage, keystore and cache.
struct Device {
    // Declaration order matters: members are initialised top to bottom, the keystore is built over
    // storage, and identity takes both keystore and cache.
    testing::TestSecureStorage storage;
    std::shared_ptr<WillowKeystore> keystore = std::make_shared<WillowKeystore>(storage);
    std::shared_ptr<RootSeedCache> cache = std::make_shared<RootSeedCache>();
    RootSeedIdentity identity{keystore, cache};
};

// A 32-byte wrap key of one repeated byte, so an envelope sealed with key(9) opens with provide(9)
// and fails authentication with provide(8).
SecretBuffer key(uint8_t fill) { return SecretBuffer(base::Bytes(32, fill)); }

// Ignores the header and answers a fixed key, so no key derivation runs in these tests.
WrapKeyProvider provide(uint8_t fill) {
    return [fill](RootSeedEnvelopeHeader) -> QCoro::Task<SecretBuffer> { co_return key(fill); };
}

// Its 16 bytes set the header length used below: 40 fixed bytes + 16 = 56 for an envelope without
// KDF parameters.
const base::Bytes kCredentialId(16, 0xC1);

TEST(RootSeedIdentity, MintStoresTheBlobAndCachesTheSeedOfItsNamespace) {
    Device d;
    const willow::WillowAddress address = runTask(d.identity.mint());
    EXPECT_TRUE(runTask(d.keystore->hasKeyMaterial(address)));
    const std::optional<SecretBuffer> seed = d.cache->get(address.namespace_hex());
    ASSERT_TRUE(seed);
    EXPECT_EQ(deriveNamespaceSeed(*seed).namespaceId, address.namespaceId);
    EXPECT_EQ(address.namespaceId[31] & 1, 1) << "minted namespaces are owned";
}

TEST(RootSeedIdentity, InitTakesTheContainersKeystoreAndCache) {
    state::Container empty;
    EXPECT_THROW((void)RootSeedIdentity::init(empty), WillowKeystoreException);

    testing::TestSecureStorage storage;
    state::Container container;
    WillowKeystore::install(container, storage);
    const willow::WillowAddress address = runTask(RootSeedIdentity::init(container).mint());
    // A later flow's identity finds the seed the first one cached.
    EXPECT_TRUE(container.read(rootSeedCacheProvider)->contains(address.namespace_hex()));
    EXPECT_NO_THROW((void)RootSeedIdentity::init(container).sealFor(
        address, kCredentialId, SeedKdfId::PasskeyPrf, key(1), std::nullopt));
}

TEST(RootSeedIdentity, SealForNeedsTheSeedInTheCache) {
    Device d;
    const willow::WillowAddress address = runTask(d.identity.mint());
    // The keystore still holds the address; only the seed is gone, which is enough to make sealFor
    // refuse.
    d.cache->clear();
    try {
        (void)d.identity.sealFor(address, kCredentialId, SeedKdfId::PasskeyPrf, key(1),
                                 std::nullopt);
        FAIL();
    } catch (const StateError& e) {
        // The "Bad state: " prefix comes from StateError; sealFor passes only the text after it.
        EXPECT_EQ(std::string(e.what()), "Bad state: root seed locked for " +
                                             address.namespace_hex() +
                                             "; unlock a credential before adding another");
    }
}

TEST(RootSeedIdentity, OpenOnTheSameDeviceGivesTheExistingAddress) {
    Device d;
    const willow::WillowAddress address = runTask(d.identity.mint());
    const base::Bytes envelope =
        d.identity.sealFor(address, kCredentialId, SeedKdfId::RecoveryCode, key(7), std::nullopt);
    // Without this the last check would pass on the seed mint had cached, and would not show that
    // openAndAdopt puts it back.
    d.cache->clear();
    // Taken after the mint, so only writes made by the adoption can change the count.
    const int writes = d.storage.writeCount();

    EXPECT_EQ(runTask(d.identity.openAndAdopt(envelope, provide(7))), address);
    EXPECT_EQ(d.storage.writeCount(), writes) << "no second blob for a known namespace";
    EXPECT_TRUE(d.cache->contains(address.namespace_hex()));
}

TEST(RootSeedIdentity, OpenOnANewDeviceMintsTheSameNamespaceWithANewSubspace) {
    Device first;
    const willow::WillowAddress address = runTask(first.identity.mint());
    const base::Bytes envelope =
        first.identity.sealFor(address, kCredentialId, SeedKdfId::PasskeyPrf, key(9), std::nullopt);

    Device second;
    const willow::WillowAddress adopted =
        runTask(second.identity.openAndAdopt(envelope, provide(9)));
    EXPECT_EQ(adopted.namespaceId, address.namespaceId);
    // The envelope carries no subspace, so the second device has to make its own; only the
    // namespace follows from the seed.
    EXPECT_NE(adopted.subspaceId, address.subspaceId);
    EXPECT_TRUE(runTask(second.keystore->hasKeyMaterial(adopted)));
    // The blob's namespace half is the one the root seed derives: the new device signs as the
    // system.
    const auto pair = runTask(second.keystore->namespaceKeyPair(adopted));
    EXPECT_EQ(pair.public_key(), address.namespaceId);
}

// Envelopes sealed by hand with a correct tag but a plaintext that does not fit the header: the
// tag alone cannot catch these, the reproduction check must.
struct Crafted {
    std::string name;
    uint8_t seedXor;  // the root seed's first byte is XORed with this
    int indexDelta;
    int checkByteFlip;  // the first check byte is XORed with this
};

class RootSeedAdoptRefusal : public ::testing::TestWithParam<Crafted> {};

TEST_P(RootSeedAdoptRefusal, StoresNothingAndLeavesTheCache) {
    Device d;
    const willow::WillowAddress address = runTask(d.identity.mint());
    // Must be read before the clear below, which removes the only cached copy.
    const SecretBuffer rootSeed = *d.cache->get(address.namespace_hex());
    d.cache->clear();

    SecretBuffer seed = rootSeed.clone();
    // With 0x99 the seed becomes another one, and the index and check bytes are then derived from
    // that changed seed. They agree with it, so only the namespace comparison can refuse. The
    // other cases XOR with 0 and keep the genuine seed.
    seed.data()[0] ^= GetParam().seedXor;
    const NamespaceSeed derived = deriveNamespaceSeed(seed);
    CheckBytes check = seedCheckBytes(derived.seed);
    check[0] ^= static_cast<uint8_t>(GetParam().checkByteFlip);
    base::Bytes plaintext(seed.view().begin(), seed.view().end());
    // Together the parts make the 41 bytes opening expects: 32 of seed, 1 of index, 8 of check
    // bytes. A delta of 1 turns index 0 into 1, and even a wrap from 255 to 0 would still differ.
    plaintext.push_back(static_cast<uint8_t>(derived.tryIndex + GetParam().indexDelta));
    plaintext.insert(plaintext.end(), check.begin(), check.end());

    // The header of a genuine envelope for the address, then a new body under the same key.
    const base::Bytes genuine = sealRootSeedEnvelope(
        std::nullopt, kCredentialId, SeedKdfId::PasskeyPrf, key(3), address.namespaceId, rootSeed);
    // The body has to be built by hand because sealRootSeedEnvelope refuses a seed that derives
    // another namespace. The first 56 bytes are the whole header, with the nonce starting right
    // after it.
    base::Bytes crafted(genuine.begin(), genuine.begin() + 56);
    const base::Bytes nonce(24, 0x55);
    // The associated data must equal what opening rebuilds from the header, with empty KDF
    // parameters for a passkey. Otherwise the result would be "authentication failed" and the
    // reproduction check would not be reached.
    const auto sealed = crypto::aead_seal(
        crypto::AeadAlgorithm::XChaCha20Poly1305, key(3).view(), nonce, plaintext,
        rootSeedEnvelopeAad(SeedKdfId::PasskeyPrf, address.namespaceId, kCredentialId, {}));
    ASSERT_TRUE(sealed.ok());
    crafted.insert(crafted.end(), nonce.begin(), nonce.end());
    // 41 bytes of ciphertext and a 16-byte tag follow the 24-byte nonce: 81 in all, so the length
    // check passes with a total of 137.
    crafted.insert(crafted.end(), sealed->begin(), sealed->end());

    // A fresh device has no blob and no cached seed, so anything found in it afterwards came from
    // the refused adoption.
    Device other;
    const int writes = other.storage.writeCount();
    EXPECT_EQ(errorOf(other.identity.openAndAdopt(crafted, provide(3))),
              "EnvelopeOpenFailure: recovered seed does not reproduce the envelope namespace");
    EXPECT_EQ(other.storage.writeCount(), writes);
    EXPECT_TRUE(other.storage.items().empty());
    EXPECT_FALSE(other.cache->contains(address.namespace_hex()));
}

// Each case breaks exactly one of the three comparisons in openAndAdopt, so dropping any one of
// them makes a case fail.
INSTANTIATE_TEST_SUITE_P(Cases, RootSeedAdoptRefusal,
                         ::testing::Values(Crafted{"seed of another namespace", 0x99, 0, 0},
                                           Crafted{"try index off by one", 0, 1, 0},
                                           Crafted{"check bytes changed", 0, 0, 0x40}),
                         tambrel::testing::ByCaseName());

TEST(RootSeedIdentity, EnvelopeThatDoesNotOpenStoresNothing) {
    Device first;
    const willow::WillowAddress address = runTask(first.identity.mint());
    const base::Bytes envelope =
        first.identity.sealFor(address, kCredentialId, SeedKdfId::PasskeyPrf, key(9), std::nullopt);
    Device second;
    EXPECT_EQ(errorOf(second.identity.openAndAdopt(envelope, provide(8))),
              "EnvelopeOpenFailure: authentication failed");
    base::Bytes cut = envelope;
    // The header stays whole and the body shrinks from 81 to 80 bytes, so with the right key the
    // length is the reason for the refusal.
    cut.pop_back();
    EXPECT_EQ(errorOf(second.identity.openAndAdopt(cut, provide(9))),
              "EnvelopeOpenFailure: body length mismatch");
    EXPECT_TRUE(second.storage.items().empty());
    EXPECT_FALSE(second.cache->contains(address.namespace_hex()));
}

}  // namespace
}  // namespace tambrel::keys
