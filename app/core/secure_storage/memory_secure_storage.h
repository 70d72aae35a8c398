#pragma once

#include <map>
#include <set>
#include <string>

#include "core/secure_storage/secure_storage.h"

namespace tambrel {

// SecureStorage held in memory, for tests and for code paths that must run without a keyring.
// Operations complete at once. Tests can make the whole store unreachable (every operation then
// throws SecureStorageUnavailableError, as the desktop backend does without a keyring) or make
// single keys unreadable (read() throws SecureStorageError while contains() still says true, as
// with a damaged keyring item).
//
// Not thread-safe; UI thread only.
class MemorySecureStorage final : public SecureStorage {
public:
    struct Item {
        std::string value;
        SecureAccess access;
        bool operator==(const Item&) const = default;
    };

    MemorySecureStorage() = default;

    QCoro::Task<std::optional<std::string>> read(std::string key) override;
    QCoro::Task<void> write(std::string key, std::string value, SecureAccess access = {}) override;
    QCoro::Task<void> remove(std::string key) override;
    QCoro::Task<bool> contains(std::string key) override;
    QCoro::Task<std::vector<std::string>> keysWithPrefix(std::string prefix) override;
    QCoro::Task<std::optional<SecureAccess>> accessOf(std::string key) override;
    QCoro::Task<void> unlock(UnlockAsk ask = UnlockAsk::OnItsOwn) override;

    // ---- Test controls (synchronous) ----
    void setAvailable(bool available) { m_available = available; }
    // Reads of `key` fail with SecureStorageError until cleared; the value stays stored.
    void setUnreadable(const std::string& key, bool unreadable);
    // Writes and removals fail with SecureStorageError while set.
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // A locked keyring, as the desktop's: stored keys are still found by contains() and
    // accessOf(); every other call shows the keyring's unlock prompt first, as the desktop's
    // keyring does, unless a refused prompt is remembered (UnlockPromptGate). The prompt opens
    // the store only when `promptUnlocks` (a person answered it); otherwise it is refused and
    // the call throws KeyringLockedError.
    // Starts the session afresh: no refused prompt is remembered.
    void setLocked(bool locked, bool promptUnlocks = false) {
        m_locked = locked;
        m_promptUnlocks = promptUnlocks;
        m_gate.noteAskedByPerson();
    }
    [[nodiscard]] bool isLocked() const { return m_locked; }
    // How many times the unlock prompt was shown.
    [[nodiscard]] int unlockRequestCount() const { return m_unlockRequests; }

    [[nodiscard]] const std::map<std::string, Item>& items() const { return m_items; }
    // Counts of completed and failed calls, to check that a caller did (not) touch the store.
    [[nodiscard]] int readCount() const { return m_reads; }
    [[nodiscard]] int writeCount() const { return m_writes; }

private:
    void requireAvailable() const;
    // Throws KeyringLockedError while locked, after showing the prompt when the gate lets it.
    void requireUnlocked(UnlockAsk ask = UnlockAsk::OnItsOwn);
    void requireWritable();

    std::map<std::string, Item> m_items;
    std::set<std::string> m_unreadable;
    bool m_available = true;
    bool m_readOnly = false;
    bool m_locked = false;
    bool m_promptUnlocks = false;
    int m_unlockRequests = 0;
    UnlockPromptGate m_gate;
    int m_reads = 0;
    int m_writes = 0;
};

}  // namespace tambrel
