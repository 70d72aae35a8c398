/*
 * Ties the deck grid to the state container, so that the grid itself works only with plain
 * settings and callbacks. The two stored… functions copy preferences into structs, while
 * withDeckModel() fills in callbacks that hold a pointer to the container. Those callbacks read
 * their providers when they are called, so a change of system, lock or sort mode counts from the
 * next call on. The writing steps are coroutines whose end the caller can await.
 */
#include "deck/ui/deck_grid_model.h"

#include <utility>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "deck/card_rank.h"
#include "deck/deck_state.h"
#include "fronts/front_service.h"
#include "fronts/staged_front_changes.h"
#include "history/edit_gate.h"
#include "members/member_order.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::deck::ui {

namespace {

// No system stays "none" instead of turning into an empty key.
std::optional<std::string> keyOf(const std::optional<graph::SystemId>& id) {
    return id ? std::optional<std::string>(id->address.key()) : std::nullopt;
}

}  // namespace

// A copy taken at the time of the call: a preference changed later does not reach a struct already
// handed out.
widgets::DragSettings storedDragSettings(state::Container& container) {
    return widgets::DragSettings{
        .pickupDelayMs = container.read(pickupDelayMsProvider),
        .draggingEnabled = container.read(cardDraggingEnabledProvider),
        .sidewaysInstantPickup = container.read(sidewaysInstantPickupProvider)};
}

DeckGrid::GrabZoneSettings storedGrabZones(state::Container& container) {
    return DeckGrid::GrabZoneSettings{.handle = container.read(instantGrabHandleProvider),
                                      .center = container.read(centerGrabZoneProvider),
                                      .alwaysShown = false};
}

// Whatever the caller had put in the fields assigned below is replaced; the other fields pass
// through untouched.
DeckGridActions withDeckModel(state::Container& container, DeckGridActions actions) {
    state::Container* c = &container;
    actions.viewedSystemKey = [c] { return keyOf(c->read(systems::viewAddressProvider)); };
    actions.orderLocked = [c] { return c->read(deckOrderLockedProvider); };
    // The view's own mode wins: if it is set to something other than CustomOrder, the answer is
    // false even when the stored mode is CustomOrder.
    actions.isCustomOrder = [c] {
        const std::optional<DeckSortMode> own = c->read(deckViewSortModeProvider);
        return own.value_or(c->read(deckSortModeProvider)) == DeckSortMode::CustomOrder;
    };
    // Changes the same mode that isCustomOrder reads: with a mode of its own, the view switches
    // alone and the stored preference is left as it was.
    actions.useCustomOrder = [c]() -> QCoro::Task<bool> {
        if (c->read(deckViewSortModeProvider)) {
            // A view's own sort mode lives in memory only: nothing to refuse it.
            c->notifier(deckViewSortModeProvider).set(DeckSortMode::CustomOrder);
            co_return true;
        }
        co_return co_await c->notifier(deckSortModeProvider).set(DeckSortMode::CustomOrder);
    };
    // Awaits the provider's future, so a member list that is still loading is waited for. The ids
    // keep the provider's order.
    actions.fullOrder = [c]() -> QCoro::Task<std::vector<std::string>> {
        auto loading = c->future(members::membersProvider);
        const graph::SharedMembers members = co_await std::move(loading);
        std::vector<std::string> ids;
        ids.reserve(members.size());
        for (const graph::Member& m : members) ids.push_back(m.id);
        co_return ids;
    };
    actions.writeRanks = [c](std::string moved,
                             std::vector<std::string> full) -> QCoro::Task<bool> {
        // Through the edit gate, so a system shown read-only keeps its order and says so.
        auto written = history::writeGraphOrDecline<bool>(
            *c,
            [moved, full](systems::SyncNotifier&, systems::SyncScope scope) -> QCoro::Task<bool> {
                co_return co_await applyDeckRanks(std::move(scope), moved, full);
            });
        co_return co_await std::move(written);
    };
    actions.reorderCoFronters = [c](std::vector<std::string> order) -> QCoro::Task<void> {
        auto writing = fronts::writeFront(*c, [order](fronts::FrontService& service) {
            return service.reorderCoFronters(order);
        });
        co_await std::move(writing);
    };
    actions.clearLegacyOrder = [c]() -> QCoro::Task<void> {
        // The viewed system comes first and the active one is the fallback. With neither, the
        // clean-up is still called, with no key.
        std::optional<std::string> key = keyOf(c->read(systems::viewAddressProvider));
        if (!key) key = keyOf(c->read(systems::activeAddressProvider));
        co_await clearLegacyCustomOrder(*c, std::move(key));
    };
    return actions;
}

}  // namespace tambrel::deck::ui
