/*
 * Drives both import routes end to end against fake HTTP servers and checks what a user would be
 * left with: the published job states, the live store, the saved token and time, and the stored
 * pictures. The fixture sets up a small working account, and each test changes just the routes it
 * is about before running the task to its end under the test clock. Published states collect in
 * seen, so the tests read the last one for the outcome and earlier ones for progress.
 */
#include "services/florality/florality_sync.h"

#include <gtest/gtest.h>

#include "core/testing/fake_http_answers.h"
#include "import/import_sources.h"
#include "services/service_pull_test_support.h"
#include "services/service_sync_support.h"

namespace tambrel::services {
namespace {

using graph::GraphNode;
using graph::NodeType;
using systems::SyncJobKind;
using tambrel::testing::cannedAnswer;
using tambrel::testing::droppedConnection;
using tambrel::testing::FakeHttpAnswer;
using testing::runTask;
using testing::runWithClock;
using testing::serveUntil;

class FloralitySyncTest : public testing::ServicePullFixture {
protected:
    // The base fixture is set up first, as the routes below are registered on its servers. The two
    // members differ on purpose: Ash has a relative avatar link on the Florality server, Birch an
    // absolute one on another server, which lets a test see where the key is sent. Only Ash is
    // given custom fields and a status.
    void SetUp() override {
        ServicePullFixture::SetUp();
        flor.setRoute("/systems", parseJson(R"({"sideSystems":[{"_id":"sys1","name":"Garden"}]})"));
        flor.setRoute("/members",
                      Json::array({
                          Json{{"_id", "a"}, {"name", "Ash"}, {"avatarUrl", "/api/avatars/a.png"}},
                          Json{{"_id", "b"},
                               {"name", "Birch"},
                               {"avatarUrl", sp.baseUrl() + "/avatars/b.png"}},
                      }));
        flor.setRoute("/members/a/custom-fields",
                      parseJson(R"([{"label":"Likes","value":"tea"}])"));
        flor.setRoute("/members/a/statuses", parseJson(R"([{"targetKind":"member","name":"Ok"}])"));
        flor.addFrontItem(parseJson(R"({"session":{"_id":"s1","memberId":"a","startedAt":1000}})"));
        flor.putAvatar("a.png", tambrel::testing::fakeAvatarPng());
        sp.putAvatar("b.png", tambrel::testing::fakeAvatarPng());
    }
    // The marker for a missing header differs from any "Bearer" value, so a failed comparison
    // prints plainly whether a key was sent.
    std::string authorizationOf(const tambrel::testing::FakeHttpRequest& request) {
        for (const auto& [name, value] : request.headers) {
            if (name == "Authorization") return value;
        }
        return "<none>";
    }
};

TEST_F(FloralitySyncTest, APullMapsSavesFetchesAvatarsAndKeepsTheKey) {
    openSystem();
    // A member that Florality does not know. It has to survive the merge beside the two pulled
    // ones.
    live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Own"}}));
    runWithClock(clock, runFloralitySync(*container, "flor-key"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    // Entry 0 is SyncStarted, so the member listing is entry 1 and the first finished member entry
    // 2, with 1 of 2 done.
    EXPECT_EQ(seen[1].message, "Fetching members…");
    EXPECT_EQ(seen[2].message, "Loading member details…");
    EXPECT_EQ(seen[2].done, 1);
    EXPECT_EQ(seen[2].total, 2);

    EXPECT_EQ(activeStore(), live);
    EXPECT_EQ(idsOf(*live, NodeType::Member),
              (std::set<std::string>{"flor_a", "flor_b", "member_own"}));
    // The status arrives with a targetKind and is kept without it; only the name remains.
    EXPECT_EQ(live->findNode("flor_a")->properties.json()["florStatuses"],
              parseJson(R"([{"name":"Ok"}])"));
    EXPECT_EQ(files.saves.back().address, home);
    EXPECT_EQ(storedToken("flor_api_token"), "flor-key");
    EXPECT_TRUE(pref("flor_last_sync"));

    // The key went to the Florality origin only.
    const auto floralityAvatar = flor.requestsTo("/api/avatars/a.png");
    ASSERT_EQ(floralityAvatar.size(), 1u);
    EXPECT_EQ(authorizationOf(floralityAvatar[0]), "Bearer flor-key");
    // Without this flag the loop would pass even if Birch's picture had never been requested.
    bool askedElsewhere = false;
    for (const auto& r : sp.requests()) {
        if (r.target == "/avatars/b.png") {
            askedElsewhere = true;
            EXPECT_EQ(authorizationOf(r), "<none>");
        }
    }
    EXPECT_TRUE(askedElsewhere);
    const auto pictures = imageRegistry->forKey(home.namespace_hex());
    ASSERT_TRUE(pictures->isLoaded());
    EXPECT_EQ(pictures->assets()->size(), 2u);

    // Again: owners with an avatar are not fetched twice, and the ids stay.
    seen.clear();
    // The servers keep their request log across runs, so a count still at 1 shows that the second
    // pull made no new avatar request. The unchanged id set shows that it updated the same nodes
    // and did not add copies.
    runWithClock(clock, runFloralitySync(*container, "flor-key"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_EQ(flor.requestsTo("/api/avatars/a.png").size(), 1u);
    EXPECT_EQ(idsOf(*live, NodeType::Member),
              (std::set<std::string>{"flor_a", "flor_b", "member_own"}));
}

// A page whose cursor cannot be followed ends the listing; what lay beyond is listed as left
// out rather than missing unseen.
TEST_F(FloralitySyncTest, AFrontHistoryCursorThatCannotBeFollowedIsListed) {
    openSystem();
    // The page holds one session and a cursor with only a startedAt, which the client does not
    // follow: one request is made, the pull still completes, and the single item read gives the 1
    // in the expected text.
    flor.queueAnswer(
        "/front/history",
        cannedAnswer(200, R"({"items":[{"session":{"_id":"s1","memberId":"a","startedAt":1000}}],
                              "nextCursor":{"startedAt":1000}})"));
    const auto skipped = runWithClock(clock, runFloralitySync(*container, "flor-key"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_EQ(flor.requestsTo("/api/v1/front/history").size(), 1u);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].section, "frontHistory");
    EXPECT_EQ(skipped[0].position, 0u);
    EXPECT_EQ(skipped[0].part, "the pages after item 1");
}

// A picture that does not arrive is listed with the records, not only logged.
TEST_F(FloralitySyncTest, AnAvatarThatDoesNotArriveIsListed) {
    openSystem();
    // Replaces the fixture's members. The picture of Ash is on the server and that of Cedar is
    // not, so one is stored and one listed, under the mapped id flor_c and not the plain c.
    flor.setRoute("/members",
                  Json::array({
                      Json{{"_id", "a"}, {"name", "Ash"}, {"avatarUrl", "/api/avatars/a.png"}},
                      Json{{"_id", "c"}, {"name", "Cedar"}, {"avatarUrl", "/api/avatars/gone.png"}},
                  }));
    const auto skipped = runWithClock(clock, runFloralitySync(*container, "flor-key"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_EQ(imageRegistry->forKey(home.namespace_hex())->assets()->size(), 1u);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].section, "members");
    EXPECT_EQ(skipped[0].recordId, "flor_c");
    EXPECT_EQ(skipped[0].part, "picture");
}

TEST_F(FloralitySyncTest, RoutesTheKeyCannotReachLeaveTheirDataOut) {
    // Each of these routes may answer 403 without ending the pull; the data is simply absent from
    // the nodes. The choice of route and status matters: the next test shows a 500 on /groups
    // failing the whole run.
    for (const char* route :
         {"/groups/tree", "/member-statuses", "/terminology/resolved", "/appearance",
          "/privacy-buckets", "/members/a/statuses", "/entries"}) {
        flor.refuse(route, 403);
    }
    runWithClock(clock, runFloralitySync(*container, "flor-key"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    // No system is opened in this test, so the store is checked before its nodes are read.
    ASSERT_TRUE(activeStore());
    EXPECT_FALSE(activeStore()->findNode("flor_a")->properties.json().contains("florStatuses"));
    EXPECT_FALSE(activeStore()->findNode("sys1")->properties.json().contains("florGroupTree"));
}

TEST_F(FloralitySyncTest, AFailedPullChangesNothing) {
    // The routes are spread along the pull, from its first request to one made after the members
    // and history are in, so both early and late failures are covered. Each row pairs an answer
    // with the sentence the user gets.
    const struct {
        const char* route;
        FakeHttpAnswer answer;
        const char* sentence;
    } cases[] = {
        {"/systems", cannedAnswer(401),
         "Florality refused the API key, so nothing was imported - check the key and try again."},
        {"/members", cannedAnswer(200, R"({"total":2})"),
         "Florality sent data Tambrel could not read, so nothing was imported - try again later."},
        {"/front/history", cannedAnswer(200, "nope"),
         "The server sent something unexpected - try again shortly."},
        {"/groups", cannedAnswer(500),
         "Florality is having trouble right now, so nothing was imported - try again in a few "
         "minutes."},
    };
    openSystem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        // Taken anew for each case and compared after the run, so any write to the live store
        // would show, even one that left the same ids.
        const uint64_t version = live->version();
        // The answer has to serve a single request: were /systems to go on refusing, the later
        // cases would all end with the first sentence. Since every run here fails, no token or
        // sync time may exist after any of them.
        flor.queueAnswer(c.route, c.answer);
        runWithClock(clock, runFloralitySync(*container, "flor-key"));
        ASSERT_EQ(kinds().back(), SyncJobKind::SyncFailed);
        EXPECT_EQ(seen.back().message, c.sentence);
        const ServicePullFailure* why = servicePullFailureOf(seen.back());
        ASSERT_NE(why, nullptr);
        EXPECT_EQ(why->service, PulledService::Florality);
        EXPECT_EQ(servicePullFailureText(*why), c.sentence);
        EXPECT_EQ(live->version(), version);
        EXPECT_EQ(storedToken("flor_api_token"), std::nullopt);
        EXPECT_EQ(pref("flor_last_sync"), std::nullopt);
    }
}

TEST_F(FloralitySyncTest, AnExportImportsWithProgressAndABadFileChangesNothing) {
    openSystem();
    Json members = Json::array();
    // Sixty is no multiple of 25, so the last report can come only from the rule for the final
    // member: 25, 50, then 60.
    for (int i = 0; i < 60; ++i) {
        members.push_back(
            Json{{"_id", "m" + std::to_string(i)}, {"name", "M" + std::to_string(i)}});
    }
    runWithClock(
        clock, importFloralityExport(*container, Json{{"members", {{"active", members}}}}.dump()));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    std::vector<int64_t> reported;
    for (const auto& s : seen) {
        if (s.kind == SyncJobKind::SyncImportProgress) {
            EXPECT_EQ(s.message, "Importing members…");
            reported.push_back(*s.done);
        }
    }
    EXPECT_EQ(reported, (std::vector<int64_t>{25, 50, 60}));
    EXPECT_EQ(idsOf(*live, NodeType::Member).size(), 60u);

    // What the file holds but the import cannot take comes back to be listed.
    const auto skipped = runWithClock(
        clock, importFloralityExport(
                   *container,
                   Json{{"members", {{"active", Json::array({Json{{"name", "No id"}}})}}},
                        {"front", {{"history", Json::array({Json{{"session", {{"_id", "s9"}}}}})}}}}
                       .dump()));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].section, "members");
    EXPECT_EQ(skipped[0].reason, importing::SkipReason::MissingId);
    EXPECT_EQ(skipped[1].section, "frontHistory");
    EXPECT_EQ(skipped[1].recordId, "s9");

    // An array and a bare string are valid JSON but no object, and the middle text breaks off and
    // does not parse. All three must give the same sentence and kind, and leave the store's
    // version alone.
    for (const char* text : {"[1, 2]", "{\"members\": ", "\"text\""}) {
        SCOPED_TRACE(text);
        const uint64_t version = live->version();
        runWithClock(clock, importFloralityExport(*container, text));
        ASSERT_EQ(kinds().back(), SyncJobKind::SyncFailed);
        EXPECT_EQ(seen.back().message,
                  "This file is not a Florality export Tambrel can read, so nothing was imported - "
                  "export it again in Florality (Settings → Data → Export) and pick the new file.");
        ASSERT_NE(servicePullFailureOf(seen.back()), nullptr);
        EXPECT_EQ(servicePullFailureOf(seen.back())->kind, ServicePullFailureKind::NotAnExport);
        EXPECT_EQ(live->version(), version);
    }
}

}  // namespace
}  // namespace tambrel::services
