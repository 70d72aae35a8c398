#pragma once

// Who is fronting now, condensed into what Discord shows on the user's profile. The publisher
// and the settings card's preview share these functions, so the preview shows the texts Discord
// receives. Everything here is pure.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "graph/front_event.h"
#include "graph/instant.h"
#include "graph/member.h"

namespace tambrel::services {

// Texts are cut to this many UTF-16 code units.
inline constexpr size_t kPresenceTextLimit = 128;
// Image addresses longer than this are not sent.
inline constexpr size_t kPresenceImageUrlLimit = 256;

struct FrontPresenceMember {
    std::optional<std::string> name;
    std::optional<std::string> pronouns;
    std::optional<std::string> avatarUrl;
    bool operator==(const FrontPresenceMember&) const = default;
};

struct FrontPresence {
    std::vector<FrontPresenceMember> members;  // in the front model's order
    std::optional<std::string> systemAvatarUrl;
    std::optional<std::string> systemName;
    std::optional<std::string> customFrontName;  // the first live custom front's
    std::optional<graph::Instant> startedAt;     // start of the live front

    // No members and no custom front name.
    [[nodiscard]] bool isEmpty() const;
    // "FrontPresence(<summary or empty>)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const FrontPresence&) const = default;
};

struct DiscordActivity {
    std::string details;
    std::optional<std::string> state;
    std::optional<graph::Instant> startedAt;
    std::string largeImage;
    std::string largeText;
    std::optional<std::string> smallImage;
    std::optional<std::string> smallText;

    // The "activity" argument of SET_ACTIVITY: "type", "details", "state", "timestamps",
    // "assets", in that order, absent values left out.
    [[nodiscard]] Json toJson() const;
    bool operator==(const DiscordActivity&) const = default;
};

// None stays none and the empty text becomes none; a longer text keeps its first `limit` UTF-16
// code units (a surrogate pair that the cut would split is dropped whole, so the text stays
// valid UTF-8).
[[nodiscard]] std::optional<std::string> shortenText(const std::optional<std::string>& text,
                                                     size_t limit);

// The presence of the current fronters (in order), the live custom fronts (the first one
// names it), the active system's avatar and name, and the start of the live front.
[[nodiscard]] FrontPresence buildFrontPresence(const std::vector<graph::CustomFront>& customFronts,
                                               const std::vector<graph::Member>& fronters,
                                               std::optional<std::string> systemAvatarUrl,
                                               const std::optional<std::string>& systemName,
                                               std::optional<graph::Instant> startedAt = {});

// The activity's details: the custom front's name; else the first named fronter, with " +N" for
// the others; "Someone" or "N people" when nobody is named; none without fronters.
[[nodiscard]] std::optional<std::string> presenceHeadline(const FrontPresence& presence);
// The activity's state: the lone fronter's pronouns, or the other named fronters' names.
[[nodiscard]] std::optional<std::string> presenceDetailLine(const FrontPresence& presence);
// The first named fronter's avatar.
[[nodiscard]] std::optional<std::string> leadingAvatarUrl(const FrontPresence& presence);
// Without trailing "&"; none when nothing is left or the rest is over the image address limit.
[[nodiscard]] std::optional<std::string> sanitizeImageUrl(const std::optional<std::string>& url);
// None when there is no headline: the command then clears what Discord shows.
[[nodiscard]] std::optional<DiscordActivity> buildDiscordActivity(
    const FrontPresence& presence, const std::string& defaultLargeImageUrl);
// "<headline>" or "<headline> (<detail line>)", cut to 100 code units; none without a headline.
[[nodiscard]] std::optional<std::string> presenceSummary(const FrontPresence& presence);

}  // namespace tambrel::services
