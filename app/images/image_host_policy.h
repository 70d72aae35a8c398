#pragma once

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

// For an uploaded picture link longer than kPkImageUrlMaxLength characters (code points), the
// message that says so ("Uploaded URL is <n> chars (PK limit is 256). ..."); else none. Such a
// link is never taken.
[[nodiscard]] std::optional<std::string> pkUrlLengthRefusal(std::string_view link);

}  // namespace tambrel::images
