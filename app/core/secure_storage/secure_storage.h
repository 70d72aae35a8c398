#pragma once

#include <qcoro/qcorotask.h>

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
// bus, or the keyring stays locked. The reason is a sentence a screen can show. There is never a
// fallback to a plain file.
class SecureStorageUnavailableError : public Error {
    TAMBREL_ERROR_CLASS(SecureStorageUnavailableError)
public:
    using Error::Error;
};

// One operation on a reachable store failed (the keyring refused it, a stored value is not
// readable text). Never holds the value or any part of it.
class SecureStorageError : public Error {
    TAMBREL_ERROR_CLASS(SecureStorageError)
public:
    using Error::Error;
};

// The application's store of secrets: key blobs, master keys, service tokens. Keys are plain
// text names ("willow.kp." + namespace hex, "vault.master.v1"); values are text (binary values
// are stored as base64 by their owners). A value is never logged, and an error never carries it.
//
// Every operation is asynchronous and completes on the calling (UI) thread. An absent key is not
// an error: read() answers none and remove() does nothing. A store that cannot be reached throws
// SecureStorageUnavailableError from every operation; any other failure is SecureStorageError.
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
};

}  // namespace tambrel
