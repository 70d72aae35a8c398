#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/card_link.h"
#include "shell/command_line.h"
#include "willow/willow_address.h"

namespace tambrel::shell {

// A share link ("tambrel://s/<id>#k=…&t=…&e=…", or the same on the share web host) as the
// location "/s/<id>?k=…&t=…&e=…" that the shared-link viewer reads. The parameters travel in the
// fragment so the key never reaches a web server; this moves them into the query. None for any
// other link: another scheme or host, user information, a query of its own, an id that is not
// 1 to 64 of A-Z a-z 0-9 _ -, or a missing "k", "t" or "e".
[[nodiscard]] std::optional<std::string> shareLinkRoute(std::string_view link);

// Whether `link` is meant as a share link, whole or not: "tambrel://s/…", a "/s/…" page of the
// share web host, or either scheme with a "/s/…" location in its fragment. A share link that
// shareLinkRoute refuses is one that was cut short or mistyped.
[[nodiscard]] bool isShareLinkShaped(std::string_view link);

// Where a card's detail page is, when it has one.
struct CardRoute {
    std::string location;
    bool operator==(const CardRoute&) const = default;
};
// The card belongs to another system than the active one.
struct CardOtherSystem {
    std::string system;
    CardRef ref;
    bool operator==(const CardOtherSystem&) const = default;
};
struct CardRouteError {
    std::string message;
    bool operator==(const CardRouteError&) const = default;
};
using CardRouteResult = std::variant<CardRoute, CardOtherSystem, CardRouteError>;

// A card's detail location. The system part must be empty or the active system's PluralKit
// system id (`activePkSystemId`, empty when it has none). The id is percent-encoded into the
// location, so no id can lead anywhere but its own kind's page.
[[nodiscard]] CardRouteResult cardDetailRoute(const CardRef& ref,
                                              std::string_view activePkSystemId);

// cardDetailRoute of a card-link text; "malformed tambrel:// URI" when it does not parse.
[[nodiscard]] CardRouteResult cardLinkRoute(std::string_view text,
                                            std::string_view activePkSystemId);

// Where an app link leads: its share-link location, else (scheme "tambrel") its card's detail
// location. None drops the link: another system's card, a card without a detail page, a link
// that is neither.
[[nodiscard]] std::optional<std::string> appLinkTarget(std::string_view link,
                                                       std::string_view activePkSystemId);

// A route a tapped notification asks for: only "/notifications/front" and "/friends", with an
// optional "owner" query parameter naming the system to make active first.
struct NotificationRoute {
    std::string location;  // the whole text, path and query
    std::optional<willow::WillowAddress> owner;
};
// None drops the request: not a location, another path, or an owner that is no address key.
// Whether the owner is a loaded, user-owned system is the caller's check.
[[nodiscard]] std::optional<NotificationRoute> parseNotificationRoute(std::string_view text);

// The import page a file handed to the app opens.
[[nodiscard]] std::string pendingFileImportLocation(bool hasActiveSystem);

}  // namespace tambrel::shell
