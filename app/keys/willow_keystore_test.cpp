/*
 * Exercises WillowKeystore against a test storage whose items, reads and write refusals can be
 * inspected or set. Most tests mint an address or plant a 64-byte blob, then ask the keystore for
 * keys, signatures or errors and check the answer against public keys derived afresh from the
 * seeds. Since a keystore answers from its cache once it has minted, tests that must prove a read
 * from storage build a second keystore over the same storage. The last two tests leave the fixture
 * and check how a keystore is installed in state containers.
 */
#include "keys/willow_keystore.h"

#include <gtest/gtest.h>

#include "core/state/state_container.h"
#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"
#include "keys/byte_text.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::runTask;
using testing::ownedContentKeyFor;
using testing::ownedPathKeyFor;

// A source that hands out the given seeds in turn (the last one over and over), counting draws.
struct SeedSequence {
    // Must hold at least one seed, because source() takes size() - 1 as the last index. Each seed
    // must also be at least as long as the buffer it is asked to fill.
    std::vector<base::Bytes> seeds;
    // Shared between this struct and the closures made by source(), so a test can still read the
    // count after the source has been handed to a keystore.
    std::shared_ptr<int> draws = std::make_shared<int>(0);
    RandomSource source() const {
        return [seeds = seeds, draws = draws](std::span<uint8_t> out) {
            // With four seeds, draws 0 to 3 take seeds 0 to 3, and draw 4 takes seed 3 again.
            const size_t i = std::min<size_t>(static_cast<size_t>(*draws), seeds.size() - 1);
            ++*draws;
            std::copy_n(seeds[i].begin(), out.size(), out.begin());
        };
    }
};

class KeystoreTest : public ::testing::Test {
protected:
    // Declared before the keystore because members are built in order of declaration and the
    // keystore is constructed over it.
    testing::TestSecureStorage storage;
    WillowKeystore keystore{storage};

    // Runs fn and returns the text of the WillowKeystoreException it throws. An exception of
    // another type is not caught here and fails the test by itself.
    std::string message(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const WillowKeystoreException& e) {
            return e.message();
        }
        // Returned when nothing was thrown, so a comparison with the expected text fails with a
        // readable reason.
        return "no WillowKeystoreException";
    }

    // Stores a blob made of the two seeds and returns the address of (namespace seed's public
    // key, subspace).
    WillowAddress storeBlob(const base::Bytes& nsSeed, const base::Bytes& ssSeed,
                            std::array<uint8_t, 32> subspaceId) {
        // Writes to storage directly, without the keystore, so the subspace id need not belong to
        // either seed. The storage key is built from the namespace id, so a second call with the
        // same namespace seed replaces the earlier item.
        WillowAddress address;
        address.namespaceId = *crypto::ed25519_public_key(nsSeed);
        address.subspaceId = subspaceId;
        base::Bytes blob = nsSeed;
        blob.insert(blob.end(), ssSeed.begin(), ssSeed.end());
        runTask(storage.write(WillowKeystore::storageKeyFor(address), base64Encode(blob)));
        return address;
    }
};

TEST_F(KeystoreTest, MintedAddressesAreOwnedWithAStoredBlob) {
    // About half of all random seeds give an odd key, so a mint that ignored parity would pass all
    // 20 rounds only about once in a million runs.
    for (int i = 0; i < 20; ++i) {
        const WillowAddress address = runTask(keystore.mintOwnedAddress());
        EXPECT_TRUE(address.isOwned());
        // The lowest bit of the last id byte tells the kind: 1 for owned, 0 for communal.
        EXPECT_EQ(address.namespaceId[31] & 1, 1);
        const auto& item = storage.items().at("willow.kp." + address.namespace_hex());
        EXPECT_EQ(item.access, KeyStorage::kDeviceOptions);
        auto blob = base64Decode(item.value);
        ASSERT_TRUE(blob.has_value());
        ASSERT_EQ(blob->size(), 64u);
        // The blob is the namespace seed in bytes 0 to 31 followed by the subspace seed in bytes
        // 32 to 63. Each half must lead back to its own id in the address.
        EXPECT_EQ(*crypto::ed25519_public_key(base::ByteView(*blob).first(32)),
                  address.namespaceId);
        EXPECT_EQ(*crypto::ed25519_public_key(base::ByteView(*blob).subspan(32)),
                  address.subspaceId);
    }
    // Served from the cache afterwards: no read of secure storage.
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    // Counted after the mint, so that reads made while minting do not matter.
    const int reads = storage.readCount();
    base::SecretBytes blob = runTask(keystore.keyBlob(address));
    EXPECT_EQ(blob.size(), 64u);
    EXPECT_EQ(storage.readCount(), reads);
}

