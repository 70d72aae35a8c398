/*
 * Runs the space service against an in-memory graph store and reads the results back, for
 * messages, replies, pins, spaces and polls. A SpaceWorld ties together a clock that moves when
 * told to, a target that lists write steps and counts saves, and a front-switch callback that
 * records its arguments. Tests call the service through runTask, then compare nodes, edges, steps
 * and saves. Where a call must change nothing, the step count or store version from before it is
 * compared with the one after. Tables whose cases change data build a new SpaceWorld per case, so
 * ids and times start over. The last test uses real front services on two stores and merges them.
 */
#include "journal/space_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "fronts/front_pushes.h"
#include "fronts/front_queries_test_support.h"
#include "fronts/front_service.h"
#include "fronts/front_service_test_support.h"
#include "graph/graph_merge.h"
#include "journal/journal_queries.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::journal {
namespace {

using namespace fronts::testing;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// Start time of the clocks here, so that expected ids and times can be written as offsets: the
// first post() of a world lands at kStartMs + 1.
inline constexpr int64_t kStartMs = 1'700'000'000'000;

// Arguments of one call to the front-switch callback, kept as the service passed them. An empty
// timeMs or eventId means that the service gave none.
struct RecordedSwitch {
    Ids members;
    graph::AtomProvenance source;
    std::optional<int64_t> timeMs;
    std::optional<std::string> eventId;
};

// One plain store holding the space "spc_1" and the members ann, bo and cy; front switches are
// recorded, not made.
struct SpaceWorld {
    // Runs after the member initialisers, so target already has its store. The space starts with
    // an empty memberIds: ann, bo and cy exist as nodes but enter that list as authors of posts.
    SpaceWorld() {
        store().upsertNode(graph::testing::node(
            "spc_1", NodeType::Space,
            R"({"title":"Chat","kind":"chat","memberIds":"","pinnedMessageIds":""})"));
        for (const char* id : {"ann", "bo", "cy"}) addMember(store(), id);
    }

    graph::InMemoryGraphStore& store() { return *target.store; }
    // Posts through the service and returns the id of the new message. If the service refuses, the
    // exception comes out of runTask to the caller, and the clock has moved all the same.
    std::string post(std::optional<std::string> replyTo = std::nullopt,
                     std::optional<std::string> author = std::nullopt, std::string text = "hi",
                     std::string space = "spc_1") {
        // Moves before the post, so successive posts get different times: in a fresh world the
        // first two ids end in kStartMs + 1 and kStartMs + 2.
        clock.advance(1);
        return runTask(service.postSpaceMessage({}, std::move(author), std::move(text),
                                                std::move(replyTo), std::move(space)));
    }
    // Gives a null Json when the node is not live, so where a node may be gone, check nodeById
    // before reading keys from the result.
    Json props(const std::string& id) {
        const auto node = store().nodeById(id);
        return node ? node->properties.json() : Json();
    }
    // Needs a live space node, as props has no object to read from without one. The stored order
    // is kept, and the pin cases compare it.
    Ids pinnedIds() { return splitIdList(props("spc_1").value("pinnedMessageIds", "")); }

