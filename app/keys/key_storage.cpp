#include "keys/key_storage.h"

#include "core/log.h"
#include "core/secret_buffer.h"

namespace tambrel::keys {

std::string_view toText(WillowKeyBlobScope scope) {
    switch (scope) {
        case WillowKeyBlobScope::Device: return "WillowKeyBlobScope.device";
        case WillowKeyBlobScope::IcloudSynced: return "WillowKeyBlobScope.icloudSynced";
    }
    return "WillowKeyBlobScope.device";
}

QCoro::Task<std::optional<std::string>> KeyStorage::read(std::string key) {
    // The platform keychain keeps device and synchronised copies apart and is read twice; the
    // desktop keyring finds a value by key alone, so one read covers both option sets.
    co_return co_await m_storage.read(std::move(key));
}

QCoro::Task<void> KeyStorage::write(std::string key, std::string value, WillowKeyBlobScope scope) {
    if (scope != WillowKeyBlobScope::IcloudSynced) {
        co_await m_storage.write(std::move(key), std::move(value), kDeviceOptions);
        co_return;
    }
    try {
        co_await m_storage.write(key, value, kDeviceOptions);
    } catch (...) {
        wipeString(value);
        throw;
    }
    try {
        co_await m_storage.write(std::move(key), std::move(value), kSyncedOptions);
    } catch (const std::exception& e) {
        wipeString(value);
        log("KeyStorage", std::string("synced copy not written: ") + e.what());
    }
}

QCoro::Task<void> KeyStorage::remove(std::string key) {
    try {
        co_await m_storage.remove(std::move(key));
    } catch (const std::exception& e) {
        log("KeyStorage", std::string("delete failed: ") + e.what());
    }
}

QCoro::Task<bool> KeyStorage::contains(std::string key) {
    co_return co_await m_storage.contains(std::move(key));
}

}  // namespace tambrel::keys
