#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambrel::shell {

// A location of the route table as the router holds it: the text it was navigated to, its raw
// path and its query. Path segments stay percent-encoded until a route hands a parameter to its
// screen, so an encoded "/" or "?" inside an id can never change which route matches.
struct Location {
    std::string text;
    std::string path;
    std::optional<std::string> query;                             // raw, without "?"
    std::vector<std::pair<std::string, std::string>> queryItems;  // decoded, in order

    // Relative locations only ("/…"); a text with a scheme, an authority, a fragment, blanks or a
    // malformed escape gives none. An empty query ("/a?") is kept as written.
    [[nodiscard]] static std::optional<Location> parse(std::string_view text);

    // The first value of a query parameter, or none.
    [[nodiscard]] std::optional<std::string> queryValue(std::string_view name) const;
    [[nodiscard]] bool hasQuery() const { return query.has_value() && !query->empty(); }
};

// Location builders: every id is percent-encoded into its segment.
[[nodiscard]] std::string memberLocation(std::string_view memberId,
                                         std::string_view systemKey = {});
[[nodiscard]] std::string memberEditLocation(std::string_view memberId,
                                             std::string_view systemKey = {});
[[nodiscard]] std::string idLocation(std::string_view prefix, std::string_view id);

}  // namespace tambrel::shell
