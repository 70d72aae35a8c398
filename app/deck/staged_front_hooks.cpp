/*
 * Computes who will be fronting once a batch of staged changes is written, and starts the commit
 * of that batch. Preview and commit both order members through memberIdsFromCardIds over the front
 * card order, so the two agree on the order as long as the cards do not move in between.
 */
#include "deck/staged_front_hooks.h"

#include <algorithm>
#include <map>

#include "deck/deck_state.h"

namespace tambrel::deck {

std::vector<graph::Member> previewFronters(const std::vector<graph::Member>& current,
                                           graph::MemberRange members,
                                           const fronts::StagedFrontChanges& staged,
                                           const std::vector<std::string>& cardOrder) {
    if (staged.empty()) return current;
    // byId keeps the member data and ids the order, with no id twice. Current b, a with c staged
    // on gives ids b, a, c; the card order m:c, m:a turns that into c, a, b.
    std::map<std::string, graph::Member> byId;
    std::vector<std::string> ids;
    for (const auto& member : current) {
        byId.emplace(member.id, member);
        if (std::find(ids.begin(), ids.end(), member.id) == ids.end()) ids.push_back(member.id);
    }
    for (const auto& [id, on] : staged.entries()) {
        if (!on) {
            // Only ids decides who is listed, so the byId entry may stay.
            std::erase(ids, id);
            continue;
        }
        if (byId.contains(id)) continue;
        const auto found = std::find_if(members.begin(), members.end(),
                                        [&](const graph::Member& m) { return m.id == id; });
        if (found == members.end()) continue;
        byId.emplace(id, *found);
        ids.push_back(id);
    }
    std::vector<graph::Member> out;
    // Each entry of ids was put into byId as well, so at() finds it provided the ordering adds no
    // ids of its own.
    for (const auto& id : memberIdsFromCardIds(ids, cardOrder)) out.push_back(byId.at(id));
    return out;
}

fronts::FronterOrder storedCardOrder(state::Container& container) {
    // Read once and owned by the returned function: cards moved while a commit is waiting do not
    // change that commit's order.
    std::vector<std::string> cardOrder = container.read(frontCardOrderProvider);
    return [cardOrder = std::move(cardOrder)](const std::vector<std::string>& ids) {
        return memberIdsFromCardIds(ids, cardOrder);
    };
}

namespace {

std::vector<graph::Member> dataOr(const state::AsyncValue<std::vector<graph::Member>>& value) {
    return value.hasData() ? value.value() : std::vector<graph::Member>();
}

graph::SharedMembers dataOr(const state::AsyncValue<graph::SharedMembers>& value) {
    return value.hasData() ? value.value() : graph::SharedMembers();
}

}  // namespace

std::vector<graph::Member> buildPreviewFronters(state::Ref& ref) {
    const auto current = dataOr(ref.watch(fronts::currentFrontersProvider));
    const auto staged = ref.watch(fronts::stagedFrontChangesProvider);
    const auto cardOrder = ref.watch(frontCardOrderProvider);
    // Returns before the members are watched, so member changes do not rebuild a preview with
    // nothing staged.
    if (staged.empty()) return current;
    return previewFronters(current, dataOr(ref.watch(members::membersProvider)), staged, cardOrder);
}

QCoro::Task<void> commitStagedFronts(state::Container& container) {
    auto commit = fronts::commitStagedFrontChanges(container, storedCardOrder(container));
    co_await std::move(commit);
}

const state::Provider<std::vector<graph::Member>> previewFrontersProvider{
    "previewFrontersProvider",
    buildPreviewFronters,
    {.dependencies = state::dependsOn({&fronts::currentFrontersProvider, &members::membersProvider,
                                       &fronts::stagedFrontChangesProvider})}};

}  // namespace tambrel::deck
