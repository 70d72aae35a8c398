/*
 * Reads journal entries, spaces, their messages, speakers and poll votes out of the in-memory
 * graph store. The plain functions in the first half do the reading and need only a store. The
 * build functions below wrap them for the providers: they watch the graph version and the view
 * store, or another provider that does, so that a change builds the result again. With no store
 * open they give an empty result and do not fail.
 */
#include "journal/journal_queries.h"

#include <algorithm>
#include <exception>

#include "core/log.h"
#include "graph/json_value.h"
#include "persistence/yield_budget.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::journal {

using graph::EdgeType;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

namespace {

inline constexpr std::string_view kLogTag = "journal";

// For callers that leave one unreadable item out and carry on; the log line is then the only trace
// of it.
void logSkipped(std::string_view what, std::string_view id, const std::exception& e) {
    log(LogLevel::Warning, kLogTag,
        std::string(what) + " " + std::string(id) + " left out: " + e.what());
}

// The sort is stable, so entries with the same date keep the order in which they were added.
void sortNewestFirst(std::vector<JournalEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const JournalEntry& a, const JournalEntry& b) { return a.date > b.date; });
}

}  // namespace

// An id that belongs to a node of another type gives none, as an unknown id does. What
// parseSpace() throws on an unreadable node goes on to the caller.
std::optional<Space> spaceById(const InMemoryGraphStore& store, std::string_view id) {
    const auto node = store.nodeById(id);
    if (!node || node->type != NodeType::Space) return std::nullopt;
    return parseSpace(*node);
}

// The messages are found through the space's HasMessage edges and returned oldest first; those
// with equal times keep the order of the edges.
std::vector<SpaceMessage> spaceMessages(const InMemoryGraphStore& store, std::string_view spaceId) {
    std::vector<SpaceMessage> out;
    for (const graph::GraphEdge& edge :
         graph::listEdgesFrom(store, spaceId, EdgeType::HasMessage)) {
        const auto node = store.nodeById(edge.to);
        // An edge may lead to a node that is gone or of another type; it is passed over.
        if (!node || node->type != NodeType::SpaceMessage) continue;
        out.push_back(parseSpaceMessage(*node, spaceId));
    }
    std::stable_sort(out.begin(), out.end(), [](const SpaceMessage& a, const SpaceMessage& b) {
        return a.createdAt < b.createdAt;
    });
    return out;
}

// The list is sorted, so the first hit is the oldest message whose body has text. Moving it out is
// fine because the list is a temporary that nobody else sees.
std::optional<SpaceMessage> firstTextMessage(const InMemoryGraphStore& store,
                                             std::string_view spaceId) {
    for (SpaceMessage& m : spaceMessages(store, spaceId)) {
        if (m.body.text()) return std::move(m);
    }
    return std::nullopt;
}

// Gives the id under which the space is really stored. An id that is a space itself wins;
// otherwise "jrn_7" is tried as "spc_7", and none is returned when that is no space either.
std::optional<std::string> resolveJournalSpaceId(const InMemoryGraphStore& store,
                                                 std::string_view id) {
    const auto isLiveSpace = [&store](std::string_view candidate) {
        const auto node = store.nodeById(candidate);
        return node && node->type == NodeType::Space;
    };
    if (isLiveSpace(id)) return std::string(id);
    if (id.starts_with("jrn_")) {
        std::string migrated = "spc_" + std::string(id.substr(4));
        if (isLiveSpace(migrated)) return migrated;
    }
    return std::nullopt;
}

