/*
 * Turns the current fronters and custom fronts into the texts and images of a Discord activity.
 * buildFrontPresence first normalises the input, so that empty texts become none and long ones are
 * cut; the headline, detail line and avatar are then derived from that result alone.
 * buildDiscordActivity combines them and toJson writes the payload, while presenceSummary gives a
 * one-line text form. Lengths are counted in UTF-16 units, and no state is kept between calls.
 */
#include "services/discord/front_presence.h"

#include <QtCore/QString>

#include "core/text.h"

namespace tambrel::services {

namespace {

// The pointers lead into presence.members, so they hold only while the presence lives and its list
// is unchanged. Order is kept.
std::vector<const FrontPresenceMember*> namedMembers(const FrontPresence& presence) {
    std::vector<const FrontPresenceMember*> named;
    for (const FrontPresenceMember& m : presence.members) {
        if (m.name) named.push_back(&m);
    }
    return named;
}

// The name a fronter goes by in the presence: the display name only when the member asks for
// it and has one, the name otherwise, falling back to the display name when the name is empty.
std::string presenceName(const graph::Member& member) {
    if (member.showOnlyDisplayName) {
        return member.displayName.value_or(member.name);
    }
    if (!member.name.empty()) return member.name;
    // With neither name the result is empty, which shortenText turns into none, so the member
    // counts as unnamed.
    return member.displayName.value_or(std::string());
}

}  // namespace

std::optional<std::string> shortenText(const std::optional<std::string>& text, size_t limit) {
    if (!text || text->empty()) return std::nullopt;
    if (utf16Length(*text) <= limit) return text;
    QString units = toQString(*text);
    qsizetype keep = static_cast<qsizetype>(limit);
    // Avoids cutting a surrogate pair in half. With limit 3, "ab" plus an emoji has 4 units and
    // the third is a high surrogate, so 2 are kept: "ab".
    if (keep > 0 && units.at(keep - 1).isHighSurrogate()) --keep;
    units.truncate(keep);
    // Reached when the limit has no room for even the first character, such as an emoji with limit
    // 1.
    if (units.isEmpty()) return std::nullopt;
    return toUtf8(units);
}

// Unnamed members count too; a system name or avatar alone does not.
bool FrontPresence::isEmpty() const { return members.empty() && !customFrontName; }

std::string FrontPresence::toString() const {
    return "FrontPresence(" + presenceSummary(*this).value_or("empty") + ")";
}

FrontPresence buildFrontPresence(const std::vector<graph::CustomFront>& customFronts,
                                 const std::vector<graph::Member>& fronters,
                                 std::optional<std::string> systemAvatarUrl,
                                 const std::optional<std::string>& systemName,
                                 std::optional<graph::Instant> startedAt) {
    FrontPresence presence;
    presence.members.reserve(fronters.size());
    for (const graph::Member& member : fronters) {
        FrontPresenceMember m;
        m.name = shortenText(presenceName(member), kPresenceTextLimit);
        m.pronouns = shortenText(member.pronouns, kPresenceTextLimit);
        m.avatarUrl = member.profileAvatarUrl ? member.profileAvatarUrl : member.avatarUrl;
        // Members without a name are kept, because the headline counts them.
        presence.members.push_back(std::move(m));
    }
    if (!customFronts.empty()) {
        // Only the first custom front is used. If its name is empty, the headline falls back to
        // the members.
        presence.customFrontName = shortenText(customFronts.front().name, kPresenceTextLimit);
    }
    presence.systemName = shortenText(systemName, kPresenceTextLimit);
    presence.systemAvatarUrl = std::move(systemAvatarUrl);
    presence.startedAt = startedAt;
    return presence;
}

std::optional<std::string> presenceHeadline(const FrontPresence& presence) {
    if (presence.customFrontName) return presence.customFrontName;
    const size_t count = presence.members.size();
    if (count == 0) return std::nullopt;
    const auto named = namedMembers(presence);
    if (named.empty()) {
        // Gives "Someone" for one unnamed member and "3 people" for three.
        return count == 1 ? std::string("Someone") : std::to_string(count) + " people";
    }
    std::string headline = *named.front()->name;
    // The number covers everyone else, named or not: Ash, an unnamed member and Bo give "Ash +2".
    if (count > 1) headline += " +" + std::to_string(count - 1);
    return shortenText(headline, kPresenceTextLimit);
}

std::optional<std::string> presenceDetailLine(const FrontPresence& presence) {
    const auto named = namedMembers(presence);
    if (named.empty()) return std::nullopt;
    // A lone named member is already the headline, so this line shows the pronouns instead.
    if (!presence.customFrontName && named.size() == 1 && presence.members.size() == 1) {
        const auto& pronouns = named.front()->pronouns;
        if (pronouns && utf16Length(*pronouns) >= 2) return pronouns;
        return std::nullopt;
    }
    // Skips the name the headline already shows. Ash, Bo and Cy give "Bo, Cy", but under a custom
    // front all three are listed.
    const size_t first = presence.customFrontName ? 0 : 1;
    // Happens when the one named member fronts with unnamed ones, as in "Ash +1".
    if (named.size() <= first) return std::nullopt;
    std::string joined;
    for (size_t i = first; i < named.size(); ++i) {
        if (i > first) joined += ", ";
        joined += *named[i]->name;
    }
    if (utf16Length(joined) < 2) return std::nullopt;
    return shortenText(joined, kPresenceTextLimit);
}

std::optional<std::string> leadingAvatarUrl(const FrontPresence& presence) {
    const auto named = namedMembers(presence);
    if (named.empty()) return std::nullopt;
    // Belongs to the first named member; if that one has no avatar, later members are not tried.
    return named.front()->avatarUrl;
}

std::optional<std::string> sanitizeImageUrl(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    std::string rest = *url;
    while (!rest.empty() && rest.back() == '&') rest.pop_back();
    // A URL that is too long is dropped rather than cut, since a shortened one would no longer
    // name the same image.
    if (rest.empty() || utf16Length(rest) > kPresenceImageUrlLimit) return std::nullopt;
    return rest;
}

std::optional<DiscordActivity> buildDiscordActivity(const FrontPresence& presence,
                                                    const std::string& defaultLargeImageUrl) {
    auto details = presenceHeadline(presence);
    // None is also what DiscordRpc::setActivity takes to clear the display.
    if (!details) return std::nullopt;
    DiscordActivity activity;
    activity.details = *details;
    activity.largeImage =
        sanitizeImageUrl(leadingAvatarUrl(presence)).value_or(defaultLargeImageUrl);
    activity.largeText = *details;
    activity.smallImage = sanitizeImageUrl(presence.systemAvatarUrl);
    // The small text is set only together with the small image it labels.
    if (activity.smallImage) activity.smallText = presence.systemName;
    activity.state = presenceDetailLine(presence);
    activity.startedAt = presence.startedAt;
    return activity;
}

Json DiscordActivity::toJson() const {
    Json out = Json::object();
    out["type"] = 0;
    out["details"] = details;
    // Absent values leave their key out instead of writing null.
    if (state) out["state"] = *state;
    if (startedAt) out["timestamps"] = Json{{"start", graph::epochMsOf(*startedAt)}};
    Json assets = Json::object();
    assets["large_image"] = largeImage;
    assets["large_text"] = largeText;
    if (smallImage) assets["small_image"] = *smallImage;
    if (smallText) assets["small_text"] = *smallText;
    out["assets"] = std::move(assets);
    return out;
}

std::optional<std::string> presenceSummary(const FrontPresence& presence) {
    auto headline = presenceHeadline(presence);
    if (!headline) return std::nullopt;
    std::string summary = *headline;
    if (auto detail = presenceDetailLine(presence)) summary += " (" + *detail + ")";
    // Each part was limited on its own, so the joined text, such as "Ash +2 (Bo, Cy)", is cut
    // again.
    return shortenText(summary, 100);
}

}  // namespace tambrel::services
