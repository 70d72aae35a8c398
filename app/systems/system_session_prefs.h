#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "systems/system_registry_entry.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::systems {

inline constexpr const char* kActiveSystemAddressKey = "active_system_address";
inline constexpr const char* kCloudSyncByNamespaceKey = "cloud_sync_by_namespace";

// The cloud-sync settings by namespace hex.
using CloudSyncMap = std::map<std::string, CloudSyncSetting>;

// The stored settings of the system session in the preferences file: the active address and the
// cloud-sync setting per namespace. Stateless over the preferences store, which may be absent
// (then every read answers none and every write is logged as failed).
//
// Failures never reach the caller: they are logged with the "[SystemSessionPrefs]" tag, reads
// answer none or an empty map, writes are dropped.
//
// Requires: the preferences store outlives this object and every write it started. UI thread only.
class SystemSessionPrefs {
public:
    explicit SystemSessionPrefs(PreferenceStore* store = nullptr) : m_store(store) {}

    // The stored active address; none when absent, empty or not an address key.
    [[nodiscard]] QCoro::Task<std::optional<WillowAddress>> readActive() const;
    // Stores the address's text key; returns at once, the file write runs on its own.
    void writeActive(const WillowAddress& address) const;

    [[nodiscard]] QCoro::Task<CloudSyncMap> readCloudSync() const;
    // Sets the namespace's entry of the stored map and stores the whole map again; returns at
    // once. The read-modify-write happens before the first suspension, so two quick writes for
    // different namespaces both land.
    void writeCloudSync(const std::string& namespaceHex, const CloudSyncSetting& setting) const;

    // The stored text's settings: a missing or empty text, bad JSON, or a text that is not a JSON
    // object give an empty map; members whose value is not an object are skipped.
    [[nodiscard]] static CloudSyncMap decodeCloudSync(std::string_view text);
    [[nodiscard]] static std::string encodeCloudSync(const CloudSyncMap& map);

    [[nodiscard]] PreferenceStore* store() const { return m_store; }

private:
    PreferenceStore* m_store;
};

}  // namespace tambrel::systems