// Entries come in two forms, spaces of the journalLike kind and JournalEntry nodes, and both end
// up in one list.
std::vector<JournalEntry> journalEntriesOf(const InMemoryGraphStore& store) {
    // An entry that cannot be read fails the whole list: leaving it out would hide it with no
    // word to the person, and the list's failed state says the journal could not be read.
    std::vector<JournalEntry> entries;
    // A chat space is no entry, so one the space list cannot read does not fail the journal.
    for (const GraphNode& node : store.nodesOfType(NodeType::Space)) {
        // The kind is read from the raw properties because parseSpace() could throw; a space
        // without a kind is passed over as well.
        const Json* kind = graph::findKey(node.properties.json(), "kind");
        if (!kind || *kind != "journalLike") continue;
        const Space space = parseSpace(node);
        entries.push_back(JournalEntry::fromSpace(space, firstTextMessage(store, space.id)));
    }
    for (const GraphNode& node : store.nodesOfType(NodeType::JournalEntry)) {
        entries.push_back(parseJournalEntry(node));
    }
    // Sorted once, after both forms are in. For equal dates the spaces stay ahead of the
    // JournalEntry nodes, as they were added first.
    sortNewestFirst(entries);
    return entries;
}

// The node stored under the id itself is tried first, in either form. A space of another kind
// gives none, so a chat cannot be opened as an entry.
std::optional<JournalEntry> journalEntryById(const InMemoryGraphStore& store, std::string_view id) {
    const auto node = store.nodeById(id);
    if (node && node->type == NodeType::Space) {
        const Space space = parseSpace(*node);
        if (space.kind != SpaceKind::JournalLike) return std::nullopt;
        return JournalEntry::fromSpace(space, firstTextMessage(store, space.id));
    }
    if (node && node->type == NodeType::JournalEntry) return parseJournalEntry(*node);
    // Reached when the id names neither a space nor a JournalEntry node. "jrn_7" is then looked up
    // as "spc_7", so a reference by the first id still finds the entry.
    if (id.starts_with("jrn_")) {
        if (auto space = spaceById(store, "spc_" + std::string(id.substr(4)))) {
            return JournalEntry::fromSpace(*space, firstTextMessage(store, space->id));
        }
    }
    return std::nullopt;
}

// Unlike the journal list, this one survives an unreadable space: the space is logged and left
// out, and the others are returned. The latest updated comes first, and a null store gives an
// empty list.
std::vector<Space> spacesOf(const InMemoryGraphStore* store) {
    std::vector<Space> spaces;
    if (!store) return spaces;
    for (const GraphNode& node : store->nodesOfType(NodeType::Space)) {
        try {
            spaces.push_back(parseSpace(node));
        } catch (const std::exception& e) {
            logSkipped("space", node.id, e);
        }
    }
    std::stable_sort(spaces.begin(), spaces.end(),
                     [](const Space& a, const Space& b) { return a.updatedAt > b.updatedAt; });
    return spaces;
}

// Works on the raw properties of the message nodes, without parsing them or following edges. A
// space with no message that counts has no entry in the result, so a reader must expect a missing
// key.
SpaceSpeakers spaceSpeakersOf(const InMemoryGraphStore& store) {
    SpaceSpeakers out;
    store.forEachNodeOfType(NodeType::SpaceMessage, [&out](const GraphNode& node) {
        const Json& p = node.properties.json();
        const Json* space = graph::findKey(p, "spaceId");
        const Json* author = graph::findKey(p, "authorMemberId");
        // Speakers are a hint for the composer: a message with odd fields is simply not counted.
        if (!space || !space->is_string() || !author || !author->is_string()) return;
        const auto& authorId = author->get_ref<const std::string&>();
        if (authorId.empty()) return;
        out[space->get<std::string>()].insert(authorId);
    });
    return out;
}

// Each VotedBy edge runs from the message to the voter and carries the chosen option in its own
// properties. An edge without a usable option id is skipped, and an option without votes is absent
// from the result.
PollVotes pollVotesOf(const InMemoryGraphStore& store, std::string_view messageId) {
    PollVotes votes;
    for (const graph::GraphEdge& edge : graph::listEdgesFrom(store, messageId, EdgeType::VotedBy)) {
        const Json* option = graph::findKey(edge.properties.json(), "optionId");
        if (!option || !option->is_string() || option->get_ref<const std::string&>().empty()) {
            continue;
        }
        votes[option->get<std::string>()].insert(edge.to);
    }
    return votes;
}

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::vector<JournalEntry>> buildJournalEntries(state::Ref ref) {
    // The value is not used: the watch is there so that a new graph version builds the list again.
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<JournalEntry>{};
    // An exception from an unreadable entry leaves through the task, which is how the list gets to
    // its failed state.
    co_return journalEntriesOf(*store);
}

