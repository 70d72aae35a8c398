#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::online {

// One sync server the user keeps: a WTP endpoint URL (trimmed, never empty) and an optional
// label (absent, or not blank; stored as written). Two targets are one when their URLs are equal.
struct SyncEndpoint {
    std::string url;
    std::optional<std::string> label;

    bool operator==(const SyncEndpoint&) const = default;
};

inline constexpr const char* kSyncEndpointsKey = "willow_sync_endpoints_v1";
inline constexpr const char* kSyncServerUrlKey = "willow_sync_server_url";
inline constexpr const char* kDefaultEndpointName = "Tambrel Online";

// The online account's own endpoint: the "wizmode.sync_endpoint_override" setting when it holds
// a URL, else the build's built-in endpoint. Read at each call.
[[nodiscard]] std::string defaultSyncEndpoint(const PreferenceStore* preferences);
// That of the container's preferences.
[[nodiscard]] std::string defaultSyncEndpoint(state::Container& container);

// The label trimmed when it is not blank; else "Tambrel Online" for the built-in endpoint; else
// the URL.
[[nodiscard]] std::string displayName(const SyncEndpoint& endpoint);
// "SyncEndpoint(<name> · <url>)", or "SyncEndpoint(<url>)" when the name is the URL.
[[nodiscard]] std::string toString(const SyncEndpoint& endpoint);

// Reads the stored array: objects with a usable "url" in order, the first of each URL kept;
// anything that is not a JSON array reads as an empty list.
[[nodiscard]] std::vector<SyncEndpoint> parseSyncEndpoints(const std::string& text);
[[nodiscard]] std::string encodeSyncEndpoints(const std::vector<SyncEndpoint>& endpoints);

// The stored list; else the single legacy URL; else the default endpoint alone.
[[nodiscard]] std::vector<SyncEndpoint> loadSyncEndpoints(const PreferenceStore& preferences);
// The endpoint passes use: the first usable stored URL, else the legacy URL, else the default.
// Never fails on broken preferences.
[[nodiscard]] std::string loadSyncServerUrl(const PreferenceStore& preferences);
// Writes the array, then the first URL under the legacy key (removed for an empty list).
// Answers whether both writes reached the file.
QCoro::Task<bool> storeSyncEndpoints(PreferenceStore& preferences,
                                     std::vector<SyncEndpoint> endpoints);

// The saved sync servers in the user's order, the first being the primary one. Loaded once from
// the container's preferences (a first load without a stored list stores what it read, which
// migrates the legacy URL or writes the default); each change is stored before it is published.
// UI thread only.
class SyncServerTargets : public state::Notifier<std::vector<SyncEndpoint>> {
public:
    // Trims the URL (an empty one changes nothing), keeps the old label when the new target has
    // none, replaces in place or appends; with `moveToFront` the target goes first. Answers
    // false when the change holds but the file refused it (it is gone after a restart), so the
    // screen that made it can say so.
    QCoro::Task<bool> put(SyncEndpoint endpoint, bool moveToFront = false);
    // Removes every target with exactly this URL; answers as `put` does.
    QCoro::Task<bool> remove(std::string url);

protected:
    std::vector<SyncEndpoint> build(state::Ref& ref) override;

private:
    QCoro::Task<bool> save(std::vector<SyncEndpoint> next);

    PreferenceStore* m_preferences = nullptr;
};

extern const state::NotifierProvider<SyncServerTargets> syncServerTargetsProvider;

}  // namespace tambrel::online
