/*
 * Works out the name, members, face and remaining front of a custom front card, and changes the
 * live front when such a card is dissolved or carried off. The helpers at the top work on plain
 * graph values and touch no store. The operations pass a coroutine to history::writeGraph, which
 * supplies the notifier and the scope, and the change itself runs through runOnFrontService.
 */
#include "deck/custom_front_card.h"

#include <QString>
#include <algorithm>

#include "fronts/custom_front_service.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "history/edit_gate.h"
#include "systems/sync_notifier.h"

namespace tambrel::deck {

namespace {

bool holds(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Going through QString strips Unicode white space at both ends, not just ASCII blanks. Spaces
// inside the text stay.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

std::string defaultCustomFrontName(const std::vector<graph::Member>& members) {
    switch (members.size()) {
        case 0:
            return "New custom front";
        case 1:
            return members[0].shownName();
        case 2:
            return members[0].shownName() + " & " + members[1].shownName();
        default:
            // This branch needs three members or more, so the unsigned subtraction cannot wrap;
            // five members give "3 more".
            return members[0].shownName() + " & " + members[1].shownName() + " & " +
                   std::to_string(members.size() - 2) + " more";
    }
}

std::optional<CustomFrontProposal> proposalFrom(const std::string& nameText,
                                                const std::string& descriptionText,
                                                const std::vector<graph::Member>& members,
                                                const std::string& primaryMemberId) {
    std::string name = trimmed(nameText);
    if (name.empty()) return std::nullopt;
    std::string description = trimmed(descriptionText);
    CustomFrontProposal out;
    out.name = std::move(name);
    // Copied as given, with no look at whether it is among the members, so the caller has to pick
    // a fitting id.
    out.primaryMemberId = primaryMemberId;
    for (const auto& m : members) out.memberIds.push_back(m.id);
    if (!description.empty()) out.description = std::move(description);
    return out;
}

std::optional<std::string> representativeMemberId(const graph::CustomFront& cf) {
    // An empty id counts as unset. An id that is not in memberIds is still returned, and
    // otherMemberCount allows for that.
    if (cf.primaryMemberId && !cf.primaryMemberId->empty()) return cf.primaryMemberId;
    if (!cf.memberIds.empty()) return cf.memberIds.front();
    return std::nullopt;
}

int otherMemberCount(const graph::CustomFront& cf) {
    const auto rep = representativeMemberId(cf);
    // Counts the ids that differ instead of taking one off the size: an empty list gives 0, not
    // -1, and a primary member outside the list gives the full count.
    return static_cast<int>(std::count_if(cf.memberIds.begin(), cf.memberIds.end(),
                                          [&](const std::string& id) { return id != rep; }));
}

std::vector<std::string> dissolvedFrontIds(const std::vector<std::string>& current,
                                           const graph::CustomFront& cf) {
    std::vector<std::string> out;
    for (const std::string& id : current) {
        if (id != cf.id) out.push_back(id);
    }
    // By now `out` holds the rest of the current front, so checking it stops a fronting member, or
    // an id repeated in memberIds, from being added twice. The check of `current` also keeps a
    // fronting custom front from coming back through its own member list. With {b, cf, z} and
    // members a and b, {b, z} is left and a is added.
    for (const std::string& id : cf.memberIds) {
        if (!holds(current, id) && !holds(out, id)) out.push_back(id);
    }
    return out;
}

QCoro::Task<void> dissolveCustomFront(state::Container& container, std::string customFrontId) {
    auto written = history::writeGraph<bool>(
        container,
        [customFrontId](systems::SyncNotifier& notifier,
                        systems::SyncScope scope) -> QCoro::Task<bool> {
            const systems::StoreRef store = scope.activeStore();
            if (!store) co_return false;
            const auto live = fronts::FrontService::currentLiveEvent(*store);
            const std::vector<std::string> current =
                live ? live->memberIds : std::vector<std::string>();
            // Starts with the id alone. When no known custom front matches, memberIds stays empty
            // and the switch below only takes the id out.
            graph::CustomFront cf;
            cf.id = customFrontId;
            for (const auto& known : fronts::customFrontsOf(*store)) {
                if (known.id == customFrontId) cf = known;
            }
            // `scope` is moved away here, so the store must be read before this point. The new
            // front is worked out as the lambda is built and goes out in one setFront call, not as
            // a removal followed by additions.
            auto run = fronts::runOnFrontService(
                notifier, std::move(scope),
                [ids = dissolvedFrontIds(current, cf)](fronts::FrontService& service) {
                    return service.setFront(ids);
                });
            co_await std::move(run);
            co_return true;
        });
    // The gate's refusal is said, as every front change's is.
    if (!co_await std::move(written)) throw fronts::readOnlyFrontError();
}

QCoro::Task<void> unfrontCustomFront(state::Container& container, std::string customFrontId) {
    auto written = history::writeGraph<bool>(
        container,
        [customFrontId](systems::SyncNotifier& notifier,
                        systems::SyncScope scope) -> QCoro::Task<bool> {
            auto run = fronts::runOnFrontService(notifier, std::move(scope),
                                                 [customFrontId](fronts::FrontService& service) {
                                                     return service.removeFromFront(customFrontId);
                                                 });
            co_await std::move(run);
            co_return true;
        });
    // The lambda itself only answers true, so a false answer comes from writeGraph and reaches the
    // caller as an exception.
    if (!co_await std::move(written)) throw fronts::readOnlyFrontError();
}

QCoro::Task<void> unfrontCard(state::Container& container, graph::CardRef card) {
    if (card.kind == graph::CardKind::CustomFront) {
        auto leaving = unfrontCustomFront(container, card.id);
        co_await std::move(leaving);
    } else if (card.kind == graph::CardKind::Member) {
        auto staging = fronts::setFrontStaged(container, card.id, false);
        co_await std::move(staging);
    }
}

}  // namespace tambrel::deck
