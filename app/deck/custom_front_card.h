#pragma once

// The model side of custom front cards: the suggested name of a new one, what the save sheet
// hands back, which member a card's face borrows, the front a dissolve leaves behind, and the
// dissolve itself. Pure functions may run on any thread; the operation is UI thread only.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/card_ref.h"
#include "graph/front_event.h"
#include "graph/member.h"

namespace tambrel::deck {

// What the save sheet returns: a name that is not empty, the members in fuse order, the chosen
// primary member and an optional description.
struct CustomFrontProposal {
    std::string name;
    std::vector<std::string> memberIds;
    std::string primaryMemberId;
    std::optional<std::string> description;
    bool operator==(const CustomFrontProposal&) const = default;
};

// "New custom front"; one name; "A & B"; "A & B & n more" for n other members.
[[nodiscard]] std::string defaultCustomFrontName(const std::vector<graph::Member>& members);

// The sheet's Save: none (the sheet stays open) when the trimmed name is empty; a blank
// description counts as none.
[[nodiscard]] std::optional<CustomFrontProposal> proposalFrom(
    const std::string& nameText, const std::string& descriptionText,
    const std::vector<graph::Member>& members, const std::string& primaryMemberId);

// The member whose face the card borrows: the primary member when set, else the first member.
[[nodiscard]] std::optional<std::string> representativeMemberId(const graph::CustomFront& cf);
// How many members the count badge shows: the members without the representative one.
[[nodiscard]] int otherMemberCount(const graph::CustomFront& cf);

// The front after dissolving: `current` without the custom front, then each of its members that
// is not fronting yet, in its order.
[[nodiscard]] std::vector<std::string> dissolvedFrontIds(const std::vector<std::string>& current,
                                                         const graph::CustomFront& cf);

// Dissolves the custom front `customFrontId` of the viewed system through the edit gate: one
// switch to dissolvedFrontIds of the live front. A custom front that can no longer be read only
// leaves the front. Does nothing in a read-only container or without a store.
QCoro::Task<void> dissolveCustomFront(state::Container& container, std::string customFrontId);

// Takes a fronting custom front out of the live front at once (not staged), through the edit
// gate.
QCoro::Task<void> unfrontCustomFront(state::Container& container, std::string customFrontId);

// A front card carried off the front: a member leaves as a change (staged while front
// confirmation is on), a custom front at once through unfrontCustomFront, never as a staged
// member. Cards of other kinds are not fronted: nothing changes.
QCoro::Task<void> unfrontCard(state::Container& container, graph::CardRef card);

}  // namespace tambrel::deck