TEST_F(KeystoreTest, CommunalMintsSkipOwnedSeedsAndKeepTheKeysOfTheirAddress) {
    // Owned seeds are passed over until a communal one comes; its subspace is the next draw.
    SeedSequence seeds{{testing::seedWithParity(true), testing::seedWithParity(true),
                        testing::seedWithParity(false), base::Bytes(32, 0x42)}};
    WillowKeystore minting(storage, seeds.source());
    const WillowAddress address = runTask(minting.mintCommunalAddress());
    EXPECT_FALSE(address.isOwned());
    EXPECT_EQ(address.namespaceId[31] & 1, 0);
    // Two owned seeds passed over, one communal seed accepted and one subspace seed make four
    // draws.
    EXPECT_EQ(*seeds.draws, 4);
    EXPECT_EQ(address.namespaceId, *crypto::ed25519_public_key(testing::seedWithParity(false)));
    EXPECT_EQ(address.subspaceId, *crypto::ed25519_public_key(base::Bytes(32, 0x42)));
    EXPECT_TRUE(runTask(minting.hasKeyMaterial(address)));
    // A keystore of its own over the same storage finds the blob and signs as the subspace.
    WillowKeystore reading(storage);
    EXPECT_EQ(runTask(reading.subspaceKeyPair(address)).public_key(), address.subspaceId);

    // The single owned seed repeats without end, so the communal mint can never succeed and must
    // stop at its limit.
    SeedSequence owned{{testing::seedWithParity(true)}};
    WillowKeystore unlucky(storage, owned.source());
    EXPECT_EQ(message([&] { (void)runTask(unlucky.mintCommunalAddress()); }),
              "could not mint a namespace of the requested kind");
    EXPECT_EQ(*owned.draws, 129);
}

TEST_F(KeystoreTest, MintGivesUpAfter129EvenNamespaceKeys) {
    SeedSequence even{{testing::seedWithParity(false)}};
    WillowKeystore unlucky(storage, even.source());
    EXPECT_EQ(message([&] { (void)runTask(unlucky.mintOwnedAddress()); }),
              "could not mint a namespace of the requested kind");
    // All 129 draws went to the namespace. A subspace seed is drawn only once a namespace fits, so
    // a failed mint does not take a 130th.
    EXPECT_EQ(*even.draws, 129);
    EXPECT_TRUE(storage.items().empty());

    // The 129th draw may still succeed.
    std::vector<base::Bytes> seeds(128, testing::seedWithParity(false));
    seeds.push_back(testing::seedWithParity(true));
    seeds.push_back(base::Bytes(32, 0x42));  // subspace
    SeedSequence lastChance{seeds};
    WillowKeystore lucky(storage, lastChance.source());
    const WillowAddress address = runTask(lucky.mintOwnedAddress());
    EXPECT_TRUE(address.isOwned());
    // 128 even seeds, the odd one and the subspace seed make 130 draws.
    EXPECT_EQ(*lastChance.draws, 130);
}

TEST_F(KeystoreTest, MintWithNamespaceSeedChecksLengthAndParity) {
    EXPECT_EQ(message([&] {
                  (void)runTask(keystore.mintWithNamespaceSeed(SecretBuffer(base::Bytes(31, 1))));
              }),
              "mintWithNamespaceSeed: namespace seed must be 32 bytes");
    EXPECT_EQ(message([&] {
                  (void)runTask(
                      keystore.mintWithNamespaceSeed(SecretBuffer(testing::seedWithParity(false))));
              }),
              "mintWithNamespaceSeed: seed produces a namespace pubkey with the wrong Meadowcap "
              "kind parity");
    // A seed of the right length and parity is used as it stands: it fixes the namespace id and
    // comes back unchanged as the first half of the blob.
    const base::Bytes odd = testing::seedWithParity(true);
    const WillowAddress address = runTask(keystore.mintWithNamespaceSeed(SecretBuffer(odd)));
    EXPECT_EQ(address.namespaceId, *crypto::ed25519_public_key(odd));
    base::SecretBytes blob = runTask(keystore.keyBlob(address));
    EXPECT_TRUE(SecretBuffer(blob.view()).view(0, 32).size() == 32);
    EXPECT_TRUE(std::equal(odd.begin(), odd.end(), blob.data()));
}

