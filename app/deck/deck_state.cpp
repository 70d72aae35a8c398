/*
 * Works out what a deck shows from the member list, the view's filters and its card size.
 * deckMembersProvider delivers the list, deckSearchMatchesProvider answers the query over it,
 * deckScopeFilterProvider narrows by tag, and the two roster providers join these through
 * buildEmbeddedRoster. Search answers travel as positions in one particular list, so they mean
 * nothing for another; buildEmbeddedRoster checks this and searches again where needed.
 * DeckSearchNotifier keeps its last answer so that a slow search leaves the old cards up. The
 * grid, route and ordering helpers are plain functions without state.
 */
#include "deck/deck_state.h"

#include <QtCore/QByteArray>
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/async/on_worker.h"
#include "core/async/task_helpers.h"
#include "core/perf_spans.h"
#include "fronts/front_queries.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"

namespace tambrel::deck {

namespace {

// Lower case as the search compares: ASCII text directly (the common case, and the hot path of
// every keystroke), anything else through Qt's full case mapping.
std::string lower(std::string_view text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there and pass
    // for ASCII.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .toLower()
        .toStdString();
}

// Goes through QString so that whitespace is judged per character rather than per byte; text of
// nothing but spaces becomes empty.
std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .trimmed()
        .toStdString();
}

// Splits on runs of whitespace, so "ann  lee" gives "ann" and "lee". Empty parts are kept, and an
// empty token is found in every text; the caller passes trimmed, non-empty text, which has no
// blank ends to produce one.
std::vector<std::string> tokensOf(const std::string& lowered) {
    std::vector<std::string> tokens;
    for (const QString& part : QString::fromStdString(lowered).split(
             QRegularExpression(QStringLiteral("\\s+")), Qt::KeepEmptyParts)) {
        tokens.push_back(part.toStdString());
    }
    return tokens;
}

// Tokens match as substrings in whatever order: "le" and "an" are both found in "anna lee".
bool allTokensIn(const std::vector<std::string>& tokens, const std::string& lowered) {
    return std::all_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
        return lowered.find(token) != std::string::npos;
    });
}

// The width a card aims for, and its width divided by its height.
struct SizeShape {
    double targetWidth;
    double aspect;
};

SizeShape shapeOf(CardSize size) {
    switch (size) {
        case CardSize::Chibi:
            return {64, 1};
        case CardSize::TinyRow:
            return {220, 3.2};
        case CardSize::Row:
            return {280, 2.6};
        case CardSize::Square:
            return {140, 1};
        case CardSize::Portrait:
            return {160, 0.5625};
        case CardSize::PortraitLarge:
            return {220, 0.5625};
        // cardGridMetrics settles these two before it asks for a shape, so the fallback below only
        // completes the switch.
        case CardSize::List:
        case CardSize::Editor:
            break;
    }
    return {160, 0.5625};
}

constexpr int kMaxColumns = 1048576;

}  // namespace

// The bounds are lower ends: 720 already gives 2 columns and 1920 gives 3. From there each 640
// adds one, so 2560 gives 4 and 3840 reaches the limit of 6.
int editorColumnCount(double width) {
    if (width < 720) return 1;
    if (width < 1280) return 2;
    if (width < 1920) return 3;
    return std::clamp(static_cast<int>(std::floor(width / 640)), 3, 6);
}

// Returns the column count and the height of a card. Columns share the width left after a fixed
// deduction, and the height follows from the column width and the aspect.
GridMetrics cardGridMetrics(CardSize size, double width) {
    // The list does not depend on the width: one column, 76 high.
    if (size == CardSize::List) return {1, 76};
    if (size == CardSize::Editor) {
        // At least 1, so a view narrower than the deduction still gets a positive size. A width of
        // 1296 leaves 1280, hence 3 columns of about 427 and a height of about 776.
        const double w = std::max(width - 16, 1.0);
        const int columns = editorColumnCount(w);
        return {columns, w / columns / 0.55};
    }
    const SizeShape shape = shapeOf(size);
    const double w = std::max(width - 24, 1.0);
    // Clamped as a double first: a huge width must not overflow the integer.
    const double raw = std::ceil(w / shape.targetWidth);
    // Rounding up keeps a card at or below its target width. Portrait at width 524 leaves 500; 500
    // / 160 is 3.125, so 4 columns of 125 with a height of about 222.
    const int columns = static_cast<int>(std::clamp(raw, 1.0, static_cast<double>(kMaxColumns)));
    return {columns, w / columns / shape.aspect};
}

