#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lurren_embed/lan_types.h"
#include "lurren_embed/mdns_responder.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace tambrel::lurren_embed {

// Turns resolved services into peers: the own server (the same "pk") and services without an
// IPv4 address are left out; "dn" names the peer (the full service name when missing); one
// record per key ("pk", or the full name when it has none), the latest resolution winning;
// URLs "ws://<address>:<port>/wtp" in the LAN address order. Not thread-safe.
class LanPeerCollector {
public:
    explicit LanPeerCollector(std::optional<std::string> ownKey) : m_ownKey(std::move(ownKey)) {}

    void add(const MdnsResolved& service);
    // In ascending byte order of their keys.
    [[nodiscard]] std::vector<LanPeer> peers() const;

private:
    std::optional<std::string> m_ownKey;
    std::map<std::string, LanPeer> m_peers;
};

// The value of TXT entry `key` ("key=value"; keys compare ignoring ASCII case), or none.
[[nodiscard]] std::optional<std::string> txt_value(const std::vector<std::string>& txt,
                                                   std::string_view key);

// Browses "_tambrel-wtp._tcp.local." for `duration` on a responder of its own and hands the
// peers to `done` (on a thread of `io`, or at once on failure). Errors: "mDNS daemon failed to
// start" and "mDNS browse failed", each with the responder's reason as its cause. The timer
// runs on `io`; no thread waits meanwhile. Durations beyond a day are cut to a day.
void browse_lan_peers(boost::asio::io_context& io, std::chrono::milliseconds duration,
                      std::optional<std::string> ownKey, const MdnsOptions& options,
                      std::function<void(base::Result<std::vector<LanPeer>>)> done);

}  // namespace tambrel::lurren_embed
