#pragma once

// The rules the member editor applies around its picture links: the length PluralKit keeps, the
// links Discord serves (which expire and need a Discord sign-in to refresh), and when a member
// field the companion bot could only keep shortened still counts as the bot's copy.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "members/member_edit_form.h"

namespace tambrel::members {

// Whether the trimmed text is a URL whose host is exactly Discord's CDN host or its media
// proxy host (other hosts of those domains do not count).
[[nodiscard]] bool isDiscordCdnUrl(std::string_view text);

// What the Discord check before saving knows.
struct DiscordLinkState {
    bool lookedUp = false;  // the sign-in check has answered
    bool signedIn = false;
    // The member is saved and the viewed store holds a primary avatar picture for it.
    bool hasAvatarPicture = false;
};

// True when the check has answered, Discord is not signed in and one of the form's links,
// descriptions or custom field values is a Discord CDN link. The avatar link counts only while
// the profile link is empty and the member has no avatar picture of its own.
[[nodiscard]] bool hasDiscordImageLink(const MemberEditForm& form, const DiscordLinkState& state);

// Whether a member field that differs from the companion bot's copy still counts as that copy
// because the bot could only keep it shortened: "name" as the bot cleans user names (white
// space, "@", "\" and "/" removed, then cut to 100 characters), the other texts with a limit
// (display name and pronouns 100, description 1000) when longer than it and their first
// <limit> characters are the bot's text. False for values that are not both texts.
[[nodiscard]] bool alterFieldMatchesWithinLimit(std::string_view field, const Json& local,
                                                const Json& bot);

}  // namespace tambrel::members