// Steps through CardSize by its numeric value, so the enum's order is the order of the steps and
// Editor has to stay last. Editor answers itself.
CardSize nextCardSize(CardSize size) {
    const int index = static_cast<int>(size);
    return index < static_cast<int>(CardSize::Editor) ? static_cast<CardSize>(index + 1) : size;
}

CardSize previousCardSize(CardSize size) {
    const int index = static_cast<int>(size);
    // The first size has nothing below it and answers itself.
    return index > 0 ? static_cast<CardSize>(index - 1) : size;
}

namespace {

// The positions in `members` of the candidates that match the query (see searchDeckPositions).
std::vector<size_t> matchingPositions(graph::MemberRange members,
                                      const std::vector<size_t>& candidates,
                                      std::string_view query) {
    const std::string q = trimmed(query);
    // A blank query keeps the whole candidate list, in its order.
    if (q.empty()) return candidates;
    std::vector<size_t> out;
    for (size_t i : candidates) {
        // A full id typed or pasted into the search wins over names. It is compared exactly, case
        // included, and a hit ends the search before names are looked at.
        if (members[i].id == q) out.push_back(i);
    }
    if (!out.empty()) return out;
    const std::vector<std::string> tokens = tokensOf(lower(q));
    for (size_t i : candidates) {
        const Member& m = members[i];
        // The tokens have to be found together in one field. "ann she" does not match a member
        // named Ann with the pronouns "she/her", since neither text holds both. Later fields are
        // lowered only when the earlier ones missed.
        bool match = allTokensIn(tokens, lower(m.name));
        if (!match && m.displayName) match = allTokensIn(tokens, lower(*m.displayName));
        if (!match && m.pronouns) match = allTokensIn(tokens, lower(*m.pronouns));
        if (match) out.push_back(i);
    }
    return out;
}

}  // namespace

// Builds the path to a member, with "/edit" before the query part. For "m3" in edit mode, viewed
// key "a b" and another active key, the result is "/member/m3/edit?sys=a%20b".
std::string memberRoute(std::string_view memberId, bool edit,
                        const std::optional<std::string>& viewedKey,
                        const std::optional<std::string>& activeKey) {
    std::string route = "/member/" + std::string(memberId);
    if (edit) route += "/edit";
    // An absent active key also counts as different, so the viewed key is then written out.
    if (viewedKey && viewedKey != activeKey) {
        // As a URI component: only the unreserved marks and !*'() stay as they are.
        const QByteArray encoded =
            QUrl::toPercentEncoding(QString::fromStdString(*viewedKey), "!*'()");
        route += "?sys=" + encoded.toStdString();
    }
    return route;
}

// Moves the given cards as one block to where the first of them stood in the order. With order a,
// b, c, d and ids d, b the result is a, d, b, c: the block takes the place of b and keeps its own
// order.
std::vector<std::string> placeFrontCardIds(const std::vector<std::string>& order,
                                           const std::vector<std::string>& ids) {
    const auto distinct = [](const std::vector<std::string>& list) {
        std::vector<std::string> out;
        std::unordered_set<std::string> seen;
        for (const std::string& id : list) {
            // The first occurrence keeps its place and later duplicates are dropped.
            if (seen.insert(id).second) out.push_back(id);
        }
        return out;
    };
    const std::vector<std::string> group = distinct(ids);
    const std::vector<std::string> stored = distinct(order);
    if (group.empty()) return stored;
    const std::unordered_set<std::string> inGroup(group.begin(), group.end());
    std::vector<std::string> rest;
    std::optional<size_t> insertAt;
    for (const std::string& id : stored) {
        if (inGroup.count(id) != 0) {
            // Counted in the list without the group, because that is the list the block goes into.
            if (!insertAt) insertAt = rest.size();
        } else {
            rest.push_back(id);
        }
    }
    // When no card of the group was in the order yet, the block goes to the end.
    const size_t at = insertAt.value_or(rest.size());
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), group.begin(), group.end());
    return rest;
}

