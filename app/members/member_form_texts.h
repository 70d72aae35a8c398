#pragma once

// The small text rules of the member editor's fields: birthdays, member-list values, link chips,
// refused picture hosts, the single-member picker's list and the readable-width layout.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/member.h"
#include "images/image_host_policy.h"

namespace tambrel::members {

// Blanks (ASCII white space) removed at both ends.
[[nodiscard]] std::string trimmed(std::string_view text);

// ---- Birthday --------------------------------------------------------------------------------

struct Birthday {
    int year = 0;
    int month = 0;
    int day = 0;
    // The year 4 stands for "year hidden on PluralKit".
    [[nodiscard]] bool yearHidden() const { return year == 4; }
    bool operator==(const Birthday&) const = default;
};
inline constexpr int kHiddenBirthdayYear = 4;

// The trimmed text matched whole by four, two and two digits joined by "-"; else none. Month and
// day are not range-checked (a stored 2001-13-02 still shows).
[[nodiscard]] std::optional<Birthday> parseBirthday(std::string_view text);
// "yyyy-mm-dd", zero-padded.
[[nodiscard]] std::string formatBirthday(const Birthday& birthday);
// "Mar 5, 1990"; "Mar 5" with the year hidden; a month outside 1..12 as its number.
[[nodiscard]] std::string birthdayDisplay(const Birthday& birthday);
// The "Hide year on PluralKit" switch: the parsed month and day with year 4 (on) or
// `currentYear` (off). A text that does not parse stays as it is.
[[nodiscard]] std::string withYearHidden(std::string_view text, bool hidden, int currentYear);

// ---- Member-list values ------------------------------------------------------------------------

// Trimmed; a leading "member:" removed; split at ","; parts trimmed; empties and repeats dropped.
[[nodiscard]] std::vector<std::string> parseMemberIdList(std::string_view text);
// "member:" + the trimmed, distinct, non-empty ids joined by ","; the empty text for none.
[[nodiscard]] std::string formatMemberIdList(const std::vector<std::string>& ids);

// ---- Link chips ------------------------------------------------------------------------------

enum class LinkIcon { Link, OpenInNew, Globe };

// What the chip of a hyperlink value shows and may do.
struct LinkChipInfo {
    LinkIcon icon = LinkIcon::Link;
    std::string label;
    std::string faviconDomain;  // empty: no favicon
    // Whether a tap opens the link without asking: only http, https, mailto, tel and sms links.
    // Other schemes ask first; file links and texts that are no URL never open.
    bool opensDirectly = false;
    bool mayOpen = false;
};
// `faviconsAllowed`: the user opted in to favicon lookups (they tell a third party which sites
// the member links to); otherwise no favicon domain is given.
[[nodiscard]] LinkChipInfo linkChipInfo(std::string_view text, bool faviconsAllowed);
// A link value as typed: every white-space character removed.
[[nodiscard]] std::string withoutWhiteSpace(std::string_view text);

// ---- Refused picture hosts -------------------------------------------------------------------

// The images room owns the rule; the member forms use it under these names.
using images::imageLinkPolicyError;
using images::refusedImageHost;

// ---- Single-member picker --------------------------------------------------------------------

// Sorted by the lower-cased shown name (code-unit order), the member `lastMemberId` moved to the
// end, then, for a non-blank query, only members whose name or display name contains it
// (case-insensitive).
[[nodiscard]] std::vector<graph::Member> pickerMembersForQuery(
    const std::vector<graph::Member>& members, std::string_view query,
    const std::optional<std::string>& lastMemberId);

// Whether the member is an alter linked to an alter of the image-host bot instance: its
// "tqAlterIds" entry for "mossVane", or the older single "tqAlterId" when the map has no entry.
// Only such members are offered to ignore the switches that instance sends.
[[nodiscard]] bool hasMossvaneAlter(const graph::Member& member);

}  // namespace tambrel::members
