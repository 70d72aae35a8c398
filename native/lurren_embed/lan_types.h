#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tambrel::lurren_embed {

// What start returns and status reports about the running LAN server; the bridge encodes the
// fields in this order.
struct LanServerInfo {
    uint16_t port = 0;  // the bound port, read back from the socket
    // "ws://<address>:<port>/wtp" for every LAN address, best first; the loopback URL alone when
    // there is none.
    std::vector<std::string> urls;
    std::string public_key_hex;  // the server's Ed25519 key, 64 lower-case hex digits
    std::string device_name;     // trimmed; "Tambrel" when blank
    // Present only when advertising was asked for and failed: the failure and its causes,
    // joined by ": ".
    std::optional<std::string> mdns_error;

    friend bool operator==(const LanServerInfo&, const LanServerInfo&) = default;
};

// Another device's server found by a browse; the bridge encodes the fields in this order.
struct LanPeer {
    std::string device_name;
    std::string public_key_hex;
    std::vector<std::string> urls;

    friend bool operator==(const LanPeer&, const LanPeer&) = default;
};

}  // namespace tambrel::lurren_embed
