#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/native_bridge.h"

namespace tambrel {
class HttpClient;
}

// The rules the LAN side applies to addresses: which saved servers count as devices on this
// network, the HTTP base of a WTP URL for its health probe, and the order in which the addresses
// of one device are tried (private ranges first, loopback last).

namespace tambrel::online {

using bridge::LanPeer;

// The trimmed URL without a trailing "/wtp", "wss://" turned into "https://" and "ws://" into
// "http://". "ws://10.0.0.5:41420/wtp" gives "http://10.0.0.5:41420".
[[nodiscard]] std::string lanHttpBase(const std::string& url);

// Whether the server at `httpBase` answers "/health" with 200 within `limitMs`; any failure is
// false.
[[nodiscard]] QCoro::Task<bool> answersHealth(HttpClient& http, std::string httpBase,
                                              int64_t limitMs);

// The four parts of a dotted IPv4 host, each one to three decimal digits from 0 to 255.
[[nodiscard]] std::optional<std::vector<int>> parseDottedIPv4(const std::string& host);

// 0 for private ranges (10/8, 172.16/12, 192.168/16) and names ending in ".local", 1 for any
// other address or name, 2 for carrier-grade NAT (100.64/10), 3 for link-local (169.254/16), 4
// for loopback (127/8).
[[nodiscard]] int lanHostRank(const std::string& host);

// A ws:// or http:// URL whose host ends in ".local" or is a dotted IPv4 address of rank 3 or
// better: a saved server that is a device on this network rather than an online service.
[[nodiscard]] bool isLanTargetUrl(const std::string& url);

// The peer's distinct URLs (first occurrence kept), by rank of their host (an unparsable URL
// ranks 1), ties in text order.
[[nodiscard]] std::vector<std::string> sortedLanUrls(const LanPeer& peer);
// The first of sortedLanUrls, or the empty text.
[[nodiscard]] std::string bestLanUrl(const LanPeer& peer);

}  // namespace tambrel::online
