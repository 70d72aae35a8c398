/*
 * Checks the journal and space reads on in-memory stores, both by calling the functions directly
 * and by reading the providers through a ViewedStore. Each test starts from newStore, fills it
 * with the helpers below or with raw nodes and edges, and then opens a view on it. Several tests
 * also open a view on a null store, where lists must be empty and single reads must give none.
 * Expected ids are compared in order, so most list checks prove the sorting as well as the
 * filtering.
 */
#include "journal/journal_queries.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/log.h"
#include "fronts/front_queries_test_support.h"
#include "graph/graph_errors.h"

namespace tambrel::journal {
namespace {

using namespace fronts::testing;

// The properties are given as JSON text, so a test can store values of the wrong type, such as a
// text for a date, which the reader must refuse later.
void addSpace(graph::InMemoryGraphStore& s, const std::string& id, std::string_view props) {
    s.upsertNode(graph::testing::node(id, NodeType::Space, props));
}

// Writes the message node and the hasMessage edge that makes it reachable, because spaceMessages
// follows edges and not the "spaceId" property. The edge id is "edge_msg_" plus the message id,
// which lets a test cut one message off by name. The body is stored as given, so it may be text
// that is not JSON.
void addMessage(graph::InMemoryGraphStore& s, const std::string& space, const std::string& id,
                int64_t createdAt, const std::string& body = R"({"kind":"text","markdown":""})") {
    s.upsertNode(
        graph::GraphNode(id, NodeType::SpaceMessage,
                         Json{{"createdAt", createdAt}, {"spaceId", space}, {"body", body}}));
    s.upsertEdge(
        graph::GraphEdge("edge_msg_" + id, space, id, EdgeType::HasMessage, Json::object()));
}

// Goes through the real writer, so the tests read back the same form that toStoredText produces.
std::string textBody(const std::string& markdown) {
    return MessageBody::ofText(markdown).toStoredText();
}

// A default Poll is enough here, as these tests depend on the body's kind and not on a question or
// options.
std::string pollBody() { return MessageBody::ofPoll(Poll{}).toStoredText(); }

// The messages are added as 300, 100, 200, so the expected order can come only from sorting by
// createdAt and not from the order of insertion.
TEST(SpaceQueries, MessagesOfLiveEdgesOldestFirst) {
    auto s = newStore();
    addSpace(*s, "spc_1", R"({"title":"Chat"})");
    addMessage(*s, "spc_1", "late", 300);
    addMessage(*s, "spc_1", "early", 100);
    addMessage(*s, "spc_1", "cut", 200);
    s->deleteEdge("edge_msg_cut");  // the message node itself stays
    // This edge is live and of the right type but ends at a tag, so the target's kind alone must
    // keep it out of the messages.
    addTag(*s, "tagTarget");
    s->upsertEdge(graph::GraphEdge("edge_msg_tag", "spc_1", "tagTarget", EdgeType::HasMessage,
                                   Json::object()));
    EXPECT_EQ(idsOf(spaceMessages(*s, "spc_1")), (Ids{"early", "late"}));
    // The message is still live, which shows that the deleted edge is what removed it from the
    // list.
    EXPECT_TRUE(s->nodeById("cut").has_value());

    ViewedStore view(s);
    EXPECT_EQ(view.value(spaceByIdProvider("spc_1"))->title, "Chat");
    // An id of another kind and an unknown id give the same result: none, without an error.
    EXPECT_FALSE(view.value(spaceByIdProvider("tagTarget")).has_value());
    EXPECT_FALSE(view.value(spaceByIdProvider("nothing")).has_value());
    EXPECT_EQ(view.value(spaceMessagesProvider("spc_1")).size(), 2u);
    ViewedStore none(nullptr);
    EXPECT_FALSE(none.value(spaceByIdProvider("spc_1")).has_value());
    EXPECT_TRUE(none.value(spaceMessagesProvider("spc_1")).empty());
}

// The poll at time 10 is the earliest message but is passed over. Of the texts, the one at 20 wins
// over the one at 30 although it was added last.
TEST(JournalQueries, TheFirstTextMessageSkipsPollsAndIsTheEarliest) {
    auto s = newStore();
    addSpace(*s, "spc_1", R"({"kind":"journalLike"})");
    addMessage(*s, "spc_1", "poll", 10, pollBody());
    addMessage(*s, "spc_1", "second", 30, textBody("later"));
    addMessage(*s, "spc_1", "first", 20, textBody("earlier"));
    const auto first = firstTextMessage(*s, "spc_1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, "first");
    addSpace(*s, "spc_2", R"({"kind":"journalLike"})");
    addMessage(*s, "spc_2", "only_poll", 10, pollBody());
    // A space that holds just polls gives none, not a text message with empty content.
    EXPECT_FALSE(firstTextMessage(*s, "spc_2").has_value());
}

// The dates are 300 and 100 for the two spaces and 200 for the legacy node, so the two sources
// must be merged by date. The chat space at 999 would come first if it were let in.
TEST(JournalQueries, EntriesListJournalSpacesAndLegacyNodesNewestFirst) {
    auto s = newStore();
    addSpace(*s, "spc_100",
             R"({"kind":"journalLike","title":"Journal","legacyTitle":"Moved",)"
             R"("createdAt":100})");
    addMessage(*s, "spc_100", "m100", 1, textBody("moved text"));
    addSpace(*s, "spc_300", R"({"kind":"journalLike","title":"Empty","createdAt":300})");
    addSpace(*s, "spc_chat", R"({"kind":"chat","title":"Chat","createdAt":999})");
    s->upsertNode(graph::testing::node("jrn_legacy", NodeType::JournalEntry,
                                       R"({"title":"Old","content":"c","entryDate":200})"));
    ViewedStore view(s);
    const auto entries = view.value(journalEntriesProvider);
    ASSERT_EQ(idsOf(entries), (Ids{"spc_300", "jrn_legacy", "spc_100"}));
    // With no message in the space the entry is still listed, with empty content. The next checks
    // show legacyTitle winning over title and the content coming from the first text message.
    EXPECT_EQ(entries[0].content, "");
    EXPECT_EQ(entries[2].title, "Moved");
    EXPECT_EQ(entries[2].content, "moved text");
    EXPECT_TRUE(ViewedStore(nullptr).value(journalEntriesProvider).empty());
}

// A journal entry that cannot be read fails the journal with its reader's error (the list says
// so) rather than going missing unseen; a chat space is no entry and does not fail it. The space
// list still leaves a broken space out and logs it.
TEST(JournalQueries, ABrokenEntryFailsTheJournalAndABrokenSpaceIsLeftOutAndLogged) {
    // Each case adds one damaged record beside the good spc_1, and journalFails says whether that
    // record must fail the whole journal read.
    const struct Case {
        const char* name;
        std::function<void(graph::InMemoryGraphStore&)> add;
        bool journalFails;
    } cases[] = {
        {"a text for the date",
         [](auto& s) {
             addSpace(s, "spc_bad", R"({"kind":"journalLike","createdAt":"yesterday"})");
         },
         true},
        {"a first message that is not JSON",
         [](auto& s) {
             addSpace(s, "spc_bad", R"({"kind":"journalLike","createdAt":2})");
             addMessage(s, "spc_bad", "broken", 1, "not json");
         },
         true},
        {"a legacy entry with a number for its title",
         [](auto& s) {
             s.upsertNode(
                 graph::testing::node("jrn_bad", NodeType::JournalEntry, R"({"title":4})"));
         },
         true},
        {"a chat space with a text for its date",
         [](auto& s) { addSpace(s, "spc_bad", R"({"kind":"chat","createdAt":"yesterday"})"); },
         false},
    };
    for (const Case& c : cases) {
        auto s = newStore();
        addSpace(*s, "spc_1", R"({"kind":"journalLike","createdAt":1})");
        c.add(*s);
        ViewedStore view(s);
        if (c.journalFails) {
            // The damaged records fail in different readers with different error types, so the
            // table checks just that something is thrown.
            EXPECT_ANY_THROW((void)view.value(journalEntriesProvider)) << c.name;
        } else {
            EXPECT_EQ(idsOf(view.value(journalEntriesProvider)), (Ids{"spc_1"})) << c.name;
        }
    }

    auto s = newStore();
    addSpace(*s, "spc_1", R"({"kind":"journalLike","createdAt":1})");
    addSpace(*s, "spc_bad", R"({"kind":"journalLike","createdAt":"yesterday"})");
    // This space node is sound and only its message is broken. The space list does not need the
    // message, so spc_badmsg must still appear there. Without an updatedAt each space uses its
    // createdAt, so 2 sorts before 1.
    addSpace(*s, "spc_badmsg", R"({"kind":"journalLike","createdAt":2})");
    addMessage(*s, "spc_badmsg", "broken", 1, "not json");
    std::vector<std::string> lines;
    // The sink keeps a reference to the local lines, so the previous sink has to be put back
    // before the test ends. The provider read must stay between the two calls for its log lines to
    // be caught.
    const auto previous =
        setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    ViewedStore view(s);
    EXPECT_EQ(idsOf(view.container.read(spacesProvider)), (Ids{"spc_badmsg", "spc_1"}));
    setConsoleSink(previous);
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    EXPECT_NE(all.find("spc_bad"), std::string::npos) << "spc_bad not logged in:\n" << all;
    // One record read alone fails with its reader's error.
    EXPECT_THROW((void)journalEntryById(*s, "spc_bad"), graph::GraphTypeError);
    // The space itself reads well here; the error comes from the body of its first message.
    EXPECT_THROW((void)journalEntryById(*s, "spc_badmsg"), FormatError);
}

// Each case checks two lookups that can differ. For spc_8 the space id resolves, but a chat gives
// no entry; jrn_9 is a legacy entry with no spc_9 behind it, so it has a title and no space.
TEST(JournalQueries, EntryByIdFollowsLegacyIdsAndIgnoresChats) {
    auto s = newStore();
    addSpace(*s, "spc_7", R"({"kind":"journalLike","title":"Seven"})");
    addSpace(*s, "spc_8", R"({"kind":"chat","title":"Eight"})");
    s->upsertNode(graph::testing::node("jrn_9", NodeType::JournalEntry, R"({"title":"Nine"})"));
    // A live node holds this id but is a tag, so the lookup must pass it by and go on to spc_10.
    s->upsertNode(graph::testing::node("jrn_10", NodeType::Tag));
    addSpace(*s, "spc_10", R"({"kind":"journalLike","title":"Ten"})");
    struct Case {
        const char* id;
        std::optional<std::string> title;
        std::optional<std::string> spaceId;  // resolveJournalSpaceId
    } const cases[] = {
        {"spc_7", "Seven", "spc_7"},
        {"jrn_7", "Seven", "spc_7"},
        {"spc_8", std::nullopt, "spc_8"},
        // A legacy id reaches the migrated space whatever its kind.
        {"jrn_8", "Eight", "spc_8"},
        {"jrn_9", "Nine", std::nullopt},
        {"jrn_10", "Ten", "spc_10"},
        {"spc_404", std::nullopt, std::nullopt},
        {"jrn_404", std::nullopt, std::nullopt},
    };
    ViewedStore view(s);
    for (const auto& c : cases) {
        const auto entry = view.value(journalEntryByIdProvider(c.id));
        // Comparing optionals makes a missing entry and a wrong title both fail, under the id of
        // the case.
        EXPECT_EQ(entry ? std::optional(entry->title) : std::nullopt, c.title) << c.id;
        EXPECT_EQ(resolveJournalSpaceId(*s, c.id), c.spaceId) << c.id;
    }
    EXPECT_FALSE(ViewedStore(nullptr).value(journalEntryByIdProvider("spc_7")).has_value());
}

TEST(SpaceQueries, ChatSpacesLeaveJournalsOutAndBothAreByLastUpdate) {
    auto s = newStore();
    addSpace(*s, "spc_a", R"({"kind":"chat","updatedAt":1})");
    addSpace(*s, "spc_j", R"({"kind":"journalLike","updatedAt":3})");
    // This space has no kind and so counts as a chat. The updatedAt values 3, 2 and 1 give the
    // order j, b, a, and leaving out the journal keeps b before a.
    addSpace(*s, "spc_b", R"({"updatedAt":2})");
    ViewedStore view(s);
    EXPECT_EQ(idsOf(view.container.read(spacesProvider)), (Ids{"spc_j", "spc_b", "spc_a"}));
    EXPECT_EQ(idsOf(view.container.read(chatSpacesProvider)), (Ids{"spc_b", "spc_a"}));
}

// Two messages by ann give one speaker. The empty author, the missing spaceId and the deleted
// message each drop out, so spc_2 gets no key at all. No space nodes are added, because the
// speakers are read from the messages alone.
TEST(SpaceQueries, SpeakersAndVotesCountOnlyUsableRecords) {
    auto s = newStore();
    s->upsertNode(graph::testing::node("m1", NodeType::SpaceMessage,
                                       R"({"spaceId":"spc_1","authorMemberId":"ann"})"));
    s->upsertNode(graph::testing::node("m2", NodeType::SpaceMessage,
                                       R"({"spaceId":"spc_1","authorMemberId":"ann"})"));
    s->upsertNode(graph::testing::node("m3", NodeType::SpaceMessage,
                                       R"({"spaceId":"spc_2","authorMemberId":""})"));
    s->upsertNode(graph::testing::node("m4", NodeType::SpaceMessage, R"({"authorMemberId":"bo"})"));
    s->upsertNode(graph::testing::node("m5", NodeType::SpaceMessage,
                                       R"({"spaceId":"spc_2","authorMemberId":"cy"})"));
    s->deleteNode("m5");
    ViewedStore view(s);
    EXPECT_EQ(view.value(spaceSpeakersProvider),
              (SpaceSpeakers{{"spc_1", std::set<std::string>{"ann"}}}));

    for (const char* voter : {"ann", "bo", "cy", "dee"}) addMember(*s, voter);
    // The properties are part of the edge id, so the two votes by bo are two edges and the second
    // does not replace the first.
    const auto vote = [&s](const std::string& voter, const Json& props) {
        s->upsertEdge(graph::GraphEdge("edge_vote_m1_" + voter + "_" + props.dump(), "m1", voter,
                                       EdgeType::VotedBy, props));
    };
    vote("ann", Json{{"optionId", "a"}});
    vote("bo", Json{{"optionId", "a"}});
    vote("bo", Json{{"optionId", "b"}});
    vote("cy", Json{{"optionId", ""}});
    vote("dee", Json::object());
    // The store has changed since the view was opened, so the view is told before the votes are
    // read.
    view.bumpGraphVersion();
    // A member may stand under several options, as bo does. The empty optionId of cy and the
    // missing one of dee create no option.
    EXPECT_EQ(view.value(pollVotesProvider("m1")),
              (PollVotes{{"a", {"ann", "bo"}}, {"b", {"bo"}}}));
    EXPECT_TRUE(ViewedStore(nullptr).value(pollVotesProvider("m1")).empty());
}

}  // namespace
}  // namespace tambrel::journal
