/*
 * Turns drops on the front zone into changes of the stored card order, the staged changes and the
 * live front. The container carries the shared state: each function reads it when it runs and
 * awaits one change before starting the next. insertFronterAt is the common path for immediate
 * single-member writes, and both applyFrontCardOrder and frontFromDeckStrip end in it when nothing
 * is to be staged. fuseFrontCards goes its own way, from a plan to a write, with a question to the
 * user in between if a new custom front is needed.
 */
#include "deck/front_zone.h"

#include <algorithm>

#include "deck/front_card_order.h"
#include "deck/fuse_rules.h"
#include "fronts/custom_front_service.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "fronts/sync_scope_front_target.h"
#include "history/edit_gate.h"
#include "members/member_order.h"
#include "systems/clock_provider.h"
#include "systems/sync_notifier.h"

namespace tambrel::deck {

namespace {

// A value without data becomes an empty list, so fuseFrontCards plans with what is there instead
// of waiting for a load.
template <typename T>
std::vector<T> dataOr(const state::AsyncValue<std::vector<T>>& value) {
    return value.hasData() ? value.value() : std::vector<T>();
}

graph::SharedMembers dataOr(const state::AsyncValue<graph::SharedMembers>& value) {
    return value.hasData() ? value.value() : graph::SharedMembers();
}

}  // namespace

QCoro::Task<void> insertFronterAt(state::Container& container, std::string memberId, size_t index) {
    auto written = fronts::writeFrontOnScope(
        container,
        [memberId, index](systems::SyncNotifier& notifier,
                          systems::SyncScope scope) -> QCoro::Task<void> {
            const systems::StoreRef store = scope.activeStore();
            if (!store) co_return;
            // The live front is read inside the write, so the new list builds on the front as it
            // is then. Without a live event the list starts empty and the member becomes its only
            // entry.
            const auto live = fronts::FrontService::currentLiveEvent(*store);
            std::vector<std::string> ids = live ? live->memberIds : std::vector<std::string>();
            // Has to be found out before the erase below, as it later chooses between reordering
            // and adding.
            const bool wasFronting = std::find(ids.begin(), ids.end(), memberId) != ids.end();
            // With the member gone, index counts the others: moving a to 1 in a, b, c gives b, a,
            // c.
            std::erase(ids, memberId);
            ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(std::min(index, ids.size())),
                       memberId);
            auto run = fronts::runOnFrontService(
                notifier, std::move(scope),
                [store, ids, wasFronting](fronts::FrontService& service) {
                    return wasFronting ? service.reorderCoFronters(ids)
                                       : service.addToFrontList(store, ids);
                });
            co_await std::move(run);
        });
    co_await std::move(written);
}

QCoro::Task<void> applyFrontCardOrder(state::Container& container, graph::CardRef card,
                                      std::vector<std::string> newIds, bool wasInFront) {
    // Taken before newIds is moved into placeIds, since the list must not be relied on after that.
    const std::vector<std::string> memberOrder = memberIdsOfCardOrder(newIds);
    // The order is stored before anything is staged, so that stagedMemberOrder can find the new
    // member's place; an addition the order does not name would show at the end.
    auto placing = container.notifier(frontCardOrderProvider).placeIds(std::move(newIds));
    (void)co_await std::move(placing);
    if (card.kind != graph::CardKind::Member) co_return;
    const bool somethingStaged = !container.read(fronts::stagedFrontChangesProvider).empty();
    if (!wasInFront && fronts::stagesFrontChanges(container)) {
        auto stage = fronts::setFrontStaged(container, card.id, true);
        co_await std::move(stage);
        co_return;
    }
    if (somethingStaged) co_return;  // a reorder while staging changes only the card order
    // The position equals the number of members ahead of the card, which is the index
    // insertFronterAt expects. For m:a, cf:x, m:n the member n gets 1, as the custom front is not
    // counted. A card missing from the list gives the list's size.
    const auto at = std::find(memberOrder.begin(), memberOrder.end(), card.id);
    auto write = insertFronterAt(container, card.id, static_cast<size_t>(at - memberOrder.begin()));
    co_await std::move(write);
}