    // The order of these members matters: service is built from target and clock, and its callback
    // writes to switches, so it comes last and is destroyed first.
    FakeClock clock{kStartMs};
    FakeTarget target;
    std::vector<RecordedSwitch> switches;
    // The refusals met by the table's reply actions, by error class.
    std::vector<std::string> refusals;
    // The callback holds this, so a SpaceWorld must stay where it was built: a copied callback
    // would still record into the first world.
    SpaceService service{
        target, clock,
        [this](Ids members, graph::AtomProvenance source, std::optional<int64_t> timeMs,
               std::optional<std::string> eventId) -> QCoro::Task<void> {
            switches.push_back({std::move(members), source, timeMs, std::move(eventId)});
            // Makes the lambda a coroutine; without it the body would have to build and return a
            // Task itself.
            co_return;
        }};
};

// Gives test bodies direct access to a world's members. SpaceWorld stays a type of its own so that
// a table case can build one inside a running test.
class SpaceFixture : public ::testing::Test, public SpaceWorld {};

// ---- Messages --------------------------------------------------------------------------------

TEST_F(SpaceFixture, APostWritesTheMessageItsEdgesAndTouchesTheSpace) {
    // The blanks around the markdown are part of the check: the stored body must keep them.
    const std::string first = post(std::nullopt, std::string("ann"), "  *hello*  ");
    EXPECT_EQ(first, "smsg_spc_1_" + std::to_string(kStartMs + 1));
    const Json m = props(first);
    EXPECT_EQ(m["spaceId"], "spc_1");
    EXPECT_EQ(m["body"], R"({"kind":"text","markdown":"  *hello*  "})");
    EXPECT_EQ(m["createdAt"], kStartMs + 1);
    EXPECT_EQ(m["authorMemberId"], "ann");
    EXPECT_FALSE(m.contains("replyToId"));
    EXPECT_EQ(m["attachments"], "");
    EXPECT_EQ(m["pinned"], false);
    const auto* has = store().findEdge("edge_hasmsg_spc_1_" + first);
    ASSERT_NE(has, nullptr);
    EXPECT_EQ(has->properties.json()["seq"], kStartMs + 1);
    EXPECT_NE(store().findEdge("edge_authored_" + first + "_ann"), nullptr);

    // ann has posted before, so this leaves a single ann in memberIds, and bo is then appended
    // after her.
    post(std::nullopt, std::string("ann"));
    post(std::nullopt, std::string("bo"));
    EXPECT_EQ(props("spc_1")["memberIds"], "ann||bo");
    // A post without an author leaves memberIds alone but still moves updatedAt. It is the fourth
    // post, hence kStartMs + 4 below.
    const std::string anonymous = post();
    EXPECT_EQ(props("spc_1")["memberIds"], "ann||bo");
    EXPECT_EQ(props("spc_1")["updatedAt"], kStartMs + 4);
    EXPECT_EQ(store().liveEdgesFrom(anonymous, EdgeType::AuthoredBy).size(), 0u);
    // The message, its edges and the change to the space count as one step and one save per post,
    // so four posts give four of each.
    EXPECT_EQ(target.steps, (Ids{"post message", "post message", "post message", "post message"}));
    EXPECT_EQ(target.saves, 4);
}

TEST_F(SpaceFixture, PostsInOneMillisecondKeepEveryMessage) {
    const std::string first = post(std::nullopt, std::string("ann"), "one");
    // The clock stands still: two more posts in the same millisecond, each its own message.
    const std::string second = runTask(
        service.postSpaceMessage({}, std::string("bo"), "two", std::nullopt, "spc_1"));
    // A poll takes its id in the same millisecond as the text messages, so it must not land on the
    // one before it.
    const std::string third =
        runTask(service.postPoll(std::nullopt, journal::Poll{}, "spc_1"));
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_EQ(props(first)["body"], R"({"kind":"text","markdown":"one"})");
    EXPECT_EQ(props(second)["body"], R"({"kind":"text","markdown":"two"})");
    // A deleted message's id is not taken again: the post is new, the deleted one stays gone.
    runTask(service.deleteSpaceMessage(second));
    // A second service over the same store and clock has handed out no ids itself, so ids it kept
    // in its own members cannot help it: the taken ones, the deleted one among them, must be found
    // through the store. The callback is empty because no poll is closed through this service.
    SpaceService later{target, clock, {}};
    const std::string fourth = runTask(
        later.postSpaceMessage({}, std::string("cy"), "four", std::nullopt, "spc_1"));
    EXPECT_NE(fourth, first);
    EXPECT_NE(fourth, second);
    EXPECT_NE(fourth, third);
    // Had the fourth post taken the deleted id, this node would be live again.
    EXPECT_FALSE(store().nodeById(second).has_value());
    EXPECT_EQ(props(first)["body"], R"({"kind":"text","markdown":"one"})");
}

TEST_F(SpaceFixture, RepliesPinsAndDeletes) {
    // Each case starts from the top-level message "top" and its reply "reply", both unpinned, and
    // runs its actions on them in order.
    using Action =
        std::function<void(SpaceWorld&, const std::string& top, const std::string& reply)>;
    // The returned action outlives this call, so it captures the pointer by value. The pointer
    // stays good because the table passes string literals.
    const auto pin = [](const char* which) -> Action {
        return [which](SpaceWorld& f, const std::string& top, const std::string& reply) {
            runTask(f.service.toggleMessagePin(std::string(which) == "top" ? top : reply));
        };
    };
    const auto remove = [](const char* which) -> Action {
        return [which](SpaceWorld& f, const std::string& top, const std::string& reply) {
            runTask(f.service.deleteSpaceMessage(std::string(which) == "top" ? top : reply));
        };
    };
    // Posts an answer by cy. On success the reply edge is checked at once, since the new id is not
    // kept; on refusal the class name goes to refusals for the table to compare. Any other
    // exception escapes and fails the test.
    const auto replyTo = [](const char* which) -> Action {
        return [which](SpaceWorld& f, const std::string& top, const std::string& reply) {
            const std::string answered = std::string(which) == "top" ? top : reply;
            try {
                const std::string posted = f.post(answered, std::string("cy"));
                EXPECT_NE(f.store().findEdge("edge_reply_" + posted + "_" + answered), nullptr);
            } catch (const ReplyDepthExceeded&) {
                f.refusals.push_back("ReplyDepthExceeded");
            } catch (const ArgumentError&) {
                f.refusals.push_back("ArgumentError");
            }
        };
    };
    // The expectations cover top and reply alone; a further message posted by a replyTo action is
    // not followed up after its edge check.
    struct Case {
        const char* name;
        std::vector<Action> actions;
        // A pin appends and an unpin takes the id out. In "pin, unpin, pin again" the list goes
        // from top, to top and reply, to reply, and ends as reply and top.
        std::vector<const char*> pinned;    // the space's list, by role
        std::vector<const char*> live;      // the messages left
        std::vector<std::string> refusals;  // of the replies, in order
    } const cases[] = {
        {"pin", {pin("top")}, {"top"}, {"top", "reply"}, {}},
        {"pin then unpin", {pin("top"), pin("top")}, {}, {"top", "reply"}, {}},
        {"pin, unpin, pin again",
         {pin("top"), pin("reply"), pin("top"), pin("top")},
         {"reply", "top"},
         {"top", "reply"},
         {}},
        {"delete a pinned message",
         {pin("top"), pin("reply"), remove("top")},
         {"reply"},
         {"reply"},
         {}},
        {"delete an unpinned one", {pin("reply"), remove("top")}, {"reply"}, {"reply"}, {}},
        {"delete twice", {remove("reply"), remove("reply")}, {}, {"top"}, {}},
        {"pin a deleted message", {remove("top"), pin("top")}, {}, {"reply"}, {}},
        {"reply to the top message", {replyTo("top")}, {}, {"top", "reply"}, {}},
        {"reply to a reply", {replyTo("reply")}, {}, {"top", "reply"}, {"ReplyDepthExceeded"}},
        {"reply to a deleted message",
         {remove("top"), replyTo("top")},
         {},
         {"reply"},
         {"ArgumentError"}},
        {"delete a message with two replies", {replyTo("top"), remove("top")}, {}, {"reply"}, {}},
    };
    for (const auto& c : cases) {
        // A case must not see pins or deletions of the one before, so each gets its own store,
        // clock and refusals.
        SpaceWorld f;
        const std::string top = f.post(std::nullopt, std::string("ann"));
        const std::string reply = f.post(top, std::string("bo"));
        for (const Action& act : c.actions) act(f, top, reply);
        const auto idOf = [&](const char* role) {
            return std::string(role) == "top" ? top : reply;
        };
        Ids pinned, live;
        for (const char* role : c.pinned) pinned.push_back(idOf(role));
        for (const char* role : c.live) live.push_back(idOf(role));
        EXPECT_EQ(f.pinnedIds(), pinned) << c.name;
        EXPECT_EQ(f.refusals, c.refusals) << c.name;
        // A reply keeps naming its target, also after the target is gone.
        if (f.store().nodeById(reply)) {
            EXPECT_EQ(f.props(reply)["replyToId"], top) << c.name;
        }
        for (const std::string& id : {top, reply}) {
            const bool kept = std::find(live.begin(), live.end(), id) != live.end();
            EXPECT_EQ(f.store().nodeById(id).has_value(), kept) << c.name << " " << id;
            if (!kept) {
                // Every edge at a deleted message goes with it.
                EXPECT_TRUE(f.store().liveEdgesFrom(id).empty()) << c.name;
                EXPECT_TRUE(f.store().liveEdgesTo(id).empty()) << c.name;
                continue;
            }
            // A pin is stored twice, in the space's list and as the message's own flag. Both are
            // compared with the same expectation, so a toggle or deletion that updated just one of
            // them fails.
            const bool isPinned = std::find(pinned.begin(), pinned.end(), id) != pinned.end();
            EXPECT_EQ(f.props(id)["pinned"], isPinned) << c.name << " " << id;
        }
    }
}

TEST_F(SpaceFixture, ReplyTargetsAreCheckedBeforeAnythingIsWritten) {
    const std::string top = post();
    // One level of reply is accepted. This message is also the target that the first case below
    // needs, one that is itself a reply.
    const std::string reply = post(top);
    EXPECT_EQ(props(reply)["replyToId"], top);
    EXPECT_NE(store().findEdge("edge_reply_" + reply + "_" + top), nullptr);

    // The target ann is a live node of another type, and it gets the same sentence as an id that
    // has no node.
    struct Case {
        const char* name;
        std::optional<std::string> replyTo;
        std::string space;
        std::string message;  // the sentence of the refusal
    } const cases[] = {
        {"reply to a reply", reply, "spc_1",
         "Replies are one level deep, cannot reply to a reply (target message " + reply +
             " is itself a reply)."},
        {"missing target", std::string("smsg_gone"), "spc_1", "Reply target smsg_gone not found."},
        {"target not a message", std::string("ann"), "spc_1", "Reply target ann not found."},
        {"missing space", std::nullopt, "spc_gone", "Space spc_gone not found."},
    };
    for (const auto& c : cases) {
        // Taken anew for each case: the version shows a write to the store and the step count
        // shows a recorded step, and a refusal must leave both as they were.
        const uint64_t before = store().version();
        const size_t steps = target.steps.size();
        try {
            (void)post(c.replyTo, std::nullopt, "x", c.space);
            ADD_FAILURE() << c.name << ": posted";
        } catch (const ReplyDepthExceeded& e) {
            // No other case may raise this class; the missing targets and the missing space must
            // arrive as ArgumentError.
            EXPECT_EQ(std::string(c.name), "reply to a reply");
            EXPECT_EQ(e.reason().toStdString(), c.message);
            EXPECT_EQ(e.toText().toStdString(), "ReplyDepthExceeded: " + c.message);
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.reason().toStdString(), c.message) << c.name;
        }
        EXPECT_EQ(store().version(), before) << c.name;
        EXPECT_EQ(target.steps.size(), steps) << c.name;
    }
}

