#pragma once

class QWidget;

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The members view of the home table: the deck header with its card size control, the confirm
// button and "Add member", then the deck of member cards of the container's viewed system.
//
// `aboveGrid`, when given, sits between the header and the grid (the view takes it).
//
// Requires: `container` and `clock` outlive the view. UI thread only.
[[nodiscard]] QWidget* newDeckMembersView(state::Container& container, Clock& clock,
                                          QWidget* parent = nullptr, QWidget* aboveGrid = nullptr);

}  // namespace tambrel::deck::ui
