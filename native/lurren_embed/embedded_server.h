#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"
#include "lan_server/lan_server.h"
#include "lurren_embed/lan_addresses.h"
#include "lurren_embed/lan_types.h"
#include "lurren_embed/mdns_responder.h"

namespace tambrel::lurren_embed {

inline constexpr uint16_t kDefaultLanPort = 41420;
inline constexpr const char* kDefaultDeviceName = "Tambrel";

struct EmbeddedServerOptions {
    // Where the listener binds; the app's server listens on every IPv4 interface.
    std::string bindAddress = "0.0.0.0";
    // Tried first when start asks for port 0; a system-chosen port when it is taken.
    uint16_t defaultPort = kDefaultLanPort;
    // The responders of advertisements and browses.
    MdnsOptions mdns;
    // The machine's LAN addresses; collect_lan_addresses when empty.
    std::function<base::Result<std::vector<Ipv4>>()> listAddresses;
    // The server's event loops, each run by one thread (0: two), and the threads of its
    // blocking work (0: one per logical processor, at least 4).
    size_t ioThreads = 0;
    size_t blockingThreads = 0;
    // Timeouts and limits of the server (its store is filled in by start).
    lan_server::LanServerOptions server;
    // The longest a stop waits for the server's connections to end.
    std::chrono::milliseconds stopWait{5000};
};

// The embedded LAN server's lifetime inside the app's process: at most one running server,
// started, queried and stopped through the bridge (whose context owns the host), plus the peer
// browse. It owns the event
// loops that serve connections (each an io_context run by one thread; a connection stays on one,
// the browse runs on the first), the pool for blocking work, and the registry that keeps one
// entry store per folder.
//
// Start and stop are serialised: a stop issued during a start waits for it, and then stops the
// new server; two starts never bind twice. Status reads a copy kept apart, so it never waits for
// a start or stop in progress. Stopping ends every connection (WebSocket sessions included)
// before it returns, or gives up waiting after `stopWait`.
//
// Thread-safe. Blocking: start and stop wait on the file system and the network; call them
// from a thread that may wait. The destructor stops the server and joins every thread.
class EmbeddedServerHost {
public:
    explicit EmbeddedServerHost(EmbeddedServerOptions options = {});
    ~EmbeddedServerHost();
    EmbeddedServerHost(const EmbeddedServerHost&) = delete;
    EmbeddedServerHost& operator=(const EmbeddedServerHost&) = delete;

    // Opens (or reuses) the store and key in `storeDir`, binds, serves and, when asked,
    // advertises. While a server runs: the same arguments give its info again; different ones
    // fail with an error naming each difference (the running server is not touched).
    [[nodiscard]] base::Result<LanServerInfo> start_embedded_server(const std::string& storeDir,
                                                                    uint16_t port,
                                                                    const std::string& deviceName,
                                                                    bool advertise);
    [[nodiscard]] std::optional<LanServerInfo> lan_server_status() const;
    // Never fails; returns at once when nothing runs.
    void stop_lan_server();

    // Browses for other devices' servers for `milliseconds` (the own server is left out) and
    // hands the result to `done` on one of the host's threads.
    void browse_lan_peers(uint64_t milliseconds,
                          std::function<void(base::Result<std::vector<LanPeer>>)> done);
    // The same, waiting for the result.
    [[nodiscard]] base::Result<std::vector<LanPeer>> browse_lan_peers_blocking(
        uint64_t milliseconds);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tambrel::lurren_embed
