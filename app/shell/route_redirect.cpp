/*
 * Decides whether a navigation goes ahead (nullopt) or to another path. The order of checks
 * matters: share paths and app links are settled before the environment is asked about systems,
 * and the credits come before onboarding.
 */
#include "shell/route_redirect.h"

#include <variant>

#include "shell/app_links.h"

namespace tambrel::shell {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isOnboarding(std::string_view path) {
    return path == "/onboarding" || startsWith(path, "/onboarding/");
}

bool isExempt(std::string_view path) {
    return path == "/online/setup" || path == "/wizmode" || path == "/wizmode/fuzz" ||
           path == "/create" || startsWith(path, "/dev/");
}

}  // namespace

std::optional<std::string> topLevelRedirect(std::string_view text, const Location* location,
                                            RouteEnvironment& env) {
    // Without a location the path is empty and matches no exemption, so with no systems it leads
    // to "/onboarding".
    const std::string matched = location ? location->path : std::string();

    // Recording where the user is must never block navigation.
    if (location) {
        try {
            env.recordCurrentRoute(matched);
        } catch (...) {
        }
    }

    if (startsWith(matched, "/s/")) return std::nullopt;

    if (startsWith(text, "tambrel://") || startsWith(text, "tambrel:/")) {
        const auto result = cardLinkRoute(text, env.activePkSystemId());
        if (const auto* route = std::get_if<CardRoute>(&result)) return route->location;
        return std::string("/");
    }

    const auto systems = env.hasSystems();
    // An empty optional means the answer is not known yet, which differs from a known false:
    // nothing is redirected on a guess.
    if (!systems) return std::nullopt;

    const bool onboarding = isOnboarding(matched);
    const bool credits = matched == "/credits";
    const bool privacy = matched == "/privacy";

    // Only "/" leads to the credits, so a deeper path opens without them.
    if (!onboarding && !credits && !privacy && matched == "/") {
        const auto seen = env.hasSeenCredits();
        if (!seen) return std::nullopt;
        if (!*seen) return std::string("/credits");
    }

    if (!*systems) {
        if (env.rawImportInFlight()) return std::nullopt;
        if (!onboarding && !credits && !privacy && !isExempt(matched)) {
            return std::string("/onboarding");
        }
        return std::nullopt;
    }

    // With a system present, onboarding leads back to "/" unless another system is being added, an
    // import runs or a visit is open.
    if (onboarding) {
        if (location && location->queryValue("addNew") == "1") return std::nullopt;
        if (env.rawImportInFlight() || env.onboardingVisitOpen()) return std::nullopt;
        return std::string("/");
    }
    return std::nullopt;
}

}  // namespace tambrel::shell
