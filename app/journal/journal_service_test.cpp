/*
 * Runs the service against a fake target and a fake clock, then checks the raw node properties and
 * edges as well as the entry read back through the journal queries. The target's recorded step
 * names and save count show what was run as an undoable step, and the store's version shows
 * whether anything was written. Since ids are derived from the clock, tests that need a second id
 * or a distinct time advance it first. Every coroutine is driven to its end with runTask before
 * the checks.
 */
#include "journal/journal_service.h"

#include <gtest/gtest.h>

#include "fronts/front_queries_test_support.h"
#include "fronts/front_service_test_support.h"
#include "journal/journal_queries.h"
#include "journal/space_service.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::journal {
namespace {

using namespace fronts::testing;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

inline constexpr int64_t kNowMs = 1'700'000'000'000;
// Earlier than kNowMs on purpose of the checks: an entry date mixed up with the time of writing
// gives a different number and fails.
const graph::Instant kDay = graph::instantFromEpochMs(1'600'000'000'000);

// Gives each test a fresh store, clock and service. The service holds pointers to the target and
// the clock, so it is declared after both; a test may still swap target.store, because the service
// asks the target for its store on each call.
class Journals : public ::testing::Test {
protected:
    // Answers a null Json when no node has the id.
    Json props(const std::string& id) {
        const auto node = target.store->nodeById(id);
        return node ? node->properties.json() : Json();
    }
    std::optional<JournalEntry> entry(const std::string& id) {
        return journalEntryById(*target.store, id);
    }
    // Dereferences the answer, so it may be used only while the target has a store; without one
    // createJournalEntry answers no id.
    std::string create(std::string content = "text", std::string title = "Title") {
        return *runTask(
            service.createJournalEntry(std::move(content), kDay, {}, {}, std::move(title)));
    }

