#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace tambrel::graph {

// The preference key under which the installation's device id is kept.
inline constexpr const char* kDeviceIdPreferenceKey = "tambrel_device_id";

// 12 lower-case hexadecimal digits from 6 secure random bytes.
[[nodiscard]] std::string newDeviceId();

// Where the device id is kept: the preferences file under kDeviceIdPreferenceKey. The shell
// adapts its preferences service to this; tests pass an in-memory one.
class DeviceIdStore {
public:
    virtual ~DeviceIdStore() = default;
    // The stored text, or none when nothing is stored.
    virtual QCoro::Task<std::optional<std::string>> readDeviceId() = 0;
    // Stores the id; completes once written; throws when the write fails.
    virtual QCoro::Task<void> writeDeviceId(std::string id) = 0;
};

// The device id of this installation, created once and cached for the life of the object (the
// process keeps one). It is stamped on every atom and names the device's hybrid logical clock.
//
// Requires: the store outlives this object. UI thread only.
class DeviceIdentity {
public:
    explicit DeviceIdentity(DeviceIdStore& store) : m_store(&store) {}

    // The cached id; else the stored one; else a new one, stored (waiting for the write) before
    // it is cached. A failed read or write fails the call and caches nothing.
    QCoro::Task<std::string> currentDeviceId();
    // A given non-empty id as it is; else currentDeviceId(); "unknown" when that fails.
    QCoro::Task<std::string> deviceIdOrUnknown(std::optional<std::string> given = std::nullopt);

    [[nodiscard]] const std::optional<std::string>& cached() const { return m_cached; }

private:
    DeviceIdStore* m_store;
    std::optional<std::string> m_cached;
};

}  // namespace tambrel::graph