// Sorts members by their cards. Members x, y, z with the cards "m:z", "t:1", "m:x" give z, x, y.
std::vector<std::string> memberIdsFromCardIds(const std::vector<std::string>& members,
                                              const std::vector<std::string>& cardOrder) {
    const std::unordered_set<std::string> wanted(members.begin(), members.end());
    std::vector<std::string> out;
    std::unordered_set<std::string> placed;
    for (const std::string& card : cardOrder) {
        // Cards without the "m:" prefix stand for something other than a member here and are
        // skipped.
        if (card.rfind("m:", 0) != 0) continue;
        std::string id = card.substr(2);
        // An id outside the given members must not enter the result. The set takes a copy, so
        // moving the string afterwards does not disturb it.
        if (wanted.count(id) != 0 && placed.insert(id).second) out.push_back(std::move(id));
    }
    // Members without a card follow in their given order, so none of them is lost.
    for (const std::string& id : members) {
        if (placed.insert(id).second) out.push_back(id);
    }
    return out;
}

// Entry i belongs to shown position i, so an index into this list can be used with at() as well.
std::vector<std::string> EmbeddedDeckRoster::ids() const {
    std::vector<std::string> out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) out.push_back(at(i).id);
    return out;
}

// Copies the full records, whereas at() reaches them through the shared source; on a large deck
// that is the costlier way.
std::vector<Member> EmbeddedDeckRoster::members() const {
    std::vector<Member> out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i) out.push_back(at(i));
    return out;
}

// Answers ascending positions in `all`, since the candidates are gathered in list order and the
// search keeps it.
std::vector<uint32_t> searchDeckPositions(const MemberList& all, DeckArchMode arch,
                                          std::string_view query) {
    const bool archived = arch == DeckArchMode::Arch;
    std::vector<size_t> deckList;
    deckList.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        // Templates belong to neither mode, archived or not.
        if (!all[i].isTemplate && all[i].archived == archived) deckList.push_back(i);
    }
    const std::vector<size_t> searched = matchingPositions(all, deckList, query);
    return std::vector<uint32_t>(searched.begin(), searched.end());
}

EmbeddedDeckRoster buildEmbeddedRoster(MemberList source, DeckArchMode arch, std::string_view query,
                                       const std::optional<std::set<std::string>>& scope,
                                       bool scopePending, const std::set<std::string>& dormant) {
    // The source stays null because the positions are computed from this very list just below; the
    // other overload then takes them without comparing lists.
    DeckSearchMatches matches{nullptr, arch, std::string(query), nullptr};
    matches.positions =
        std::make_shared<const std::vector<uint32_t>>(searchDeckPositions(source, arch, query));
    // The list may be moved now: the positions are plain indexes and hold for it in its new place.
    return buildEmbeddedRoster(std::move(source), arch, matches, scope, scopePending, dormant);
}

