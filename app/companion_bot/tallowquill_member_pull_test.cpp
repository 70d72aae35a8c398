/*
 * Runs whole pulls against a fake bot server and checks what they leave in the store, the saved
 * files, the job states and the sync status. A test fills the store and the server through small
 * helpers, queues special answers where it needs them, and then calls pull(). The cases cover how
 * alters are assigned, how often progress is told, pulls without changes, failures, and edits that
 * arrive while a pull is running.
 */
#include "companion_bot/tallowquill_member_pull.h"

#include <gtest/gtest.h>

#include "companion_bot/companion_system_test_support.h"
#include "core/testing/fake_online_server.h"
#include "online/sync_status.h"
#include "pluralkit/pk_sync_failed_state.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"

namespace tambrel::companion_bot {
namespace {

using namespace testing;
using systems::SyncJobKind;

class MemberPullTest : public CompanionSystemTest {
protected:
    MemberPullTest() {
        // Listens from construction on, so the states of several pulls in one test pile up in
        // order.
        jobs = container->listen(systems::syncNotifierProvider,
                                 [this](const systems::SyncJobState& s) { states.push_back(s); });
    }
    void alter(const std::string& id, const std::string& name,
               std::optional<std::string> memberId = std::nullopt) {
        // Username and display name are the same, so the name match gets the same key whichever of
        // the two it uses.
        Json a{{"alterId", id}, {"username", name}, {"displayName", name}, {"pronouns", "they"}};
        if (memberId) a["tambrelMemberId"] = *memberId;
        server.putAlter(std::move(a));
    }
    std::optional<TallowquillPullResult> pull() {
        return runTask(pullTallowquillMembers(*container, Id::MossVane));
    }
    // Looked up on each call, so a check made after a pull sees the store the registry holds then.
    [[nodiscard]] systems::StoreRef liveStore() const { return registry->storeFor(address); }
    [[nodiscard]] std::optional<Json> liveProps(const std::string& id) const {
        const auto node = liveStore()->nodeById(id);
        if (!node) return std::nullopt;
        return node->properties.json();
    }
    // Needs at least one published state, since back() on an empty vector is undefined; call it
    // after pull().
    [[nodiscard]] const systems::SyncJobState& lastState() const { return states.back(); }

