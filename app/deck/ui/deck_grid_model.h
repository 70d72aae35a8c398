#pragma once

#include "deck/ui/deck_grid.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The grid's settings as stored: pick-up delay, card dragging, sideways pick-up.
[[nodiscard]] widgets::DragSettings storedDragSettings(state::Container& container);
// The touch grab zones as stored ("instant_grab_handle", "center_grab_zone").
[[nodiscard]] DeckGrid::GrabZoneSettings storedGrabZones(state::Container& container);

// `actions` with the arrangement steps taken from the deck model where the grid builds: the
// order lock of the active system, the sort mode (the view's own when it has one) and the switch
// to the custom order, the full member list of the view, the rank write in the viewed system and
// the clean-up of the legacy order list after a rebalance. The front, side deck and snack bar
// steps stay the caller's.
//
// Requires: `container` outlives the grid.
[[nodiscard]] DeckGridActions withDeckModel(state::Container& container, DeckGridActions actions);

}  // namespace tambrel::deck::ui
