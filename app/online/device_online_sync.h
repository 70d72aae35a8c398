#pragma once

#include <memory>
#include <set>
#include <string>

#include "core/state/state_container.h"
#include "online/online_entry_pass.h"

namespace tambrel::bridge {
class NativeClient;
}
namespace tambrel::sync {
class NativeClientCrypto;
namespace wtp {
class TransportDiagnostics;
}
}  // namespace tambrel::sync

namespace tambrel::online {

// Graph sync and its repairs on a pass's session, over the container's keystore, native library
// and clock; the front repairs name `deviceId` (read by whoever holds it). Gives null while no
// keystore is installed. Requires: the container outlives the factory and what it makes.
[[nodiscard]] std::function<std::shared_ptr<GraphPassSteps>(std::shared_ptr<sync::wtp::WtpSession>)>
graphPassStepsFor(state::Container& container, std::shared_ptr<bridge::NativeClient> native,
                  std::shared_ptr<sync::NativeClientCrypto> crypto,
                  std::shared_ptr<const std::string> deviceId);

// Reads the device id in the background into a shared text that says "unknown" until then.
[[nodiscard]] std::shared_ptr<const std::string> deviceIdOf(state::Container& container);

// What the device's online passes use, from what the container holds: its keystore and native
// library, the sync endpoint in its preferences, the registry's systems and the graph files.
// Owns the HTTP client, the transport diagnostics and the crypto the passes share.
//
// Requires: the container outlives the object. UI thread only.
class DeviceOnlineSync {
public:
    explicit DeviceOnlineSync(state::Container& container);
    ~DeviceOnlineSync();
    DeviceOnlineSync(const DeviceOnlineSync&) = delete;
    DeviceOnlineSync& operator=(const DeviceOnlineSync&) = delete;

    // The passes' context; the rooms that own pictures and secrets add their side syncs here.
    [[nodiscard]] OnlinePassContext& context() { return m_context; }
    // Whether the container this sync was made over has gone (a detached pass outlived it).
    [[nodiscard]] bool containerGone() const { return m_containerLife.expired(); }
    // The systems as the scheduler's driver reads them, and how it saves one after a pass.
    [[nodiscard]] EntryPassSystems systems() const;
    // The scheduler's driver over a copy of the context as it is now (the side syncs are added
    // before); its passes stop once this object has gone.
    [[nodiscard]] std::unique_ptr<OnlinePassDriver> makeDriver() const;

private:
    state::Container& m_container;
    std::shared_ptr<bridge::NativeClient> m_native;
    std::shared_ptr<sync::NativeClientCrypto> m_crypto;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<sync::wtp::TransportDiagnostics> m_diagnostics;
    OnlinePassContext m_context;
    // Expires with this object: a pass that outlives it (the window closed mid-pass) finds its
    // signers gone instead of reading a container that no longer exists.
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
    // The systems whose waiting recovery keys are being filed (address keys).
    std::shared_ptr<std::set<std::string>> m_filing = std::make_shared<std::set<std::string>>();
    std::weak_ptr<bool> m_containerLife;
};

}  // namespace tambrel::online