QCoro::Task<void> frontFromDeckStrip(state::Container& container, std::string memberId,
                                     std::vector<std::string> currentFronterIds) {
    if (std::find(currentFronterIds.begin(), currentFronterIds.end(), memberId) !=
        currentFronterIds.end()) {
        co_return;
    }
    if (!fronts::stagesFrontChanges(container)) {
        // The length as index means the end; insertFronterAt clamps it if the live front has
        // become shorter.
        auto write = insertFronterAt(container, memberId, currentFronterIds.size());
        co_await std::move(write);
        co_return;
    }
    auto stage = fronts::setFrontStaged(container, memberId, true);
    co_await std::move(stage);
    // Stores the whole row, not just the newcomer: fronters a and b with n dropped give m:a, m:b,
    // m:n.
    std::vector<std::string> cardIds;
    for (const std::string& id : currentFronterIds) cardIds.push_back(memberCardId(id));
    cardIds.push_back(memberCardId(memberId));
    auto placing = container.notifier(frontCardOrderProvider).placeIds(std::move(cardIds));
    (void)co_await std::move(placing);
}

QCoro::Task<void> frontFromEmptyZone(state::Container& container, std::string memberId) {
    auto placing = container.notifier(frontCardOrderProvider).placeIds({memberCardId(memberId)});
    (void)co_await std::move(placing);
    auto stage = fronts::setFrontStaged(container, memberId, true);
    co_await std::move(stage);
}

QCoro::Task<void> fuseFrontCards(state::Container& container, graph::CardRef carried,
                                 FrontCardEntry target, AskCustomFront ask) {
    const auto members = dataOr(container.read(members::membersProvider));
    const auto customFronts = dataOr(container.read(fronts::allCustomFrontsProvider));
    const FusePlan plan = planFuse(target, carried, members, customFronts);
    if (const auto* existing = std::get_if<FuseIntoExisting>(&plan)) {
        auto write = fronts::writeFront(
            container, [id = existing->customFrontId](fronts::FrontService& service) {
                return service.setFront({id});
            });
        co_await std::move(write);
        co_return;
    }
    const auto* fresh = std::get_if<FuseIntoNew>(&plan);
    // Ends without a change when the plan is neither kind of fuse or when there is no way to ask.
    if (fresh == nullptr || !ask) co_return;
    auto asking = ask(fresh->members, fresh->members.front().id);
    const std::optional<CustomFrontProposal> proposal = co_await std::move(asking);
    if (!proposal) co_return;
    auto written = history::writeGraph<bool>(
        container,
        [p = *proposal](systems::SyncNotifier& notifier,
                        systems::SyncScope scope) -> QCoro::Task<bool> {
            // The clock and the front target are taken from scope first, because scope is moved
            // into runOnFrontService. The target lives in a shared pointer that the callback also
            // holds, so the reference passed on stays valid during the awaited run.
            Clock* clock = scope.ref().read(systems::clockProvider);
            auto frontTarget = std::make_shared<fronts::SyncScopeFrontTarget>(scope);
            auto run = fronts::runOnFrontService(
                notifier, std::move(scope), [frontTarget, clock, p](fronts::FrontService& service) {
                    return fronts::createAndFrontCustomFront(*frontTarget, service, *clock, p.name,
                                                             p.description, p.memberIds,
                                                             p.primaryMemberId);
                });
            co_await std::move(run);
            co_return true;
        });
    // The writer returns true once it has run, so a result that tests false means nothing was
    // written. That becomes an error here, whereas insertFronterAt ignores such a case silently.
    if (!co_await std::move(written)) throw fronts::readOnlyFrontError();
}

}  // namespace tambrel::deck
