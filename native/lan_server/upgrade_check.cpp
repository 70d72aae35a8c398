/*
 * Decides whether a request may become a WebSocket connection, working only on the facts passed
 * in. The checks run in a fixed order and the first failure is returned, so a request with several
 * faults reports just one.
 */
#include "lan_server/upgrade_check.h"

#include <algorithm>
#include <cctype>

namespace tambrel::lan_server {

namespace {

std::string lower_ascii(std::string_view text) {
    // Works on a copy, since the view's characters belong to the caller.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::optional<UpgradeRefusal> check_websocket_upgrade(const UpgradeRequestFacts& r) {
    if (r.method != "GET") return UpgradeRefusal{405, "Request method must be `GET`"};
    // A substring search, because the header can be a list: "keep-alive, Upgrade" passes. The
    // Upgrade value below must match as a whole.
    if (!r.connection || lower_ascii(*r.connection).find("upgrade") == std::string::npos) {
        return UpgradeRefusal{400, "Connection header did not include 'upgrade'"};
    }
    if (!r.upgrade || lower_ascii(*r.upgrade) != "websocket") {
        return UpgradeRefusal{400, "`Upgrade` header did not include 'websocket'"};
    }
    if (!r.hasKey) return UpgradeRefusal{400, "`Sec-WebSocket-Key` header missing"};
    if (!r.version || *r.version != "13") {
        return UpgradeRefusal{400, "`Sec-WebSocket-Version` header did not include '13'"};
    }
    // Checked last, so an HTTP/1.0 request without a key gets 400, not 426.
    if (r.httpVersion < 11) {
        return UpgradeRefusal{
            426, "WebSocket request couldn't be upgraded since no upgrade state was present"};
    }
    return std::nullopt;
}

}  // namespace tambrel::lan_server