TEST_F(KeystoreTest, KeyBlobErrors) {
    WillowAddress address;
    // This id is not derived from a seed. That does not matter here, because the errors below
    // depend on what is stored under the id and not on a key that matches it.
    address.namespaceId.fill(0xab);
    const std::string hex = address.namespace_hex();
    const std::string key = WillowKeystore::storageKeyFor(address);
    EXPECT_EQ(key, "willow.kp." + hex);

    EXPECT_EQ(message([&] { (void)runTask(keystore.keyBlob(address)); }),
              "no key material for namespace " + hex);
    EXPECT_FALSE(runTask(keystore.hasKeyMaterial(address)));

    struct Case {
        size_t length;
    } cases[] = {{0}, {32}, {63}, {65}};
    for (const auto& c : cases) {
        // Each round overwrites the same item, and the message must name the new length, so a
        // failed read may not be remembered from the round before.
        runTask(storage.write(key, base64Encode(base::Bytes(c.length, 7))));
        EXPECT_EQ(message([&] { (void)runTask(keystore.keyBlob(address)); }),
                  "corrupt key blob for " + hex + " (length " + std::to_string(c.length) + ")");
        // The value is not checked by hasKeyMaterial.
        EXPECT_TRUE(runTask(keystore.hasKeyMaterial(address)));
    }
    // The space and the exclamation mark lie outside the base64 alphabet, so decoding fails before
    // there is a length to check.
    runTask(storage.write(key, "not base64!"));
    EXPECT_THROW((void)runTask(keystore.keyBlob(address)), FormatError);
}

TEST_F(KeystoreTest, BlobWrittenAsSynchronisedCopyIsFound) {
    const base::Bytes ns = testing::seedWithParity(true);
    const base::Bytes ss(32, 5);
    WillowAddress address;
    address.namespaceId = *crypto::ed25519_public_key(ns);
    address.subspaceId = *crypto::ed25519_public_key(ss);
    base::Bytes blob = ns;
    blob.insert(blob.end(), ss.begin(), ss.end());
    // Minted blobs are written with kDeviceOptions, as the first test checks. Lookups must find an
    // item written with the synchronised options as well.
    runTask(storage.write(WillowKeystore::storageKeyFor(address), base64Encode(blob),
                          KeyStorage::kSyncedOptions));
    EXPECT_TRUE(runTask(keystore.hasKeyMaterial(address)));
    base::SecretBytes read = runTask(keystore.keyBlob(address));
    EXPECT_TRUE(read.equals(blob));
}

TEST_F(KeystoreTest, SubspaceKeyPairTriesSecondHalfThenFirst) {
    const base::Bytes ns = testing::seedWithParity(true);
    const base::Bytes ss(32, 9);
    const auto nsPublic = *crypto::ed25519_public_key(ns);
    const auto ssPublic = *crypto::ed25519_public_key(ss);

    // The three addresses below share one namespace and the same blob bytes and differ only in the
    // subspace id, so that id alone decides which half serves as the key.
    const WillowAddress usual = storeBlob(ns, ss, ssPublic);
    EXPECT_EQ(runTask(keystore.subspaceKeyPair(usual)).public_key(), ssPublic);

    // Graph entries use subspace = namespace id: served by the first half, tried second.
    WillowKeystore fresh(storage);
    const WillowAddress selfSigned = storeBlob(ns, ss, nsPublic);
    EXPECT_EQ(runTask(fresh.subspaceKeyPair(selfSigned)).public_key(), nsPublic);

    // An id that neither half produces must end in an error, not in a key pair that signs for
    // another subspace.
    std::array<uint8_t, 32> stranger{};
    stranger.fill(0x33);
    const WillowAddress foreign = storeBlob(ns, ss, stranger);
    WillowKeystore another(storage);
    EXPECT_EQ(message([&] { (void)runTask(another.subspaceKeyPair(foreign)); }),
              "no key for subspace " + base::to_hex(stranger) + " in namespace " +
                  foreign.namespace_hex());
    EXPECT_FALSE(another.matchSeedToPublicKey(runTask(another.keyBlob(foreign)), foreign));
}

TEST_F(KeystoreTest, SignaturesVerifyUnderTheAddressIds) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    // This local hides the fixture's message() helper for the rest of the test.
    const base::Bytes message = base::to_bytes("entry");
    const auto signature = runTask(keystore.sign(address, message));
    EXPECT_TRUE(crypto::ed25519_verify(address.namespaceId, message, signature));
    const auto subspaceSignature = runTask(keystore.signAsSubspace(address, message));
    EXPECT_TRUE(crypto::ed25519_verify(address.subspaceId, message, subspaceSignature));
    // The two halves are different keys, so a subspace signature must not pass as one made by the
    // namespace.
    EXPECT_FALSE(crypto::ed25519_verify(address.namespaceId, message, subspaceSignature));
}

