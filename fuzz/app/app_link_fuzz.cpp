// Link texts: the URI parser and its percent codec, router locations, share links, card links and
// the app-link and notification routes built on them. The properties:
//   - a parsed URI, put back together from its parts, parses to the same parts;
//   - percent-decoding undoes percent-encoding for any bytes;
//   - every location a link leads to is a location the router parses; a card's location is its
//     kind's page with the card's id as its one, encoded, segment;
//   - a notification route keeps the text it was given.

#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/net/uri.h"
#include "shell/app_links.h"
#include "shell/card_link.h"
#include "shell/location.h"

using namespace tambrel;
using namespace tambrel::shell;

namespace {

std::string rebuilt(const Uri& uri) {
    std::string text;
    if (!uri.scheme.empty()) text += uri.scheme + ":";
    if (uri.hasAuthority) {
        text += "//";
        if (uri.hasUserInfo) text += uri.userInfo + "@";
        text += uri.host;
        // The parser splits a host without brackets at its last ":", so such a host that holds
        // one came with a port, if an empty one.
        const bool colonInHost = uri.host.find(':') != std::string::npos && uri.host[0] != '[';
        if (!uri.port.empty() || colonInHost) text += ":" + uri.port;
    }
    text += uri.path;
    if (uri.query) text += "?" + *uri.query;
    if (uri.fragment) text += "#" + *uri.fragment;
    return text;
}

bool sameParts(const Uri& a, const Uri& b) {
    return a.scheme == b.scheme && a.hasAuthority == b.hasAuthority && a.userInfo == b.userInfo &&
           a.hasUserInfo == b.hasUserInfo && a.host == b.host && a.port == b.port &&
           a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void checkUri(std::string_view text) {
    const auto uri = Uri::parse(text);
    if (!uri) return;
    const auto again = Uri::parse(rebuilt(*uri));
    FUZZ_CHECK(again && sameParts(*again, *uri));
    for (const std::string& segment : uri->pathSegments()) FUZZ_CHECK(!segment.empty());
    if (uri->query) (void)parseQuery(*uri->query);
}

void checkPercentCodec(std::string_view text) {
    const std::string encoded = percentEncode(text);
    FUZZ_CHECK(percentDecode(encoded) == std::optional<std::string>(std::string(text)));
    const auto segment = Uri::parse("/" + encoded);
    FUZZ_CHECK(segment && segment->pathSegments().size() == (text.empty() ? 0u : 1u));
    (void)percentDecode(text, true);
}

void checkLocation(std::string_view text) {
    const auto location = Location::parse(text);
    if (!location) return;
    FUZZ_CHECK(location->text == text);
    FUZZ_CHECK(!location->path.empty() && location->path[0] == '/');
    (void)location->queryValue("owner");
}

// A location a link leads to must be one the router parses.
void checkTarget(const std::string& target) { FUZZ_CHECK(Location::parse(target).has_value()); }

void checkCardLink(std::string_view text) {
    const auto ref = parseCardLink(text);
    if (!ref) return;
    (void)graph::cardKindPath(ref->kind);
    (void)toText(ref->kind);
    const CardRouteResult result = cardDetailRoute(*ref, ref->system);
    if (const auto* route = std::get_if<CardRoute>(&result)) {
        checkTarget(route->location);
        const auto location = Location::parse(route->location);
        const std::vector<std::string> segments = segmentsOf(location->path);
        FUZZ_CHECK(segments.size() == 2);
        FUZZ_CHECK(percentDecode(segments[1]) == std::optional<std::string>(ref->id));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::textOf(data, size);
    checkUri(text);
    checkPercentCodec(text);
    checkLocation(text);
    checkCardLink(text);
    (void)cardLinkRoute(text, "");

    if (const auto share = shareLinkRoute(text)) {
        checkTarget(*share);
        FUZZ_CHECK(share->rfind("/s/", 0) == 0);
    }
    for (std::string_view active : {std::string_view(), std::string_view("abcde")}) {
        if (const auto target = appLinkTarget(text, active)) checkTarget(*target);
    }
    if (const auto route = parseNotificationRoute(text)) {
        FUZZ_CHECK(route->location == text);
        FUZZ_CHECK(Location::parse(route->location).has_value());
    }
    return 0;
}
