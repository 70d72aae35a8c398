#pragma once

#include <functional>

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The front view of the home table: who fronts in the container's viewed system, as they will
// once the staged changes are confirmed, as the interactive front cards strip (drop a deck card
// on it to front it, carry a front card to reorder it or rest it on another to fuse them), the
// empty front zone while nobody fronts, plain rows of the global and online fronters where they
// differ, and below them a drop area that fronts a carried member card. `openTimeline` opens (or
// focuses) the front timeline beside the view; without it the header has no timeline button.
//
// Requires: `container` outlives the view. UI thread only.
[[nodiscard]] QWidget* newDeckFrontView(state::Container& container,
                                        std::function<void()> openTimeline = {},
                                        QWidget* parent = nullptr);

// The same rows for a host that shows their frame itself (the front on the deck): no system
// chip, no header of its own over the interactive row (the host's header holds the size
// control), no scroll area and no drop area below the rows.
[[nodiscard]] QWidget* newEmbeddedDeckFrontView(state::Container& container,
                                                QWidget* parent = nullptr);

}  // namespace tambrel::deck::ui