TEST_F(KeystoreTest, GateRefusalStopsSigningAndOwnedKeys) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    int asked = 0;
    keystore.setGate([&asked](const WillowAddress&) -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    });
    const std::string expected = "session locked for namespace " + address.namespace_hex();
    EXPECT_EQ(message([&] { (void)runTask(keystore.sign(address, {})); }), expected);
    EXPECT_EQ(message([&] { (void)runTask(keystore.signAsSubspace(address, {})); }), expected);
    EXPECT_EQ(message([&] { (void)runTask(ownedContentKeyFor(keystore, address)); }), expected);
    EXPECT_EQ(message([&] { (void)runTask(ownedPathKeyFor(keystore, address)); }), expected);
    // Each of the four refused calls asks the gate exactly once.
    EXPECT_EQ(asked, 4);
    // Reading key pairs directly does not consult the gate.
    EXPECT_EQ(runTask(keystore.namespaceKeyPair(address)).public_key(), address.namespaceId);
    keystore.clearGate();
    // The call refused above now succeeds for the same address, so a refusal leaves no lasting
    // lock behind.
    EXPECT_NO_THROW((void)runTask(keystore.sign(address, {})));
}

TEST_F(KeystoreTest, FailedWriteLeavesNothingCached) {
    storage.setReadOnly(true);
    EXPECT_THROW((void)runTask(keystore.mintOwnedAddress()), SecureStorageError);
    storage.setReadOnly(false);
    EXPECT_TRUE(storage.items().empty());
}

TEST_F(KeystoreTest, AddressForNamespaceReadsTheStoredBlob) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    // This keystore has cached nothing and is given only the namespace id, so the subspace id of
    // the result has to come from the second half of the stored blob.
    WillowKeystore fresh(storage);
    auto found = runTask(fresh.addressForNamespace(address.namespaceId));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, address);
    std::array<uint8_t, 32> unknown{};
    // A namespace with no stored item gives an empty optional here, where keyBlob would throw.
    EXPECT_FALSE(runTask(fresh.addressForNamespace(unknown)).has_value());
}

TEST(KeystoreInstall, GuardBeforeInstallAndGraphSeesTheInstance) {
    state::Container container;
    // Caught by hand because what() is checked, which puts the class name before the text that
    // message() returns.
    try {
        (void)WillowKeystore::installedIn(container);
        FAIL() << "expected the install guard";
    } catch (const WillowKeystoreException& e) {
        EXPECT_STREQ(e.what(),
                     "WillowKeystoreException: WillowKeystore.install(...) must be called before "
                     "use");
    }
    EXPECT_THROW((void)runTask(WillowKeystore::signer(container)(WillowAddress{}, {})),
                 WillowKeystoreException);
    EXPECT_THROW((void)graph::installedWillowKeystore(container), graph::WillowKeystoreException);

    testing::TestSecureStorage storage;
    const std::shared_ptr<WillowKeystore> installed = WillowKeystore::install(container, storage);
    EXPECT_EQ(graph::installedWillowKeystore(container), installed);
    const WillowAddress address =
        runTask(graph::installedWillowKeystore(container)->mintOwnedAddress());
    const auto signature = runTask(WillowKeystore::signer(container)(address, base::to_bytes("m")));
    EXPECT_TRUE(crypto::ed25519_verify(address.namespaceId, base::to_bytes("m"), signature));
    // Installing a null pointer takes the keystore out again, and the provider then reads as null.
    graph::installWillowKeystore(container, nullptr);
    EXPECT_EQ(container.read(graph::willowKeystoreProvider), nullptr);
}

TEST(KeystoreInstall, EachContainerHasItsOwnKeystoreAndChildrenShareTheirParents) {
    // The storages are declared first and so destroyed last, after the containers and keystores
    // that use them.
    testing::TestSecureStorage storageA;
    testing::TestSecureStorage storageB;
    state::Container a;
    state::Container b;
    const std::shared_ptr<WillowKeystore> keystoreA = WillowKeystore::install(a, storageA);
    // Checked before b has its own keystore, so that one leaking over from a would show.
    EXPECT_EQ(b.read(graph::willowKeystoreProvider), nullptr);
    const std::shared_ptr<WillowKeystore> keystoreB = WillowKeystore::install(b, storageB);
    EXPECT_NE(keystoreA, keystoreB);

    const WillowAddress address = runTask(keystoreA->mintOwnedAddress());
    EXPECT_TRUE(runTask(WillowKeystore::installedIn(a)->hasKeyMaterial(address)));
    EXPECT_FALSE(runTask(WillowKeystore::installedIn(b)->hasKeyMaterial(address)));

    // The child has no overrides, so its lookup must end at the keystore installed in its parent.
    state::Container child(a, {});
    EXPECT_EQ(graph::installedWillowKeystore(child), keystoreA);
}

}  // namespace
}  // namespace tambrel::keys
