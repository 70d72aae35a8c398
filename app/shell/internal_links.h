#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::shell {

// What following a link tapped in rendered text does.
struct InternalLinkAction {
    enum class Kind {
        Nothing,
        OpenMember,    // call the view's member-link callback with `value` (a member id)
        PushRoute,     // push the location `value`
        ShowMessage,   // show `value` in a snack bar
        OpenExternal,  // hand the web address `value` to the platform
    };
    Kind kind = Kind::Nothing;
    std::string value;

    bool operator==(const InternalLinkAction&) const = default;
};

inline constexpr std::string_view kLinkIntoOtherSystem = "That link points into another system.";
inline constexpr std::string_view kLinkCannotOpen = "Couldn't open that link.";

// Decides what a tapped link does:
// - "member:<id>" opens the member through the callback (nothing without one);
// - a "tambrel:" card link to a member of this system (empty system part or the current
//   system's address text) opens the member through the callback when there is one; any other
//   card link goes to its detail page, or says it points into another system or cannot be
//   opened; an unreadable card link does nothing;
// - anything else that is an http, https or mailto address is opened by the platform. Other
//   schemes (file:, javascript:, custom handlers) are never handed on: the text may come from
//   another person.
[[nodiscard]] InternalLinkAction resolveInternalLink(std::optional<std::string_view> target,
                                                     bool hasMemberCallback,
                                                     std::string_view currentSystemAddress,
                                                     std::string_view activePkSystemId);

}  // namespace tambrel::shell
