#pragma once

// The passes that bring the key material and credentials of older installations into the
// current shape, run in the background at every start once the primary system is active:
//
//  1. keychain sync: every system's key blob is written back under the storage class of its
//     cloud-sync setting;
//  2. session unlock: a passkey gate is put in front of every user-locked private system with a
//     live passkey credential, and taken away from every other system;
//  3. credential vault: every system without a vault file gets a "local.device" anchor.
//
// On a current installation they change nothing lasting, so running them again is harmless.
// They hold no state between starts. UI thread only.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "systems/system_registry.h"
#include "systems/system_registry_entry.h"
#include "willow/willow_address.h"

namespace tambrel::keys {
class CredentialVault;
struct CredentialVaultContext;
class SessionUnlockRegistry;
class WillowKeystore;
}  // namespace tambrel::keys

namespace tambrel::recovery {

struct KeychainSyncMigrationReport {
    int synced = 0;    // blobs rewritten for systems whose cloud sync is on
    int unsynced = 0;  // ... and off
    int skipped = 0;   // systems without key material
    // One line per failed system: the first 8 hex digits of its namespace id, ": ", the error.
    std::vector<std::string> errors;

    // "KeychainSyncMigrationReport(synced=1 unsynced=0 skipped=2 errors=0)"
    [[nodiscard]] std::string toText() const;
    bool operator==(const KeychainSyncMigrationReport&) const = default;
};

struct CredentialMigrationResult {
    int total = 0;        // systems visited
    int migrated = 0;     // anchors written
    int already = 0;      // systems that had a vault file
    bool failed = false;  // the pass ended early at a failure
    // "CredentialMigrationResult(total=2, migrated=2, already=0)"
    [[nodiscard]] std::string toText() const;
    bool operator==(const CredentialMigrationResult&) const = default;
};

// What the passes work with, taken from the container before they start so that nothing of
// the container is touched after a suspension. Any field may be empty: a missing keystore fails
// the keychain and vault passes with the keystore's install-guard error, a missing session
// registry skips the gates.
struct BootPassContext {
    std::shared_ptr<keys::WillowKeystore> keystore;
    std::shared_ptr<keys::CredentialVaultContext> vault;
    std::shared_ptr<keys::SessionUnlockRegistry> sessionUnlock;
    // False once the boot that started the passes is gone; later steps then do not run.
    std::function<bool()> alive = [] { return true; };
};

// The container's keystore, credential vault and session-unlock registry (each empty when the
// container has none).
[[nodiscard]] BootPassContext bootPassContextOf(state::Container& container);

// The registry's entries in registry (insertion) order.
[[nodiscard]] std::vector<systems::SystemRegistryEntry> entriesInOrder(
    const systems::SystemRegistry& registry);

// Pass 1. Fails (before any entry) when no keystore is given; every per-system failure is
// counted in errors and logged "[KeychainSyncMigration] <8 hex>: <error>".
[[nodiscard]] QCoro::Task<KeychainSyncMigrationReport> migrateKeychainSync(
    std::shared_ptr<keys::WillowKeystore> keystore,
    std::vector<systems::SystemRegistryEntry> entries);

// Passes 1 and 2. Logs "[KeychainSync] boot pass: <report>" when anything was rewritten or
// failed. Fails as a whole when pass 1 fails.
QCoro::Task<void> runKeychainSyncBootPass(BootPassContext context,
                                          std::shared_ptr<systems::SystemRegistry> registry);

// Re-registers or removes one system's gate: locked systems get a gate for their first live
// passkey credential (none: the gate goes); other systems lose theirs. Nothing without a
// registry.
QCoro::Task<void> refreshSessionUnlock(std::shared_ptr<keys::SessionUnlockRegistry> registry,
                                       keys::CredentialVault& vault, willow::WillowAddress address,
                                       bool locked);

// The stored label of a migrated anchor credential. It stays "This device (windows)" on every
// platform: the credential sets of other devices match credentials on their labels, so a label
// of our own would not match theirs. A screen words it for this desktop where it shows it.
inline constexpr std::string_view kMigratedAnchorLabel = "This device (windows)";

// Gives one system without a vault file its "local.device" anchor: a newly minted owned
// address whose text key is the credential's public "address", with "migrated" true and
// "legacySystemAddress" the system's own address. A damaged vault file counts as present.
// Holds references to its collaborators, which outlive it.
class CredentialMigrator {
public:
    CredentialMigrator(keys::WillowKeystore& keystore, keys::CredentialVault& vault,
                       const Clock& clock)
        : m_keystore(keystore), m_vault(vault), m_clock(clock) {}

    // True when it wrote an anchor, false when the system already had a vault file.
    [[nodiscard]] QCoro::Task<bool> migrate(systems::SystemRegistryEntry entry);

private:
    keys::WillowKeystore& m_keystore;
    keys::CredentialVault& m_vault;
    const Clock& m_clock;
};

// Pass 3. Never fails: a failure ends the pass at that entry (later entries wait for the next
// start) and is logged "[ImportNotifier] credential vault migration failed: <error>"; the result
// then counts what was done before it.
[[nodiscard]] QCoro::Task<CredentialMigrationResult> migrateCredentialVault(
    BootPassContext context, std::shared_ptr<systems::SystemRegistry> registry);
// The same over given entries (the systems the boot found; one created since is being made in
// the current shape by its own flow, which writes its credentials after registering it).
[[nodiscard]] QCoro::Task<CredentialMigrationResult> migrateCredentialVault(
    BootPassContext context, std::vector<systems::SystemRegistryEntry> entries);

}  // namespace tambrel::recovery
