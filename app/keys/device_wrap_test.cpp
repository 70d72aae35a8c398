/*
 * Tests that a root seed is sealed into a per-device file and read back. Each test derives an
 * address from a random or fixed seed and may put the seed in the cache. It then lets the persist
 * step write a file under a temporary directory and checks the file, the secure storage and the
 * log. The sealed file is 81 bytes: a 24-byte nonce, 41 bytes of encrypted plaintext and a 16-byte
 * tag.
 */
#include "keys/device_wrap.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "crypto/aead.h"
#include "keys/credential_vault.h"
#include "keys/key_derivation.h"
#include "keys/test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::runTask;

class DeviceWrapTest : public ::testing::Test {
protected:
    // Members are built in this order, and the vault takes its path from this directory and its
    // storage from the members above it.
    QTemporaryDir dir;
    testing::TestSecureStorage secure;
    KeyStorage storage{secure};
    tambrel::testing::FakeClock clock;
    CredentialVault vault{storage, dir.path() + "/credentials", secureRandom(), clock};
    RootSeedCache cache;

    // The namespace follows from the seed while the subspace is fixed, so addresses made here
    // differ in their namespace alone.
    willow::WillowAddress addressFor(const SecretBuffer& root) {
        willow::WillowAddress a;
        a.namespaceId = deriveNamespaceSeed(root).namespaceId;
        a.subspaceId.fill(7);
        return a;
    }
};

// With nothing put in the cache, persisting must end before a master key is created, and must do
// so silently.
TEST_F(DeviceWrapTest, LockedRootSeedWritesNothing) {
    const SecretBuffer root = randomRootSeed();
    testing::CapturedLines lines;
    runTask(persistDeviceWrapFor(addressFor(root), cache, vault));
    EXPECT_FALSE(QFile::exists(vault.deviceWrapFileFor(addressFor(root))));
    EXPECT_TRUE(secure.items().empty());
    EXPECT_TRUE(lines.lines().empty());
}

TEST_F(DeviceWrapTest, WrapFileReopensOnlyForItsNamespace) {
    const SecretBuffer root = randomRootSeed();
    const auto address = addressFor(root);
    cache.put(address.namespace_hex(), root);
    runTask(persistDeviceWrapFor(address, cache, vault));

    QFile file(vault.deviceWrapFileFor(address));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    ASSERT_EQ(raw.size(), 81);
    const base::ByteView bytes(reinterpret_cast<const uint8_t*>(raw.constData()), 81);

    auto master = runTask(vault.readMasterKey());
    ASSERT_TRUE(master.has_value());
    const SecretBuffer key = deriveDeviceWrapKey(*master, address.namespaceId);
    auto opened = openDeviceWrap(bytes, address, key);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->equals(root));

    const SecretBuffer otherRoot = randomRootSeed();
    const auto other = addressFor(otherRoot);
    const SecretBuffer otherKey = deriveDeviceWrapKey(*master, other.namespaceId);
    // Same file and key but another address: the associated data differs, so authentication fails.
    EXPECT_FALSE(openDeviceWrap(bytes, other, key).has_value());       // other associated data
    EXPECT_FALSE(openDeviceWrap(bytes, address, otherKey).has_value());  // other key
    // A file one byte short must be refused too.
    EXPECT_FALSE(openDeviceWrap(bytes.first(80), address, key).has_value());

    // An empty cache shows that the restored seed came from the file.
    RootSeedCache fresh;
    EXPECT_TRUE(runTask(restoreFromDeviceWrap(address, fresh, vault)));
    EXPECT_TRUE(fresh.get(address.namespace_hex())->equals(root));
    EXPECT_FALSE(runTask(restoreFromDeviceWrap(other, fresh, vault)));
}

TEST_F(DeviceWrapTest, PlaintextLayoutIsSeedIndexCheckBytes) {
    SecretBuffer root(32);
    for (size_t i = 0; i < 32; ++i) root.data()[i] = static_cast<uint8_t>(i);  // index 4
    const auto address = addressFor(root);
    const SecretBuffer key(base::Bytes(32, 3));
    const base::Bytes nonce(24, 9);
    const base::Bytes sealed = sealDeviceWrap(root, address, key, nonce);
    ASSERT_EQ(sealed.size(), 81u);
    // The plaintext starts after the nonce and is 32 + 1 + 8 = 41 bytes long.
    auto plain = crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305, key.view(), nonce,
                                   base::ByteView(sealed).subspan(24),
                                   deviceWrapAssociatedData(address));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(base::to_hex(*plain), base::to_hex(root.view()) + "04" + "2a28d9661f4b99f2");
}

TEST_F(DeviceWrapTest, FailureIsLoggedAndSwallowed) {
    const SecretBuffer root = randomRootSeed();
    const auto address = addressFor(root);
    cache.put(address.namespace_hex(), root);
    secure.setReadOnly(true);  // the master key cannot be created
    testing::CapturedLines lines;
    EXPECT_NO_THROW(runTask(persistDeviceWrapFor(address, cache, vault)));
    EXPECT_TRUE(lines.anyContains("persistDeviceWrapFor: best-effort wrap failed: "));
    EXPECT_FALSE(QFile::exists(vault.deviceWrapFileFor(address)));
}

}  // namespace
}  // namespace tambrel::keys
