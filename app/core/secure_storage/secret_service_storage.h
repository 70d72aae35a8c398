#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/secure_storage/secure_storage.h"

namespace tambrel {

// SecureStorage over the desktop's Secret Service (GNOME Keyring, KWallet's Secret Service
// interface, KeePassXC), reached through libsecret on the D-Bus session bus.
//
// Each value is one item of the default collection, labelled "Tambrel: " + key, with the
// attributes "key", "access" (toText of its class) and "synchronizable" ("true"/"false") under
// the schema kSchemaName, so other programs' items are never seen or touched. The keyring itself
// encrypts the items and unlocks with the user's session; there is no fallback to any file of
// our own: without a reachable keyring every operation throws SecureStorageUnavailableError.
//
// The blocking libsecret calls run one at a time on a private worker thread, in the order they
// were issued, so a read always sees an earlier write. A call that gets no answer within
// `timeoutMs` (the keyring may show an unlock prompt, so this is generous) is cancelled and
// reported as unavailable. A locked keyring is asked to unlock (the keyring shows its own
// prompt) before an answer that could be wrong while it is locked (an empty search or a
// listing), before a read of a locked item and before a write; once the person refused that
// prompt it is not shown again on the application's own account (UnlockPromptGate).
//
// UI thread only. Destroying the storage cancels pending calls and waits for the worker.
class SecretServiceStorage final : public SecureStorage {
public:
    static constexpr const char* kSchemaName = "org.tambrel.SecureStorage";
    static constexpr int64_t kDefaultTimeoutMs = 120000;

    explicit SecretServiceStorage(int64_t timeoutMs = kDefaultTimeoutMs);
    ~SecretServiceStorage() override;

    QCoro::Task<std::optional<std::string>> read(std::string key) override;
    QCoro::Task<void> write(std::string key, std::string value, SecureAccess access = {}) override;
    QCoro::Task<void> remove(std::string key) override;
    QCoro::Task<bool> contains(std::string key) override;
    QCoro::Task<std::vector<std::string>> keysWithPrefix(std::string prefix) override;
    QCoro::Task<std::optional<SecureAccess>> accessOf(std::string key) override;
    QCoro::Task<void> unlock(UnlockAsk ask = UnlockAsk::OnItsOwn) override;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace tambrel
