/*
 * Turns a link's target text into one action value and leaves carrying it out to the caller. The
 * app's own prefixes are tested first and each of those branches returns, so an unreadable
 * "tambrel:" link never reaches the web address test. What no branch claims ends as the default
 * action, Nothing.
 */
#include "shell/internal_links.h"

#include <variant>

#include "core/net/uri.h"
#include "core/text.h"
#include "shell/app_links.h"
#include "shell/card_link.h"

namespace tambrel::shell {

namespace {

bool isWebAddress(std::string_view text) {
    const auto uri = Uri::parse(text);
    if (!uri) return false;
    // A web address needs a host and a mail address a path, so "https:" or "mailto:" alone is
    // turned down.
    if (uri->scheme == "http" || uri->scheme == "https")
        return uri->hasAuthority && !uri->host.empty();
    return uri->scheme == "mailto" && !uri->path.empty();
}

}  // namespace

InternalLinkAction resolveInternalLink(std::optional<std::string_view> target,
                                       bool hasMemberCallback,
                                       std::string_view currentSystemAddress,
                                       std::string_view activePkSystemId) {
    using Kind = InternalLinkAction::Kind;
    if (!target || target->empty()) return {};
    const std::string_view t = *target;

    if (t.substr(0, 7) == "member:") {
        if (!hasMemberCallback) return {};
        return {Kind::OpenMember, std::string(t.substr(7))};
    }

    if (t.substr(0, 8) == "tambrel:") {
        const auto ref = parseCardLink(t);
        if (!ref) return {};
        if (ref->kind == CardKind::Member && hasMemberCallback &&
            (ref->system.empty() || ref->system == currentSystemAddress)) {
            return {Kind::OpenMember, ref->id};
        }
        // A member of this system comes here too when there is no callback. A result that is
        // neither a route nor another system ends in the cannot-open message.
        const auto result = cardDetailRoute(*ref, activePkSystemId);
        if (const auto* route = std::get_if<CardRoute>(&result)) {
            return {Kind::PushRoute, route->location};
        }
        if (std::holds_alternative<CardOtherSystem>(result)) {
            return {Kind::ShowMessage, std::string(kLinkIntoOtherSystem)};
        }
        return {Kind::ShowMessage, std::string(kLinkCannotOpen)};
    }

    if (isWebAddress(t)) return {Kind::OpenExternal, std::string(t)};
    return {};
}

}  // namespace tambrel::shell
