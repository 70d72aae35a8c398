#pragma once

#include <any>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/location.h"
#include "willow/willow_address.h"

namespace tambrel::shell {

class RouteEnvironment;
struct RouteMatch;

// A route-level redirect: given the match, the location to go to instead.
using RouteRedirect = std::string (*)(const RouteMatch& match, RouteEnvironment& env);

// One row of the route table. Patterns are "/"-separated segments; ":id" is a path parameter
// that matches any one non-empty segment. Screens are registered against the pattern (some
// routes have no name); a route whose screen nobody registered shows the not-found page.
struct RouteDef {
    std::string_view pattern;
    std::string_view name;      // empty: the route has no name
    bool tip = false;           // wrapped in the screen tip scope, with the name as screen id
    bool viewOverride = false;  // "sys" query parameter overrides the viewed system
    RouteRedirect redirect = nullptr;  // set only on redirect-only rows
};

// What a screen receives: the route, the location, the decoded path parameters, the extra value
// passed with the navigation and, on "sys" routes, the system address the query named.
struct RouteMatch {
    const RouteDef* route = nullptr;
    Location location;
    std::map<std::string, std::string, std::less<>> params;
    std::any extra;
    std::optional<willow::WillowAddress> viewAddress;

    [[nodiscard]] std::string param(std::string_view name) const;
    // The query parameter "addNew" equals "1".
    [[nodiscard]] bool addNew() const { return location.queryValue("addNew") == "1"; }
};

// The application's route table, in match order (first match wins, so "/member/new" stands
// before "/member/:id").
[[nodiscard]] std::span<const RouteDef> routeTable();

[[nodiscard]] const RouteDef* findRouteByPattern(std::string_view pattern);

// The first route of `table` whose pattern matches the location's path. Parameters are
// percent-decoded; a segment that does not decode does not match.
[[nodiscard]] std::optional<RouteMatch> matchRoute(const Location& location,
                                                   std::span<const RouteDef> table = routeTable());

}  // namespace tambrel::shell
