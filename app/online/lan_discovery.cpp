/*
 * Finds peers on the local network and publishes the outcome as state. scan() runs up to
 * kLanScanAttempts discovery runs; each one waits for the backend, browses, drops this device's
 * own entry, then probes the remaining peers' URLs in parallel and narrows each peer to the ones
 * that answered. A peer whose URLs all stay silent is still reported. Scans that overlap, or
 * outlive their notifier, are told apart by a generation number and a shared life flag, which
 * scan() checks after its waits before it touches any state.
 */
#include "online/lan_discovery.h"

#include <utility>

#include "bridge/native_errors.h"
#include "core/async/next_turn.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "online/lan_urls.h"
#include "systems/clock_provider.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kTag = "lan";

// Runs every task of a list at once and gives their results in order.
template <typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks) {
    std::vector<T> results;
    results.reserve(tasks.size());
    // Each task started when it was made (tasks run eagerly up to their first wait), so
    // awaiting them one after another still lets them all run at the same time.
    for (auto& task : tasks) results.push_back(co_await std::move(task));
    co_return results;
}

}  // namespace

QCoro::Task<bool> probeUrlHealth(HttpClient& http, std::string url) {
    auto asking = answersHealth(http, lanHttpBase(url), kPeerHealthLimitMs);
    co_return co_await std::move(asking);
}

QCoro::Task<LanPeer> probePeerUrls(HttpClient& http, LanPeer peer) {
    const std::vector<std::string> urls = sortedLanUrls(peer);
    // With one URL or none there is nothing to choose between, so no request is spent on it.
    if (urls.size() < 2) co_return peer;
    std::vector<QCoro::Task<bool>> probes;
    probes.reserve(urls.size());
    for (const auto& url : urls) probes.push_back(probeUrlHealth(http, url));
    auto all = whenAll(std::move(probes));
    const std::vector<bool> answered = co_await std::move(all);
    std::vector<std::string> kept;
    for (size_t i = 0; i < urls.size(); ++i) {
        // answered[i] belongs to urls[i], because whenAll keeps the order of its tasks. Sorted
        // URLs A, B, C with B silent leave A, C, so the best one that answers comes first.
        if (answered[i]) kept.push_back(urls[i]);
    }
    // Returns before peer.urls is replaced, so the announced order stays, not the sorted one.
    if (kept.empty()) co_return peer;
    peer.urls = std::move(kept);
    co_return peer;
}

QCoro::Task<std::vector<LanPeer>> probePeers(HttpClient& http, std::vector<LanPeer> peers) {
    if (peers.empty()) co_return peers;
    std::vector<QCoro::Task<LanPeer>> probes;
    probes.reserve(peers.size());
    for (auto& peer : peers) probes.push_back(probePeerUrls(http, std::move(peer)));
    auto all = whenAll(std::move(probes));
    co_return co_await std::move(all);
}

SyncEndpoint syncTargetForPeer(const LanPeer& peer) {
    std::optional<std::string> label;
    if (!peer.deviceName.empty()) label = peer.deviceName;
    return {bestLanUrl(peer), std::move(label)};
}

LanDiscovery::LanDiscovery(std::shared_ptr<LanServerBackend> backend, HttpClientMaker http)
    : m_backend(std::move(backend)), m_http(std::move(http)) {}

QCoro::Task<std::vector<LanPeer>> LanDiscovery::browseLanPeers(std::string ownId) {
    std::vector<LanPeer> found;
    try {
        auto browsing = m_backend->browse(kLanBrowseMs);
        found = co_await std::move(browsing);
    } catch (const bridge::NativeCallException& e) {
        log(LogLevel::Warning, kTag, std::string("mDNS browse failed: ") + e.what());
        throw LanBrowseFailed(e.reason());
    }
    std::vector<LanPeer> peers;
    for (auto& peer : found) {
        // Without the check for an empty ownId, a device with no id of its own would drop every
        // peer that announced an empty key.
        if (!ownId.empty() && peer.publicKeyHex == ownId) continue;
        peers.push_back(std::move(peer));
    }
    co_return peers;
}