    FakeClock clock{kNowMs};
    FakeTarget target;
    JournalService service{target, clock};
};

TEST_F(Journals, CreateWritesTheSpaceItsMessageAndTheirEdge) {
    const auto id = runTask(service.createJournalEntry(" # Day\n", kDay, {"m1", "m2"}, {}, "Mon"));
    ASSERT_EQ(id, "spc_" + std::to_string(kNowMs));
    const Json space = props(*id);
    EXPECT_EQ(space["kind"], "journalLike");
    EXPECT_EQ(space["title"], "Mon");
    // The creation time is the entry's date, kDay, while "updatedAt" is the clock's time. The
    // message below has no date of its own and takes the clock's time for "createdAt".
    EXPECT_EQ(space["createdAt"], 1'600'000'000'000);
    EXPECT_EQ(space["updatedAt"], kNowMs);
    EXPECT_EQ(space["tagIds"], "");
    EXPECT_EQ(space["memberIds"], "m1||m2");
    EXPECT_EQ(space["pinnedMessageIds"], "");
    const std::string messageId = "smsg_" + std::to_string(kNowMs) + "_0";
    const Json message = props(messageId);
    EXPECT_EQ(message["spaceId"], *id);
    // In this raw literal \n is a backslash and an n: the stored JSON text escapes the line break,
    // and the leading blank is kept.
    EXPECT_EQ(message["body"], R"({"kind":"text","markdown":" # Day\n"})");
    EXPECT_EQ(message["createdAt"], kNowMs);
    EXPECT_EQ(message["attachments"], "");
    EXPECT_EQ(message["pinned"], false);
    // The edge id is built from the space id and the message id, which lets the test find it
    // directly.
    const auto* edge = target.store->findEdge("edge_hasmsg_" + *id + "_" + messageId);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->properties.json()["seq"], 0);
    // The space, the message and the edge all belong to one step with one save, so a single undo
    // covers the whole entry.
    EXPECT_EQ(target.steps, (Ids{"create journal entry"}));
    EXPECT_EQ(target.saves, 1);

    const auto read = entry(*id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->content, " # Day\n");
    EXPECT_EQ(read->date, kDay);
    EXPECT_TRUE(read->tagIds.empty());
    EXPECT_EQ(read->memberIds, (Ids{"m1", "m2"}));
}

TEST_F(Journals, WithoutAStoreNothingIsWrittenOrRecorded) {
    target.store = nullptr;
    EXPECT_FALSE(runTask(service.createJournalEntry("x", kDay, {}, {}, "t")).has_value());
    runTask(service.updateJournalEntry("spc_1", "x", kDay, {}, {}, "t"));
    runTask(service.deleteJournalEntry("spc_1"));
    // An empty list shows that the calls return before runUndoable is reached, so no empty step
    // lands in the undo history.
    EXPECT_TRUE(target.steps.empty());
}

// The legacy id "jrn_5" must lead to "spc_5". "visibility" and "migratedFromJournalEntry" are
// there because the update never assigns them, so they show that it edits a copy of the old
// properties and does not start afresh.
TEST_F(Journals, UpdatesReachTheSpaceByEitherIdAndKeepItsOtherProperties) {
    // A migrated entry: legacy id "jrn_5", space "spc_5" shown under its legacy title.
    target.store->upsertNode(graph::testing::node(
        "spc_5", NodeType::Space,
        R"({"title":"Journal","legacyTitle":"Old","kind":"journalLike","createdAt":5,)"
        R"("migratedFromJournalEntry":"jrn_5","visibility":"hangout"})"));
    target.store->upsertNode(graph::testing::node(
        "smsg_5_0", NodeType::SpaceMessage,
        R"({"spaceId":"spc_5","body":"{\"kind\":\"text\",\"markdown\":\"old\"}","createdAt":5,)"
        R"("pinned":true})"));
    target.store->upsertEdge(graph::GraphEdge("edge_hasmsg_spc_5_smsg_5_0", "spc_5", "smsg_5_0",
                                              EdgeType::HasMessage, Json{{"seq", 0}}));
    clock.advance(10);
    runTask(service.updateJournalEntry("jrn_5", "new", kDay, {}, {"t1"}, "Renamed"));
    const Json space = props("spc_5");
    EXPECT_EQ(space["migratedFromJournalEntry"], "jrn_5");
    EXPECT_EQ(space["visibility"], "hangout");
    EXPECT_EQ(space["tagIds"], "t1");
    EXPECT_EQ(space["updatedAt"], kNowMs + 10);
    const auto read = entry("spc_5");
    ASSERT_TRUE(read.has_value());
    // The new title shows only because the update also overwrote "legacyTitle"; with "Old" left
    // there, the entry would still read as "Old".
    EXPECT_EQ(read->title, "Renamed");
    EXPECT_EQ(read->content, "new");
    EXPECT_EQ(read->date, kDay);
    const Json message = props("smsg_5_0");
    // The message is edited in place: its creation time and pin stay as they were, and only its
    // body and "updatedAt" change.
    EXPECT_EQ(message["createdAt"], 5);
    EXPECT_EQ(message["updatedAt"], kNowMs + 10);
    EXPECT_EQ(message["pinned"], true);
    EXPECT_EQ(target.steps, (Ids{"update journal entry"}));

    // Neither id naming a live space: nothing happens.
    const uint64_t before = target.store->version();
    runTask(service.updateJournalEntry("jrn_404", "x", kDay, {}, {}, "x"));
    // "smsg_5_0" is a live node, but a message and not a space, so its id must not resolve. The
    // unchanged version proves that no write took place, and the step count that none was even
    // attempted.
    runTask(service.updateJournalEntry("smsg_5_0", "x", kDay, {}, {}, "x"));
    runTask(service.deleteJournalEntry("jrn_404"));
    EXPECT_EQ(target.store->version(), before);
    EXPECT_EQ(target.steps.size(), 1u);
}

TEST_F(Journals, UpdateRewritesTheFirstTextMessageInEdgeOrderOrAddsOne) {
    const std::string id = create("first");
    // A second text message, older, linked after the first: the update changes the first one in
    // edge order, the entry shows the oldest.
    target.store->upsertNode(
        graph::GraphNode("smsg_older", NodeType::SpaceMessage,
                         Json{{"spaceId", id},
                              {"body", MessageBody::ofText("older").toStoredText()},
                              {"createdAt", 1}}));
    target.store->upsertEdge(graph::GraphEdge("edge_hasmsg_older", id, "smsg_older",
                                              EdgeType::HasMessage, Json{{"seq", 1}}));
    runTask(service.updateJournalEntry(id, "changed", kDay, {}, {}, "T"));
    EXPECT_EQ(props("smsg_" + std::to_string(kNowMs) + "_0")["body"],
              R"({"kind":"text","markdown":"changed"})");
    EXPECT_EQ(props("smsg_older")["body"], R"({"kind":"text","markdown":"older"})");
    // Reading and updating choose differently here: the entry shows the message with "createdAt"
    // 1, while the update went to the one whose edge comes first. The new content "changed" is
    // therefore not what the entry shows.
    EXPECT_EQ(entry(id)->content, "older");

    // A journal-like space holding only a poll gets a text message of its own.
    target.store->upsertNode(
        graph::testing::node("spc_poll", NodeType::Space, R"({"kind":"journalLike"})"));
    // The poll's stored body fails the text test, so the update finds no message to rewrite and
    // has to add one.
    target.store->upsertNode(graph::GraphNode(
        "smsg_poll", NodeType::SpaceMessage,
        Json{{"spaceId", "spc_poll"}, {"body", MessageBody::ofPoll(Poll{}).toStoredText()}}));
    target.store->upsertEdge(graph::GraphEdge("edge_hasmsg_poll", "spc_poll", "smsg_poll",
                                              EdgeType::HasMessage, Json{{"seq", 1}}));
    // Moving the clock by 7 ms gives the added message an id of its own; at kNowMs it would share
    // the id of the message created at the start of this test.
    clock.advance(7);
    runTask(service.updateJournalEntry("spc_poll", "words", kDay, {}, {}, "T"));
    const std::string added = "smsg_" + std::to_string(kNowMs + 7) + "_0";
    EXPECT_EQ(props(added)["body"], R"({"kind":"text","markdown":"words"})");
    const auto* edge = target.store->findEdge("edge_hasmsg_spc_poll_" + added);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->properties.json()["seq"], 0);
    EXPECT_EQ(entry("spc_poll")->content, "words");
}

