#pragma once

// The journal entries, spaces, messages, speakers and poll votes of a store, and the providers
// that read them from the viewed system.
//
// The single-record reads are typed and throw the readers' errors (journal_records.h). The list
// reads (entries, spaces) skip a record that cannot be read and log it, so one damaged node
// never hides the others.

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "journal/journal_records.h"

namespace tambrel::journal {

// Option id -> the ids of the members who voted for it.
using PollVotes = std::map<std::string, std::set<std::string>>;
// Space id -> the ids of the members who wrote in it.
using SpaceSpeakers = std::map<std::string, std::set<std::string>>;

// The live space node of that id, read; none when missing or of another kind.
[[nodiscard]] std::optional<Space> spaceById(const graph::InMemoryGraphStore& store,
                                             std::string_view id);
// The messages reached by the space's live hasMessage edges (targets that are live message
// nodes), oldest first; equal times keep edge order.
[[nodiscard]] std::vector<SpaceMessage> spaceMessages(const graph::InMemoryGraphStore& store,
                                                      std::string_view spaceId);
// Among those messages, the text one with the smallest createdAt (the first met on equal times);
// poll messages are passed over.
[[nodiscard]] std::optional<SpaceMessage> firstTextMessage(const graph::InMemoryGraphStore& store,
                                                           std::string_view spaceId);
// The space an entry id stands for: the id itself when it names a live space, else for "jrn_" + x
// the space "spc_" + x when that one is live; none otherwise. The kind is not tested.
[[nodiscard]] std::optional<std::string> resolveJournalSpaceId(
    const graph::InMemoryGraphStore& store, std::string_view id);

// Every live journal-like space as an entry, then every live legacy journalEntry node, newest
// date first (equal dates keep that order).
[[nodiscard]] std::vector<JournalEntry> journalEntriesOf(const graph::InMemoryGraphStore& store);
// The entry of an id: a journal-like space (a chat space gives none), a legacy node, or for
// "jrn_" + x the space "spc_" + x whatever its kind.
[[nodiscard]] std::optional<JournalEntry> journalEntryById(const graph::InMemoryGraphStore& store,
                                                           std::string_view id);

// Every live space, both kinds, most recently updated first (equal times keep the store's order).
[[nodiscard]] std::vector<Space> spacesOf(const graph::InMemoryGraphStore* store);
// For every live message with a "spaceId" and a non-empty "authorMemberId": that author under
// that space.
[[nodiscard]] SpaceSpeakers spaceSpeakersOf(const graph::InMemoryGraphStore& store);
// The live votedBy edges from the message with a non-empty text "optionId", by option id.
[[nodiscard]] PollVotes pollVotesOf(const graph::InMemoryGraphStore& store,
                                    std::string_view messageId);

// ---- Providers (all of the viewed system; empty or none without a store) ---------------------

QCoro::Task<std::vector<JournalEntry>> buildJournalEntries(state::Ref ref);
QCoro::Task<std::optional<JournalEntry>> buildJournalEntryById(state::Ref ref, std::string id);
std::vector<Space> buildSpaces(state::Ref& ref);
std::vector<Space> buildChatSpaces(state::Ref& ref);
QCoro::Task<std::vector<Space>> buildChatSpaceList(state::Ref ref);
QCoro::Task<SpaceSpeakers> buildSpaceSpeakers(state::Ref ref);
QCoro::Task<PollVotes> buildPollVotes(state::Ref ref, std::string messageId);
QCoro::Task<std::optional<Space>> buildSpaceById(state::Ref ref, std::string id);
QCoro::Task<std::vector<SpaceMessage>> buildSpaceMessages(state::Ref ref, std::string id);

extern const state::AsyncProvider<std::vector<JournalEntry>> journalEntriesProvider;
extern const state::AsyncProviderFamily<std::optional<JournalEntry>, std::string>
    journalEntryByIdProvider;
extern const state::Provider<std::vector<Space>> spacesProvider;
// The spaces of kind chat, in the same order.
extern const state::Provider<std::vector<Space>> chatSpacesProvider;
// The same list for the home table's space list: loading while it is read, and a failure to
// read the store's spaces kept as its error instead of reaching the screen as an empty list.
extern const state::AsyncProvider<std::vector<Space>> chatSpaceListProvider;
extern const state::AsyncProvider<SpaceSpeakers> spaceSpeakersProvider;
extern const state::AsyncProviderFamily<PollVotes, std::string> pollVotesProvider;
extern const state::AsyncProviderFamily<std::optional<Space>, std::string> spaceByIdProvider;
extern const state::AsyncProviderFamily<std::vector<SpaceMessage>, std::string>
    spaceMessagesProvider;

}  // namespace tambrel::journal
