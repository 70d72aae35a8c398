/*
 * Turns the texts of member fields into values and back, decides what a tapped link may do, and
 * builds the single-member picker's list. Parsing goes through trimmed first, so blanks around a
 * value do not affect the result. Input that does not fit gives an empty optional, an empty list
 * or a plain label instead of an error. The functions work on their arguments alone; only constant
 * tables and one compiled pattern outlive a call.
 */
#include "members/member_form_texts.h"

#include <QtCore/QUrl>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <regex>
#include <set>

#include "core/date_words.h"
#include "core/text.h"
#include "fronts/member_queries.h"

namespace tambrel::members {

namespace {

// The cast matters: std::isspace is undefined for negative values, which bytes of non-ASCII UTF-8
// text can be where char is signed.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The width counts digits, not the sign, which is put in front of the zeros: padded(7, 4) gives
// "0007" and padded(-5, 4) gives "-0005".
std::string padded(int value, size_t width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    // For a text of blanks only, begin has reached end, so the length is 0 and the result is
    // empty.
    return std::string(text.substr(begin, end - begin));
}

// ---- Birthday --------------------------------------------------------------------------------

std::optional<Birthday> parseBirthday(std::string_view text) {
    // Static, so the pattern is compiled once, on the first call.
    static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2})$)");
    // The match holds iterators into this string, so it must live as long as match is read.
    const std::string t = trimmed(text);
    std::smatch match;
    if (!std::regex_match(t, match, pattern)) return std::nullopt;
    // The pattern allows at most four digits per group, so std::stoi can neither fail nor
    // overflow.
    return Birthday{std::stoi(match[1].str()), std::stoi(match[2].str()),
                    std::stoi(match[3].str())};
}

std::string formatBirthday(const Birthday& b) {
    return padded(b.year, 4) + "-" + padded(b.month, 2) + "-" + padded(b.day, 2);
}

std::string birthdayDisplay(const Birthday& b) {
    std::string out = shortMonthName(b.month).toStdString();
    out += " " + std::to_string(b.day);
    if (!b.yearHidden()) out += ", " + std::to_string(b.year);
    return out;
}

std::string withYearHidden(std::string_view text, bool hidden, int currentYear) {
    auto parsed = parseBirthday(text);
    if (!parsed) return std::string(text);
    // The earlier year is not remembered. Hiding "1990-03-05" gives "0004-03-05", and showing it
    // again takes currentYear, not 1990.
    parsed->year = hidden ? kHiddenBirthdayYear : currentYear;
    return formatBirthday(*parsed);
}

// ---- Member-list values ------------------------------------------------------------------------

std::vector<std::string> parseMemberIdList(std::string_view text) {
    std::string rest = trimmed(text);
    static constexpr std::string_view kPrefix = "member:";
    // substr clamps its length, so a text shorter than the prefix simply does not match.
    if (std::string_view(rest).substr(0, kPrefix.size()) == kPrefix) rest.erase(0, kPrefix.size());
    std::vector<std::string> ids;
    std::set<std::string> seen;
    size_t start = 0;
    // The "<=" lets a final empty part through, which is then dropped. With start at most the
    // size, substr stays in range, and the empty text ends after one pass.
    while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        if (comma == std::string::npos) comma = rest.size();
        std::string part = trimmed(std::string_view(rest).substr(start, comma - start));
        // insert copies the part before it is moved into ids. The set only detects repeats; ids
        // keeps the order of first appearance, so "member:a, b,,a" gives a, b.
        if (!part.empty() && seen.insert(part).second) ids.push_back(std::move(part));
        start = comma + 1;
    }
    return ids;
}

std::string formatMemberIdList(const std::vector<std::string>& ids) {
    std::string out;
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        std::string t = trimmed(id);
        if (t.empty() || !seen.insert(t).second) continue;
        // The prefix is written with the first id that is kept, not the first in the list, so {"
        // ", "a"} gives "member:a" and a list of blanks stays empty.
        out += (out.empty() ? "member:" : ",") + t;
    }
    return out;
}

// ---- Link chips ------------------------------------------------------------------------------

std::string withoutWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!isBlank(c)) out.push_back(c);
    }
    return out;
}

