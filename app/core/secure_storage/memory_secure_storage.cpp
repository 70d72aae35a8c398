/*
 * Keeps secrets in a sorted map and imitates a keyring that can be missing, locked, read-only or
 * damaged. Each operation first passes one of the require checks, which throw when the simulated
 * state forbids it, and only then counts the call and touches the map. A locked store may open in
 * the middle of a call if the simulated prompt succeeds.
 */
#include "core/secure_storage/memory_secure_storage.h"

namespace tambrel {

void MemorySecureStorage::requireAvailable() const {
    if (!m_available) {
        throw SecureStorageUnavailableError("memory store made unavailable");
    }
}

void MemorySecureStorage::requireUnlocked(UnlockAsk ask) {
    requireAvailable();
    if (!m_locked) return;
    // A call stopped here shows no prompt, so the request count stays as it was.
    if (!m_gate.mayAsk(ask)) throw KeyringLockedError("memory store locked, unlock refused before");
    ++m_unlockRequests;
    if (m_promptUnlocks) {
        // Stays open for later calls until setLocked locks it again.
        m_locked = false;
        return;
    }
    m_gate.noteRefused();
    throw KeyringLockedError("memory store locked");
}

QCoro::Task<void> MemorySecureStorage::unlock(UnlockAsk ask) {
    // Must come before requireUnlocked, so that a refusal remembered from earlier does not block a
    // person's own request.
    if (ask == UnlockAsk::ByPerson) m_gate.noteAskedByPerson();
    requireUnlocked(ask);
    co_return;
}

void MemorySecureStorage::requireWritable() {
    // The lock is tested first, so a locked read-only store still prompts.
    requireUnlocked();
    if (m_readOnly) throw SecureStorageError("The keyring refused the change.");
}

void MemorySecureStorage::setUnreadable(const std::string& key, bool unreadable) {
    if (unreadable) {
        m_unreadable.insert(key);
    } else {
        m_unreadable.erase(key);
    }
}

QCoro::Task<std::optional<std::string>> MemorySecureStorage::read(std::string key) {
    requireUnlocked();
    ++m_reads;
    auto it = m_items.find(key);
    if (it == m_items.end()) co_return std::nullopt;
    // Tested after the lookup: a marked key with no stored item reads as absent. The mark outlives
    // write and remove, until setUnreadable clears it.
    if (m_unreadable.contains(key)) {
        throw SecureStorageError("The stored secret could not be read.");
    }
    // An explicit copy: QCoro's Task moves from an lvalue handed to co_return.
    co_return std::optional<std::string>(it->second.value);
}

QCoro::Task<void> MemorySecureStorage::write(std::string key, std::string value,
                                             SecureAccess access) {
    requireWritable();
    ++m_writes;
    m_items[std::move(key)] = Item{std::move(value), access};
    co_return;
}

QCoro::Task<void> MemorySecureStorage::remove(std::string key) {
    requireWritable();
    ++m_writes;
    // Removing an absent key is no error and still counts as a write.
    m_items.erase(key);
    co_return;
}

QCoro::Task<bool> MemorySecureStorage::contains(std::string key) {
    requireAvailable();
    const bool found = m_items.contains(key);
    // As the desktop keyring: a locked item is still found, but absence cannot be told.
    if (!found) requireUnlocked();
    co_return found;
}

QCoro::Task<std::vector<std::string>> MemorySecureStorage::keysWithPrefix(std::string prefix) {
    requireUnlocked();
    std::vector<std::string> keys;
    // The map is sorted, so matching keys stand together: with "a.1", "b.1", "b.2" and "c", the
    // prefix "b." starts at "b.1" and stops at "c".
    for (auto it = m_items.lower_bound(prefix);
         it != m_items.end() && std::string_view(it->first).starts_with(prefix); ++it) {
        keys.push_back(it->first);
    }
    co_return keys;
}

QCoro::Task<std::optional<SecureAccess>> MemorySecureStorage::accessOf(std::string key) {
    requireAvailable();
    auto it = m_items.find(key);
    if (it == m_items.end()) {
        // As in contains, only a missing item needs the store unlocked.
        requireUnlocked();
        co_return std::nullopt;
    }
    co_return std::optional<SecureAccess>(it->second.access);
}

}  // namespace tambrel
