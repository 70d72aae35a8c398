#pragma once

// Walking the deck with the keyboard: one card is focused at a time; arrows and h/j/k/l move by
// card and by row, Home/End and "g g"/Shift+"g" jump to the ends, Enter/Space/"o" open the
// focused member, Escape clears the focus and "/" asks for the search field.
//
// walkDeck is the whole decision as a pure function of the walk state and one key; the
// container-level handleDeckKeyEvent applies it to the deck's providers. The time of the last
// "g" that started a pair is held by the application's container (deckLastGProvider), shared by
// every deck on screen. UI thread only.

#include <Qt>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member.h"

namespace tambrel::deck {

enum class DeckKey {
    Enter,
    Space,
    O,
    Escape,
    G,
    Home,
    End,
    Right,
    Left,
    Down,
    Up,
    H,
    J,
    K,
    L,
    Slash,
    Other
};

// The keys the walk knows, from a Qt key code; Other for the rest.
[[nodiscard]] DeckKey deckKeyFromQt(int qtKey);

struct DeckKeyEvent {
    DeckKey key = DeckKey::Other;
    bool pressOrRepeat = true;  // false for a key release
    bool shift = false;
    bool control = false;
    bool meta = false;
    bool alt = false;
    int64_t timeMicros = 0;  // a monotonic clock
};

enum class DeckKeyAction { Ignore, Select, ClearFocus, Open, FocusSearch };

struct DeckKeyResult {
    DeckKeyAction action = DeckKeyAction::Ignore;
    int index = -1;  // the card to select or open
    [[nodiscard]] bool handled() const { return action != DeckKeyAction::Ignore; }
    bool operator==(const DeckKeyResult&) const = default;
};

// Two "g" within this many whole milliseconds make a pair.
inline constexpr int64_t kGPairMs = 449;

// One key on a deck of `count` cards in `columns` columns, with card `focused` focused (-1:
// none, and a stale index past the end is kept as given). `lastG` is the time of the "g" that
// started a pair; the call updates it.
[[nodiscard]] DeckKeyResult walkDeck(int focused, int count, int columns, const DeckKeyEvent& event,
                                     bool textInputFocused, std::optional<int64_t>& lastG);

// Selects a card: clamps the index into the list, writes it to deckFocusedIndexProvider and the
// card's member id to sideDeckFocusedMemberProvider when it differs.
void selectDeckCard(state::Container& container, const std::vector<std::string>& memberIds,
                    int index);

// Runs the walk on the deck in `container` over the visible cards' member ids (its own focused
// index and the shared "g" time) and applies the result; `open` is handed the route of a member to
// push. Answers whether the key was handled; an ignored key goes on to the enclosing handlers.
bool handleDeckKeyEvent(state::Container& container, const std::vector<std::string>& memberIds,
                        int columns, const DeckKeyEvent& event, bool textInputFocused,
                        const std::function<void(const std::string& route)>& open);

// The standalone deck's scroll target for a focused card, or none without rows.
[[nodiscard]] std::optional<double> focusedCardScrollTarget(int index, int columns, int count,
                                                            double maxScroll, double viewport);

// The time of the "g" that started a pair, or none. The scopes of the decks leave it alone, so
// every deck of the application shares it: a "g" on one deck and one on another make a pair.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<int64_t>>>
    deckLastGProvider;

// The member id of the focused card, shared with the side deck's copy, cut and paste keys.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    sideDeckFocusedMemberProvider;

}  // namespace tambrel::deck
