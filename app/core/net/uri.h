#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambrel {

// One URI split into its raw parts (RFC 3986), without normalising anything: links and locations
// are compared and rebuilt exactly as they were written. Percent escapes stay escaped in every
// part; decode with percentDecode() where a value is needed.
//
// A text that holds blanks, control characters or a malformed percent escape does not parse, so
// nothing half-understood reaches the router.
struct Uri {
    std::string scheme;  // lower-cased; empty for a relative reference ("/member/m1")
    bool hasAuthority = false;
    std::string userInfo;  // text before "@" in the authority
    bool hasUserInfo = false;
    std::string host;  // as written (lower-cased when it is a registered name)
    std::string port;
    std::string path;                     // raw, e.g. "/members/m%2F1"
    std::optional<std::string> query;     // without "?"; none when there is no "?"
    std::optional<std::string> fragment;  // without "#"; none when there is no "#"

    [[nodiscard]] static std::optional<Uri> parse(std::string_view text);

    // The path split at "/" with every segment percent-decoded; empty segments are dropped.
    [[nodiscard]] std::vector<std::string> pathSegments() const;
};

// "%41" → "A"; "+" stays "+" unless `plusIsSpace`. None when an escape is malformed.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text,
                                                       bool plusIsSpace = false);

// Escapes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~), so the result is one path
// segment or one query value whatever the input holds ("/", "?", "#", "&" and "%" included).
[[nodiscard]] std::string percentEncode(std::string_view text);

// Query "a=1&b=x%20y" as decoded (name, value) pairs in order; "+" is a blank. Pairs whose escapes
// are malformed are skipped. A name without "=" has an empty value.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

}  // namespace tambrel
