/*
 * Turns key events on the deck into focus moves, opening a member, clearing the focus or going to
 * the search field. walkDeck only decides and touches no container; handleDeckKeyEvent feeds it
 * the stored focus and the time of the last G, stores that time again and carries out the answer.
 * The focus is held twice, as an index and as a member id, and selecting or clearing updates both.
 */
#include "deck/deck_keys.h"

#include <algorithm>
#include <cmath>

#include "deck/deck_state.h"
#include "systems/system_session.h"

namespace tambrel::deck {

namespace {

std::optional<std::string> keyOf(const std::optional<graph::SystemId>& id) {
    return id ? std::optional<std::string>(id->address.key()) : std::nullopt;
}

}  // namespace

// Qt reports the same code for "g" and "G", so Shift has to reach walkDeck as a flag of the event.
DeckKey deckKeyFromQt(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return DeckKey::Enter;
        case Qt::Key_Space:
            return DeckKey::Space;
        case Qt::Key_O:
            return DeckKey::O;
        case Qt::Key_Escape:
            return DeckKey::Escape;
        case Qt::Key_G:
            return DeckKey::G;
        case Qt::Key_Home:
            return DeckKey::Home;
        case Qt::Key_End:
            return DeckKey::End;
        case Qt::Key_Right:
            return DeckKey::Right;
        case Qt::Key_Left:
            return DeckKey::Left;
        case Qt::Key_Down:
            return DeckKey::Down;
        case Qt::Key_Up:
            return DeckKey::Up;
        case Qt::Key_H:
            return DeckKey::H;
        case Qt::Key_J:
            return DeckKey::J;
        case Qt::Key_K:
            return DeckKey::K;
        case Qt::Key_L:
            return DeckKey::L;
        case Qt::Key_Slash:
            return DeckKey::Slash;
        default:
            return DeckKey::Other;
    }
}

DeckKeyResult walkDeck(int focused, int count, int columns, const DeckKeyEvent& event,
                       bool textInputFocused, std::optional<int64_t>& lastG) {
    const DeckKeyResult ignore;
    if (!event.pressOrRepeat || textInputFocused) return ignore;
    // Shift is let through, because Shift with G jumps to the last card.
    if (event.control || event.meta || event.alt) return ignore;
    // Comes before the check for an empty deck, so the search can be reached with no cards shown.
    if (event.key == DeckKey::Slash) {
        if (event.shift) return ignore;
        return {DeckKeyAction::FocusSearch, -1};
    }
    if (count <= 0) return ignore;
    // At least 1, so Up and Down still move when the column count is 0. The upper limit helps keep
    // f + step within int.
    const int step = std::clamp(columns, 1, 1048576);
    const int f = focused;
    const int last = count - 1;
    const auto select = [](int index) { return DeckKeyResult{DeckKeyAction::Select, index}; };
    switch (event.key) {
        case DeckKey::Enter:
        case DeckKey::Space:
        case DeckKey::O:
            // The focus may point past the end after the deck has shrunk; nothing opens then.
            if (f >= 0 && f <= last) return {DeckKeyAction::Open, f};
            return ignore;
        case DeckKey::Escape:
            if (f >= 0) return {DeckKeyAction::ClearFocus, -1};
            return ignore;
        case DeckKey::G:
            if (event.shift) {
                lastG.reset();
                return select(last);
            }
            // A first G only notes its time and is ignored; a second one in time jumps to the
            // first card. The division drops parts of a millisecond, so a gap just under kGPairMs
            // + 1 ms still counts. A G that comes too late starts a new pair.
            if (!lastG || (event.timeMicros - *lastG) / 1000 > kGPairMs) {
                lastG = event.timeMicros;
                return ignore;
            }
            // Forgets the pair, so a third G starts afresh instead of jumping again.
            lastG.reset();
            return select(0);
        case DeckKey::Home:
            return select(0);
        case DeckKey::End:
            return select(last);
        case DeckKey::Right:
        case DeckKey::L:
            // Without a focus the first move lands on card 0. At the end the clamp stays put but
            // still answers Select, so the key counts as handled.
            return select(f < 0 ? 0 : std::clamp(f + 1, 0, last));
        case DeckKey::Left:
        case DeckKey::H:
            return select(f < 0 ? 0 : std::clamp(f - 1, 0, last));
        case DeckKey::Down:
        case DeckKey::J:
            if (f < 0) return select(0);
            // Stays put when no card lies straight below: with 7 cards in 3 columns, index 4 would
            // go to 7, past the last index 6, so it remains 4.
            return select(f + step <= last ? f + step : f);
        case DeckKey::Up:
        case DeckKey::K:
            if (f < 0) return select(0);
            return select(f - step >= 0 ? f - step : f);
        case DeckKey::Slash:
        case DeckKey::Other:
            break;
    }
    return ignore;
}