    state::Subscription jobs;
    std::vector<systems::SyncJobState> states;
};

TEST_F(MemberPullTest, EachAlterIsLinkedCreatedOrLeftAsTheSystemRequires) {
    signIn("alters:read");
    addMember("m-ash", Json{{"name", "Ash"}, {"tqAlterIds", {{"mossVane", "1"}}}});
    addMember("m-birch", Json{{"name", "Birch"}});
    addMember("m-cedar", Json{{"name", "Cedar"}});
    addMember("m-dove", Json{{"name", "Dove"}});
    // Added and then deleted, so that a tombstone remains; a member that was never there would not
    // make the pull skip the alter.
    store->deleteNode("m-dove");
    addMember("tq_mossVane_2", Json{{"name", "Gone"}});
    store->deleteNode("tq_mossVane_2");
    // These two names normalise to the same key, so alter 6 finds two candidates and becomes a
    // member of its own.
    addMember("m-fir1", Json{{"name", "Fir"}});
    addMember("m-fir2", Json{{"name", " fir "}});
    // Matches alter 5 through displayName alone and with different letter case; the name "x" fits
    // no alter.
    addMember("m-elm", Json{{"name", "x"}, {"displayName", "ELM"}});
    struct Case {
        std::string alterId;
        std::string name;
        std::optional<std::string> memberId;
        const char* outcome;
        std::string member;  // the member that holds the alter afterwards
    };
    const std::vector<Case> cases = {
        {"1", "Ash", std::nullopt, "already held", "m-ash"},
        {"2", "Gone", std::nullopt, "deleted here", ""},
        {"3", "Someone", "m-birch", "the bot's own link", "m-birch"},
        {"4", "Dove", "m-dove", "linked to a deleted member", ""},
        {"5", "elm", std::nullopt, "one name match", "m-elm"},
        {"6", "Fir", std::nullopt, "two members named alike", "tq_mossVane_6"},
        {"7", "Gale", std::nullopt, "new", "tq_mossVane_7"},
    };
    for (const Case& c : cases) alter(c.alterId, c.name, c.memberId);

    const auto result = pull();
    ASSERT_TRUE(result);
    // Created are alters 6 and 7, linked are 3 and 5. Alter 1 is already held, and 2 and 4 point
    // to deleted members, so these three count in neither number.
    EXPECT_EQ(*result, (TallowquillPullResult{2, 2, false}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        if (c.member.empty()) {
            const auto made = liveProps("tq_mossVane_" + c.alterId);
            EXPECT_TRUE(!made || c.alterId == "2");  // only the deleted node is held
            continue;
        }
        const auto props = liveProps(c.member);
        ASSERT_TRUE(props);
        EXPECT_EQ((*props)["tqAlterIds"]["mossVane"], c.alterId);
    }
    EXPECT_TRUE(liveStore()->findNode("tq_mossVane_2")->isTombstoned());
    EXPECT_EQ((*liveProps("tq_mossVane_7"))["name"], "Gale");
    EXPECT_EQ((*liveProps("tq_mossVane_7"))["pronouns"], "they");
    // An ambiguous match must leave the namesakes alone instead of picking the first.
    EXPECT_FALSE((*liveProps("m-fir1")).contains("tqAlterIds"));
    // Only the two new alters were read one by one.
    EXPECT_EQ(apiRequestsTo("/alters/"), 2u);
    EXPECT_EQ(lastState().kind, SyncJobKind::SyncCompleted);
    EXPECT_FALSE(files.saves.empty());
    EXPECT_EQ(container->read(online::syncStatusRegistryProvider)
                  .statusOf(online::SyncProviderId::tallowquill)
                  .health,
              online::SyncProviderHealth::idle);
}

TEST_F(MemberPullTest, ProgressIsToldEveryTwentyFiveAlters) {
    signIn("alters:read");
    for (int i = 1; i <= 60; ++i)
        addMember("m" + std::to_string(i), Json{{"name", "N" + std::to_string(i)}});
    // The ids run from 101 to 160 while the members are m1 to m60, so only the names can join
    // them.
    for (int i = 1; i <= 60; ++i) alter(std::to_string(100 + i), "N" + std::to_string(i));
    const auto result = pull();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->linked, 60);
    std::vector<int64_t> told;
    for (const auto& s : states) {
        if (s.kind == SyncJobKind::SyncImportProgress) {
            EXPECT_EQ(s.message, "Importing members…");
            EXPECT_EQ(s.total, 60);
            told.push_back(*s.done);
        }
    }
    // 60 is no multiple of 25; it is told because it is the last alter.
    EXPECT_EQ(told, (std::vector<int64_t>{25, 50, 60}));
}

TEST_F(MemberPullTest, APullThatChangesNothingLeavesTheSystemButNotesThePull) {
    signIn("alters:read");
    addMember("m-ash", Json{{"name", "Ash"}, {"tqAlterIds", {{"mossVane", "1"}}}});
    alter("1", "Ash");
    // Taken after the set-up, so that adding the member does not count as a change made by the
    // pull.
    const uint64_t before = liveStore()->version();
    const size_t saves = files.saves.size();
    const auto result = pull();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, TallowquillPullResult{});
    EXPECT_EQ(liveStore()->version(), before);
    EXPECT_EQ(files.saves.size(), saves);
    EXPECT_TRUE(prefs->getString(instance().lastPullKey()));
}

TEST_F(MemberPullTest, FailuresEndOnTheFailedLineAndChangeNoMember) {
    signIn("alters:read");
    addMember("m-ash", Json{{"name", "Ash"}});
    alter("1", "Ash");
    alter("2", "Birch");
    alter("3", "Cedar");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        // True where the pull gives a result marked as refused; the other failures give no result
        // at all.
        bool refused;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an alter list that is not JSON",
         [this] { server.queueApiAnswer(200, R"({"alters": [{"alterId": 5, "username": )"); },
         false, "The server sent something unexpected - try again shortly."},
        {"a listing answered with no reason but its status",
         [this] { server.queueApiAnswer(404, "not here"); }, false,
         "The bot server had a problem. Try again shortly."},
        {"an alter list whose entry is no alter",
         [this] { server.queueApiAnswer(200, R"({"alters": [5]})"); }, false,
         "The server sent something unexpected - try again shortly."},
        {"a listing refused for scope",
         [this] { server.queueApiAnswer(403, R"({"errors":[{"type":"invalid-scopes"}]})"); }, true,
         "This link can no longer list alters. Re-link the account to renew the grant."},
        {"the second alter unreadable after the first was made",
         [this] {
             // Answers are used up in the order they are queued. Alter 1 matches Ash by name and
             // needs no read, so the requests are the listing, alter 2 and alter 3. When the third
             // answer fails, Ash is linked and Birch created in the working copy, and neither may
             // reach the live system.
             server.queueApiAnswer([this](const tambrel::testing::FakeHttpRequest& r) {
                 return server.answerAsTheBot(r);  // the listing
             });
             server.queueApiAnswer([this](const tambrel::testing::FakeHttpRequest& r) {
                 return server.answerAsTheBot(r);  // alter 2
             });
             server.queueApiAnswer(200, R"({"data": {"alterId": "3", "username": 7}})");
         },
         false, "The server sent something unexpected - try again shortly."},
    };
    // The cases share one store and run in turn. Each starts from unlinked members because the one
    // before it changed nothing, which the version check confirms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = liveStore()->version();
        c.arrange();
        const auto result = pull();
        EXPECT_EQ(result.has_value(), c.refused);
        if (result) {
            EXPECT_TRUE(result->refused);
        }
        EXPECT_EQ(lastState().kind, SyncJobKind::SyncFailed);
        EXPECT_EQ(lastState().message, c.message);
        // A failure travels as data too, for the screens that word it in the app's language.
        const pluralkit::PkFrontSyncNowResult* cause = pluralkit::pkSyncFailureOf(lastState());
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(pluralkit::syncFailureText(cause->failure), c.message);
        EXPECT_EQ(liveStore()->version(), before);
        EXPECT_FALSE(liveProps("tq_mossVane_2"));
        EXPECT_FALSE((*liveProps("m-ash")).contains("tqAlterIds"));
    }
    // Read once after the loop, so it shows the status left by the last case.
    EXPECT_EQ(container->read(online::syncStatusRegistryProvider)
                  .statusOf(online::SyncProviderId::tallowquill)
                  .health,
              online::SyncProviderHealth::error);
}

