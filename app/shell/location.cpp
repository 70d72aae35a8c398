/*
 * Splits location texts into parts and builds them from ids. The builders encode each id and parse
 * keeps the path encoded, so an id stays one segment. Query lookups use the decoded pairs that
 * parse stored.
 */
#include "shell/location.h"

#include "core/net/uri.h"

namespace tambrel::shell {

std::optional<Location> Location::parse(std::string_view text) {
    // After two slashes comes an authority: "//a/b" would name the host a.
    if (text.empty() || text.front() != '/' || text.substr(0, 2) == "//") return std::nullopt;
    const auto uri = Uri::parse(text);
    if (!uri || !uri->scheme.empty() || uri->hasAuthority || uri->fragment) return std::nullopt;
    Location location;
    location.text = std::string(text);
    location.path = uri->path;
    location.query = uri->query;
    if (uri->query) location.queryItems = parseQuery(*uri->query);
    return location;
}

std::optional<std::string> Location::queryValue(std::string_view name) const {
    // The first of several equal names wins: "?a=1&a=2" gives 1 for a.
    for (const auto& [key, value] : queryItems) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::string idLocation(std::string_view prefix, std::string_view id) {
    return std::string(prefix) + percentEncode(id);
}

std::string memberLocation(std::string_view memberId, std::string_view systemKey) {
    std::string out = idLocation("/member/", memberId);
    if (!systemKey.empty()) out += "?sys=" + percentEncode(systemKey);
    return out;
}

std::string memberEditLocation(std::string_view memberId, std::string_view systemKey) {
    // Added after the encoding, so its slash stays a separator: id "a/b" with key "k" gives
    // "/member/a%2Fb/edit?sys=k".
    std::string out = idLocation("/member/", memberId) + "/edit";
    if (!systemKey.empty()) out += "?sys=" + percentEncode(systemKey);
    return out;
}

}  // namespace tambrel::shell
