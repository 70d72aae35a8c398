#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambrel::images {

// The one rule for hosts that picture links may not point to: Discord's links expire, and
// catbox may be blocked for the app. Every editor that saves picture links checks it, and the
// warning rows that offer moving a picture to Mossvane use the same rule.

// The label of the refused host a picture link points to ("Discord", "catbox"), else none. A
// host matches a domain when, lower-cased, it equals it or ends with "." + the domain; text
// that is no URL with a host is accepted.
[[nodiscard]] std::optional<std::string> refusedImageHost(std::string_view text);

// For the first (current, saved) pair whose trimmed texts differ and whose current link points
// to a refused host, the message asking to move or remove it; else none. Unchanged links are
// left alone, so data saved earlier keeps working.
[[nodiscard]] std::optional<std::string> imageLinkPolicyError(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The longest picture link PluralKit's fields take, in characters; the links of published
// pictures are pushed there.
inline constexpr size_t kPkImageUrlMaxLength = 256;

// For an uploaded picture link longer than kPkImageUrlMaxLength characters (UTF-16 units), the
// message that says so ("Uploaded URL is <n> chars (PK limit is 256). ..."); else none. Such a
// link is never taken.
[[nodiscard]] std::optional<std::string> pkUrlLengthRefusal(std::string_view link);

// Where a picture link is hosted for good: on Mossvane, on the companion bot's image hosts or
// on PluralKit's media hosts; anything else is not synced yet.
enum class HostingStatus { NotSynced, Mossvane, Tallowquill, PluralKit };

// The hosts each status stands for; one table, so a host name changes in one place.
struct ImageHostTable {
    std::string_view mossvanePublic;
    std::array<std::string_view, 4> tallowquill;
    std::array<std::string_view, 2> pluralKit;  // its CDN host, its media host
};
inline constexpr ImageHostTable kImageHostTable{
    "cdn.mossvane.app",
    {"cdn.tallowquill.app", "media.tallowquill.app", "img.tallowquill.app",
     "files.tallowquill.app"},
    {"cdn.pluralkit.me", "files.pluralkit.me"},
};

// The status of a link (none reads as the empty text). Only "https" links with a path other
// than "/" count. Mossvane's and the companion bot's hosts count only for the path shape of
// hosted pictures, "/" ["c/"] 8 × [a-z0-9] "/" 32 × [a-z0-9] "." 2..5 × [a-z0-9]; PluralKit's
// for any path.
[[nodiscard]] HostingStatus hostingStatusOf(const std::optional<std::string>& url);

}  // namespace tambrel::images