TEST_F(Journals, DeleteTakesTheMessagesAndEveryEdgeAtThem) {
    addMember(*target.store, "ann");
    const std::string id = create();
    SpaceService spaces(target, clock, {});
    clock.advance(1);
    Poll question;
    question.options = {{"a", "A", std::nullopt}};
    const std::string poll = runTask(spaces.postPoll(std::nullopt, question, id));
    runTask(spaces.voteInPoll(poll, "a", "ann"));
    clock.advance(1);
    const std::string reply = runTask(spaces.postSpaceMessage({}, std::string("ann"), "r", {}, id));
    // Dropping the first four characters, "spc_", and putting "jrn_" in front gives the legacy
    // form of the same id, so deletion is checked through id resolution as well.
    runTask(service.deleteJournalEntry("jrn_" + id.substr(4)));
    EXPECT_FALSE(target.store->nodeById(id).has_value());
    EXPECT_FALSE(target.store->nodeById(poll).has_value());
    EXPECT_FALSE(target.store->nodeById(reply).has_value());
    // The member took part through the vote and the reply. Nothing may still point at her once the
    // messages are gone, yet her own node must stay, since deletion covers the space and its
    // messages only.
    EXPECT_TRUE(target.store->liveEdgesTo("ann").empty());
    EXPECT_TRUE(target.store->nodeById("ann").has_value());
    // Only the last step is compared, because the earlier calls recorded steps on the same target.
    EXPECT_EQ(target.steps.back(), "delete journal entry");
    EXPECT_TRUE(journalEntriesOf(*target.store).empty());
}

}  // namespace
}  // namespace tambrel::journal
