#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/state/state_container.h"
#include "online/lan_server.h"
#include "online/sync_endpoints.h"

// "Find devices on this network": browse mDNS for other devices' LAN servers, drop this device's
// own announcement, keep the addresses of each peer that really answer, and try a few times when
// nothing turns up.
//
// A peer's name and key are what it announced, nothing more: nobody has checked them. Screens
// show a peer as a device that says it is that name, never as a verified one, and do not show
// the key as the device's identity (a screen that does must pin the key it saw first and warn
// when it changes).

namespace tambrel {
class Clock;
}

namespace tambrel::online {

inline constexpr uint64_t kLanBrowseMs = 3000;
inline constexpr int kLanScanAttempts = 4;
inline constexpr int64_t kLanScanRetryDelayMs = 1200;
inline constexpr int64_t kPeerHealthLimitMs = 2000;

// Why the last scan found nothing, in the source language (the screens word it in theirs). The
// library's own reason names sockets and system calls: it goes to the log, never to a screen.
inline constexpr const char* kLanBrowseRefusedReason =
    "This device couldn't search the network for other devices. Check that it is on Wi-Fi or a "
    "local network and that no firewall blocks local discovery, then scan again.";
inline constexpr const char* kLanScanFailedReason =
    "Something unexpected stopped the search for other devices. Scan again, and if it keeps "
    "happening, let us know.";

// The native browse failed; reason() is the library's message.
class LanBrowseFailed : public Error {
    TAMBREL_ERROR_CLASS(LanBrowseFailed)
public:
    using Error::Error;
};

struct LanDiscoveryState {
    std::vector<LanPeer> peers;
    bool scanning = false;
    // kLanBrowseRefusedReason or kLanScanFailedReason for the last attempt, when all of them
    // found nothing
    std::optional<std::string> error;
    bool operator==(const LanDiscoveryState&) const = default;
};

// GET lanHttpBase(url) + "/health" within 2 s: true only for status 200. Never throws.
QCoro::Task<bool> probeUrlHealth(HttpClient& http, std::string url);
// A peer with fewer than two URLs as it is; else only its URLs that answered, best first, or
// all of them as announced when none answered.
QCoro::Task<LanPeer> probePeerUrls(HttpClient& http, LanPeer peer);
// probePeerUrls for every peer at once over one client; results in the peers' order.
QCoro::Task<std::vector<LanPeer>> probePeers(HttpClient& http, std::vector<LanPeer> peers);

// The saved server a found device becomes: its best address, labelled with the name it
// announced (an unchecked claim, shown as such).
[[nodiscard]] SyncEndpoint syncTargetForPeer(const LanPeer& peer);

// One discovery run over a backend and an HTTP client maker.
//
// Requires: the backend outlives every call. UI thread only.
class LanDiscovery {
public:
    LanDiscovery(std::shared_ptr<LanServerBackend> backend, HttpClientMaker http);

    // Browses for 3 s without this device's own announcement (LanBrowseFailed when the library
    // refuses), then probes the peers' addresses.
    QCoro::Task<std::vector<LanPeer>> discoverLanPeers();
    QCoro::Task<std::vector<LanPeer>> browseLanPeers(std::string ownId);

private:
    std::shared_ptr<LanServerBackend> m_backend;
    HttpClientMaker m_http;
};

// The state behind lanPeerScanProvider: the peers found by the last scan, whether a scan runs,
// and the error when every attempt of the last scan failed. A new scan makes a running one stop
// at its next step without touching the state. Reads its backend, HTTP client maker and clock
// from its container. UI thread only.
class LanPeerScanNotifier : public state::Notifier<LanDiscoveryState> {
public:
    LanPeerScanNotifier();
    ~LanPeerScanNotifier() override;

    // The settings card's scan action: up to four attempts, 1.2 s apart, until one finds peers.
    // Completes when this scan has ended or been replaced. Never throws.
    QCoro::Task<void> scan();
    [[nodiscard]] uint64_t generation() const { return m_generation; }

protected:
    LanDiscoveryState build(state::Ref& ref) override;

private:
    state::Container* m_container = nullptr;
    uint64_t m_generation = 0;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

extern const state::NotifierProvider<LanPeerScanNotifier> lanPeerScanProvider;

}  // namespace tambrel::online