EmbeddedDeckRoster buildEmbeddedRoster(MemberList source, DeckArchMode arch,
                                       const DeckSearchMatches& matches,
                                       const std::optional<std::set<std::string>>& scope,
                                       bool scopePending, const std::set<std::string>& dormant) {
    // Only another name for the parameter, so it must not be used after the move at the end.
    const SharedMembers& all = source;
    const bool archived = arch == DeckArchMode::Arch;
    int deckCount = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // Counts the deck before search and scope, so it stays the same while the user types.
        if (!all[i].isTemplate && all[i].archived == archived) ++deckCount;
    }
    std::shared_ptr<const std::vector<uint32_t>> answered = matches.positions;
    // Positions from another list or mode would point at the wrong members or past the end. A
    // missing answer, or one whose source does not fit, is replaced by a search made here with the
    // same query.
    if (!answered || (matches.source && !matches.answers(source, arch))) {
        answered = std::make_shared<const std::vector<uint32_t>>(
            searchDeckPositions(source, arch, matches.query));
    }
    const std::vector<uint32_t>& searched = *answered;
    std::vector<uint32_t> scoped;
    // No scope keeps all matches, while an empty scope keeps none.
    if (scope) {
        for (uint32_t i : searched) {
            if (scope->count(all[i].id) != 0) scoped.push_back(i);
        }
    }
    const std::vector<uint32_t>& kept = scope ? scoped : searched;
    EmbeddedDeckRoster roster;
    roster.deckCount = deckCount;
    // Taken before dormant members are left out: with 10 kept and 2 of them dormant, this is 10
    // while `shown` holds 8.
    roster.shownCount = static_cast<int>(kept.size());
    roster.scopePending = scopePending;
    // Matches the scope hides are counted only during a search: 5 matches with 2 in scope give 3.
    if (scope && !trimmed(matches.query).empty()) {
        roster.outsideScopeCount = std::clamp(static_cast<int>(searched.size() - scoped.size()), 0,
                                              static_cast<int>(searched.size()));
    }
    if (dormant.empty()) {
        roster.shown = kept;
    } else {
        roster.shown.reserve(kept.size());
        for (uint32_t i : kept) {
            if (dormant.count(all[i].id) == 0) roster.shown.push_back(i);
        }
    }
    // Last, because `all` refers to this object and the loops above read through it.
    roster.source = std::move(source);
    return roster;
}

// The view's own size comes first; the shared setting is watched only while the view has none.
// deckSortMode follows the same rule.
CardSize deckCardSize(state::Ref& ref) {
    if (const auto own = ref.watch(deckViewCardSizeProvider)) return *own;
    return ref.watch(cardSizeProvider);
}

DeckSortMode deckSortMode(state::Ref& ref) {
    if (const auto own = ref.watch(deckViewSortModeProvider)) return *own;
    return ref.watch(deckSortModeProvider);
}

// Changes the setting that is in effect: a view with its own size steps that one and leaves the
// shared size alone.
void stepCardSize(state::Container& container, bool larger) {
    const auto step = [larger](CardSize size) {
        return larger ? nextCardSize(size) : previousCardSize(size);
    };
    if (const auto own = container.read(deckViewCardSizeProvider)) {
        container.notifier(deckViewCardSizeProvider).set(step(*own));
        return;
    }
    const CardSize next = step(container.read(cardSizeProvider));
    // Not awaited: a refused write is logged by the store and the size stays in memory.
    (void)container.notifier(cardSizeProvider).set(next);
}

int64_t requestDeckSearchFocus(state::Container& container) {
    // Read before the bump, so the caller gets the count from before its own request.
    const int64_t old = container.read(deckSearchFocusRequest);
    container.notifier(deckSearchFocusRequest).bump();
    return old;
}

