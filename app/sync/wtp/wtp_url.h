#pragma once

#include <string>
#include <string_view>

// Session URLs carry the access token in their query ("?token="), so no URL of a session may
// reach a log line, an exception text or a report as it is.

namespace tambrel::sync::wtp {

// The URL with the value of every query item replaced by "<redacted>", and without user info
// and fragment: "https://host:1/wtp?token=<redacted>". Text that does not parse as a URL gives
// "(invalid url)".
[[nodiscard]] std::string redactWtpUrl(std::string_view url);

// The HTTP URL of a WTP endpoint: "ws" becomes "http", "wss" "https", "http" and "https" stay;
// host, port, path and query stay as given. Any other scheme throws WtpHttpTransportException
// "unsupported WTP URL scheme: <scheme>".
[[nodiscard]] std::string toHttpWtpUrl(std::string_view url);

}  // namespace tambrel::sync::wtp
