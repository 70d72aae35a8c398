/*
 * Turns texts from outside into locations inside the app, covering share links, card links and
 * notification routes. Each function accepts only the shapes it knows and answers the rest with
 * none or an error result. appLinkTarget joins two of them: the share form is tried first, then
 * the card form. shareLinkRoute and isShareLinkShaped repeat the same scheme and host test and
 * build the path alike, so a change to one usually belongs in the other too.
 */
#include "shell/app_links.h"

#include "core/net/uri.h"
#include "shell/location.h"

namespace tambrel::shell {

namespace {

bool isShareId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Looks for the names in any order and lets others pass, so "e=E&t=T&k=K&x=1" is accepted.
bool hasShareParameters(std::string_view query) {
    bool k = false, t = false, e = false;
    for (const auto& [name, value] : parseQuery(query)) {
        (void)value;
        if (name == "k") k = true;
        if (name == "t") t = true;
        if (name == "e") e = true;
    }
    return k && t && e;
}

}  // namespace

std::optional<std::string> shareLinkRoute(std::string_view link) {
    const auto uri = Uri::parse(link);
    if (!uri) return std::nullopt;
    const bool custom = uri->scheme == "tambrel";
    const bool web = uri->scheme == "https" && uri->host == kShareWebHost;
    if (!custom && !web) return std::nullopt;
    if (uri->hasUserInfo || uri->query) return std::nullopt;

    std::string path;
    std::optional<std::string> query;
    const std::string fragment = uri->fragment.value_or(std::string());
    if (fragment.rfind("/s/", 0) == 0) {
        // The fragment is itself a relative location; a second "#" inside it is refused below.
        const auto inner = Uri::parse(fragment);
        if (!inner || !inner->scheme.empty() || inner->hasAuthority || inner->fragment) {
            return std::nullopt;
        }
        path = inner->path;
        query = inner->query;
    } else {
        // The fragment becomes the query; a second "#" in it would make the location a fragment.
        if (fragment.find('#') != std::string::npos) return std::nullopt;
        path = custom ? "/" + uri->host + uri->path : uri->path;
        if (uri->fragment) query = uri->fragment;
    }

    constexpr std::string_view kPrefix = "/s/";
    // The id is all that follows the prefix, so "/s/abc/" yields "abc/" and is refused for its
    // slash. No id that passes can hold "/", "?" or "#", which keeps the joined location below
    // unambiguous.
    if (path.rfind(kPrefix, 0) != 0 || !isShareId(std::string_view(path).substr(kPrefix.size()))) {
        return std::nullopt;
    }
    if (!query || !hasShareParameters(*query)) return std::nullopt;
    return path + "?" + *query;
}

bool isShareLinkShaped(std::string_view link) {
    const auto uri = Uri::parse(link);
    if (!uri) return false;
    const bool custom = uri->scheme == "tambrel";
    const bool web = uri->scheme == "https" && uri->host == kShareWebHost;
    if (!custom && !web) return false;
    if (uri->fragment && uri->fragment->rfind("/s/", 0) == 0) return true;
    const std::string path = custom ? "/" + uri->host + uri->path : uri->path;
    return path == "/s" || path.rfind("/s/", 0) == 0;
}

CardRouteResult cardDetailRoute(const CardRef& ref, std::string_view activePkSystemId) {
    // Comes before the id check, so another system's card is reported as such even with an empty
    // id. With no active system id, a card that names a system belongs to another one.
    if (!ref.system.empty() && ref.system != activePkSystemId) {
        return CardOtherSystem{ref.system, ref};
    }
    if (ref.id.empty()) return CardRouteError{"missing card id"};
    switch (ref.kind) {
        case CardKind::Member:
            return CardRoute{idLocation("/member/", ref.id)};
        case CardKind::Tag:
            return CardRoute{idLocation("/tag/", ref.id)};
        case CardKind::CustomFront:
            return CardRoute{idLocation("/custom-front/", ref.id)};
        case CardKind::JournalEntry:
            return CardRoute{idLocation("/journal/", ref.id)};
        case CardKind::FrontEvent:
            return CardRouteError{"front event has no detail route"};
        case CardKind::Media:
            return CardRouteError{"media has no detail route"};
        case CardKind::Unknown:
            break;
    }
    return CardRouteError{"unknown card kind"};
}

CardRouteResult cardLinkRoute(std::string_view text, std::string_view activePkSystemId) {
    const auto ref = parseCardLink(text);
    if (!ref) return CardRouteError{"malformed tambrel:// URI"};
    return cardDetailRoute(*ref, activePkSystemId);
}

std::optional<std::string> appLinkTarget(std::string_view link, std::string_view activePkSystemId) {
    if (auto share = shareLinkRoute(link)) return share;
    const auto uri = Uri::parse(link);
    if (!uri || uri->scheme != "tambrel") return std::nullopt;
    const auto result = cardLinkRoute(link, activePkSystemId);
    // Another system's card and an error both end as none here; a caller that must tell them apart
    // needs cardLinkRoute.
    if (const auto* route = std::get_if<CardRoute>(&result)) return route->location;
    return std::nullopt;
}

std::optional<NotificationRoute> parseNotificationRoute(std::string_view text) {
    const auto location = Location::parse(text);
    if (!location) return std::nullopt;
    if (location->path != "/notifications/front" && location->path != "/friends") {
        return std::nullopt;
    }
    NotificationRoute route;
    route.location = location->text;
    if (const auto owner = location->queryValue("owner")) {
        // An owner that does not parse refuses the whole route; ignoring it would open the page
        // without the switch of system that was asked for.
        route.owner = willow::WillowAddress::parseKey(*owner);
        if (!route.owner) return std::nullopt;
    }
    return route;
}

std::string pendingFileImportLocation(bool hasActiveSystem) {
    return hasActiveSystem ? "/onboarding/systems?addNew=1" : "/onboarding/systems";
}

}  // namespace tambrel::shell