// The id is taken by value, so the coroutine holds its own copy and does not depend on the
// caller's string.
QCoro::Task<std::optional<JournalEntry>> buildJournalEntryById(state::Ref ref, std::string id) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::optional<JournalEntry>{};
    co_return journalEntryById(*store, id);
}

std::vector<Space> buildSpaces(state::Ref& ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    // `store` may be null here; spacesOf() answers that with an empty list.
    return spacesOf(store.get());
}

// Filters the result of spacesProvider and so needs no watch on the store or the graph version.
// The order, latest updated first, is kept.
std::vector<Space> buildChatSpaces(state::Ref& ref) {
    std::vector<Space> chats;
    for (const auto& space : ref.watch(spacesProvider)) {
        if (space.kind == SpaceKind::Chat) chats.push_back(space);
    }
    return chats;
}

QCoro::Task<std::vector<Space>> buildChatSpaceList(state::Ref ref) {
    // Both watches come before the wait, and `ref` is not used after it.
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    // The list is read after one turn of the event loop, so the screen that asked draws its
    // loading rows first instead of waiting on a large system's spaces.
    persistence::YieldBudget turn;
    co_await turn.yieldNow();
    std::vector<Space> chats;
    // The same filter as in buildChatSpaces(), but over a list read here, whose items can be moved
    // out and need no copy.
    for (Space& space : spacesOf(store.get())) {
        if (space.kind == SpaceKind::Chat) chats.push_back(std::move(space));
    }
    co_return chats;
}

QCoro::Task<SpaceSpeakers> buildSpaceSpeakers(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return SpaceSpeakers{};
    co_return spaceSpeakersOf(*store);
}

QCoro::Task<PollVotes> buildPollVotes(state::Ref ref, std::string messageId) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return PollVotes{};
    co_return pollVotesOf(*store, messageId);
}

QCoro::Task<std::optional<Space>> buildSpaceById(state::Ref ref, std::string id) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    // No store and no such space look the same to the reader: both give none.
    if (!store) co_return std::optional<Space>{};
    co_return spaceById(*store, id);
}

QCoro::Task<std::vector<SpaceMessage>> buildSpaceMessages(state::Ref ref, std::string id) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<SpaceMessage>{};
    co_return spaceMessages(*store, id);
}

const state::AsyncProvider<std::vector<JournalEntry>> journalEntriesProvider{
    "journalEntriesProvider",
    buildJournalEntries,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

// One provider per id: the family's key arrives in the build function as `id`.
const state::AsyncProviderFamily<std::optional<JournalEntry>, std::string> journalEntryByIdProvider{
    "journalEntryByIdProvider",
    buildJournalEntryById,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::Provider<std::vector<Space>> spacesProvider{
    "spacesProvider",
    buildSpaces,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

// Names spacesProvider and not the store, in line with the one provider that buildChatSpaces()
// watches.
const state::Provider<std::vector<Space>> chatSpacesProvider{
    "chatSpacesProvider", buildChatSpaces, {.dependencies = state::dependsOn({&spacesProvider})}};

// The asynchronous counterpart of chatSpacesProvider: the same chats in the same order, but ready
// only after a turn of the event loop.
const state::AsyncProvider<std::vector<Space>> chatSpaceListProvider{
    "chatSpaceListProvider",
    buildChatSpaceList,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProvider<SpaceSpeakers> spaceSpeakersProvider{
    "spaceSpeakersProvider",
    buildSpaceSpeakers,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

// Keyed by the id of the message that holds the poll.
const state::AsyncProviderFamily<PollVotes, std::string> pollVotesProvider{
    "pollVotesProvider",
    buildPollVotes,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::optional<Space>, std::string> spaceByIdProvider{
    "spaceByIdProvider",
    buildSpaceById,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::vector<SpaceMessage>, std::string> spaceMessagesProvider{
    "spaceMessagesProvider",
    buildSpaceMessages,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::journal