TEST_F(SpaceFixture, WithoutAStorePostsFailAndTheRestDoNothing) {
    // From here on store() would dereference null, so the checks use the errors and target.steps.
    target.store = nullptr;
    // Turns a StateError into its sentence. A call that succeeds gives "no error", which equals
    // none of the expected texts, so a missing throw fails the comparison.
    const auto refusal = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const StateError& e) {
            return e.reason().toStdString();
        }
        return "no error";
    };
    EXPECT_EQ(refusal([&] { (void)runTask(service.createSpace("A")); }),
              "Bad state: No active graph store, cannot create space.");
    EXPECT_EQ(refusal([&] { (void)runTask(service.postSpaceMessage({}, {}, "x", {}, "spc_1")); }),
              "Bad state: No active graph store, cannot post message.");
    EXPECT_EQ(refusal([&] { (void)runTask(service.postPoll({}, Poll{}, "spc_1")); }),
              "Bad state: No active graph store, cannot post poll.");
    // These calls have no id to return and must end quietly without a store: an exception would
    // come out of runTask and fail the test.
    runTask(service.deleteSpace("spc_1"));
    runTask(service.deleteSpaceMessage("m"));
    runTask(service.toggleMessagePin("m"));
    runTask(service.voteInPoll("m", "a", "ann"));
    runTask(service.closePoll("m"));
    runTask(service.closeExpiredPolls("spc_1"));
    EXPECT_TRUE(target.steps.empty());
}

