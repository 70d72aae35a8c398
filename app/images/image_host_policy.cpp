/*
 * Judges picture links by their text alone, without any network access: whether the host is
 * refused, whether the link is too long for PluralKit, and where it is hosted.
 * imageLinkPolicyError applies refusedImageHost to links that were edited and turns a hit into a
 * message. The refusal check parses tolerantly and includes subdomains, whereas hostingStatusOf
 * parses strictly and wants exact host names. The functions share no mutable state, so they can be
 * called in any order.
 */
#include "images/image_host_policy.h"

#include <QtCore/QUrl>
#include <algorithm>
#include <array>

#include "core/text.h"

namespace tambrel::images {

namespace {

// Touches A to Z only, so the result does not depend on the locale and UTF-8 bytes pass through
// unchanged.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::optional<std::string> refusedImageHost(std::string_view text) {
    const std::string t = trimmedAscii(text);
    if (t.empty()) return std::nullopt;
    const QUrl url(toQString(t), QUrl::TolerantMode);
    const std::string host = lowerAscii(toUtf8(url.host()));
    // Text without a scheme, such as "discord.com/x", parses as a bare path with no host and is
    // therefore accepted.
    if (!url.isValid() || host.empty()) return std::nullopt;
    struct Row {
        std::string_view domain;
        std::string_view label;
    };
    // Tested in this order; the first match names the host.
    static constexpr std::array<Row, 4> kRows = {{{"discordapp.com", "Discord"},
                                                  {"discordapp.net", "Discord"},
                                                  {"discord.com", "Discord"},
                                                  {"catbox.moe", "catbox"}}};
    for (const Row& row : kRows) {
        // The leading dot makes "cdn.discord.com" match but not "notdiscord.com". The size test
        // below keeps the subtraction from wrapping for hosts shorter than the suffix.
        const std::string suffix = "." + std::string(row.domain);
        if (host == row.domain ||
            (host.size() > suffix.size() &&
             host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)) {
            return std::string(row.label);
        }
    }
    return std::nullopt;
}

std::optional<std::string> imageLinkPolicyError(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (const auto& [current, saved] : pairs) {
        // Both sides are trimmed, so a change of surrounding spaces alone does not count as an
        // edit.
        if (trimmedAscii(current) == trimmedAscii(saved)) continue;
        // An emptied link has no refused host, so a refused link can be removed.
        if (auto label = refusedImageHost(current)) {
            return "Can't save " + *label +
                   " links for images... Tap \"Move to Mossvane\" or remove the link.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> pkUrlLengthRefusal(std::string_view link) {
    size_t length = 0;
    // UTF-16 units, as PluralKit counts: every byte that does not continue a UTF-8 sequence
    // starts a character, and one of four bytes (outside the basic plane) takes two units.
    for (const char c : link) {
        const auto byte = static_cast<unsigned char>(c);
        // The mask keeps the top two bits, which are 10 in a continuation byte. A two-byte letter
        // C3 A9 adds one; a four-byte character F0 9F 98 80 adds one here and one more on the next
        // line.
        if ((byte & 0xC0) != 0x80) ++length;
        if (byte >= 0xF0) ++length;
    }
    if (length <= kPkImageUrlMaxLength) return std::nullopt;
    return "Uploaded URL is " + std::to_string(length) + " chars (PK limit is " +
           std::to_string(kPkImageUrlMaxLength) + "). Shorten your CDN base or use a shorter id.";
}

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Counts a run of [a-z0-9] from `at`.
size_t alnumRun(std::string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && isLowerAlnum(text[end])) ++end;
    return end - at;
}

// "/" ["c/"] 8 alnum "/" 32 alnum "." 2..5 alnum, all of the path.
bool isHostedPicturePath(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    size_t at = 1;
    // The prefix cannot be mistaken for the eight-character part, because '/' is not alphanumeric.
    // For the path "/" the start equals the size, which substr allows.
    if (path.substr(at, 2) == "c/") at += 2;
    // alnumRun counts the whole run, so nine characters fail just as seven do.
    if (alnumRun(path, at) != 8) return false;
    at += 8;
    if (at >= path.size() || path[at] != '/') return false;
    ++at;
    if (alnumRun(path, at) != 32) return false;
    at += 32;
    if (at >= path.size() || path[at] != '.') return false;
    ++at;
    const size_t extension = alnumRun(path, at);
    // The last condition rejects anything after the extension: ".webp" passes with a run of 4,
    // ".webp/x" does not.
    return extension >= 2 && extension <= 5 && at + extension == path.size();
}

}  // namespace

HostingStatus hostingStatusOf(const std::optional<std::string>& url) {
    const QUrl parsed(toQString(url.value_or("")), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QStringLiteral("https")) {
        return HostingStatus::NotSynced;
    }
    // The encoded form leaves escapes as '%', which the shape check refuses, so an escaped letter
    // is not taken for a plain one.
    const std::string path = toUtf8(parsed.path(QUrl::FullyEncoded));
    if (path.empty() || path == "/") return HostingStatus::NotSynced;
    const std::string host = lowerAscii(toUtf8(parsed.host()));
    const ImageHostTable& table = kImageHostTable;
    const bool hostedShape = isHostedPicturePath(path);
    if (host == table.mossvanePublic && hostedShape) return HostingStatus::Mossvane;
    // Compares the full host, so a subdomain of a listed host does not count.
    const auto listed = [&host](const auto& hosts) {
        return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
    };
    if (listed(table.tallowquill) && hostedShape) return HostingStatus::Tallowquill;
    if (listed(table.pluralKit)) return HostingStatus::PluralKit;
    return HostingStatus::NotSynced;
}

}  // namespace tambrel::images
