#pragma once

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The front view of the home table: who fronts in the container's viewed system, as they will
// once the staged changes are confirmed.
//
// Requires: `container` outlives the view. UI thread only.
[[nodiscard]] QWidget* newDeckFrontView(state::Container& container, QWidget* parent = nullptr);

}  // namespace tambrel::deck::ui
