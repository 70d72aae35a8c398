#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace tambrel {

// When a stored value may be read, as the platform keychain classes name it. The desktop
// keyring unlocks as a whole at sign-in, so on Linux both classes behave alike; the class is
// still kept with each value so that a backend that can honour it does, and so that callers can
// ask which class a value was written with.
enum class SecureAccessClass {
    AfterFirstUnlock,            // readable once the device was unlocked after boot
    AfterFirstUnlockThisDevice,  // the same, and never carried to another device by a backup
};

// "afterFirstUnlock" / "afterFirstUnlockThisDevice", the stored and logged text of a class.
[[nodiscard]] std::string_view toText(SecureAccessClass accessClass);
[[nodiscard]] std::optional<SecureAccessClass> secureAccessClassFromText(std::string_view text);

// The option set a value is written with: its access class and whether the platform may
// synchronise it between the user's devices. Values are identified by key alone: writing a key
// again with other options replaces the value and its options (on a platform without keychain
// synchronisation a synchronisable and a device-only write of one key land in the same place).
struct SecureAccess {
    SecureAccessClass accessClass = SecureAccessClass::AfterFirstUnlock;
    bool synchronizable = false;

    bool operator==(const SecureAccess&) const = default;
};

// Secure storage holds nothing reachable: no keyring daemon, no Secret Service on the session
// bus, or no answer from it. reason() is a plain sentence a screen shows as it is (what is wrong,
// that the data is safe, what to do); detail() is the platform's own message, for the log only.
// There is never a fallback to a plain file.
class SecureStorageUnavailableError : public Error {
    TAMBREL_ERROR_CLASS(SecureStorageUnavailableError)
public:
    // The sentence for a keyring that is not running at all.
    explicit SecureStorageUnavailableError(std::string detail);
    SecureStorageUnavailableError(const QString& reason, std::string detail);

    [[nodiscard]] const std::string& detail() const { return m_detail; }

private:
    std::string m_detail;
};

// The keyring is there but locked, and it was not unlocked when asked (nobody answered its
// prompt, or the platform offers none). Nothing about the stored values can be known until it
// is: an absent answer is never given for a locked store.
class KeyringLockedError : public SecureStorageUnavailableError {
    TAMBREL_ERROR_CLASS(KeyringLockedError)
public:
    explicit KeyringLockedError(std::string detail);
};

// The keyring did not answer in time (it may still be waiting at its password prompt).
class KeyringNoAnswerError : public SecureStorageUnavailableError {
    TAMBREL_ERROR_CLASS(KeyringNoAnswerError)
public:
    explicit KeyringNoAnswerError(std::string detail);
};

// One operation on a reachable store failed (the keyring refused it, a stored value is not
// readable text). Never holds the value or any part of it.
class SecureStorageError : public Error {
    TAMBREL_ERROR_CLASS(SecureStorageError)
public:
    using Error::Error;
};

// Who asks a locked keyring to unlock: the application on its own account (at start, or a call
// that needs the keyring open), or the person, with a press meant for it ("Unlock").
enum class UnlockAsk { OnItsOwn, ByPerson };

// The session's memory of a refused unlock. The keyring's prompt takes the keyboard while it
// shows, so it is shown once on the application's own account: after the person dismissed it
// (or it left the keyring locked), nothing brings it up again until they ask to unlock. Read
// and set from a storage's worker thread as well as the UI thread.
class UnlockPromptGate {
public:
    [[nodiscard]] bool mayAsk(UnlockAsk ask) const {
        return ask == UnlockAsk::ByPerson || !m_refused.load();
    }
    void noteRefused() { m_refused.store(true); }
    void noteAskedByPerson() { m_refused.store(false); }
    [[nodiscard]] bool refused() const { return m_refused.load(); }

private:
    std::atomic<bool> m_refused{false};
};

// The application's store of secrets: key blobs, master keys, service tokens. Keys are plain
// text names ("willow.kp." + namespace hex, "vault.master.v1"); values are text (binary values
// are stored as base64 by their owners). A value is never logged, and an error never carries it.
//
// Every operation is asynchronous and completes on the calling (UI) thread. An absent key is not
// an error: read() answers none and remove() does nothing. A store that cannot be reached throws
// SecureStorageUnavailableError from every operation; any other failure is SecureStorageError.
// A locked store never answers "absent" (none, false, an empty list): it throws
// KeyringLockedError instead, so that nobody replaces a key that is only locked away.
//
// Callers hold a SecureStorage& whose owner (start-up) keeps it for the life of the process.
// Implementations are used from the UI thread only.
class SecureStorage {
public:
    SecureStorage() = default;
    SecureStorage(const SecureStorage&) = delete;
    SecureStorage& operator=(const SecureStorage&) = delete;
    virtual ~SecureStorage() = default;

    // The value stored under `key`, or none when nothing is.
    [[nodiscard]] virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;

    // Stores `value` under `key` with `access`, replacing any earlier value and its options.
    virtual QCoro::Task<void> write(std::string key, std::string value,
                                    SecureAccess access = {}) = 0;

    // Deletes the value under `key`; deleting an absent key does nothing.
    virtual QCoro::Task<void> remove(std::string key) = 0;

    // Whether a value is stored under `key`, without reading it (a value that exists but cannot
    // be read still counts).
    [[nodiscard]] virtual QCoro::Task<bool> contains(std::string key) = 0;

    // Every stored key that starts with `prefix` (all keys for an empty prefix), sorted.
    [[nodiscard]] virtual QCoro::Task<std::vector<std::string>> keysWithPrefix(
        std::string prefix) = 0;

    // The options `key` was written with, or none when nothing is stored under it.
    [[nodiscard]] virtual QCoro::Task<std::optional<SecureAccess>> accessOf(std::string key) = 0;

    // Makes the store readable: a locked keyring is asked to unlock, with the platform's own
    // prompt where it has one. Throws KeyringLockedError when it stays locked and
    // SecureStorageUnavailableError when there is no keyring. A store that has no lock of its
    // own does nothing.
    //
    // A store with a prompt shows it at most once on its own account (UnlockPromptGate): once
    // refused, this and every other operation that would prompt throw KeyringLockedError at
    // once, until unlock(UnlockAsk::ByPerson) asks again.
    virtual QCoro::Task<void> unlock(UnlockAsk ask = UnlockAsk::OnItsOwn);
};

// What a person is told about a keyring that cannot be used: the failure's reason, and whether
// it is only locked (so that an "Unlock" can ask again).
struct KeyringNotice {
    QString reason;
    bool locked = false;
};

// Asks the store to unlock once at start, so that a person learns at once, and not at their
// first save, that nothing can be saved. Answers none when the store is usable, else the notice
// to show; the platform's detail goes to the log.
[[nodiscard]] QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAtStart(
    SecureStorage& storage);

// The same when the person asked to unlock: the keyring's prompt shows again even though it was
// refused before.
[[nodiscard]] QCoro::Task<std::optional<KeyringNotice>> keyringNoticeAfterUnlockAsked(
    SecureStorage& storage);

}  // namespace tambrel
