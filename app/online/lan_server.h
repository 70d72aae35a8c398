#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/native_bridge.h"
#include "core/state/state_container.h"

// This device's LAN sync server: the library runs it inside the process (functions 6 to 8 of
// the native bridge); this file holds the application's side: the user's switch, the state
// screens show, starting and stopping it on its store folder, and the health check that
// restarts a server that stopped answering.
//
//   auto& lan = container.notifier(lanServerProvider);
//   co_await lan.enable();                       // the settings switch turned on
//   const auto& value = container.read(lanServerProvider);
//   if (value.hasData() && value.value()) ...    // running: port, URLs, served-as name
//   co_await lan.disable();                      // turned off: the server really stops

namespace tambrel {
class HttpClient;
}

namespace tambrel::bridge {
class NativeClient;
}

namespace tambrel::online {

using bridge::LanPeer;
using bridge::LanServerInfo;
using bridge::LanServerStartArgs;

inline constexpr const char* kLanServerEnabledKey = "lan_server_enabled";
inline constexpr const char* kLanStoreFolderName = "lan_lurren";
inline constexpr const char* kLanFallbackName = "Tambrel";
inline constexpr int64_t kOwnLanHealthLimitMs = 2000;

// What the LAN side needs of the native library. The application's backend calls the bridge;
// tests may put their own in lanServerBackendProvider. UI thread only.
class LanServerBackend {
public:
    virtual ~LanServerBackend() = default;
    // Waits until the library is ready for LAN work; rethrows its start failure.
    virtual QCoro::Task<void> ready() = 0;
    virtual QCoro::Task<LanServerInfo> start(LanServerStartArgs args) = 0;
    virtual QCoro::Task<void> stop() = 0;
    // The running server; none when none runs or the call fails.
    [[nodiscard]] virtual std::optional<LanServerInfo> status() = 0;
    // Browses mDNS for `milliseconds`. The names and keys peers announce are their own claims.
    virtual QCoro::Task<std::vector<LanPeer>> browse(uint64_t milliseconds) = 0;
};

// The backend over a native client, which must outlive it.
[[nodiscard]] std::shared_ptr<LanServerBackend> makeNativeLanServerBackend(
    bridge::NativeClient& native);

// The container's backend: over the container's native client unless overridden.
[[nodiscard]] std::shared_ptr<LanServerBackend> buildLanServerBackend(state::Ref& ref);
extern const state::Provider<std::shared_ptr<LanServerBackend>> lanServerBackendProvider;

// The application's data folder followed by "/lan_lurren": the server's key and store are the
// application's own data, kept beside the graph files rather than among the person's documents.
// Throws StateError "Unable to get application data directory" when the platform names none.
[[nodiscard]] std::string defaultLanStoreFolder();
// The store folder of the container's server (defaultLanStoreFolder unless overridden).
extern const state::Provider<std::string> lanStoreFolderProvider;

// Where earlier versions kept the server's key and store: the user's Documents folder followed
// by "/lan_lurren"; empty when the platform names no Documents folder.
[[nodiscard]] std::string legacyLanStoreFolder();
extern const state::Provider<std::string> legacyLanStoreFolderProvider;

// Moves a store left at `legacy` to `target` when `target` does not exist yet, so the server keeps
// its key (peers know it by it) and its entries. A rename where both lie on one file system, else
// a copy that removes the old folder only once every file was copied; a copy that fails is
// removed again and the old folder is left as it was. Returns the folder the server should use:
// `target`, or `legacy` when the move failed (nothing is lost: the server works from there and
// the move is tried again at its next start). Blocking file work: call it on a worker.
[[nodiscard]] std::string moveLegacyLanStore(const std::string& legacy, const std::string& target);

// The name the server announces: the system's name trimmed when not blank; else the host name
// trimmed when not blank; else "Tambrel".
[[nodiscard]] std::string lanServerName(const std::optional<std::string>& systemName,
                                        const std::string& hostName);
// lanServerName for the container's active system and this computer's host name.
[[nodiscard]] std::string lanServerName(state::Container& container);
// lanServerName of the active system as it is now: follows a change of the active system and a
// rename of it.
extern const state::Provider<std::string> lanServerNameProvider;

// GET http://127.0.0.1:<port>/health within 2 s: true only for status 200; a failure or a
// time-out is false. Never throws.
QCoro::Task<bool> probeOwnLanHealth(HttpClient& http, uint16_t port);

// The state behind lanServerProvider: loading while a start or stop is under way, none while no
// server runs, the server's answer while it runs, or the error of the last start or stop.
//
// The switch "lan_server_enabled" is stored true only when a start succeeded, so a start that
// fails leaves it as it was; turning the server off stores false before the stop runs, so a
// failing stop still leaves it off. The last of overlapping enable/disable calls to end decides
// the state. A running server announces the active system's name: when that name changes (the
// first system is made, another one is opened, it is renamed) the server is started again under
// the new one. Reads its preferences, backend, store folder and HTTP client from its container.
// UI thread only.
class LanServerNotifier : public state::Notifier<state::AsyncValue<std::optional<LanServerInfo>>> {
public:
    using Value = state::AsyncValue<std::optional<LanServerInfo>>;

    LanServerNotifier();
    ~LanServerNotifier() override;

    // The settings switch turned on: starts the server and stores the switch on success.
    // False when the preferences file refused to keep the switch: the server runs all the same,
    // until the app ends.
    QCoro::Task<bool> enable();
    // The settings switch turned off: stores the switch off, then stops the server. False when
    // the file refused to keep it off: the server stops all the same, until the next start.
    QCoro::Task<bool> disable();
    // The state once the current start or stop has ended; rethrows its failure.
    QCoro::Task<std::optional<LanServerInfo>> current();
    // Waits for the current start (a failure is logged and ends here), then checkHealth. Used
    // before a mirror pass and on return to the foreground. Never throws.
    QCoro::Task<void> ensureRunning();
    // A running server that does not answer its health probe is stopped and started again.
    // Never throws.
    QCoro::Task<void> checkHealth();

protected:
    Value build(state::Ref& ref) override;

private:
    struct Run;
    // With `stored`, stores the switch on after a start and says there whether the file kept it.
    QCoro::Task<void> runStart(std::shared_ptr<Run> run, std::shared_ptr<bool> stored);
    QCoro::Task<void> runStop(std::shared_ptr<Run> run);
    std::shared_ptr<Run> begin();
    // Starts the running server again when `name` is not the one it was started under.
    QCoro::Task<void> followName(std::string name);

    state::Container* m_container = nullptr;
    std::shared_ptr<Run> m_run;
    // The name the running server was started under; empty while none runs.
    std::string m_servedName;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

extern const state::NotifierProvider<LanServerNotifier> lanServerProvider;

// The key this device's running server announces, so that a browse can drop the device's own
// announcement; the empty text when none runs.
[[nodiscard]] std::string ownLanServerId(LanServerBackend& backend);

}  // namespace tambrel::online
