#pragma once

// What the front zone does with a dropped card: a move or a front from the strip (stored card
// order, then an immediate write or a staged change), a front from the deck screen's strip, and
// a fuse. Single-member changes are staged whenever front confirmation is on or something is
// staged; a fuse is always written at once. UI thread only.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "deck/custom_front_card.h"
#include "deck/front_strip.h"
#include "graph/card_ref.h"
#include "graph/member.h"

namespace tambrel::deck {

// Puts the member at `index` (clamped) of the viewed system's live front, through the edit gate:
// an undoable "add to front" when it is not fronting, a reorder of the co-fronters when it is.
// Does nothing without a store or in a read-only container.
QCoro::Task<void> insertFronterAt(state::Container& container, std::string memberId, size_t index);

// Stores `newIds` into the front card order (placeIds) and then, for a member card: stages it on
// when it was not in front and changes are staged (or confirmation is on); otherwise, with
// nothing staged, puts it at its place among the members of `newIds` at once (a reorder of a
// fronting member is written even with confirmation on). A custom front card only changes the
// stored order.
QCoro::Task<void> applyFrontCardOrder(state::Container& container, graph::CardRef card,
                                      std::vector<std::string> newIds, bool wasInFront);

// A member card dropped on the deck screen's front strip: appended to the live front at once,
// or, when changes are staged, staged on with the card order holding the fronters then it.
// Nothing when it is fronting already.
QCoro::Task<void> frontFromDeckStrip(state::Container& container, std::string memberId,
                                     std::vector<std::string> currentFronterIds);

// The empty front zone's drop: the card order gets the member, then it is staged on (or fronted
// at once when nothing stages).
QCoro::Task<void> frontFromEmptyZone(state::Container& container, std::string memberId);

// Asks the user to name a new custom front of these members (the first is the suggested
// primary); none when the sheet is dismissed.
using AskCustomFront = std::function<QCoro::Task<std::optional<CustomFrontProposal>>(
    std::vector<graph::Member> members, std::string primaryMemberId)>;

// A card dropped with the fuse armed on `target`: fronts the existing custom front of exactly
// these members, or asks for a new one, saves it and fronts it alone. Never staged. Reads the
// viewed system's members and custom fronts as loaded now (none while loading). The failure of
// a save passes on, and the front then stays as it was.
QCoro::Task<void> fuseFrontCards(state::Container& container, graph::CardRef carried,
                                 FrontCardEntry target, AskCustomFront ask);

// The member order shown while a new card order is saved: each save starts a new generation,
// and only the latest one clears the override when it finishes.
class PendingMemberOrder {
public:
    uint64_t begin(std::vector<std::string> memberIds) {
        m_order = std::move(memberIds);
        return ++m_generation;
    }
    // Returns whether the override went.
    bool finish(uint64_t generation) {
        if (generation != m_generation) return false;
        m_order.reset();
        return true;
    }
    [[nodiscard]] const std::optional<std::vector<std::string>>& order() const { return m_order; }

private:
    std::optional<std::vector<std::string>> m_order;
    uint64_t m_generation = 0;
};

}  // namespace tambrel::deck
