#include "deck/front_scopes.h"

#include <algorithm>

#include "fronts/front_service.h"

namespace tambrel::deck {

namespace {

std::vector<graph::Member> limited(std::vector<graph::Member> members,
                                   const std::optional<std::set<std::string>>& scope) {
    if (!scope) return members;
    std::erase_if(members, [&](const graph::Member& m) { return !scope->contains(m.id); });
    return members;
}

std::vector<std::string> idsOf(const std::vector<graph::Member>& members) {
    std::vector<std::string> ids;
    ids.reserve(members.size());
    for (const auto& m : members) ids.push_back(m.id);
    return ids;
}

}  // namespace

FrontScopes frontScopesOf(std::vector<graph::CustomFront> customFronts,
                          std::vector<graph::Member> previewFronters,
                          std::vector<graph::Member> currentFronters,
                          std::vector<graph::Member> globalFronters,
                          std::vector<graph::Member> onlineFronters,
                          const std::optional<std::set<std::string>>& scope) {
    FrontScopes out;
    out.customFronts = std::move(customFronts);
    out.previewFronters = limited(std::move(previewFronters), scope);
    out.globalFronters = limited(std::move(globalFronters), scope);
    out.onlineFronters = limited(std::move(onlineFronters), scope);
    const auto current = limited(std::move(currentFronters), scope);
    out.sameLocalAndGlobal = out.customFronts.empty() && !current.empty() &&
                             current.size() == out.globalFronters.size() &&
                             fronts::sameMemberSet(idsOf(current), idsOf(out.globalFronters));
    return out;
}

bool nobodyFronting(const FrontScopes& scopes) {
    return scopes.customFronts.empty() && scopes.previewFronters.empty() &&
           scopes.globalFronters.empty() && scopes.onlineFronters.empty();
}

std::string frontTitle(const FrontScopes& scopes, const Terminology& words) {
    if (scopes.sameLocalAndGlobal) return words.frontWord();
    return "Global " + words.frontWordLower();
}

std::string frontSubtitle(const FrontScopes& scopes, const Terminology& words) {
    const size_t preview = scopes.previewFronters.size();
    if (scopes.sameLocalAndGlobal) {
        return std::to_string(preview) + " " + words.frontWordLower(preview != 1);
    }
    return std::to_string(preview) + " local · " + std::to_string(scopes.globalFronters.size()) +
           " global";
}

}  // namespace tambrel::deck
