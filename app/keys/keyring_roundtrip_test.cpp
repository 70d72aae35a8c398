// A key blob's round trip through the desktop's real Secret Service: a private session bus and
// GNOME Keyring daemon that the test starts itself, so the user's keyring is never touched.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

// Qt's "signals" keyword macro clashes with a struct field of the GLib headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>
#include <vector>

#include "core/secure_storage/private_keyring_session.h"
#include "core/secure_storage/secret_service_storage.h"
#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"
#include "keys/byte_text.h"
#include "keys/credential_vault.h"
#include "keys/keys_errors.h"
#include "keys/willow_keystore.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::runTask;

using tambrel::testing::PrivateKeyringSession;

// One session for the whole program: libsecret keeps one bus connection per process.
class KeyringEnvironment : public ::testing::Environment {
public:
    static QString ensureStarted() {
        if (!s_started) {
            s_started = true;
            s_session = std::make_unique<PrivateKeyringSession>();
            s_failure = s_session->start();
        }
        return s_failure;
    }
    void TearDown() override {
        if (s_session) s_session->stop();
        s_session.reset();
    }

private:
    static inline bool s_started = false;
    static inline QString s_failure;
    static inline std::unique_ptr<PrivateKeyringSession> s_session;
};
[[maybe_unused]] const auto* const kKeyringEnvironment =
    ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

class KeyringRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        const QString failure = KeyringEnvironment::ensureStarted();
        if (!failure.isEmpty())
            GTEST_SKIP() << "no private keyring session: " << failure.toStdString();
    }
};

TEST_F(KeyringRoundTrip, KeyBlobSurvivesAFreshKeystoreAndStorage) {
    WillowAddress address;
    {
        SecretServiceStorage storage(20000);
        WillowKeystore keystore(storage);
        address = runTask(keystore.mintOwnedAddress());
        auto access = runTask(storage.accessOf(WillowKeystore::storageKeyFor(address)));
        ASSERT_TRUE(access.has_value());
        EXPECT_EQ(*access, KeyStorage::kDeviceOptions);
    }
    // A new process would see only the keyring: a fresh storage and an empty cache.
    SecretServiceStorage storage(20000);
    WillowKeystore keystore(storage);
    EXPECT_TRUE(runTask(keystore.hasKeyMaterial(address)));
    base::SecretBytes blob = runTask(keystore.keyBlob(address));
    ASSERT_EQ(blob.size(), 64u);
    EXPECT_EQ(*crypto::ed25519_public_key(blob.view().first(32)), address.namespaceId);
    const base::Bytes message = base::to_bytes("graph file");
    EXPECT_TRUE(crypto::ed25519_verify(address.namespaceId, message,
                                       runTask(keystore.sign(address, message))));
    EXPECT_TRUE(crypto::ed25519_verify(address.subspaceId, message,
                                       runTask(keystore.signAsSubspace(address, message))));

    // A synchronised re-file keeps one item, readable by key.
    const std::string key = WillowKeystore::storageKeyFor(address);
    std::string text = *runTask(storage.read(key));
    runTask(keystore.keyStorage().write(key, text, WillowKeyBlobScope::IcloudSynced));
    EXPECT_EQ(runTask(storage.accessOf(key)), KeyStorage::kSyncedOptions);
    EXPECT_EQ(runTask(storage.read(key)), text);

    runTask(keystore.keyStorage().remove(key));
    WillowKeystore afterDelete(storage);
    EXPECT_FALSE(runTask(afterDelete.hasKeyMaterial(address)));
    EXPECT_THROW((void)runTask(afterDelete.keyBlob(address)), WillowKeystoreException);
}

TEST_F(KeyringRoundTrip, VaultMasterKeyIsKeptDeviceOnly) {
    QTemporaryDir dir;
    SecretServiceStorage storage(20000);
    KeyStorage keyStorage(storage);
    CredentialVault vault(keyStorage, dir.path() + "/credentials");
    SecretBuffer created = runTask(vault.masterKeyOrCreate());
    EXPECT_EQ(runTask(storage.accessOf("vault.master.v1")), KeyStorage::kVaultOptions);
    auto again = runTask(vault.readMasterKey());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->equals(created));
    runTask(storage.remove("vault.master.v1"));
}

}  // namespace
}  // namespace tambrel::keys