QCoro::Task<std::vector<LanPeer>> LanDiscovery::discoverLanPeers() {
    auto ready = m_backend->ready();
    co_await std::move(ready);
    auto browsing = browseLanPeers(ownLanServerId(*m_backend));
    std::vector<LanPeer> peers = co_await std::move(browsing);
    // Held in this coroutine's frame because the probes refer to the client until the last of them
    // ends.
    std::unique_ptr<HttpClient> http = m_http ? m_http() : nullptr;
    if (!http) http = std::make_unique<PlatformHttpClient>();
    auto probing = probePeers(*http, std::move(peers));
    co_return co_await std::move(probing);
}

// ---- LanPeerScanNotifier ---------------------------------------------------------------------

LanPeerScanNotifier::LanPeerScanNotifier() = default;
// Running scans share this flag and can still read it once the notifier's members are gone.
LanPeerScanNotifier::~LanPeerScanNotifier() { *m_life = false; }

LanDiscoveryState LanPeerScanNotifier::build(state::Ref& ref) {
    m_container = &ref.container();
    return {};
}

QCoro::Task<void> LanPeerScanNotifier::scan() {
    std::shared_ptr<bool> life = m_life;
    // If scan 1 is waiting when a second call raises m_generation to 2, scan 1 finds 1 != 2 at its
    // next check and returns, leaving the state to the newer scan.
    const uint64_t generation = ++m_generation;
    // Peers found earlier stay listed while the new scan runs; the old error goes.
    setState({state().peers, /*scanning=*/true, std::nullopt});
    try {
        state::Container& container = *m_container;
        LanDiscovery discovery(container.read(lanServerBackendProvider),
                               [&container, life]() -> std::unique_ptr<HttpClient> {
                                   // The container goes with its window, which may close
                                   // while a browse runs: then the scan ends here.
                                   if (!*life) {
                                       throw StateError(QStringLiteral("The scan has stopped."));
                                   }
                                   return makeHttpClient(container);
                               });
        Clock& clock = *container.read(systems::clockProvider);
        std::optional<std::string> lastError;
        for (int attempt = 0; attempt < kLanScanAttempts; ++attempt) {
            // Four attempts have three pauses between them, 3 × 1200 = 3600 ms on top of the
            // browsing and probing.
            if (attempt > 0) co_await clock.delay(kLanScanRetryDelayMs);
            // The order matters: m_generation is a member, so it may be read only once the life
            // flag shows that the notifier still exists.
            if (!*life || generation != m_generation) co_return;
            try {
                auto discovering = discovery.discoverLanPeers();
                std::vector<LanPeer> peers = co_await std::move(discovering);
                if (!*life || generation != m_generation) co_return;
                if (!peers.empty()) {
                    setState({std::move(peers), false, std::nullopt});
                    co_return;
                }
                // A run that ends without an exception clears an earlier failure: fail, fail,
                // fail, empty ends with no error, while empty, empty, empty, fail ends with one.
                lastError.reset();
            } catch (const std::exception& e) {
                if (!*life || generation != m_generation) co_return;
                log(LogLevel::Warning, kTag,
                    "scan failed: " + errorMessage(std::current_exception()));
                lastError = dynamic_cast<const LanBrowseFailed*>(&e) != nullptr
                                ? kLanBrowseRefusedReason
                                : kLanScanFailedReason;
            }
        }
        if (!*life || generation != m_generation) co_return;
        setState({{}, false, lastError});
    } catch (const std::exception&) {
        // Reached by failures outside an attempt, such as a provider read or the delay; these end
        // the scan without a retry.
        if (!*life || generation != m_generation) co_return;
        log(LogLevel::Warning, kTag, "scan stopped: " + errorMessage(std::current_exception()));
        setState({{}, false, kLanScanFailedReason});
    }
}

const state::NotifierProvider<LanPeerScanNotifier> lanPeerScanProvider{"lanPeerScanProvider"};

}  // namespace tambrel::online
