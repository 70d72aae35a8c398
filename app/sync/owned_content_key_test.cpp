/*
 * Tests the owned key derivation against a real WillowKeystore over test storage. A fixed root
 * gives a fixed namespace seed, so the derived keys can be compared with constant vectors. The
 * other tests cover a missing key, a closed gate and inputs of the wrong size.
 */
#include "sync/owned_content_key.h"

#include <gtest/gtest.h>

#include "graph/willow_keystore_interface.h"
#include "keys/key_derivation.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "testing/run_task.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::runTask;

std::string hexOf(const SecretBuffer& b) { return base::to_hex(b.view()); }

struct KeystoreFixture {
    // Declared before the keystore, which is built on it: members are initialized in this order
    // and destroyed in reverse.
    keys::testing::TestSecureStorage storage;
    keys::WillowKeystore keystore{storage};
    willow::WillowAddress address;

    KeystoreFixture() {
        base::Bytes root(32);
        // The root is the bytes 1 to 32, the same on every run; the expected vectors depend on it.
        for (size_t i = 0; i < root.size(); ++i) root[i] = static_cast<uint8_t>(i + 1);
        const keys::NamespaceSeed ns = keys::deriveNamespaceSeed(SecretBuffer(root));
        address = runTask(keystore.mintWithNamespaceSeed(ns.seed.clone()));
    }
};

// The same vectors as the keys room's own derivation of the two owned keys.
TEST(OwnedContentKeys, DeriveFromTheirLabels) {
    KeystoreFixture f;
    const GraphSyncKeys keys = runTask(deriveGraphSyncKeys(f.keystore, f.address));
    EXPECT_EQ(hexOf(keys.contentKey),
              "f4b68d911db44ebe69234c78df8666df8806641d41c25276336fdd5b7cb1dd65");
    EXPECT_EQ(hexOf(keys.pathKey),
              "c932ae79fe50772006de0be2aece5e71e02bb9cc4055232a6923ea5df1d2700c");
    EXPECT_EQ(keys.contentKey.size(), 32u);
    EXPECT_EQ(keys.pathKey.size(), 32u);

    // A third label must give a different key from the same secret, which shows that the label
    // really enters the derivation.
    const SecretBuffer other = runTask(
        deriveOwnedContentKey(f.keystore, f.address, "tambrel/secrets/integrations/content/v1"));
    EXPECT_FALSE(other.equals(keys.contentKey));
    const base::SecretBytes blob = runTask(f.keystore.keyBlob(f.address));
    // The same key reached by hand, from blob to secret to derivation, must equal the one from the
    // asynchronous path.
    EXPECT_TRUE(other.equals(
        keys::deriveOwnedKey(namespaceSecretOf(blob), "tambrel/secrets/integrations/content/v1")));
}

TEST(OwnedContentKeys, NothingIsDerivedWithoutKeyMaterialOrWhileLocked) {
    KeystoreFixture f;
    // Nothing was minted for a default address, so the failure comes from the missing key
    // material.
    EXPECT_THROW((void)runTask(deriveGraphSyncKeys(f.keystore, willow::WillowAddress{})),
                 graph::WillowKeystoreException);
    // The fixture's address does have a key, so from here on only the gate's refusal can make the
    // derivation fail.
    f.keystore.setGate([](const willow::WillowAddress&) -> QCoro::Task<bool> { co_return false; });
    EXPECT_THROW((void)runTask(deriveGraphSyncKeys(f.keystore, f.address)),
                 graph::WillowKeystoreException);
}

TEST(OwnedContentKeys, KeyFormsHaveTheirSizes) {
    // 32 is in the list because a bare namespace secret must not pass for a key blob; 63 and 65
    // lie on either side of the one accepted size.
    for (const size_t size : {0u, 32u, 63u, 65u}) {
        EXPECT_THROW((void)namespaceSecretOf(base::SecretBytes(base::Bytes(size, 1))),
                     graph::WillowKeystoreException)
            << size;
    }
    EXPECT_EQ(namespaceSecretOf(base::SecretBytes(base::Bytes(64, 1))).size(), 32u);
    EXPECT_THROW((void)deriveOwnedKeyFromSecret(SecretBuffer(base::Bytes(31, 1)), "x"),
                 ArgumentError);
}

}  // namespace
}  // namespace tambrel::sync
