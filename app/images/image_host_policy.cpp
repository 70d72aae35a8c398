#include "images/image_host_policy.h"

#include <QtCore/QUrl>
#include <array>

#include "core/text.h"

namespace tambrel::images {

namespace {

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
        if (trimmedAscii(current) == trimmedAscii(saved)) continue;
        if (auto label = refusedImageHost(current)) {
            return "Can't save " + *label +
                   " links for images... Tap \"Move to Mossvane\" or remove the link.";
        }
    }
    return std::nullopt;
}

std::optional<std::string> pkUrlLengthRefusal(std::string_view link) {
    size_t length = 0;
    // Code points: every byte that does not continue a UTF-8 sequence starts one.
    for (const char c : link) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++length;
    }
    if (length <= kPkImageUrlMaxLength) return std::nullopt;
    return "Uploaded URL is " + std::to_string(length) + " chars (PK limit is " +
           std::to_string(kPkImageUrlMaxLength) + "). Shorten your CDN base or use a shorter id.";
}

}  // namespace tambrel::images
