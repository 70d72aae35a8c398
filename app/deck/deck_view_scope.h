#pragma once

// One members view's own deck: its search text, deck or archived choice, card size and sort
// mode, seeded from the view's stored filters and written back on every change, plus a focused
// index of its own. The table side owns the filters: it hands in what it stored for the view and
// a callback that stores one filter, builds a child container with deckViewOverrides, and sends
// the view's key events to handleDeckViewKey. Inside that container the deck's members,
// scope filter and roster are the view's own. UI thread only.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "deck/deck_keys.h"

namespace tambrel::deck {

// The stored filter keys of a members view.
inline constexpr const char* kViewFilterQuery = "query";
inline constexpr const char* kViewFilterArch = "arch";
inline constexpr const char* kViewFilterSize = "size";
inline constexpr const char* kViewFilterSort = "sort";

// What the deck needs of one members view.
struct DeckViewFilters {
    // The view's stored filters by key; a missing key, or a name that is no member of its
    // enumeration, gives the deck's starting value.
    std::map<std::string, std::string> stored;
    // Stores one filter of the view (enumerations by member name). Called after the state
    // changed. May be empty, and nothing is stored then.
    std::function<void(const std::string& key, const std::string& value)> setViewFilter;
};

// The overrides of a view's child container.
[[nodiscard]] std::vector<state::Override> deckViewOverrides(DeckViewFilters filters);

// Which list of cards a key walks: the home table's roster (dormant members left out), or the
// deck page's visible list (every member of the deck).
enum class DeckWalkList { Roster, Visible };

// The view's key handler: ignored while a text field has the focus; the card size chords
// (card_size_keys.h) step the view's card size (a key press, handled); every other
// key walks the view's `list` in the columns its card size gives at `viewWidth`.
bool handleDeckViewKey(state::Container& view, int qtKey, DeckKeyEvent event, bool textInputFocused,
                       double viewWidth, const std::function<void(const std::string& route)>& open,
                       DeckWalkList list = DeckWalkList::Roster);

}  // namespace tambrel::deck
