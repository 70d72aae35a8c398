#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::lan_server {

// What the WebSocket route looks at in an upgrade request, before it takes a permit.
struct UpgradeRequestFacts {
    std::string_view method;
    unsigned httpVersion = 11;                   // 10 for HTTP/1.0, 11 for HTTP/1.1
    std::optional<std::string_view> connection;  // the first Connection header
    std::optional<std::string_view> upgrade;     // the first Upgrade header
    bool hasKey = false;                         // any Sec-WebSocket-Key
    std::optional<std::string_view> version;     // the first Sec-WebSocket-Version header
};

// A refusal: its status and plain-text body.
struct UpgradeRefusal {
    unsigned status = 400;
    std::string body;
};

// The opening-handshake checks of RFC 6455 in the order peers see their refusals: method (405),
// Connection containing "upgrade" (400), Upgrade "websocket" ignoring ASCII case (400), a key
// (400), version exactly "13" (400), a connection that can be taken over, which HTTP/1.0 cannot
// (426). None when the upgrade may go ahead.
[[nodiscard]] std::optional<UpgradeRefusal> check_websocket_upgrade(const UpgradeRequestFacts& r);

}  // namespace tambrel::lan_server
