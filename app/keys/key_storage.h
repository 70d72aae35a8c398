#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/secure_storage/secure_storage.h"

namespace tambrel::keys {

// Where a key blob is written: on this device only, or also as a copy that the platform may
// synchronise to the user's other devices.
enum class WillowKeyBlobScope { Device, IcloudSynced };

// "WillowKeyBlobScope.device" / "WillowKeyBlobScope.icloudSynced".
[[nodiscard]] std::string_view toText(WillowKeyBlobScope scope);

// The keystore's view of secure storage: text values by key, written with one of three option
// sets. On the desktop keyring values are found by key alone, so a synchronisable and a
// device-only write of one key land in the same item (the later write's options win), and a
// read finds a value whichever set wrote it.
//
// Holds a reference to `storage`, which must outlive it. UI thread only.
class KeyStorage {
public:
    // Every keystore write, and the first place every read looks.
    static constexpr SecureAccess kDeviceOptions{SecureAccessClass::AfterFirstUnlock, false};
    // The second copy of an icloudSynced write.
    static constexpr SecureAccess kSyncedOptions{SecureAccessClass::AfterFirstUnlockThisDevice,
                                                 true};
    // The credential vault's master key; never synchronised.
    static constexpr SecureAccess kVaultOptions{SecureAccessClass::AfterFirstUnlockThisDevice,
                                                false};

    static constexpr std::string_view kVaultMasterKey = "vault.master.v1";

    explicit KeyStorage(SecureStorage& storage) : m_storage(storage) {}

    // The value under `key`, or none. A failure of the store is passed on.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> read(std::string key);

    // Writes with the device options (a failure is passed on); for IcloudSynced then writes the
    // same value with the synced options, ignoring a failure of that second write.
    QCoro::Task<void> write(std::string key, std::string value, WillowKeyBlobScope scope);

    // Deletes the value; never fails.
    QCoro::Task<void> remove(std::string key);

    // Whether a value is stored under `key`, readable or not.
    [[nodiscard]] QCoro::Task<bool> contains(std::string key);

    // Whether "vault.master.v1" exists, so that an unreadable master key is told from a
    // missing one.
    [[nodiscard]] QCoro::Task<bool> masterKeyPresent() { return contains(std::string(kVaultMasterKey)); }

    [[nodiscard]] SecureStorage& storage() { return m_storage; }

private:
    SecureStorage& m_storage;
};

}  // namespace tambrel::keys