// The coroutine takes its Ref by value, so the object lives in the coroutine's frame across the
// wait.
QCoro::Task<MemberList> buildDeckMembers(state::Ref ref) {
    const std::optional<DeckSortMode> own = ref.watch(deckViewSortModeProvider);
    // A view sorted as the member list is shows that list.
    if (!own || *own == ref.watch(deckSortModeProvider)) {
        // The list's own records: the deck shares them rather than copying thousands.
        auto shared = ref.future(members::membersProvider);
        co_return co_await std::move(shared);
    }
    // A view with its own sort mode reads the list as membersProvider does, in that mode.
    ref.watch(systems::graphVersionProvider);
    // Watched for the rebuild alone; the value is not used.
    ref.watch(systems::registryVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    members::MemberListOptions options;
    options.mode = *own;
    options.organizeByLegalName = ref.watch(organizeByLegalNameProvider);
    options.importedAvatars = ref.watch(systems::webImportedAvatarsProvider);
    // The custom order is watched in this mode only, so a reorder does not reload views sorted in
    // another way.
    if (options.mode == DeckSortMode::CustomOrder) {
        options.customOrder = ref.watch(members::customOrderProvider);
    }
    // Comes after the watches above, so the build runs again when one of them changes, such as
    // when a store appears.
    if (!store) co_return MemberList{};
    // Read, not watched: the address and the registry entry only supply the `generated` flag and
    // do not rerun the build themselves.
    if (const auto viewed = ref.read(systems::viewAddressProvider)) {
        const auto entry = ref.read(systems::systemRegistryProvider)->entryFor(viewed->address);
        options.generated = entry && members::isGeneratedKind(entry->kind);
    }
    // One reading of the clock serves the whole load; watching it would tie the list to the
    // clock's changes.
    options.nowMs = ref.read(systems::clockProvider)->nowMs();
    const std::shared_ptr<SpanRecorder> spans = ref.read(spanRecorderProvider);
    co_return MemberList(timeSpan(spans.get(), "loadMembersForView", [&] {
        return members::loadMemberRecordsForView(*store, options);
    }));
}

// No filter at all is not pending, and neither is one that ended in an error.
bool isScopeFilterPending(const ScopeFilter& filter) { return filter && filter->isLoading(); }

// Nothing means no tag is chosen and the deck is not narrowed. Otherwise the result carries the
// state of the member list it comes from, loading and error included, so callers can tell "not
// known yet" from "nobody".
ScopeFilter buildDeckScopeFilter(state::Ref& ref) {
    const std::optional<std::string> tagId = ref.watch(fronts::subsystemScopeProvider);
    if (!tagId) return std::nullopt;
    const bool archived = ref.watch(deckArchModeProvider) == DeckArchMode::Arch;
    // Archived members come from a provider of their own, so the deck's mode picks which list is
    // watched.
    const state::AsyncValue<std::vector<Member>> listed =
        archived ? ref.watch(fronts::archivedTagDescendantMembersProvider(*tagId))
                 : ref.watch(fronts::tagDescendantMembersProvider(*tagId));
    using Ids = state::AsyncValue<std::set<std::string>>;
    // Passed on before the value is touched, so value() is reached only when the list is neither
    // in error nor loading.
    if (listed.hasError()) return Ids::error(listed.error());
    if (listed.isLoading()) return Ids::loading();
    std::set<std::string> ids;
    for (const Member& m : listed.value()) ids.insert(m.id);
    return Ids::data(std::move(ids));
}

// Answers the current query at once where it can. Otherwise it starts a detached search and
// returns the last answer, which answer() later replaces through setState.
DeckSearchMatches DeckSearchNotifier::build(state::Ref& ref) {
    const auto members = ref.watch(deckMembersProvider);
    // A named object because `list` is a reference to it while the members are loading or failed;
    // the search then finds an empty deck.
    const MemberList none;
    const MemberList& list = members.hasData() ? members.value() : none;
    const DeckArchMode arch = ref.watch(deckArchModeProvider);
    const std::string query = ref.watch(deckSearchQueryProvider);
    const DeckSearchRunner runner = ref.watch(deckSearchRunnerProvider);
    // Only a new text over the list already shown waits for a worker: the deck keeps showing the
    // last answer meanwhile. A new list or mode, an empty text or a small deck is answered now.
    const bool sameDeck = m_shown && m_shown->answers(list, arch);
    // Returning to the answered text needs no search. With "an" shown and "ann" running, deleting
    // the last letter gives the "an" answer back, and the rebuild makes the running search drop
    // its result.
    if (sameDeck && m_shown->query == query) return *m_shown;
    DeckSearchMatches ask;
    // Holding on to the same source object lets the running search, the answer and the roster
    // refer to one list.
    ask.source = sameDeck ? m_shown->source : std::make_shared<const MemberList>(list);
    ask.arch = arch;
    ask.query = query;
    // With a limit of 2000, a deck of 1999 members is searched here and one of 2000 goes to the
    // runner. Without a previous answer for this deck there would be nothing to show meanwhile, so
    // that case is also answered here.
    if (!sameDeck || !runner.run || list.size() < runner.inlineBelow || trimmed(query).empty()) {
        ask.positions = std::make_shared<const std::vector<uint32_t>>(
            searchDeckPositions(*ask.source, arch, query));
        m_shown = ask;
        return ask;
    }
    // A runner may answer before its task first waits, inside this build: the answer is then
    // what this build returns, since a provider cannot change its state while it builds.
    m_asking = true;
    startDetached(answer(runner, std::move(ask)), "deck", "searching the deck");
    m_asking = false;
    // Set for sure, because only a deck that already has an answer gets this far. It is the new
    // answer if the runner finished during the call, else the previous one.
    return *m_shown;
}

// The parameters are taken by value because the task outlives the build that starts it.
QCoro::Task<void> DeckSearchNotifier::answer(DeckSearchRunner runner, DeckSearchMatches ask) {
    // Gone once a newer search (or anything else) rebuilt the answer: this one is then dropped.
    const state::Liveness alive = liveness();
    // The closure owns the query and a share of the list, so it needs nothing from the notifier
    // while it runs on a worker.
    DeckSearchRunner::Search search = [source = ask.source, arch = ask.arch, query = ask.query] {
        return searchDeckPositions(*source, arch, query);
    };
    QCoro::Task<std::vector<uint32_t>> running = runner.run(std::move(search));
    std::vector<uint32_t> found = co_await std::move(running);
    // Checked before any member is touched, so an outdated result cannot overwrite a newer answer.
    if (!alive) co_return;
    ask.positions = std::make_shared<const std::vector<uint32_t>>(std::move(found));
    // Stored before the test below: inside a build this is the only way the answer gets to the
    // caller.
    m_shown = ask;
    if (m_asking) co_return;
    setState(std::move(ask));
}

// While the scope is loading this roster shows the unscoped matches and marks itself pending. It
// also leaves out dormant members; buildVisibleDeckMembers differs in both points.
EmbeddedDeckRoster buildEmbeddedDeckRoster(state::Ref& ref) {
    const auto all = ref.watch(deckMembersProvider);
    const DeckArchMode arch = ref.watch(deckArchModeProvider);
    const DeckSearchMatches& matches = ref.watch(deckSearchMatchesProvider);
    const ScopeFilter filter = ref.watch(deckScopeFilterProvider);
    const auto dormantList = ref.watch(fronts::dormantMemberIdsProvider);
    std::optional<std::set<std::string>> scope;
    if (filter && filter->hasData()) scope = filter->value();
    std::set<std::string> dormant;
    // Until the dormant list has arrived nobody is hidden as dormant.
    if (dormantList.hasData()) {
        dormant.insert(dormantList.value().begin(), dormantList.value().end());
    }
    return buildEmbeddedRoster(all.hasData() ? all.value() : MemberList{}, arch, matches, scope,
                               isScopeFilterPending(filter), dormant);
}

EmbeddedDeckRoster buildVisibleDeckMembers(state::Ref& ref) {
    const auto all = ref.watch(deckMembersProvider);
    const DeckArchMode arch = ref.watch(deckArchModeProvider);
    const DeckSearchMatches& matches = ref.watch(deckSearchMatchesProvider);
    const ScopeFilter filter = ref.watch(deckScopeFilterProvider);
    std::optional<std::set<std::string>> scope;
    if (filter && filter->hasData()) scope = filter->value();
    // An empty set rather than none: while the scope loads no member is visible, so cards that may
    // fall outside it do not appear first.
    if (filter && filter->isLoading()) scope = std::set<std::string>();
    return buildEmbeddedRoster(all.hasData() ? all.value() : MemberList{}, arch, matches, scope,
                               isScopeFilterPending(filter), {});
}

const state::NotifierProvider<ViewFilterNotifier<std::string>> deckSearchQueryProvider =
    viewFilterProvider<std::string>("deckSearchQueryProvider", "");

const state::NotifierProvider<ViewFilterNotifier<DeckArchMode>> deckArchModeProvider =
    viewFilterProvider<DeckArchMode>("deckArchModeProvider", DeckArchMode::Deck);

// Starts at -1, which stands for no focused card.
const state::NotifierProvider<ViewFilterNotifier<int>> deckFocusedIndexProvider =
    viewFilterProvider<int>("deckFocusedIndexProvider", -1);

// Empty until the view gets a size of its own; deckCardSize and stepCardSize then fall back to
// cardSizeProvider.
const state::NotifierProvider<ViewFilterNotifier<std::optional<CardSize>>>
    deckViewCardSizeProvider =
        viewFilterProvider<std::optional<CardSize>>("deckViewCardSizeProvider", std::nullopt);

const state::NotifierProvider<ViewFilterNotifier<std::optional<DeckSortMode>>>
    deckViewSortModeProvider =
        viewFilterProvider<std::optional<DeckSortMode>>("deckViewSortModeProvider", std::nullopt);

const state::NotifierProvider<state::SimpleValueNotifier<bool>> deckFrontHorizontalProvider =
    state::simpleValueProvider<bool>("deckFrontHorizontalProvider", true);

const state::NotifierProvider<state::SimpleValueNotifier<bool>> deckFrontZoneExpandedProvider =
    state::simpleValueProvider<bool>("deckFrontZoneExpandedProvider", true);

const state::NotifierProvider<state::SimpleValueNotifier<bool>> tablePanZoomOffProvider =
    state::simpleValueProvider<bool>("tablePanZoomOffProvider", false);

// A counter rather than a flag, so two requests in a row are still two changes.
const state::NotifierProvider<state::VersionCounter> deckSearchFocusRequest{
    "deckSearchFocusRequest"};

const state::AsyncProvider<MemberList> deckMembersProvider{
    "deckMembersProvider",
    buildDeckMembers,
    {.dependencies =
         state::dependsOn({&members::membersProvider, &deckViewSortModeProvider,
                           &systems::viewAddressProvider, &systems::viewStoreProvider})}};

const state::Provider<ScopeFilter> deckScopeFilterProvider{
    "deckScopeFilterProvider",
    buildDeckScopeFilter,
    {.dependencies = state::dependsOn({&deckArchModeProvider, &fronts::subsystemScopeProvider,
                                       &fronts::tagDescendantMembersProvider,
                                       &fronts::archivedTagDescendantMembersProvider})}};

// A search over a few thousand members fits a frame; a larger deck is searched on a worker.
constexpr size_t kSearchInlineBelow = 2000;

// The way a search is run is a provider of its own, so it can be replaced without touching
// DeckSearchNotifier, which also accepts a runner that answers at once.
const state::Provider<DeckSearchRunner> deckSearchRunnerProvider{
    "deckSearchRunnerProvider",
    [](state::Ref&) {
        DeckSearchRunner runner;
        runner.inlineBelow = kSearchInlineBelow;
        runner.run = [](DeckSearchRunner::Search search) {
            return onWorker<std::vector<uint32_t>>(std::move(search));
        };
        return runner;
    },
    {.dependencies = state::dependsOn()}};

const state::NotifierProvider<DeckSearchNotifier> deckSearchMatchesProvider{
    "deckSearchMatchesProvider",
    {.dependencies = state::dependsOn({&deckMembersProvider, &deckArchModeProvider,
                                       &deckSearchQueryProvider, &deckSearchRunnerProvider})}};

// Joins the same sources as visibleDeckMembersProvider, plus the dormant ids that only this roster
// leaves out.
const state::Provider<EmbeddedDeckRoster> embeddedDeckRosterProvider{
    "embeddedDeckRosterProvider",
    buildEmbeddedDeckRoster,
    {.dependencies =
         state::dependsOn({&deckMembersProvider, &deckArchModeProvider, &deckSearchMatchesProvider,
                           &deckScopeFilterProvider, &fronts::dormantMemberIdsProvider})}};

const state::Provider<EmbeddedDeckRoster> visibleDeckMembersProvider{
    "visibleDeckMembersProvider",
    buildVisibleDeckMembers,
    {.dependencies = state::dependsOn({&deckMembersProvider, &deckArchModeProvider,
                                       &deckSearchMatchesProvider, &deckScopeFilterProvider})}};

}  // namespace tambrel::deck