TEST_F(MemberPullTest, AnEditMadeWhileTheAltersAreReadIsKept) {
    signIn("alters:read");
    addMember("m-ash", Json{{"name", "Ash"}, {"pronouns", "she/her"}});
    alter("1", "Ash");
    alter("2", "Birch");
    server.queueApiAnswer([this](const tambrel::testing::FakeHttpRequest& r) {
        return server.answerAsTheBot(r);  // the listing
    });
    // The edit happens while the request is being answered: after the working copy was taken,
    // before the merge. It raises the live version and so leads the pull through the step that
    // keeps such changes.
    server.queueApiAnswer([this](const tambrel::testing::FakeHttpRequest& r) {
        // The user edits Ash while alter 2 is being read.
        Json p = liveStore()->nodeById("m-ash")->properties.json();
        p["pronouns"] = "they/them";
        liveStore()->upsertNode(graph::GraphNode("m-ash", graph::NodeType::Member, p));
        return server.answerAsTheBot(r);
    });
    const auto result = pull();
    ASSERT_TRUE(result);
    // Birch is created and Ash linked. The checks below want both on Ash, the user's new pronouns
    // and the link from the pull, so neither side may overwrite the member whole.
    EXPECT_EQ(*result, (TallowquillPullResult{1, 1, false}));
    const Json ash = *liveProps("m-ash");
    EXPECT_EQ(ash["pronouns"], "they/them");
    EXPECT_EQ(ash["tqAlterIds"]["mossVane"], "1");
    EXPECT_TRUE(liveProps("tq_mossVane_2"));
}

}  // namespace
}  // namespace tambrel::companion_bot
