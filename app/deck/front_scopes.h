#pragma once

// Who fronts, in every scope the deck screen shows, limited to the chosen subsystem: the values
// its front view, its titles and its previews are made from.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/terminology.h"
#include "graph/front_event.h"
#include "graph/member.h"

namespace tambrel::deck {

struct FrontScopes {
    std::vector<graph::CustomFront> customFronts;  // never limited by the scope
    std::vector<graph::Member> previewFronters;    // as after the staged changes
    std::vector<graph::Member> globalFronters;
    std::vector<graph::Member> onlineFronters;
    // No live custom front, someone fronts here, and here and everywhere hold the same members.
    bool sameLocalAndGlobal = false;
};

// The lists as they stand (loading or failed lists given as empty). With a scope, every member
// list keeps only the members whose id is in it; the current fronters are limited the same way
// before they are compared with the global ones.
[[nodiscard]] FrontScopes frontScopesOf(std::vector<graph::CustomFront> customFronts,
                                        std::vector<graph::Member> previewFronters,
                                        std::vector<graph::Member> currentFronters,
                                        std::vector<graph::Member> globalFronters,
                                        std::vector<graph::Member> onlineFronters,
                                        const std::optional<std::set<std::string>>& scope);

// Nobody in any list, custom fronts included.
[[nodiscard]] bool nobodyFronting(const FrontScopes& scopes);

// The front view's title: the front word in title case when here and everywhere agree, else
// "Global " and the front word in lower case.
[[nodiscard]] std::string frontTitle(const FrontScopes& scopes, const Terminology& words);

// The front view's subtitle: "n fronts" (singular for one) when here and everywhere agree, else
// "n local · m global".
[[nodiscard]] std::string frontSubtitle(const FrontScopes& scopes, const Terminology& words);

}  // namespace tambrel::deck
