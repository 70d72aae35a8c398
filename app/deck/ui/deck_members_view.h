#pragma once

class QWidget;

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// Where the members view stands: on the home table, where the deck leaves out dormant members
// and 12 blank cards stand in while a subsystem scope is read; or on the deck's own page, where
// every member of the deck shows and 18 blank cards stand in.
enum class DeckRosterForm { Embedded, Standalone };

// The members view of the home table: the deck header with its card size control, the confirm
// button and "Add member", then the deck of member cards of the container's viewed system.
//
// `aboveGrid`, when given, sits between the header and the grid (the view takes it).
//
// Requires: `container` and `clock` outlive the view. UI thread only.
[[nodiscard]] QWidget* newDeckMembersView(state::Container& container, Clock& clock,
                                          QWidget* parent = nullptr, QWidget* aboveGrid = nullptr,
                                          DeckRosterForm form = DeckRosterForm::Embedded);

// The standalone view's scroll after a key moved the focus to card `index`: it glides over
// 150 ms (at once with reduced motion) to the row's share of the whole scroll, less 60, so the
// focused card comes into view with the rows above it in sight. Nothing for another widget.
void scrollFocusedCardIntoView(QWidget* membersView, int index);

// How long that glide takes.
inline constexpr int kFocusScrollMs = 150;

}  // namespace tambrel::deck::ui
