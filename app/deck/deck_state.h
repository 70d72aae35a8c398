#pragma once

// The deck's transient view state and the small functions that belong to it: card grid metrics,
// card size stepping, the deck search, the subsystem scope filter and the embedded roster.
// The stored deck preferences (card sizes, sort mode, order lock, card handling, front
// confirmation) are declared with every other setting in core/preferences/preference_providers.h.
//
// Every provider here that a members view of the table gives its own value is declared scopable,
// and so is everything computed from them; see deck_view_scope.h for the per-view overrides.
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"
#include "fronts/front_queries.h"
#include "fronts/member_queries.h"
#include "graph/member.h"
#include "members/member_order.h"
#include "systems/system_session.h"

namespace tambrel {

enum class DeckArchMode { Deck, Arch };
template <>
struct EnumNames<DeckArchMode> {
    static constexpr auto names = std::to_array<std::string_view>({"deck", "arch"});
};

}  // namespace tambrel

namespace tambrel::deck {

using graph::Member;

// ---- Pure functions -----------------------------------------------------------------------

struct GridMetrics {
    int columns = 1;
    double tileHeight = 0;
    bool operator==(const GridMetrics&) const = default;
};

// Columns and tile height of the deck grid for a card size and an available width.
[[nodiscard]] GridMetrics cardGridMetrics(CardSize size, double width);
// The columns of the editor size for a width.
[[nodiscard]] int editorColumnCount(double width);

// One step along the CardSize order, stopping at editor and at chibi.
[[nodiscard]] CardSize nextCardSize(CardSize size);
[[nodiscard]] CardSize previousCardSize(CardSize size);

// "/member/" + id (+ "/edit"), followed by "?sys=" + the viewed system's address key
// percent-encoded when a system other than the active one is on view.
[[nodiscard]] std::string memberRoute(std::string_view memberId, bool edit,
                                      const std::optional<std::string>& viewedKey,
                                      const std::optional<std::string>& activeKey);

// The front card order after placing `ids`: an id already in the order keeps its place, the group
// goes where its first known member was, and new ids go to the end. Duplicates are dropped.
[[nodiscard]] std::vector<std::string> placeFrontCardIds(const std::vector<std::string>& order,
                                                         const std::vector<std::string>& ids);

// The member ids of `members` ordered by the front card order's "m:" entries, then the others in
// their own order.
[[nodiscard]] std::vector<std::string> memberIdsFromCardIds(
    const std::vector<std::string>& members, const std::vector<std::string>& cardOrder);

// A member list shared by pointer: passing it on costs no copy of the members, and every new list
// reaches its watchers (Member compares ids only, so a renamed member would not).
using graph::SharedMembers;
// The members a deck reads, shared with the member list.
using MemberList = SharedMembers;

// What the deck shows of a member list (see embeddedDeckRosterProvider): positions into the
// shared list it was cut from, so a keystroke in the search copies no member.
struct EmbeddedDeckRoster {
    MemberList source;
    std::vector<uint32_t> shown;  // positions in *source, in deck order
    int deckCount = 0;
    int shownCount = 0;
    int outsideScopeCount = 0;
    bool scopePending = false;

