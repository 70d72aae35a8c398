/*
 * Turns a view's stored filter strings into typed seeds and builds one notifier override per
 * filter around them. Each later change leaves through a callback that the notifiers share, as a
 * filter key and a text value. The key handler reads the same providers from the view's container,
 * so a size step made by a chord alters the columns that the next key walks by.
 */
#include "deck/deck_view_scope.h"

#include "deck/card_size_keys.h"
#include "deck/deck_state.h"

namespace tambrel::deck {

namespace {

// Falls back twice: when the key is missing, and when the text names no enumerator. A stored sort
// of "shuffle" therefore gives the fallback instead of failing.
template <typename E>
E storedEnum(const std::map<std::string, std::string>& stored, const char* key, E fallback) {
    const auto it = stored.find(key);
    if (it == stored.end()) return fallback;
    return enumFromName<E>(it->second).value_or(fallback);
}

// The enumerator's value is the index into the name table, so the table must list the names in
// enumerator order, starting from zero.
template <typename E>
std::string nameOf(E value) {
    return std::string(EnumNames<E>::names[static_cast<size_t>(value)]);
}

}  // namespace

std::vector<state::Override> deckViewOverrides(DeckViewFilters filters) {
    // Shared by the notifiers' callbacks; each notifier is rebuilt from the same seed.
    auto store = std::make_shared<std::function<void(const std::string&, const std::string&)>>(
        std::move(filters.setViewFilter));
    // Holds the callback through a shared pointer, so it lives as long as any notifier that may
    // still write. An empty callback is skipped here, since calling an empty std::function throws.
    const auto write = [store](const char* key, std::string value) {
        if (*store) (*store)(key, value);
    };
    // Only the callback was moved out of `filters` above, so `stored` is still intact.
    const auto queryIt = filters.stored.find(kViewFilterQuery);
    const std::string query = queryIt == filters.stored.end() ? "" : queryIt->second;
    const DeckArchMode arch = storedEnum(filters.stored, kViewFilterArch, DeckArchMode::Deck);
    const CardSize size = storedEnum(filters.stored, kViewFilterSize, CardSize::Portrait);
    const DeckSortMode sort = storedEnum(filters.stored, kViewFilterSort, DeckSortMode::LastFront);
    return {
        deckSearchQueryProvider.overrideWith([query, write] {
            return std::make_unique<ViewFilterNotifier<std::string>>(
                query, [write](const std::string& v) { write(kViewFilterQuery, v); });
        }),
        deckArchModeProvider.overrideWith([arch, write] {
            return std::make_unique<ViewFilterNotifier<DeckArchMode>>(
                arch, [write](const DeckArchMode& v) { write(kViewFilterArch, nameOf(v)); });
        }),
        deckFocusedIndexProvider.overrideWith(
            [] { return std::make_unique<ViewFilterNotifier<int>>(-1); }),
        deckViewCardSizeProvider.overrideWith([size, write] {
            return std::make_unique<ViewFilterNotifier<std::optional<CardSize>>>(
                size, [write](const std::optional<CardSize>& v) {
                    // A change to no value is not passed on, so the size stored earlier stays in
                    // the view's filters.
                    if (v) write(kViewFilterSize, nameOf(*v));
                });
        }),
        deckViewSortModeProvider.overrideWith([sort, write] {
            return std::make_unique<ViewFilterNotifier<std::optional<DeckSortMode>>>(
                sort, [write](const std::optional<DeckSortMode>& v) {
                    if (v) write(kViewFilterSort, nameOf(*v));
                });
        }),
    };
}

bool handleDeckViewKey(state::Container& view, int qtKey, DeckKeyEvent event, bool textInputFocused,
                       double viewWidth, const std::function<void(const std::string& route)>& open,
                       DeckWalkList list) {
    if (textInputFocused) return false;
    // Releases skip the chord check and go on to the walk below, so one chord cannot step the size
    // twice.
    if (event.pressOrRepeat) {
        if (const auto intent =
                cardSizeIntentFor(qtKey, event.control, event.meta, event.shift, event.alt)) {
            stepCardSize(view, *intent == CardSizeIntent::Larger);
            return true;
        }
    }
    // Overwrites whatever key the caller put in the event; `qtKey` alone decides.
    event.key = deckKeyFromQt(qtKey);
    // The view's own size comes first, and the shared card size stands in when the view has none.
    const CardSize size = view.read(deckViewCardSizeProvider).value_or(view.read(cardSizeProvider));
    const int columns = cardGridMetrics(size, viewWidth).columns;
    const EmbeddedDeckRoster roster = view.read(
        list == DeckWalkList::Visible ? visibleDeckMembersProvider : embeddedDeckRosterProvider);
    return handleDeckKeyEvent(view, roster.ids(), columns, event, false, open);
}

}  // namespace tambrel::deck
