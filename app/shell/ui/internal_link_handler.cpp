/*
 * Turns a tapped link into one action and performs it: resolveInternalLink decides from the
 * target, the callback's presence and the two system addresses, and the switch then uses the
 * callback, the view's router, a snack bar or the desktop.
 */
#include "shell/ui/internal_link_handler.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QWidget>

#include "core/text.h"
#include "shell/internal_links.h"
#include "shell/router.h"
#include "shell/ui/root_view.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {

namespace {

// Climbs from the view through its parents to the nearest RootView. A null view, or one outside
// any RootView, gives an empty string.
std::string activePkSystemIdOf(QWidget* view) {
    for (QWidget* w = view; w != nullptr; w = w->parentWidget()) {
        if (auto* root = qobject_cast<RootView*>(w)) return root->routeFacts().activePkSystemId();
    }
    return {};
}

}  // namespace

void openInternalLink(QWidget* view, std::optional<std::string_view> target,
                      const MemberLinkCallback& onMemberLink,
                      std::string_view currentSystemAddress) {
    using Kind = InternalLinkAction::Kind;
    const InternalLinkAction action = resolveInternalLink(
        target, static_cast<bool>(onMemberLink), currentSystemAddress, activePkSystemIdOf(view));
    switch (action.kind) {
        case Kind::Nothing:
            return;
        case Kind::OpenMember:
            // Calling an empty std::function would throw, which is why the resolver is told
            // whether there is one.
            onMemberLink(action.value);
            return;
        case Kind::PushRoute:
            // Without a router the tap is answered with a message.
            if (Router* router = widgets::routerOf(view)) {
                router->push(action.value);
            } else {
                widgets::showAppSnackBar(view, toQString(kLinkCannotOpen));
            }
            return;
        case Kind::ShowMessage:
            widgets::showAppSnackBar(view, toQString(action.value));
            return;
        case Kind::OpenExternal:
            // What the platform makes of the address is its own affair; nothing is shown.
            QDesktopServices::openUrl(QUrl(toQString(action.value), QUrl::StrictMode));
            return;
    }
}

}  // namespace tambrel::shell::ui