LinkChipInfo linkChipInfo(std::string_view text, bool faviconsAllowed) {
    LinkChipInfo info;
    const std::string t = trimmed(text);
    const QUrl url(toQString(t), QUrl::StrictMode);
    // Both flags keep their default false here, so plain text is shown but cannot be opened.
    if (t.empty() || !url.isValid() || url.scheme().isEmpty()) {
        info.label = t;
        return info;
    }
    const std::string scheme = lowerAscii(toUtf8(url.scheme()));
    if (scheme == "http" || scheme == "https") {
        info.icon = LinkIcon::Globe;
        const std::string host = toUtf8(url.host());
        // A web link without a host shows its whole text and may not be opened.
        info.label = host.empty() ? t : host;
        if (faviconsAllowed && !host.empty()) info.faviconDomain = host;
        info.mayOpen = !host.empty();
        info.opensDirectly = info.mayOpen;
        return info;
    }
    struct Named {
        std::string_view scheme;
        std::string_view label;
    };
    static constexpr std::array<Named, 7> kLabels = {{{"spotify", "Spotify"},
                                                      {"discord", "Discord"},
                                                      {"mailto", "Email"},
                                                      {"tel", "Phone"},
                                                      {"sms", "SMS"},
                                                      {"fb", "Facebook"},
                                                      {"tg", "Telegram"}}};
    info.icon = LinkIcon::OpenInNew;
    // The scheme itself is the label unless the table below has a name for it.
    info.label = scheme;
    for (const Named& n : kLabels) {
        if (n.scheme == scheme) info.label = std::string(n.label);
    }
    // A link of a custom field is text any importer or peer may have written: a local file or
    // a script-like scheme must never be handed to the desktop without the user seeing it.
    static constexpr std::array<std::string_view, 5> kNeverOpened = {"file", "javascript", "data",
                                                                     "vbscript", "about"};
    const bool refused =
        std::find(kNeverOpened.begin(), kNeverOpened.end(), scheme) != kNeverOpened.end();
    // With mayOpen true and opensDirectly false the caller has to ask first, as for "tg". The
    // three schemes below skip the question.
    info.mayOpen = !refused;
    info.opensDirectly = scheme == "mailto" || scheme == "tel" || scheme == "sms";
    return info;
}

// ---- Single-member picker --------------------------------------------------------------------

std::vector<graph::Member> pickerMembersForQuery(const std::vector<graph::Member>& members,
                                                 std::string_view query,
                                                 const std::optional<std::string>& lastMemberId) {
    std::vector<std::pair<std::string, graph::Member>> keyed;
    keyed.reserve(members.size());
    // The lower-cased shown name is computed once per member here, not in each comparison of the
    // sort.
    for (const graph::Member& m : members) keyed.emplace_back(fronts::lowerCased(m.shownName()), m);
    // Stable, so members with equal keys keep their input order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<graph::Member> sorted;
    std::vector<graph::Member> last;
    for (auto& [key, m] : keyed) {
        (lastMemberId && m.id == *lastMemberId ? last : sorted).push_back(std::move(m));
    }
    // The last member is appended before filtering, so it stays at the end of a filtered list too,
    // if it matches.
    sorted.insert(sorted.end(), last.begin(), last.end());
    const std::string q = fronts::lowerCased(trimmed(query));
    if (q.empty()) return sorted;
    std::vector<graph::Member> kept;
    for (graph::Member& m : sorted) {
        // The search reads name and display name separately, so a member can match by a text other
        // than the one it is sorted by.
        const bool byName = fronts::lowerCased(m.name).find(q) != std::string::npos;
        const bool byDisplay =
            m.displayName && fronts::lowerCased(*m.displayName).find(q) != std::string::npos;
        if (byName || byDisplay) kept.push_back(std::move(m));
    }
    return kept;
}

bool hasMossvaneAlter(const graph::Member& member) {
    if (member.kind != graph::MemberKind::Alter) return false;
    // An entry in the map decides alone: if it is blank the answer is false, even when tqAlterId
    // is set.
    if (const std::string* id = member.tqAlterIds.find("mossVane")) return !trimmed(*id).empty();
    return member.tqAlterId && !trimmed(*member.tqAlterId).empty();
}

}  // namespace tambrel::members
