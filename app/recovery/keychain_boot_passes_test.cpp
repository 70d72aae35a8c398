/*
 * Runs the boot passes against key storage held in memory, a vault folder in a temporary directory
 * and a fake clock, then checks both the reports and what is left behind. The tests register
 * systems through the fixture, bring storage, vault or gates into the shape of an older
 * installation, and drive the coroutines to their end with runTask. The keystore and the vault
 * context are built over the same storage object and the session registry over the same keystore,
 * so effects can be read straight from the storage items, vault files and gates. Some tests run a
 * pass twice, because a repeated start must change nothing.
 */
#include "recovery/keychain_boot_passes.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>

#include "graph/in_memory_graph_store.h"
#include "graph/system_kind.h"
#include "keys/credential.h"
#include "keys/credential_vault.h"
#include "keys/key_storage.h"
#include "keys/keys_providers.h"
#include "keys/session_unlock.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::recovery {
namespace {

using keys::KeyStorage;
using tambrel::testing::runTask;

// The members depend on each other in declaration order: storage comes before the keystore and the
// vault context built on it, the handler before the channel, and the keystore and channel before
// the session registry. Moving one above what it uses would hand out an unconstructed object.
class BootPassesTest : public ::testing::Test {
protected:
    // Without a usable temporary folder the vault tests would fail in confusing ways. A fatal
    // assertion here keeps the test body from running at all.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A registered system with a key blob (unless told otherwise).
    systems::SystemRegistryEntry addSystem(const std::string& name, bool cloudSync,
                                           graph::SystemKind kind = graph::SystemKind::UserOwned,
                                           bool withKeys = true) {
        // Minting stores a key blob for the new address. A bare system gets a made-up address with
        // no blob instead, and the counter keeps these apart: the first is built from 0x20, the
        // second from 0x22.
        const willow::WillowAddress address =
            withKeys ? runTask(keystore->mintOwnedAddress())
                     : keys::testing::addressOf(static_cast<uint8_t>(0x20 + 2 * bareCount++));
        systems::SystemRegistryEntry entry;
        entry.address = address;
        entry.name = name;
        entry.kind = kind;
        entry.cloudSyncEnabled = cloudSync;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(registry->load(address, std::make_shared<graph::InMemoryGraphStore>(), entry));
        // The registry takes the stored cloud-sync setting; the test's choice is the entry's.
        registry->putEntry(entry);
        return entry;
    }

    // Hands out a fresh context whose pointers share the fixture's objects and whose alive keeps
    // its default of true. A test can reset a field of its copy without disturbing the fixture.
    BootPassContext context() {
        BootPassContext c;
        c.keystore = keystore;
        c.vault = vault;
        c.sessionUnlock = sessionUnlock;
        return c;
    }

    // The two forms differ only in revokedAt. That it is set is what makes the passkey no longer
    // live for the gate pass.
    keys::Credential passkey(bool revoked) {
        keys::Credential c = keys::testing::credential(keys::Credential::newId(), "passkey", "Key");
        c.publicFields = {{"credentialIdB64Url", "AAAA"}};
        if (revoked) c.revokedAt = 5;
        return c;
    }

    // Counts key blobs by their key prefix, so a test can see how many addresses were minted
    // without knowing them. Other items in the same storage are left out.
    int blobCount() const {
        int n = 0;
        for (const auto& [key, item] : storage.items()) n += key.starts_with("willow.kp.") ? 1 : 0;
        return n;
    }