TEST_F(SpaceFixture, CreatingAndDeletingSpaces) {
    // The clock has not moved yet, so the id and both times below use kStartMs itself.
    const std::string id = runTask(service.createSpace("Lounge"));
    EXPECT_EQ(id, "spc_" + std::to_string(kStartMs));
    const Json stored = props(id);
    Json p = Json::object();
    for (const auto& [key, value] : stored.items()) {
        if (!key.starts_with("__")) p[key] = value;  // the stored order of the user fields
    }
    // Compares the dumped text, so a changed key order fails just as a changed value does.
    EXPECT_EQ(p.dump(),
              R"({"title":"Lounge","kind":"chat","createdAt":1700000000000,)"
              R"("updatedAt":1700000000000,"tagIds":"","memberIds":"","pinnedMessageIds":""})");

    const std::string top = post(std::nullopt, std::string("ann"));
    const std::string poll = runTask(service.postPoll(std::string("bo"), Poll{}, "spc_1"));
    // This vote is what links cy to the space, so finding no live edge to cy below shows that the
    // vote's edge went with the poll.
    runTask(service.voteInPoll(poll, "a", "cy"));
    runTask(service.deleteSpace("spc_1"));
    for (const std::string& gone : {std::string("spc_1"), top, poll}) {
        EXPECT_FALSE(store().nodeById(gone).has_value()) << gone;
    }
    EXPECT_TRUE(store().liveEdgesTo("cy").empty());
    EXPECT_TRUE(store().nodeById("ann").has_value());
    EXPECT_EQ(target.steps.back(), "delete space");
    // The derived speakers must have no entry at all for the deleted space, not an entry without
    // speakers.
    ViewedStore view(target.store);
    EXPECT_EQ(view.value(spaceSpeakersProvider).count("spc_1"), 0u);

    // Another node's id is not a space to delete.
    const size_t steps = target.steps.size();
    runTask(service.deleteSpace("ann"));
    EXPECT_TRUE(store().nodeById("ann").has_value());
    EXPECT_EQ(target.steps.size(), steps);
}

