/*
 * Finds the table row that should show a parsed location. The rows live in one constant array, and
 * matchRoute walks them from the top, comparing path segments and decoding parameters, until the
 * first row fits. The resulting match points back into the table and carries its own copy of the
 * location. Some rows hold a redirect function instead, which the router calls with that match to
 * learn where to go next. Matching has no side effects; of the redirects, only the timeline one
 * acts on the environment.
 */
#include "shell/route_table.h"

#include <vector>

#include "core/net/uri.h"
#include "shell/route_redirect.h"

namespace tambrel::shell {

namespace {

// Only the addNew flag survives: "/import?addNew=1&x=2" becomes "/onboarding/systems?addNew=1".
std::string legacyImportRedirect(const RouteMatch& match, RouteEnvironment&) {
    return match.addNew() ? "/onboarding/systems?addNew=1" : "/onboarding/systems";
}

// The id is re-encoded, and the query is carried over exactly as written.
std::string customFrontRedirect(const RouteMatch& match, RouteEnvironment&) {
    // param() gives decoded text, so a "/" or "?" in the id would split the new path or start a
    // query if it were appended without encoding.
    std::string out = idLocation("/member/", match.param("id"));
    if (match.location.hasQuery()) out += "?" + *match.location.query;
    return out;
}

std::string homeRedirect(const RouteMatch&, RouteEnvironment&) { return "/"; }

std::string timelineRedirect(const RouteMatch&, RouteEnvironment& env) {
    env.requestTableOpen("timeline");
    return "/";
}

constexpr bool kTip = true;
constexpr bool kNoTip = false;
constexpr bool kSys = true;
constexpr bool kNoSys = false;

// A literal row must stand above a parameter row that fits the same path: with "/journal/:id"
// first, "/journal/new" would open an entry with the id "new". Rows with kTip need a name, since
// it serves as the screen id.
constexpr RouteDef kRoutes[] = {
    {"/", "home", kNoTip, kNoSys, nullptr},
    {"/credits", "credits", kNoTip, kNoSys, nullptr},
    {"/privacy", "privacy", kNoTip, kNoSys, nullptr},
    {"/import", "legacyImport", kNoTip, kNoSys, &legacyImportRedirect},
    {"/onboarding", "onboarding", kNoTip, kNoSys, nullptr},
    {"/onboarding/systems", "onboardingSystems", kNoTip, kNoSys, nullptr},
    {"/member/new", "memberNew", kTip, kNoSys, nullptr},
    {"/member/:id", "member", kTip, kSys, nullptr},
    {"/member/:id/edit", "memberEdit", kTip, kSys, nullptr},
    {"/groups", "groups", kTip, kNoSys, nullptr},
    {"/group/new", "groupNew", kTip, kNoSys, nullptr},
    {"/group/:id/edit", "groupEdit", kTip, kNoSys, nullptr},
    {"/settings", "settings", kTip, kNoSys, nullptr},
    {"/settings/systems", "settingsSystems", kTip, kNoSys, nullptr},
    {"/settings/integrations", "settingsIntegrations", kTip, kNoSys, nullptr},
    {"/settings/members", "settingsMembersTags", kTip, kNoSys, nullptr},
    {"/settings/appearance", "settingsAppearance", kTip, kNoSys, nullptr},
    {"/settings/privacy-buckets", "", kNoTip, kNoSys, nullptr},
    {"/s/:id", "", kNoTip, kNoSys, nullptr},
    {"/settings/public-links", "", kNoTip, kNoSys, nullptr},
    {"/settings/notifications", "", kNoTip, kNoSys, nullptr},
    {"/notifications/front", "", kNoTip, kSys, nullptr},
    {"/settings/keyboard", "settingsKeyboard", kNoTip, kNoSys, nullptr},
    {"/settings/cards", "settingsCards", kNoTip, kNoSys, nullptr},
    {"/settings/themes", "settingsThemes", kNoTip, kNoSys, nullptr},
    {"/settings/data", "settingsData", kTip, kNoSys, nullptr},
    {"/settings/privacy", "settingsPrivacy", kTip, kNoSys, nullptr},
    {"/settings/about", "settingsAbout", kTip, kNoSys, nullptr},
    {"/settings/update", "settingsUpdate", kTip, kNoSys, nullptr},
    {"/settings/image-defaults", "imageImportDefaults", kTip, kNoSys, nullptr},
    {"/settings/image-publishing", "imagePublishing", kNoTip, kNoSys, nullptr},
    {"/settings/media-library", "mediaLibrary", kNoTip, kNoSys, nullptr},
    {"/online/setup", "", kNoTip, kNoSys, nullptr},
    {"/settings/online", "onlineAccount", kTip, kNoSys, nullptr},
    {"/actions", "actionHistory", kTip, kNoSys, nullptr},
    {"/system/edit", "systemEdit", kTip, kSys, nullptr},
    {"/custom-front/:id", "customFront", kNoTip, kNoSys, &customFrontRedirect},
    {"/deck", "deck", kTip, kNoSys, nullptr},
    {"/identity/roster", "identityRoster", kTip, kNoSys, nullptr},
    {"/tags", "tags", kNoTip, kNoSys, &homeRedirect},
    {"/timeline", "timeline", kNoTip, kNoSys, &timelineRedirect},
    {"/timeline/legacy", "timelineLegacy", kTip, kNoSys, nullptr},
    {"/compass", "compass", kTip, kNoSys, nullptr},
    {"/headspace", "headspaceScene", kTip, kNoSys, nullptr},
    {"/portable-reader", "portableReader", kTip, kNoSys, nullptr},
    {"/spaces/:id", "space", kTip, kNoSys, nullptr},
    {"/journal", "journal", kNoTip, kNoSys, &homeRedirect},
    {"/journal/new", "journalNew", kTip, kNoSys, nullptr},
    {"/journal/:id", "journalEntry", kTip, kNoSys, nullptr},
    {"/tag/:id", "tagDetail", kTip, kNoSys, nullptr},
    {"/front/:id", "frontEventDetail", kTip, kNoSys, nullptr},
    {"/wizmode", "wizmode", kTip, kNoSys, nullptr},
    {"/wizmode/fuzz", "wizmodeFuzz", kTip, kNoSys, nullptr},
    {"/collection", "", kNoTip, kNoSys, &homeRedirect},
    {"/create", "create", kTip, kNoSys, nullptr},
};

// The views point into `path`, which must outlive them. "/member/m1" gives "member" and "m1"; "/"
// gives an empty list, which is how the home row matches.
std::vector<std::string_view> splitRaw(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Empty segments are dropped on both sides, so "/settings/" matches "/settings" as a browser
// address bar would; "//" never reaches here (Location::parse refuses it).
bool matchPattern(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string, std::less<>>& params) {
    // The path is split before anything is decoded, so "a%2Fedit" is one segment and reaches the
    // parameter as "a/edit".
    const auto want = splitRaw(pattern);
    const auto have = splitRaw(path);
    if (want.size() != have.size()) return false;
    std::map<std::string, std::string, std::less<>> found;
    for (size_t i = 0; i < want.size(); ++i) {
        // front() is valid because splitRaw never yields an empty segment.
        if (want[i].front() == ':') {
            auto decoded = percentDecode(have[i]);
            if (!decoded || decoded->empty()) return false;
            found.emplace(std::string(want[i].substr(1)), std::move(*decoded));
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    // Written only after every segment fits, so a failed attempt leaves the caller's map as it
    // was.
    params = std::move(found);
    return true;
}

}  // namespace

// An empty result means the pattern has no such parameter, as matchPattern refuses values that
// decode to nothing.
std::string RouteMatch::param(std::string_view name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

std::span<const RouteDef> routeTable() { return kRoutes; }

// Compares the pattern text itself, not a path: "/member/:id" finds its row, while "/member/m1"
// gives null. The pointer stays valid for the whole run.
const RouteDef* findRouteByPattern(std::string_view pattern) {
    for (const auto& route : kRoutes) {
        if (route.pattern == pattern) return &route;
    }
    return nullptr;
}

// `route` in the result points into `table`, so a caller passing its own rows must keep them alive
// as long as the match. `extra` is left empty for the router to fill.
std::optional<RouteMatch> matchRoute(const Location& location, std::span<const RouteDef> table) {
    for (const auto& route : table) {
        RouteMatch match;
        if (!matchPattern(route.pattern, location.path, match.params)) continue;
        match.route = &route;
        match.location = location;
        if (route.viewOverride) {
            if (const auto sys = location.queryValue("sys")) {
                // A value that is no address key leaves viewAddress empty; the route still
                // matches.
                match.viewAddress = willow::WillowAddress::parseKey(*sys);
            }
        }
        return match;
    }
    return std::nullopt;
}

}  // namespace tambrel::shell
