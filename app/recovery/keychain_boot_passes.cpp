#include "recovery/keychain_boot_passes.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "graph/system_kind.h"
#include "graph/willow_keystore_interface.h"
#include "keys/credential.h"
#include "keys/credential_vault.h"
#include "keys/key_storage.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/session_unlock.h"
#include "keys/willow_keystore.h"

namespace tambrel::recovery {

namespace {

std::string shortHex(const willow::WillowAddress& address) { return address.short_label(); }

void requireKeystore(const std::shared_ptr<keys::WillowKeystore>& keystore) {
    if (!keystore) throw keys::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
}

// The gate of one system from its credential set: the first live passkey credential, or none.
QCoro::Task<std::optional<keys::Credential>> livePasskeyOf(keys::CredentialVault& vault,
                                                           willow::WillowAddress address) {
    QCoro::Task<std::optional<keys::CredentialSet>> reading = vault.read(address);
    std::optional<keys::CredentialSet> set = co_await std::move(reading);
    if (!set) co_return std::nullopt;
    for (const keys::Credential& credential : set->credentials) {
        if (keys::isLivePasskeyCredential(credential)) co_return credential;
    }
    co_return std::nullopt;
}

}  // namespace

std::string KeychainSyncMigrationReport::toText() const {
    return "KeychainSyncMigrationReport(synced=" + std::to_string(synced) +
           " unsynced=" + std::to_string(unsynced) + " skipped=" + std::to_string(skipped) +
           " errors=" + std::to_string(errors.size()) + ")";
}

std::string CredentialMigrationResult::toText() const {
    return "CredentialMigrationResult(total=" + std::to_string(total) +
           ", migrated=" + std::to_string(migrated) + ", already=" + std::to_string(already) + ")";
}

BootPassContext bootPassContextOf(state::Container& container) {
    BootPassContext context;
    try {
        context.keystore = keys::WillowKeystore::installedIn(container);
        context.vault = container.read(keys::credentialVaultContextProvider);
    } catch (const keys::WillowKeystoreException&) {
        // No keystore yet: the passes fail with the install guard when they need it.
    }
    context.sessionUnlock = container.read(keys::sessionUnlockRegistryProvider);
    return context;
}

std::vector<systems::SystemRegistryEntry> entriesInOrder(const systems::SystemRegistry& registry) {
    std::vector<systems::SystemRegistryEntry> out;
    for (const willow::WillowAddress& address : registry.addresses()) {
        if (auto entry = registry.entryFor(address)) out.push_back(std::move(*entry));
    }
    return out;
}

// ---- Pass 1 ----------------------------------------------------------------------------------

QCoro::Task<KeychainSyncMigrationReport> migrateKeychainSync(
    std::shared_ptr<keys::WillowKeystore> keystore,
    std::vector<systems::SystemRegistryEntry> entries) {
    requireKeystore(keystore);
    KeychainSyncMigrationReport report;
    for (const systems::SystemRegistryEntry& entry : entries) {
        std::optional<std::string> failure;
        try {
            QCoro::Task<bool> probing = keystore->hasKeyMaterial(entry.address);
            if (!co_await std::move(probing)) {
                ++report.skipped;
                continue;
            }
            // The same text goes back under the same key; only the storage class follows the
            // system's cloud-sync setting. It is wiped once written.
            const std::string key = keystore->storageKeyFor(entry.address);
            keys::KeyStorage& storage = keystore->keyStorage();
            QCoro::Task<std::optional<std::string>> reading = storage.read(key);
            std::optional<std::string> blob = co_await std::move(reading);
            if (blob) {
                const keys::WillowKeyBlobScope scope = entry.cloudSyncEnabled
                                                           ? keys::WillowKeyBlobScope::IcloudSynced
                                                           : keys::WillowKeyBlobScope::Device;
                std::string value = *blob;
                wipeString(*blob);
                QCoro::Task<void> writing = storage.write(key, std::move(value), scope);
                co_await std::move(writing);
            }
            if (entry.cloudSyncEnabled) {
                ++report.synced;
            } else {
                ++report.unsynced;
            }
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        if (failure) {
            const std::string line = shortHex(entry.address) + ": " + *failure;
            report.errors.push_back(line);
            log(LogLevel::Warning, "KeychainSyncMigration", line);
        }
    }
    co_return report;
}

// ---- Pass 2 ----------------------------------------------------------------------------------

QCoro::Task<void> refreshSessionUnlock(std::shared_ptr<keys::SessionUnlockRegistry> registry,
                                       keys::CredentialVault& vault, willow::WillowAddress address,
                                       bool locked) {
    if (!registry) co_return;
    if (!locked) {
        registry->unregisterGate(address);
        co_return;
    }
    QCoro::Task<std::optional<keys::Credential>> finding = livePasskeyOf(vault, address);
    std::optional<keys::Credential> passkey = co_await std::move(finding);
    if (passkey) {
        (void)registry->registerGate(address, std::move(*passkey));
    } else {
        registry->unregisterGate(address);
    }
}

QCoro::Task<void> runKeychainSyncBootPass(BootPassContext context,
                                          std::shared_ptr<systems::SystemRegistry> registry) {
    if (!registry) co_return;
    QCoro::Task<KeychainSyncMigrationReport> migrating =
        migrateKeychainSync(context.keystore, entriesInOrder(*registry));
    const KeychainSyncMigrationReport report = co_await std::move(migrating);
    if (report.synced > 0 || report.unsynced > 0 || !report.errors.empty()) {
        log("KeychainSync", "boot pass: " + report.toText());
    }
    if (!context.alive()) co_return;
    if (!context.sessionUnlock || !context.vault) co_return;

    for (const systems::SystemRegistryEntry& entry : entriesInOrder(*registry)) {
        std::optional<std::string> failure;
        try {
            if (entry.kind != graph::SystemKind::UserLockedPrivate) {
                context.sessionUnlock->unregisterGate(entry.address);
                continue;
            }
            // A locked system whose passkey is revoked keeps whatever gate it has: the boot
            // pass only adds gates; removing one is the business of the credential flows.
            QCoro::Task<std::optional<keys::Credential>> finding =
                livePasskeyOf(context.vault->vault, entry.address);
            std::optional<keys::Credential> passkey = co_await std::move(finding);
            if (passkey)
                (void)context.sessionUnlock->registerGate(entry.address, std::move(*passkey));
        } catch (...) {
            failure = errorMessage(std::current_exception());
        }
        if (failure) {
            log(LogLevel::Warning, "SessionUnlock",
                "register " + shortHex(entry.address) + " failed: " + *failure);
        }
    }
}

// ---- Pass 3 ----------------------------------------------------------------------------------

QCoro::Task<bool> CredentialMigrator::migrate(systems::SystemRegistryEntry entry) {
    if (m_vault.exists(entry.address)) co_return false;
    QCoro::Task<willow::WillowAddress> minting = m_keystore.mintOwnedAddress();
    const willow::WillowAddress anchor = co_await std::move(minting);

    keys::Credential credential;
    credential.id = keys::Credential::newId();
    credential.routeId = std::string(keys::kRouteLocalDevice);
    credential.label = std::string(kMigratedAnchorLabel);
    credential.publicFields = Json::object();
    credential.publicFields["address"] = anchor.key();
    credential.publicFields["migrated"] = true;
    credential.publicFields["legacySystemAddress"] = entry.address.key();
    const int64_t now = m_clock.nowMs();
    credential.enrolledAt = now;

    QCoro::Task<void> writing = m_vault.putCredentialSet(
        keys::CredentialSet::single(std::move(credential), entry.address, now));
    co_await std::move(writing);
    log("CredentialMigrator", "migrated " + entry.name + " (" + shortHex(entry.address) +
                                  ") \u2192 local.device anchor " + shortHex(anchor));
    co_return true;
}

QCoro::Task<CredentialMigrationResult> migrateCredentialVault(
    BootPassContext context, std::shared_ptr<systems::SystemRegistry> registry) {
    if (!registry) co_return CredentialMigrationResult();
    QCoro::Task<CredentialMigrationResult> migrating =
        migrateCredentialVault(std::move(context), entriesInOrder(*registry));
    co_return co_await std::move(migrating);
}

QCoro::Task<CredentialMigrationResult> migrateCredentialVault(
    BootPassContext context, std::vector<systems::SystemRegistryEntry> entries) {
    CredentialMigrationResult result;
    std::optional<std::string> failure;
    try {
        requireKeystore(context.keystore);
        if (!context.vault)
            throw keys::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
        CredentialMigrator migrator(*context.keystore, context.vault->vault, context.vault->clock);
        for (const systems::SystemRegistryEntry& entry : entries) {
            QCoro::Task<bool> migrating = migrator.migrate(entry);
            const bool wrote = co_await std::move(migrating);
            ++result.total;
            if (wrote) {
                ++result.migrated;
            } else {
                ++result.already;
            }
        }
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure) {
        result.failed = true;
        log(LogLevel::Warning, "ImportNotifier", "credential vault migration failed: " + *failure);
    }
    co_return result;
}

}  // namespace tambrel::recovery
