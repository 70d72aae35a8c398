/*
 * Sorts out the addresses of LAN devices by giving each host a rank from 0 to 4, lower being tried
 * earlier. The dotted address parser feeds the rank, and the rank in turn decides both which saved
 * URLs count as LAN devices and the order of a peer's URLs. These functions work on text alone and
 * share no state; only the health probe uses the network, through the client it is given.
 */
#include "online/lan_urls.h"

#include <QtCore/QUrl>
#include <algorithm>
#include <set>

#include "core/net/http_client.h"
#include "core/text.h"

namespace tambrel::online {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, so no length check is needed here.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The length test must come first: the unsigned difference below would wrap for a shorter text
    // and compare would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The host of a URL, lower-cased by the parser; empty when it does not parse.
std::string hostOf(const std::string& url) {
    const QUrl parsed(QString::fromStdString(trimmedAscii(url)), QUrl::StrictMode);
    if (!parsed.isValid()) return {};
    return parsed.host().toStdString();
}

}  // namespace

std::string lanHttpBase(const std::string& url) {
    std::string base = trimmedAscii(url);
    if (endsWith(base, "/wtp")) base.resize(base.size() - 4);
    // 6 and 5 are the lengths of the two prefixes. No text can match both, so their order does not
    // matter.
    if (startsWith(base, "wss://")) return "https://" + base.substr(6);
    if (startsWith(base, "ws://")) return "http://" + base.substr(5);
    return base;
}

std::optional<std::vector<int>> parseDottedIPv4(const std::string& host) {
    std::vector<int> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = host.find('.', start);
        const std::string part =
            host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // At most three digits keep the number at 999 or less, so the conversion below cannot
        // overflow. The empty test also refuses "1..2.3" and a dot at the end.
        if (part.empty() || part.size() > 3) return std::nullopt;
        // Refuses signs and blanks, which stoi would accept.
        if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int value = std::stoi(part);
        if (value > 255) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return std::nullopt;
    return parts;
}

int lanHostRank(const std::string& host) {
    const auto ip = parseDottedIPv4(host);
    // No dotted address means a name, or no host at all when the URL did not parse; the latter
    // ends up with rank 1.
    if (!ip) return endsWith(host, ".local") ? 0 : 1;
    const int a = (*ip)[0];
    const int b = (*ip)[1];
    if (a == 127) return 4;
    if (a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31)) return 0;
    if (a == 169 && b == 254) return 3;
    if (a == 100 && b >= 64 && b <= 127) return 2;
    return 1;
}

bool isLanTargetUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(trimmedAscii(url)), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const std::string host = parsed.host().toStdString();
    if (host.empty()) return false;
    const QString scheme = parsed.scheme();
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("http")) return false;
    if (endsWith(host, ".local")) return true;
    // Both tests are needed: a bare name such as "desk" also has rank 1 and would pass on rank
    // alone. The limit of 3 shuts out only loopback.
    return parseDottedIPv4(host).has_value() && lanHostRank(host) <= 3;
}

std::vector<std::string> sortedLanUrls(const LanPeer& peer) {
    std::vector<std::string> urls;
    std::set<std::string> seen;
    for (const auto& url : peer.urls) {
        if (seen.insert(url).second) urls.push_back(url);
    }
    // Ties are settled by text and repeats are already gone, so the result does not depend on the
    // order in which the peer listed its URLs.
    std::stable_sort(urls.begin(), urls.end(), [](const std::string& a, const std::string& b) {
        const int ra = lanHostRank(hostOf(a));
        const int rb = lanHostRank(hostOf(b));
        if (ra != rb) return ra < rb;
        return a < b;
    });
    return urls;
}

std::string bestLanUrl(const LanPeer& peer) {
    auto urls = sortedLanUrls(peer);
    return urls.empty() ? std::string() : urls.front();
}

// The base is taken by value because the task can outlive the caller's string; the client is only
// referenced and must last until the task ends.
QCoro::Task<bool> answersHealth(HttpClient& http, std::string httpBase, int64_t limitMs) {
    HttpRequest request;
    request.url = std::move(httpBase) + "/health";
    request.timeoutMs = limitMs;
    try {
        // Sending and awaiting both stand inside the try, so a failure at either point gives
        // false.
        auto sent = http.send(std::move(request));
        const HttpResponse response = co_await std::move(sent);
        co_return response.status == 200;
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace tambrel::online