    [[nodiscard]] size_t size() const { return shown.size(); }
    [[nodiscard]] const Member& at(size_t i) const { return source[shown[i]]; }
    [[nodiscard]] std::vector<std::string> ids() const;
    [[nodiscard]] std::vector<Member> members() const;
};

// The positions in `all` of the deck's members for an arch mode (neither templates nor of the
// other mode) that a search text matches, in list order: all when the trimmed text is empty;
// only the members whose id equals it when there are any; otherwise those where every
// lower-cased token is contained in one and the same text of the member (name, display name or
// pronouns).
[[nodiscard]] std::vector<uint32_t> searchDeckPositions(const MemberList& all, DeckArchMode arch,
                                                        std::string_view query);

// The answer to one search of the deck: the members of `*source` in `arch` mode that `query`
// matches. Equal answers are the same search of the same list (held once, shared with the worker
// that searched it).
struct DeckSearchMatches {
    std::shared_ptr<const MemberList> source;
    DeckArchMode arch = DeckArchMode::Deck;
    std::string query;
    std::shared_ptr<const std::vector<uint32_t>> positions;  // see searchDeckPositions
    [[nodiscard]] bool answers(const MemberList& list, DeckArchMode mode) const {
        return source && positions && arch == mode && *source == list;
    }
    bool operator==(const DeckSearchMatches& other) const {
        return source == other.source && arch == other.arch && query == other.query;
    }
};

// The roster of `all` for an arch mode, search text, scope (the scoped subsystem's member ids,
// none when the deck is not scoped or the scope is loading or failed) and dormant member ids.
[[nodiscard]] EmbeddedDeckRoster buildEmbeddedRoster(
    MemberList all, DeckArchMode arch, std::string_view query,
    const std::optional<std::set<std::string>>& scope, bool scopePending,
    const std::set<std::string>& dormant);

// The same, with the search already answered by `matches` (an answer for another list or arch
// mode is worked out again here).
[[nodiscard]] EmbeddedDeckRoster buildEmbeddedRoster(
    MemberList all, DeckArchMode arch, const DeckSearchMatches& matches,
    const std::optional<std::set<std::string>>& scope, bool scopePending,
    const std::set<std::string>& dormant);

// ---- View state ---------------------------------------------------------------------------

// A deck value a members view may keep in its stored filters: set() changes the state and then
// hands the value to the view's change callback (none outside a view: the value is not stored).
template <typename T>
class ViewFilterNotifier : public state::Notifier<T> {
public:
    using OnChange = std::function<void(const T&)>;
    explicit ViewFilterNotifier(T initial, OnChange onChange = {})
        : m_initial(std::move(initial)), m_onChange(std::move(onChange)) {}
    void set(T value) {
        this->setState(value);
        if (m_onChange) m_onChange(value);
    }

protected:
    T build(state::Ref&) override { return m_initial; }

private:
    T m_initial;
    OnChange m_onChange;
};

template <typename T>
state::NotifierProvider<ViewFilterNotifier<T>> viewFilterProvider(std::string name, T initial) {
    return state::NotifierProvider<ViewFilterNotifier<T>>(
        std::move(name), [initial] { return std::make_unique<ViewFilterNotifier<T>>(initial); },
        {.dependencies = state::dependsOn()});
}

extern const state::NotifierProvider<ViewFilterNotifier<std::string>> deckSearchQueryProvider;
extern const state::NotifierProvider<ViewFilterNotifier<DeckArchMode>> deckArchModeProvider;
extern const state::NotifierProvider<ViewFilterNotifier<int>> deckFocusedIndexProvider;
// A members view's own card size and sort mode; none outside a view, where the stored
// cardSizeProvider and deckSortModeProvider apply (see deckCardSize and deckSortMode).
extern const state::NotifierProvider<ViewFilterNotifier<std::optional<CardSize>>>
    deckViewCardSizeProvider;
extern const state::NotifierProvider<ViewFilterNotifier<std::optional<DeckSortMode>>>
    deckViewSortModeProvider;

extern const state::NotifierProvider<state::SimpleValueNotifier<bool>> deckFrontHorizontalProvider;
extern const state::NotifierProvider<state::SimpleValueNotifier<bool>>
    deckFrontZoneExpandedProvider;
extern const state::NotifierProvider<state::SimpleValueNotifier<bool>> tablePanZoomOffProvider;
// Bumped to ask the deck search field for the keyboard focus.
extern const state::NotifierProvider<state::VersionCounter> deckSearchFocusRequest;

// The card size and sort mode in effect where `ref` builds: the view's own, else the stored one.
[[nodiscard]] CardSize deckCardSize(state::Ref& ref);
[[nodiscard]] DeckSortMode deckSortMode(state::Ref& ref);

// Steps the card size where the container sits: the view's own when it has one, else the stored
// size (which is then written, also when unchanged).
void stepCardSize(state::Container& container, bool larger);

// Asks the search field for the focus; answers the counter's old value.
int64_t requestDeckSearchFocus(state::Container& container);

// ---- Derived providers --------------------------------------------------------------------

QCoro::Task<MemberList> buildDeckMembers(state::Ref ref);

// The viewed system's members in the deck's order: membersProvider's own list, unless a members
// view sorts by a mode of its own other than the list's, in which case the list is read in that
// mode.
extern const state::AsyncProvider<MemberList> deckMembersProvider;

// None when the deck is not scoped to a subsystem; else the ids of the scoped tag's descendant
// members (archived ones in arch mode) as loading, data or the tag list's error.
using ScopeFilter = std::optional<state::AsyncValue<std::set<std::string>>>;
[[nodiscard]] bool isScopeFilterPending(const ScopeFilter& filter);
ScopeFilter buildDeckScopeFilter(state::Ref& ref);
extern const state::Provider<ScopeFilter> deckScopeFilterProvider;

// Where the deck's searches run: a deck of `inlineBelow` members or more is searched on a worker
// by `run` (which runs the search it is given and hands back its answer); a smaller one at once.
struct DeckSearchRunner {
    using Search = std::function<std::vector<uint32_t>()>;
    size_t inlineBelow = 0;
    std::function<QCoro::Task<std::vector<uint32_t>>(Search)> run;
};
extern const state::Provider<DeckSearchRunner> deckSearchRunnerProvider;

// The answer to the deck's current search. A new search text over the same list and arch mode
// of a large deck is answered on a worker: until then the previous answer stays, and an answer
// that arrives after a newer search started is dropped, so the deck always ends on the newest
// text and a keystroke never waits for the search. A new list or arch mode is answered at once.
class DeckSearchNotifier : public state::Notifier<DeckSearchMatches> {
protected:
    DeckSearchMatches build(state::Ref& ref) override;

private:
    QCoro::Task<void> answer(DeckSearchRunner runner, DeckSearchMatches ask);
    std::optional<DeckSearchMatches> m_shown;
    // While build hands a search to the runner.
    bool m_asking = false;
};
extern const state::NotifierProvider<DeckSearchNotifier> deckSearchMatchesProvider;

EmbeddedDeckRoster buildEmbeddedDeckRoster(state::Ref& ref);
extern const state::Provider<EmbeddedDeckRoster> embeddedDeckRosterProvider;

// The standalone deck's visible list: the roster's filters without removing dormant members, and
// an empty scope (marked pending) while the scope loads.
EmbeddedDeckRoster buildVisibleDeckMembers(state::Ref& ref);
extern const state::Provider<EmbeddedDeckRoster> visibleDeckMembersProvider;

}  // namespace tambrel::deck
