/*
 * Builds the fronter lists the deck shows, decides whether the local and global fronts agree, and
 * makes the title and subtitle from that. frontScopesOf comes first: it limits the lists and sets
 * the flag that both text functions branch on. Separately, a provider wraps the global fronters in
 * ShownMembers, whose equality rests on sameShownMembers, so a change in a card's look counts as a
 * new value.
 */
#include "deck/front_scopes.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <algorithm>
#include <tuple>

#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::deck {

namespace {

// No scope means no limit, whereas a scope that is an empty set removes everybody. The order of
// those who stay is kept.
std::vector<graph::Member> limited(std::vector<graph::Member> members,
                                   const std::optional<std::set<std::string>>& scope) {
    if (!scope) return members;
    std::erase_if(members, [&](const graph::Member& m) { return !scope->contains(m.id); });
    return members;
}

// Keeps order and repeats, so the result is as long as the list.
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
    // Used only for the comparison and not kept in the result. It has to be limited like the
    // global list: with scope {a}, current {a, x} and global {a, y} both shrink to {a} and agree.
    const auto current = limited(std::move(currentFronters), scope);
    // Two empty lists do not count as agreeing. The preview takes no part, so staged changes leave
    // the flag as it is.
    out.sameLocalAndGlobal = out.customFronts.empty() && !current.empty() &&
                             current.size() == out.globalFronters.size() &&
                             fronts::sameMemberSet(idsOf(current), idsOf(out.globalFronters));
    return out;
}

// Looks at the preview, not the current fronters, which FrontScopes does not hold.
bool nobodyFronting(const FrontScopes& scopes) {
    return scopes.customFronts.empty() && scopes.previewFronters.empty() &&
           scopes.globalFronters.empty() && scopes.onlineFronters.empty();
}

// The deck's tile shows these texts as they are: they are translated here, where they are made.
std::string frontTitle(const FrontScopes& scopes, const Terminology& words) {
    if (scopes.sameLocalAndGlobal) return words.frontWord();
    // The word goes in through a placeholder, so a translation can put it where its grammar needs
    // it.
    return QCoreApplication::translate("FrontScopes", "Global %1")
        .arg(QString::fromStdString(words.frontWordLower()))
        .toStdString();
}

std::string frontSubtitle(const FrontScopes& scopes, const Terminology& words) {
    const size_t preview = scopes.previewFronters.size();
    if (scopes.sameLocalAndGlobal) {
        // The count is the preview's: with {a} fronting here and everywhere and b staged as well,
        // it reads 2. Zero takes the plural form.
        return std::to_string(preview) + " " + words.frontWordLower(preview != 1);
    }
    return QCoreApplication::translate("FrontScopes", "%1 local · %2 global")
        .arg(preview)
        .arg(scopes.globalFronters.size())
        .toStdString();
}

// A field that cards start to show must be added to this tuple, or a change in it alone leaves two
// lists equal. std::tie holds references, so no strings are copied.
bool sameShownMembers(const std::vector<graph::Member>& a, const std::vector<graph::Member>& b) {
    auto look = [](const graph::Member& m) {
        return std::tie(m.id, m.name, m.displayName, m.showOnlyDisplayName, m.pronouns, m.avatarUrl,
                        m.profileAvatarUrl, m.bannerUrl, m.cardArtUrl, m.localAvatarPath, m.color,
                        m.hasColor, m.scale, m.archived, m.removeProfileFrame, m.cardMask,
                        m.cardMaskUrl, m.overrideBannerDisplay, m.base, m.rarity, m.shiny, m.fumo,
                        m.kind);
    };
    // Given both ends, std::equal treats lists of different length as unequal instead of reading
    // past the shorter one.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [&](const graph::Member& x, const graph::Member& y) { return look(x) == look(y); });
}

namespace {

// Both versions are watched and the future is taken before the coroutine first suspends. `ref` is
// passed by value so that it lives in the coroutine's frame across the wait.
QCoro::Task<ShownMembers> buildGlobalFrontRow(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    ref.watch(systems::registryContentVersionProvider);
    auto reading = ref.future(fronts::globalFrontersProvider);
    std::vector<graph::Member> members = co_await std::move(reading);
    co_return ShownMembers{std::move(members)};
}

}  // namespace

const state::AsyncProvider<ShownMembers> globalFrontRowProvider{"globalFrontRowProvider",
                                                                buildGlobalFrontRow};

}  // namespace tambrel::deck
