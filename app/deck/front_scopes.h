#pragma once

// Who fronts, in every scope the deck screen shows, limited to the chosen subsystem: the values
// its front view, its titles and its previews are made from.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/terminology.h"
#include "core/state/state_container.h"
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

// Whether two lists show the same cards: the same members in the same order, each with the same
// name, pronouns, colour, pictures and card looks. (Members compare equal by id alone, so a rename
// keeps a list of fronters "equal".)
[[nodiscard]] bool sameShownMembers(const std::vector<graph::Member>& a,
                                    const std::vector<graph::Member>& b);

// Members as cards show them: equal only when sameShownMembers says so.
struct ShownMembers {
    std::vector<graph::Member> members;
    bool operator==(const ShownMembers& other) const {
        return sameShownMembers(members, other.members);
    }
};

// Who fronts in every system of the device (fronts::globalFrontersProvider), read again on each
// change of a graph or of the registry. That list compares equal while the same members front,
// so a rename there wakes nobody; this one changes with what the cards show.
extern const state::AsyncProvider<ShownMembers> globalFrontRowProvider;

}  // namespace tambrel::deck
