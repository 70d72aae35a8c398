/*
 * Runs a time-limited search for peers and turns what an mDNS responder resolves into a sorted
 * peer list. browse_lan_peers starts a responder whose own thread feeds each resolution to
 * LanPeerCollector under a mutex, while a timer on the caller's io_context decides when to stop.
 * When the timer fires, the responder is shut down first and the collector read afterwards, so the
 * list handed to the callback is final. The state both threads use is one shared Browse object,
 * kept alive by the pending timer handler.
 */
#include "lurren_embed/lan_browse.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>

#include "lurren_embed/error_text.h"
#include "lurren_embed/lan_addresses.h"
#include "lurren_embed/mdns_format.h"

namespace tambrel::lurren_embed {

namespace {

constexpr std::chrono::milliseconds kLongestBrowse = std::chrono::hours(24);

// Folds only A to Z, so the result does not depend on the locale and bytes above 0x7F must match
// exactly.
bool key_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The first entry with a matching key wins and later ones are not looked at.
std::optional<std::string> txt_value(const std::vector<std::string>& txt, std::string_view key) {
    for (const auto& entry : txt) {
        const auto eq = entry.find('=');
        // Without "=" eq is npos, and substr(0, npos) takes the whole entry as the key.
        const std::string_view name = std::string_view(entry).substr(0, eq);
        if (!key_equals(name, key)) continue;
        // A key without "=" is present without a value.
        return eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    return std::nullopt;
}

void LanPeerCollector::add(const MdnsResolved& service) {
    const std::string pk = txt_value(service.txt, mdns::kTxtPublicKey).value_or("");
    // This comparison is exact, unlike that of TXT keys, so both keys must use the same letter
    // case.
    if (m_ownKey && *m_ownKey == pk) return;
    std::vector<Ipv4> addresses = service.addresses;
    order_lan_addresses(addresses);
    if (addresses.empty()) return;
    LanPeer peer;
    // The full name stands in only when "dn" is missing; a present but empty "dn=" leaves the name
    // empty.
    peer.device_name = txt_value(service.txt, mdns::kTxtDeviceName).value_or(service.fullName);
    peer.public_key_hex = pk;
    for (Ipv4 address : addresses) {
        peer.urls.push_back("ws://" + ipv4_text(address) + ":" + std::to_string(service.port) +
                            "/wtp");
    }
    // The whole record is replaced, so URLs from an earlier resolution under the same key are not
    // merged in.
    m_peers[pk.empty() ? service.fullName : pk] = std::move(peer);
}

std::vector<LanPeer> LanPeerCollector::peers() const {
    std::vector<LanPeer> out;
    out.reserve(m_peers.size());
    for (const auto& [key, peer] : m_peers) out.push_back(peer);
    return out;
}

void browse_lan_peers(boost::asio::io_context& io, std::chrono::milliseconds duration,
                      std::optional<std::string> ownKey, const MdnsOptions& options,
                      std::function<void(base::Result<std::vector<LanPeer>>)> done) {
    auto responder = MdnsResponder::create(options);
    if (!responder.ok()) {
        return done(base::Error::unavailable(
            with_cause("mDNS daemon failed to start", responder.error().text)));
    }
    // Outlives browse_lan_peers: after a successful start the timer handler holds the owning
    // pointer.
    struct Browse {
        explicit Browse(boost::asio::io_context& context, std::optional<std::string> key)
            : timer(context), collector(std::move(key)) {}
        boost::asio::steady_timer timer;
        std::unique_ptr<MdnsResponder> responder;
        std::mutex mutex;
        LanPeerCollector collector;  // guarded by mutex
    };
    auto browse = std::make_shared<Browse>(io, std::move(ownKey));
    browse->responder = std::move(responder).value();
    // The responder's thread reports; the collector is the channel between it and the timer.
    auto started =
        browse->responder->browse(std::string(mdns::kServiceType),
                                  [weak = std::weak_ptr<Browse>(browse)](const MdnsResolved& s) {
                                      // A strong pointer here would form a cycle, Browse to
                                      // responder to callback and back; with a weak one, reports
                                      // that come after the last owner is gone are dropped.
                                      if (auto b = weak.lock()) {
                                          std::lock_guard lock(b->mutex);
                                          b->collector.add(s);
                                      }
                                  });
    if (!started.ok()) {
        browse->responder->shutdown();
        return done(
            base::Error::unavailable(with_cause("mDNS browse failed", started.error().text)));
    }
    // The cap also keeps the expiry, now plus duration, from overflowing the clock's range. Zero
    // or a negative duration expires at once.
    browse->timer.expires_after(std::min(duration, kLongestBrowse));
    browse->timer.async_wait([browse, done = std::move(done)](const boost::system::error_code&) {
        // Once the responder's thread has ended no report can arrive.
        browse->responder->shutdown();
        std::vector<LanPeer> peers;
        {
            // The lock ends with this block, so the callback below runs without holding it.
            std::lock_guard lock(browse->mutex);
            peers = browse->collector.peers();
        }
        done(std::move(peers));
    });
}

}  // namespace tambrel::lurren_embed