// ---- Polls -----------------------------------------------------------------------------------

Poll pickerPoll(bool multiSelect, std::vector<PollOption> options) {
    Poll poll;
    poll.question = "Who should front?";
    poll.kind = PollKind::FronterPicker;
    poll.multiSelect = multiSelect;
    poll.options = std::move(options);
    return poll;
}

// Each option is an id, a label and a member id. The order counts, because ties between options
// are settled or listed by it, with o_ann ahead of o_bo.
const std::vector<PollOption> kMemberOptions = {
    {"o_ann", "Ann", std::string("ann")},
    {"o_bo", "Bo", std::string("bo")},
    {"o_cy", "Cy", std::string("cy")},
};

TEST_F(SpaceFixture, VotesReplaceInSingleChoiceAndAddInMultiSelect) {
    // In single choice, o_ann then o_bo leaves o_bo after two saves, and picking o_bo again adds
    // no third. In multi-select a repeated o_ann keeps the vote instead of taking it back, and
    // also saves nothing.
    struct Case {
        bool multiSelect;
        Ids votes;     // options the voter picks in order
        Ids expected;  // the voter's options after
        int saves;     // saves by the votes
    } const cases[] = {
        {false, {"o_ann", "o_bo"}, {"o_bo"}, 2},
        {false, {"o_ann", "o_bo", "o_bo"}, {"o_bo"}, 2},
        {true, {"o_ann", "o_bo"}, {"o_ann", "o_bo"}, 2},
        {true, {"o_ann", "o_ann"}, {"o_ann"}, 1},
    };
    for (const auto& c : cases) {
        SpaceWorld f;
        const std::string poll = runTask(
            f.service.postPoll(std::nullopt, pickerPoll(c.multiSelect, kMemberOptions), "spc_1"));
        // Taken after postPoll, so that its own save is not counted among those of the votes.
        const int before = f.target.saves;
        for (const std::string& option : c.votes) runTask(f.service.voteInPoll(poll, option, "cy"));
        Ids got;
        for (const auto& [option, voters] : pollVotesOf(f.store(), poll)) {
            if (voters.count("cy")) got.push_back(option);
        }
        EXPECT_EQ(got, c.expected) << c.multiSelect;
        EXPECT_EQ(f.target.saves - before, c.saves) << c.multiSelect;
        // The edge id holds poll, voter and option, so each pick has an edge of its own.
        EXPECT_NE(f.store().findEdge("edge_vote_" + poll + "_cy_" + c.expected.back()), nullptr);
    }
}

TEST_F(SpaceFixture, ClosedPollsAndOtherMessagesTakeNoVotes) {
    Poll late = pickerPoll(false, kMemberOptions);
    // One millisecond before the clock, so the poll is overdue from the moment it is posted.
    // Voting goes by the closed flag and not by this time, so votes are taken until a close sets
    // the flag.
    late.closesAt = graph::instantFromEpochMs(kStartMs - 1);
    const std::string overdue = runTask(service.postPoll(std::nullopt, late, "spc_1"));
    runTask(service.voteInPoll(overdue, "o_ann", "bo"));
    EXPECT_EQ(pollVotesOf(store(), overdue).size(), 1u) << "an overdue, still open poll votes";

    runTask(service.closePoll(overdue));
    const std::string text = post();
    // Taken after the close and the text post, so that just the three votes below could add steps:
    // one on a closed poll, one on a text message and one on an id without a node.
    const size_t steps = target.steps.size();
    runTask(service.voteInPoll(overdue, "o_bo", "bo"));
    runTask(service.voteInPoll(text, "o_bo", "bo"));
    runTask(service.voteInPoll("smsg_missing", "o_bo", "bo"));
    EXPECT_EQ(target.steps.size(), steps);
    // The vote made before the close is kept, and bo's later pick has not replaced it.
    EXPECT_EQ(pollVotesOf(store(), overdue), (PollVotes{{"o_ann", {"bo"}}}));
}

