#pragma once

// The deck's side of the staged front changes: what orders them (the stored front card order),
// the preview of who will be fronting, and the commit and toggles the deck's controls call.
// UI thread only.

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "deck/front_card_order.h"
#include "fronts/front_queries.h"
#include "fronts/staged_front_changes.h"
#include "graph/member.h"
#include "graph/member_list.h"
#include "members/member_order.h"

namespace tambrel::deck {

// The members that would be fronting once `staged` is written: `current` in its own order when
// nothing is staged; otherwise `current` with the batch applied, where an "on" entry for a member
// that is not in `members` is left out, ordered by the "m:" ids of `cardOrder` and the rest after
// them in set order.
[[nodiscard]] std::vector<graph::Member> previewFronters(const std::vector<graph::Member>& current,
                                                         graph::MemberRange members,
                                                         const fronts::StagedFrontChanges& staged,
                                                         const std::vector<std::string>& cardOrder);

// The fronter order of a switch from the deck: the front card order as it is stored now.
[[nodiscard]] fronts::FronterOrder storedCardOrder(state::Container& container);

std::vector<graph::Member> buildPreviewFronters(state::Ref& ref);
// The fronters as they would be after the viewed system's batch, for the front cards strip.
// Empty lists stand in for the current fronters and the members while they load.
extern const state::Provider<std::vector<graph::Member>> previewFrontersProvider;

// The confirm button's action: commits the viewed system's batch in stored card order.
QCoro::Task<void> commitStagedFronts(state::Container& container);

}  // namespace tambrel::deck
