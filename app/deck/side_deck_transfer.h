#pragma once

// Putting side deck cards back: a paste copies (or, for a cut card, moves) the member from the
// system it was parked from into the target system, as one undoable step over both systems
// ("copy member", "move member"); the template operations reuse the same copy inside one system
// ("use member template", "convert to template"). Also how cards get onto the side deck from a
// drop or from the keyboard.
//
// Both systems must be loaded on the device. UI thread only.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "deck/side_deck_item.h"
#include "graph/card_ref.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "systems/member_service.h"

namespace tambrel::deck {

using systems::WillowAddress;

enum class SideDeckPasteResult {
    Ok,             // a new member was made in the target system
    Empty,          // the side deck holds no card (the paste shortcut only)
    SourceMissing,  // the source system or member is gone, or its address is unreadable
    Failed,         // no active system, no card with a reference, or a move within one system
    ReadOnly,       // the target system may not be edited
};

// Every front event and switch atom of the store that names the member.
[[nodiscard]] std::vector<graph::GraphNode> frontSourcesMentioning(
    const systems::MemberService& service, const graph::InMemoryGraphStore& store,
    const std::string& memberId);

// Moves a member into another system ("move member" over both): the copy of
// history::copyMemberToSystem, then the member leaves the source (its front history detached,
// its edges and node deleted). Front events the member shared with members the target does not
// have come along as the member's own time in front, so the move keeps that history. Both
// systems are saved. None (and nothing changed) when source and target are the same, a store
// is not loaded or the member is gone.
[[nodiscard]] QCoro::Task<std::optional<std::string>> moveMemberToSystem(
    std::shared_ptr<systems::MemberService> service, std::string memberId, WillowAddress source,
    WillowAddress target);

// "use member template": a plain member copied from the template within the service's system
// (its tags and mentions, no front history). None without a system or template.
[[nodiscard]] QCoro::Task<std::optional<std::string>> createMemberFromTemplate(
    std::shared_ptr<systems::MemberService> service, std::string templateId);

// "convert to template": the member's front history detached, "isTemplate" set, its PluralKit
// and companion-bot links cleared; saved. False (nothing done) without a store or member.
[[nodiscard]] QCoro::Task<bool> convertMemberToTemplate(
    std::shared_ptr<systems::MemberService> service, std::string memberId, WillowAddress address);

// Pastes one item into `target`: a copy, or a move when `move` says so (none: when the item was
// cut). A moved item leaves the side deck; a copied one stays.
[[nodiscard]] QCoro::Task<SideDeckPasteResult> pasteSideDeckItem(state::Container& container,
                                                                 SideDeckItem item,
                                                                 WillowAddress target,
                                                                 std::optional<bool> move);

// The paste shortcut: the newest card item into the active system.
[[nodiscard]] QCoro::Task<SideDeckPasteResult> pasteFromSideDeck(state::Container& container);

// Whether the side deck holds a card item.
[[nodiscard]] bool sideDeckHasCard(state::Container& container);

// A member card dropped on the side deck: a copy item of that member of the active system
// (none when it is there already); a member the active system does not have gets an item named
// "(unknown card)". None for other kinds or without an active system.
std::optional<SideDeckItem> addCardRefToSideDeck(state::Container& container,
                                                 const graph::CardRef& ref);

// Parks the member of the active system on the side deck (a copy, or a cut) and opens the tray,
// also when the card was there already. False when the active system has no such member.
bool sendMemberToSideDeck(state::Container& container, const std::string& memberId, bool cut);

// The copy and cut keys: sendMemberToSideDeck of the focused deck card, if any.
void copyFocusedMemberToSideDeck(state::Container& container, bool cut);

// The active system's name for the side deck's words ("current system" when it has none).
[[nodiscard]] std::string activeSystemName(state::Container& container);

}  // namespace tambrel::deck
