#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace tambrel::shell::ui {

using MemberLinkCallback = std::function<void(const std::string& memberId)>;

// Follows a link tapped in rendered text shown by `view`: a member mention goes to the view's
// member-link callback; an in-app card link opens its detail page on the view's router (or the
// member through the callback, for a member of `currentSystemAddress`), or says in a snack bar
// why it cannot; a web address is handed to the platform. Anything else does nothing.
void openInternalLink(QWidget* view, std::optional<std::string_view> target,
                      const MemberLinkCallback& onMemberLink,
                      std::string_view currentSystemAddress);

}  // namespace tambrel::shell::ui
