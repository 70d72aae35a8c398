/*
 * Rewrites session URLs: one function masks them for use in messages, the other swaps a WebSocket
 * scheme for its HTTP counterpart by plain text splitting.
 */
#include "sync/wtp/wtp_url.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include "sync/wtp/wtp_errors.h"

namespace tambrel::sync::wtp {

std::string redactWtpUrl(std::string_view url) {
    QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())));
    if (!parsed.isValid()) return "(invalid url)";
    const QUrlQuery query(parsed);
    std::string out =
        parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment | QUrl::RemoveQuery)
            .toString()
            .toStdString();
    char separator = '?';
    // Names stay percent-encoded and repeated names are all kept: "?a=1&a=2" becomes
    // "?a=<redacted>&a=<redacted>".
    for (const auto& item : query.queryItems(QUrl::FullyEncoded)) {
        out += separator + item.first.toStdString() + "=<redacted>";
        separator = '&';
    }
    return out;
}

std::string toHttpWtpUrl(std::string_view url) {
    const auto colon = url.find(':');
    // A text without a scheme names none in the error: it could be anything, a token included.
    const std::string scheme(colon == std::string_view::npos ? "" : url.substr(0, colon));
    const std::string rest(colon == std::string_view::npos ? "" : url.substr(colon));
    if (scheme == "ws") return "http" + rest;
    if (scheme == "wss") return "https" + rest;
    if (scheme == "http" || scheme == "https") return std::string(url);
    throw WtpHttpTransportException("unsupported WTP URL scheme: " + scheme);
}

}  // namespace tambrel::sync::wtp