TEST_F(SpaceFixture, ClosingFrontsTheWinnersWhoAreMembersHere) {
    // In the first case o_bo and o_ann have two votes each and o_cy one. o_ann comes first in the
    // options, so ann is fronted although o_bo was voted for first. dee and eve have no nodes
    // here, yet dee's vote must count: without it o_bo would win alone.
    struct Case {
        const char* name;
        bool multiSelect;
        std::vector<std::pair<std::string, std::string>> votes;  // voter, option
        // A winner that cannot be fronted is skipped within the tie: in the last case o_gone and
        // o_cy have one vote each, the member gone has no node, and so cy is fronted even in
        // single choice. An option with fewer votes does not step in, which is why "no winner
        // names a member" makes no switch.
        std::vector<PollOption> options;
        Ids fronted;  // empty: no switch
    } const cases[] = {
        {"single choice tie: the first option in the poll",
         false,
         {{"ann", "o_bo"}, {"bo", "o_bo"}, {"cy", "o_ann"}, {"dee", "o_ann"}, {"eve", "o_cy"}},
         kMemberOptions,
         {"ann"}},
        {"multi-select tie: every tied member in option order",
         true,
         {{"ann", "o_bo"}, {"bo", "o_bo"}, {"cy", "o_ann"}, {"dee", "o_ann"}, {"eve", "o_cy"}},
         kMemberOptions,
         {"ann", "bo"}},
        {"no votes", false, {}, kMemberOptions, {}},
        {"a winner without a member is passed over",
         true,
         {{"ann", "o_free"}, {"bo", "o_cy"}},
         {{"o_free", "Anyone", std::nullopt}, {"o_cy", "Cy", std::string("cy")}},
         {"cy"}},
        {"no winner names a member",
         false,
         {{"ann", "o_free"}},
         {{"o_free", "Anyone", std::string("")}, {"o_cy", "Cy", std::string("cy")}},
         {}},
        {"a deleted or foreign member is not fronted",
         false,
         {{"ann", "o_gone"}, {"bo", "o_cy"}},
         {{"o_gone", "Gone", std::string("gone")}, {"o_cy", "Cy", std::string("cy")}},
         {"cy"}},
    };
    for (const auto& c : cases) {
        SpaceWorld f;
        const std::string poll = runTask(
            f.service.postPoll(std::nullopt, pickerPoll(c.multiSelect, c.options), "spc_1"));
        for (const auto& [voter, option] : c.votes) {
            runTask(f.service.voteInPoll(poll, option, voter));
        }
        runTask(f.service.closePoll(poll));
        // Parsed again from the stored node, so the closed flag is checked as it was written.
        const auto message = parseSpaceMessage(*f.store().nodeById(poll), "spc_1");
        ASSERT_NE(message.body.poll(), nullptr) << c.name;
        EXPECT_TRUE(message.body.poll()->closed) << c.name;
        EXPECT_EQ(f.target.steps.back(), "close poll") << c.name;
        // The poll has been closed in these cases too; what must be missing is the call to the
        // callback.
        if (c.fronted.empty()) {
            EXPECT_TRUE(f.switches.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(f.switches.size(), 1u) << c.name;
        EXPECT_EQ(f.switches[0].members, c.fronted) << c.name;
        EXPECT_EQ(f.switches[0].source, graph::AtomProvenance::TambrelPhone);
        // The service passes no time and names the event after the poll alone, so closing the same
        // poll in another store asks for the same event.
        EXPECT_FALSE(f.switches[0].timeMs.has_value());
        EXPECT_EQ(f.switches[0].eventId, "fe_poll_" + poll);
    }
}

TEST_F(SpaceFixture, ClosingKeepsTheRestOfThePollAndHappensOnce) {
    Poll generic;
    generic.question = "Lunch?";
    generic.options = {{"a", "Soup", std::nullopt}};
    // Set so that the comparison with closedCopy below notices a close that drops or replaces it.
    generic.closedReason = "kept";
    const std::string poll = runTask(service.postPoll(std::string("ann"), generic, "spc_1"));
    runTask(service.voteInPoll(poll, "a", "bo"));
    // Separates the close from the post, which was made at kStartMs, so updatedAt must read
    // kStartMs + 5.
    clock.advance(5);
    runTask(service.closePoll(poll));
    // Finds the poll already closed and must add no second step.
    runTask(service.closePoll(poll));
    const auto message = parseSpaceMessage(*store().nodeById(poll), "spc_1");
    EXPECT_EQ(*message.body.poll(), generic.closedCopy());
    EXPECT_EQ(props(poll)["updatedAt"], kStartMs + 5);
    EXPECT_EQ(std::count(target.steps.begin(), target.steps.end(), "close poll"), 1);
    // Option a has bo's vote but names no member, so there is nobody to front.
    EXPECT_TRUE(switches.empty());
    // A poll message carries its author only as a property.
    EXPECT_EQ(props(poll)["authorMemberId"], "ann");
    EXPECT_TRUE(store().liveEdgesFrom(poll, EdgeType::AuthoredBy).empty());
}

TEST_F(SpaceFixture, TheSweepClosesPollsWhoseTimeHasComeOnTheClock) {
    // Writes the node and its edge straight into the store, because closesAt can be a text here,
    // which a Poll built from an instant could not hold. Null leaves the body as the poll wrote
    // it. The id is made from closesAt, so two calls with the same value would write to one node.
    const auto postClosingAt = [this](const Json& closesAt) {
        Json body = MessageBody::ofPoll(pickerPoll(false, kMemberOptions)).toJson();
        if (!closesAt.is_null()) body["poll"]["closesAt"] = closesAt;
        const std::string id = "smsg_spc_1_" + closesAt.dump();
        store().upsertNode(graph::GraphNode(
            id, NodeType::SpaceMessage,
            Json{{"spaceId", "spc_1"}, {"body", toJsonText(body)}, {"createdAt", kStartMs}}));
        store().upsertEdge(graph::GraphEdge("edge_hasmsg_spc_1_" + id, "spc_1", id,
                                            EdgeType::HasMessage, Json{{"seq", kStartMs}}));
        return id;
    };
    const std::string past = postClosingAt(kStartMs - 1000);
    const std::string now = postClosingAt(kStartMs + 60'000);
    const std::string later = postClosingAt(kStartMs + 120'000);
    // A closing time that is a text and one that is not set must both leave the poll open, even
    // after the jump of a day below.
    const std::string text = postClosingAt("soon");
    const std::string open = postClosingAt(Json());
    const auto closedOnes = [&] {
        Ids out;
        for (const auto& m : spaceMessages(store(), "spc_1")) {
            if (m.body.poll() && m.body.poll()->closed) out.push_back(m.id);
        }
        return out;
    };
    runTask(service.closeExpiredPolls("spc_1"));
    EXPECT_EQ(closedOnes(), (Ids{past}));
    clock.advance(60'000);  // exactly at the closing time
    runTask(service.closeExpiredPolls("spc_1"));
    EXPECT_EQ(closedOnes(), (Ids{past, now}));
    // 60'000 + 59'999 is 119'999 ms after the start, one short of the 120'000 set for later, so
    // this sweep closes nothing.
    clock.advance(59'999);
    runTask(service.closeExpiredPolls("spc_1"));
    EXPECT_EQ(closedOnes(), (Ids{past, now}));
    clock.advance(24 * 3600'000);
    runTask(service.closeExpiredPolls("spc_1"));
    EXPECT_EQ(closedOnes(), (Ids{past, now, later}));
    // Four sweeps ran over past but closed it once; with now and later that makes three closes.
    EXPECT_EQ(std::count(target.steps.begin(), target.steps.end(), "close poll"), 3);
    (void)text;
    (void)open;
}

TEST_F(SpaceFixture, AnUnreadablePollBodyFailsVoteCloseAndSweep) {
    Poll overdue;
    overdue.options = {{"a", "A", std::nullopt}};
    overdue.closesAt = graph::instantFromEpochMs(kStartMs - 1);
    const std::string before = runTask(service.postPoll(std::nullopt, overdue, "spc_1"));
    // Drops the step of the post, so that the list holds just what the vote, the close and the
    // sweep add.
    target.steps.clear();
    // The body says it is a poll, but its option has no id, so parsing it fails. It also has no
    // closing time, and the sweep still throws on it: the body must be read before its time can be
    // looked at.
    store().upsertNode(graph::GraphNode(
        "smsg_bad", NodeType::SpaceMessage,
        Json{{"spaceId", "spc_1"},
             {"body", R"({"kind":"poll","poll":{"options":[{"label":"no id"}]}})"}}));
    // The single close expected below holds only if the sweep meets this message after the overdue
    // poll, so take care when changing this seq or the order of the two writes.
    store().upsertEdge(graph::GraphEdge("edge_hasmsg_spc_1_smsg_bad", "spc_1", "smsg_bad",
                                        EdgeType::HasMessage, Json{{"seq", 0}}));
    // The error must reach the caller instead of the message being passed over like a text
    // message, and it must come before a step is recorded.
    EXPECT_THROW(runTask(service.voteInPoll("smsg_bad", "a", "ann")), FormatError);
    EXPECT_THROW(runTask(service.closePoll("smsg_bad")), FormatError);
    EXPECT_TRUE(target.steps.empty());
    // The sweep closes the polls it reaches before the unreadable one, then stops there.
    EXPECT_THROW(runTask(service.closeExpiredPolls("spc_1")), FormatError);
    EXPECT_EQ(target.steps, (Ids{"close poll"}));
    EXPECT_TRUE(parseSpaceMessage(*store().nodeById(before), "spc_1").body.poll()->closed);
}

// Two devices hold the same poll and both close it before they sync: the front switch each makes
// carries the same event id, so after the merge there is one switch, not two.
TEST(PollsAcrossDevices, TwoDevicesClosingOnePollMakeOneFrontSwitch) {
    FakeClock clock{kStartMs};
    FakeTarget first;
    // The one member node in this store. The single vote goes to o_ann, so the poll's options for
    // bo and cy play no part.
    addMember(*first.store, "ann");
    first.store->upsertNode(graph::testing::node("spc_1", NodeType::Space, R"({"kind":"chat"})"));
    fronts::NoOpFrontPushes pushes;
    fronts::FrontService frontsOne(first, pushes, clock);
    // Builds a callback that makes the switch for real. It holds the front service by reference,
    // so each FrontService is declared before the SpaceService that uses it and outlives it.
    const auto switchWith = [](fronts::FrontService& fronts) {
        return [&fronts](Ids members, graph::AtomProvenance source, std::optional<int64_t> timeMs,
                         std::optional<std::string> eventId) -> QCoro::Task<void> {
            auto switching =
                fronts.setFront(std::move(members), source, timeMs, std::move(eventId));
            co_await std::move(switching);
        };
    };
    SpaceService one(first, clock, switchWith(frontsOne));
    const std::string poll =
        runTask(one.postPoll(std::nullopt, pickerPoll(false, kMemberOptions), "spc_1"));
    runTask(one.voteInPoll(poll, "o_ann", "ann"));

    // Merging the first store with an empty one gives this device the space, ann, the poll and its
    // vote while the poll is still open on both.
    FakeTarget second;
    *second.store = graph::mergeGraphStores(*first.store, graph::InMemoryGraphStore());
    fronts::FrontService frontsTwo(second, pushes, clock);
    SpaceService two(second, clock, switchWith(frontsTwo));

    runTask(one.closePoll(poll));
    // The closes are two seconds apart, so an event id that depended on the time would leave two
    // atoms after the merge.
    clock.advance(2000);
    runTask(two.closePoll(poll));

    const auto switchAtoms = [](const graph::InMemoryGraphStore& s) {
        return s.nodesOfType(NodeType::TambrelSwitchAtom).size();
    };
    // Each device is checked alone first: one atom after the merge would prove little if a device
    // had made no switch.
    ASSERT_EQ(switchAtoms(*first.store), 1u);
    ASSERT_EQ(switchAtoms(*second.store), 1u);
    const graph::InMemoryGraphStore merged = graph::mergeGraphStores(*first.store, *second.store);
    EXPECT_EQ(switchAtoms(merged), 1u);
    // The atom's id follows from the poll's id by way of the event id, which is how both switches
    // end up as one node.
    EXPECT_TRUE(merged.nodeById(graph::atomIdFor(pollFrontEventId(poll))).has_value());
}

}  // namespace
}  // namespace tambrel::journal