    int bareCount = 0;
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock{1'700'000'000'000};
    keys::testing::TestSecureStorage storage;
    std::shared_ptr<keys::WillowKeystore> keystore =
        std::make_shared<keys::WillowKeystore>(storage);
    std::shared_ptr<keys::CredentialVaultContext> vault =
        std::make_shared<keys::CredentialVaultContext>(storage, dir.path() + "/credentials",
                                                       keys::secureRandom(), clock);
    keys::testing::ScriptedPasskeyHandler handler;
    keys::PasskeyChannel channel{&handler, clock, "example.org"};
    // Built on the fixture's own keystore, so the gates concern the same keys as the systems that
    // addSystem registers.
    std::shared_ptr<keys::SessionUnlockRegistry> sessionUnlock =
        std::make_shared<keys::SessionUnlockRegistry>(*keystore, channel, clock);
    std::shared_ptr<systems::SystemRegistry> registry =
        std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    // Holds the log lines written during a test, which the tests look up by their beginning.
    keys::testing::CapturedLines lines;
};

TEST_F(BootPassesTest, KeyBlobsAreRefiledByCloudSyncAndUnchanged) {
    const auto on = addSystem("On", true);
    const auto off = addSystem("Off", false);
    const auto bare = addSystem("Bare", false, graph::SystemKind::UserOwned, false);
    const std::string onKey = keys::WillowKeystore::storageKeyFor(on.address);
    const std::string offKey = keys::WillowKeystore::storageKeyFor(off.address);
    // The blobs are noted before they are filed wrongly below, so the later comparisons show that
    // only the storage options changed and the key bytes did not.
    const std::string onBlob = storage.items().at(onKey).value;
    const std::string offBlob = storage.items().at(offKey).value;
    // An older install wrote the on-system's blob device-only and the off-system's synced.
    runTask(storage.write(onKey, onBlob, KeyStorage::kDeviceOptions));
    runTask(storage.write(offKey, offBlob, KeyStorage::kSyncedOptions));

    const KeychainSyncMigrationReport report =
        runTask(migrateKeychainSync(keystore, entriesInOrder(*registry)));
    // One system for each counter: On is synced, Off is unsynced and Bare, having no key, is
    // skipped.
    EXPECT_EQ(report, (KeychainSyncMigrationReport{1, 1, 1, {}}));
    EXPECT_EQ(report.toText(),
              "KeychainSyncMigrationReport(synced=1 unsynced=1 skipped=1 errors=0)");
    EXPECT_EQ(storage.items().at(onKey),
              (MemorySecureStorage::Item{onBlob, KeyStorage::kSyncedOptions}));
    EXPECT_EQ(storage.items().at(offKey),
              (MemorySecureStorage::Item{offBlob, KeyStorage::kDeviceOptions}));
    // The pass must not create a key for a system that has none.
    EXPECT_FALSE(storage.items().contains(keys::WillowKeystore::storageKeyFor(bare.address)));

    // Again: the same report, the same items.
    const auto before = storage.items();
    // A blob already under the right options is written and counted again, so the second report
    // equals the first instead of showing zeros.
    EXPECT_EQ(runTask(migrateKeychainSync(keystore, entriesInOrder(*registry))), report);
    EXPECT_EQ(storage.items(), before);
}

TEST_F(BootPassesTest, OneUnreadableBlobIsAnErrorLineAndTheOthersGoOn) {
    const auto broken = addSystem("Broken", true);
    addSystem("Fine", false);
    // The keystore's cache still holds the blob; secure storage no longer gives it out.
    storage.setUnreadable(keys::WillowKeystore::storageKeyFor(broken.address), true);

    const KeychainSyncMigrationReport report =
        runTask(migrateKeychainSync(keystore, entriesInOrder(*registry)));
    // The failed system counts only as an error, not as synced, and the entry after it is still
    // handled.
    EXPECT_EQ(report.synced, 0);
    EXPECT_EQ(report.unsynced, 1);
    // Fatal, because the next check reads errors[0].
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_TRUE(report.errors[0].starts_with(broken.address.short_label() + ": "))
        << report.errors[0];
    EXPECT_TRUE(
        lines.anyStartsWith("[KeychainSyncMigration] " + broken.address.short_label() + ": "));
}

TEST_F(BootPassesTest, WithoutAKeystoreThePassFailsBeforeAnyEntry) {
    addSystem("One", true);
    EXPECT_EQ(tambrel::testing::errorOf(migrateKeychainSync(nullptr, entriesInOrder(*registry))),
              std::string("WillowKeystoreException: ") + graph::kKeystoreNotInstalledMessage);
    // Only this copy loses its keystore. The failure of pass 1 must come out of the whole boot
    // pass and not be swallowed on the way.
    BootPassContext none = context();
    none.keystore.reset();
    EXPECT_NE(tambrel::testing::errorOf(runKeychainSyncBootPass(none, registry)), "<no error>");
}

TEST_F(BootPassesTest, BootPassLogsOnlyWhenSomethingWasRewritten) {
    addSystem("Bare", false, graph::SystemKind::UserOwned, false);
    runTask(runKeychainSyncBootPass(context(), registry));
    // A run that merely skipped a system has neither rewritten nor failed anything, so it stays
    // silent.
    EXPECT_FALSE(lines.anyStartsWith("[KeychainSync]"));

    addSystem("Keyed", true);
    runTask(runKeychainSyncBootPass(context(), registry));
    EXPECT_TRUE(lines.anyStartsWith(
        "[KeychainSync] boot pass: KeychainSyncMigrationReport(synced=1 unsynced=0 skipped=1 "
        "errors=0)"));
}

// Covers four cases in one run: a live passkey, a revoked one, no credential set at all, and a
// system that is not locked but still has a gate.
TEST_F(BootPassesTest, GatesFollowTheLivePasskeysOfLockedSystems) {
    const auto live = addSystem("Live", false, graph::SystemKind::UserLockedPrivate);
    const auto revoked = addSystem("Revoked", false, graph::SystemKind::UserLockedPrivate);
    const auto noSet = addSystem("NoSet", false, graph::SystemKind::UserLockedPrivate);
    const auto open = addSystem("Open", false);
    runTask(vault->vault.putCredentialSet(
        keys::CredentialSet::single(passkey(false), live.address, 1)));
    runTask(vault->vault.putCredentialSet(
        keys::CredentialSet::single(passkey(true), revoked.address, 1)));
    // Fatal, because if this gate were never registered the last check of the test would pass
    // without proving anything.
    ASSERT_TRUE(sessionUnlock->registerGate(open.address, passkey(false)));

    runTask(runKeychainSyncBootPass(context(), registry));
    ASSERT_TRUE(sessionUnlock->hasGate(live.address));
    // A gate put up by the boot pass starts out locked. The pass itself unlocks nothing.
    EXPECT_EQ(sessionUnlock->gateFor(live.address)->state(),
              keys::SessionUnlockGate::State::Locked);
    EXPECT_FALSE(sessionUnlock->hasGate(revoked.address));
    EXPECT_FALSE(sessionUnlock->hasGate(noSet.address));
    EXPECT_FALSE(sessionUnlock->hasGate(open.address)) << "an open system loses its gate";
}

// The system is set up just like the one that gets a gate in the test above, so the missing gate
// can only come from alive answering false.
TEST_F(BootPassesTest, GatesWaitWhenTheBootIsGone) {
    const auto live = addSystem("Live", false, graph::SystemKind::UserLockedPrivate);
    runTask(vault->vault.putCredentialSet(
        keys::CredentialSet::single(passkey(false), live.address, 1)));
    BootPassContext gone = context();
    gone.alive = [] { return false; };
    runTask(runKeychainSyncBootPass(gone, registry));
    EXPECT_FALSE(sessionUnlock->hasGate(live.address));

    BootPassContext noRegistry = context();
    noRegistry.sessionUnlock.reset();
    runTask(runKeychainSyncBootPass(noRegistry, registry));  // nothing to gate, no failure
}

// Walks one system through the states in order: locked without a set, locked with a live passkey,
// then not locked. In the last step the gate goes although the passkey is still live.
TEST_F(BootPassesTest, RefreshSessionUnlockRegistersOrRemovesOneGate) {
    const auto system = addSystem("S", false, graph::SystemKind::UserLockedPrivate);
    runTask(refreshSessionUnlock(sessionUnlock, vault->vault, system.address, true));
    EXPECT_FALSE(sessionUnlock->hasGate(system.address)) << "no set, no gate";
    runTask(vault->vault.putCredentialSet(
        keys::CredentialSet::single(passkey(false), system.address, 1)));
    runTask(refreshSessionUnlock(sessionUnlock, vault->vault, system.address, true));
    EXPECT_TRUE(sessionUnlock->hasGate(system.address));
    runTask(refreshSessionUnlock(sessionUnlock, vault->vault, system.address, false));
    EXPECT_FALSE(sessionUnlock->hasGate(system.address));
    // Without a registry the call has to complete quietly even for a locked system.
    runTask(refreshSessionUnlock(nullptr, vault->vault, system.address, true));
}

TEST_F(BootPassesTest, SystemsWithoutVaultFilesGetAnAnchorOnce) {
    const auto first = addSystem("First", false);
    const auto second = addSystem("Second", true);
    // Taken after the systems were added, since their own keys are blobs too. Only the growth from
    // here on belongs to the anchors.
    const int blobs = blobCount();

    const CredentialMigrationResult result = runTask(migrateCredentialVault(context(), registry));
    EXPECT_EQ(result.toText(), "CredentialMigrationResult(total=2, migrated=2, already=0)");
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(blobCount(), blobs + 2) << "one anchor address minted per system";
    for (const auto& entry : {first, second}) {
        const auto set = runTask(vault->vault.read(entry.address));
        ASSERT_TRUE(set) << entry.name;
        EXPECT_EQ(set->systemAddress, entry.address);
        ASSERT_EQ(set->credentials.size(), 1u);
        const keys::Credential& anchor = set->credentials[0];
        EXPECT_EQ(set->primaryId, anchor.id);
        EXPECT_EQ(anchor.routeId, "local.device");
        EXPECT_EQ(anchor.label, "This device (windows)");
        // Equal because nothing moves the fake clock between the migration and this check.
        EXPECT_EQ(anchor.enrolledAt, clock.nowMs());
        EXPECT_EQ(anchor.publicFields["migrated"], true);
        EXPECT_EQ(anchor.publicFields["legacySystemAddress"], entry.address.key());
        const auto anchorAddress = willow::WillowAddress::parseKey(anchor.publicText("address"));
        ASSERT_TRUE(anchorAddress);
        // The anchor has an address and a key of its own and does not reuse those of the system.
        EXPECT_NE(*anchorAddress, entry.address);
        EXPECT_TRUE(runTask(keystore->hasKeyMaterial(*anchorAddress)));
        EXPECT_TRUE(lines.anyStartsWith(
            "[CredentialMigrator] migrated " + entry.name + " (" + entry.address.short_label() +
            ") \u2192 local.device anchor " + anchorAddress->short_label()));
    }

    const size_t linesBefore = lines.lines().size();
    const CredentialMigrationResult again = runTask(migrateCredentialVault(context(), registry));
    // Both systems are visited again, none is migrated and both already have a vault file.
    EXPECT_EQ(again, (CredentialMigrationResult{2, 0, 2, false}));
    EXPECT_EQ(blobCount(), blobs + 2);
    EXPECT_EQ(lines.lines().size(), linesBefore) << "a second run logs nothing";
}

TEST_F(BootPassesTest, DamagedVaultFileCountsAsPresent) {
    const auto system = addSystem("S", false);
    // Nothing has been written to the vault yet, and QFile does not create missing folders.
    QDir().mkpath(vault->vault.folder());
    QFile file(vault->vault.fileFor(system.address));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a vault file");
    // Closing flushes the text to disk before the migrator looks for the file.
    file.close();
    CredentialMigrator migrator(*keystore, vault->vault, clock);
    EXPECT_FALSE(runTask(migrator.migrate(system)));
    QFile again(vault->vault.fileFor(system.address));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // The bytes must be untouched: a migrator that took the file for missing would have written an
    // anchor over it.
    EXPECT_EQ(again.readAll(), QByteArray("not a vault file"));
}

TEST_F(BootPassesTest, FailureEndsTheVaultPassAndIsLogged) {
    addSystem("S", false);
    // Set only after addSystem, which itself has to store a key.
    storage.setReadOnly(true);  // no anchor can be minted
    const CredentialMigrationResult result = runTask(migrateCredentialVault(context(), registry));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.migrated, 0);
    EXPECT_TRUE(lines.anyStartsWith("[ImportNotifier] credential vault migration failed: "));
    // A failed mint leaves no vault file behind, so the system still counts as not migrated at the
    // next start.
    EXPECT_TRUE(QDir(vault->vault.folder()).entryList(QDir::Files).isEmpty());

    BootPassContext none = context();
    none.keystore.reset();
    // A missing keystore is reported through the result here, while pass 1 throws for it.
    EXPECT_TRUE(runTask(migrateCredentialVault(none, registry)).failed);
}

}  // namespace
}  // namespace tambrel::recovery