void selectDeckCard(state::Container& container, const std::vector<std::string>& memberIds,
                    int index) {
    if (memberIds.empty()) return;
    // Needed because walkDeck can answer with an index past the end, as when Down keeps a focus
    // left over from a longer deck.
    const int clamped = std::clamp(index, 0, static_cast<int>(memberIds.size()) - 1);
    container.notifier(deckFocusedIndexProvider).set(clamped);
    const std::string& id = memberIds[static_cast<size_t>(clamped)];
    if (container.read(sideDeckFocusedMemberProvider) != id) {
        container.notifier(sideDeckFocusedMemberProvider).set(id);
    }
}

bool handleDeckKeyEvent(state::Container& container, const std::vector<std::string>& memberIds,
                        int columns, const DeckKeyEvent& event, bool textInputFocused,
                        const std::function<void(const std::string& route)>& open) {
    const int focused = container.read(deckFocusedIndexProvider);
    std::optional<int64_t> lastG = container.read(deckLastGProvider);
    const DeckKeyResult result = walkDeck(focused, static_cast<int>(memberIds.size()), columns,
                                          event, textInputFocused, lastG);
    // Must come before the switch: a first G answers Ignore, yet its time has to be kept for the
    // second.
    if (lastG != container.read(deckLastGProvider)) {
        container.notifier(deckLastGProvider).set(lastG);
    }
    switch (result.action) {
        case DeckKeyAction::Ignore:
            return false;
        case DeckKeyAction::Select:
            selectDeckCard(container, memberIds, result.index);
            return true;
        case DeckKeyAction::ClearFocus:
            container.notifier(deckFocusedIndexProvider).set(-1);
            if (container.read(sideDeckFocusedMemberProvider)) {
                container.notifier(sideDeckFocusedMemberProvider).set(std::nullopt);
            }
            return true;
        case DeckKeyAction::Open:
            if (open) {
                // The index is in range, since walkDeck answers Open only for 0 to count - 1 and
                // the count came from this same list.
                open(memberRoute(memberIds[static_cast<size_t>(result.index)], false,
                                 keyOf(container.read(systems::viewAddressProvider)),
                                 keyOf(container.read(systems::activeAddressProvider))));
            }
            return true;
        case DeckKeyAction::FocusSearch:
            (void)requestDeckSearchFocus(container);
            return true;
    }
    return false;
}

std::optional<double> focusedCardScrollTarget(int index, int columns, int count, double maxScroll,
                                              double viewport) {
    const int cols = std::max(columns, 1);
    // Rounds up, so a partly filled last row counts: 7 cards in 3 columns make 3 rows.
    const int rows = (count + cols - 1) / cols;
    if (rows <= 0) return std::nullopt;
    const int row = index / cols;
    // Splits the content height into rows + 1 equal parts, an estimate that needs no real card
    // sizes. With maxScroll 600, viewport 400 and 3 rows a part is 250, so row 2 gives 500 - 60 =
    // 440. Row 0 gives -60, which the clamp below lifts to 0.
    const double target = (maxScroll + viewport) / (rows + 1) * row - 60;
    // std::clamp needs its lower bound not above the upper one, so a negative maxScroll is raised
    // to 0 first.
    return std::clamp(target, 0.0, std::max(maxScroll, 0.0));
}

// None means that no first G is waiting for its partner.
const state::NotifierProvider<state::SimpleValueNotifier<std::optional<int64_t>>>
    deckLastGProvider =
        state::simpleValueProvider<std::optional<int64_t>>("deckLastGProvider", std::nullopt);

// Starts as none; selectDeckCard fills it and Escape empties it again.
const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    sideDeckFocusedMemberProvider = state::simpleValueProvider<std::optional<std::string>>(
        "sideDeckFocusedMemberProvider", std::nullopt);

}  // namespace tambrel::deck
