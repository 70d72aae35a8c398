/*
 * Stateless checks on a member's picture links and text fields. The link check parses one text as
 * a URL and compares its host, and the form check runs it over several form fields. The field
 * comparison stands apart and works on two JSON strings.
 */
#include "members/member_picture_rules.h"

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <array>
#include <utility>

namespace tambrel::members {

namespace {

// Where Discord serves uploaded pictures from.
constexpr std::array<std::string_view, 2> kDiscordPictureHosts = {"cdn.discordapp.com",
                                                                  "media.discordapp.net"};

}  // namespace

bool isDiscordCdnUrl(std::string_view text) {
    const QString trimmedText = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
    if (trimmedText.isEmpty()) return false;
    const QUrl url(trimmedText, QUrl::StrictMode);
    if (!url.isValid()) return false;
    // The whole host must match, so cdn.discordapp.com.example.org fails, as does a link without a
    // scheme, whose host is empty.
    const std::string host = url.host().toLower().toStdString();
    for (const std::string_view known : kDiscordPictureHosts) {
        if (host == known) return true;
    }
    return false;
}

bool hasDiscordImageLink(const MemberEditForm& form, const DiscordLinkState& state) {
    if (!state.lookedUp || state.signedIn) return false;
    // avatarUrl counts only while neither a profile avatar nor an avatar picture exists; the loops
    // below leave it out.
    if (form.profileAvatarUrl.empty() && !state.hasAvatarPicture &&
        isDiscordCdnUrl(form.avatarUrl)) {
        return true;
    }
    // Each value must be a link as a whole; one inside a sentence isn't found.
    for (const std::string* text :
         {&form.profileAvatarUrl, &form.bannerUrl, &form.cardArtUrl, &form.desc, &form.pkDesc}) {
        if (isDiscordCdnUrl(*text)) return true;
    }
    for (const auto& [id, value] : form.customFieldValues) {
        if (isDiscordCdnUrl(value)) return true;
    }
    return false;
}

bool alterFieldMatchesWithinLimit(std::string_view field, const Json& local, const Json& bot) {
    if (!local.is_string() || !bot.is_string()) return false;
    const QString mine = QString::fromStdString(local.get<std::string>());
    const QString theirs = QString::fromStdString(bot.get<std::string>());
    if (field == "name") {
        QString cleaned;
        for (const QChar c : mine) {
            if (c.isSpace() || c == u'@' || c == u'\\' || c == u'/') continue;
            cleaned += c;
        }
        return cleaned.left(100) == theirs;
    }
    static const std::array<std::pair<std::string_view, int>, 3> kLimits = {
        {{"displayName", 100}, {"pronouns", 100}, {"desc", 1000}}};
    for (const auto& [name, limit] : kLimits) {
        if (name != field) continue;
        // Equal text within the limit gives false, unlike for name. A 1200-unit desc matches when
        // bot holds its first 1000 UTF-16 units.
        return mine.size() > limit && mine.left(limit) == theirs;
    }
    return false;
}

}  // namespace tambrel::members
