/*
 * Checks the Simply Plural client in two layers. The record helpers are called directly with small
 * JSON values, while the requests run over a real HTTP client against a local fake server. The
 * server's list shape and queued answers are varied to reach each branch, and failures are
 * compared by the sentence a user would read, so the exception kinds and their wording are covered
 * together.
 */
#include "services/simplyplural/sp_api_client.h"

#include <gtest/gtest.h>

#include "core/testing/fake_http_answers.h"
#include "core/testing/fake_simplyplural_server.h"
#include "pluralkit/pk_api_client.h"
#include "services/service_sync_support.h"
#include "testing/run_task.h"

namespace tambrel::services {
namespace {

using tambrel::testing::cannedAnswer;
using tambrel::testing::droppedConnection;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeSimplyPluralServer;
using tambrel::testing::runTask;

class SpApiClientTest : public ::testing::Test {
protected:
    // Each call gives a new client with an HTTP client of its own, so closing one does not touch
    // another.
    SpApiClient client() {
        return SpApiClient("sp-token", std::make_unique<PlatformHttpClient>(), sp.baseUrl());
    }
    FakeSimplyPluralServer sp;
};

TEST(SpRecordShape, RecordsAreFlattenedAndListsTakeTheirThreeShapes) {
    // "content" is the record; "id" becomes "_id" over whatever the content said.
    EXPECT_EQ(flattenSpRecord(parseJson(R"({"id":"m1","content":{"name":"Ash","_id":"old"}})")),
              parseJson(R"({"name":"Ash","_id":"m1"})"));
    // Without "content" the object is used whole; a non-text id is left alone.
    EXPECT_EQ(flattenSpRecord(parseJson(R"({"id":5,"name":"Ash"})")),
              parseJson(R"({"id":5,"name":"Ash"})"));
    // A "content" that is text does not count as the record: the whole object is kept, its id
    // stays, and "_id" is added beside it.
    EXPECT_EQ(flattenSpRecord(parseJson(R"({"content":"text","id":"x"})")),
              parseJson(R"({"content":"text","id":"x","_id":"x"})"));

    // The same record is offered inside an array, under "data" and bare; the three must give the
    // same one-element list.
    const Json record = parseJson(R"({"id":"m1","content":{"name":"Ash"}})");
    const std::vector<Json> one = {parseJson(R"({"name":"Ash","_id":"m1"})")};
    EXPECT_EQ(spRecordList(Json::array({record})), one);
    EXPECT_EQ(spRecordList(Json{{"data", Json::array({record})}}), one);
    EXPECT_EQ(spRecordList(record), one);
    // A number or null holds no list at all and reads as empty, whereas the two throwing cases
    // below are list-like answers with unusable contents.
    EXPECT_TRUE(spRecordList(Json(42)).empty());
    EXPECT_TRUE(spRecordList(Json(nullptr)).empty());
    EXPECT_THROW((void)spRecordList(parseJson("[1]")), SpApiException);
    EXPECT_THROW((void)spRecordList(parseJson(R"({"data":{"a":1}})")), SpApiException);
}

TEST_F(SpApiClientTest, EveryListRouteReadsTheRecordsInEachShapeWithTheTokenAndAgent) {
    sp.setUser(parseJson(R"({"username":"Lantern"})"));
    sp.addRecord("members", "m1", parseJson(R"({"name":"Ash"})"));
    sp.addRecord("frontHistory", "f1", parseJson(R"({"member":"m1","startTime":5})"));
    sp.addRecord("customFields", "c1", parseJson(R"({"name":"Likes"})"));
    sp.addRecord("groups", "g1", parseJson(R"({"name":"Core"})"));
    sp.addRecord("customFronts", "cf1", parseJson(R"({"name":"Tired"})"));
    // The client is not told which shape is coming, so the expectations are the same in each
    // round.
    for (const auto shape :
         {FakeSimplyPluralServer::ListShape::Array, FakeSimplyPluralServer::ListShape::Data,
          FakeSimplyPluralServer::ListShape::Single}) {
        SCOPED_TRACE(int(shape));
        for (const char* list :
             {"members", "frontHistory", "customFields", "groups", "customFronts"}) {
            sp.setListShape(list, shape);
        }
        SpApiClient c = client();
        // The "usr1" comes from the fake server, as the user set above has no id; the list calls
        // below use that same id.
        EXPECT_EQ(runTask(c.getMe()), parseJson(R"({"username":"Lantern","_id":"usr1"})"));
        EXPECT_EQ(runTask(c.getMembers("usr1")),
                  std::vector<Json>{parseJson(R"({"name":"Ash","_id":"m1"})")});
        EXPECT_EQ(runTask(c.getFrontHistory()).at(0)["_id"], "f1");
        EXPECT_EQ(runTask(c.getCustomFields("usr1")).at(0)["_id"], "c1");
        EXPECT_EQ(runTask(c.getGroups("usr1")).at(0)["_id"], "g1");
        EXPECT_EQ(runTask(c.getCustomFronts("usr1")).at(0)["_id"], "cf1");
    }
    // Three rounds of six calls leave eighteen requests here, and the headers are checked on each
    // of them.
    for (const auto& request : sp.requests()) {
        // Reset for each request, so a header seen on an earlier one cannot hide its absence on a
        // later one.
        bool sawToken = false;
        bool sawAgent = false;
        for (const auto& [name, value] : request.headers) {
            if (name == "Authorization") sawToken = value == "sp-token";
            if (name == "User-Agent") sawAgent = value == pluralkit::pkUserAgent();
        }
        EXPECT_TRUE(sawToken && sawAgent) << request.target;
    }
}

TEST_F(SpApiClientTest, ErrorAnswersAndUnreadableBodiesFailWithTheirKinds) {
    constexpr const char* kRefusedToken =
        "SimplyPlural refused the token, so nothing was imported - check the token and try again.";
    // The two 200 answers fail at different steps: "<html>" does not parse as JSON, while "[1,2]"
    // parses but is not the object getMe needs. A 404 counts as a refused request, not as a
    // refused token.
    const struct {
        FakeHttpAnswer answer;
        std::string sentence;
    } cases[] = {
        {cannedAnswer(401), kRefusedToken},
        {cannedAnswer(403), kRefusedToken},
        {cannedAnswer(500),
         "SimplyPlural is having trouble right now, so nothing was imported - try again in a few "
         "minutes."},
        {cannedAnswer(404),
         "SimplyPlural refused the request, so nothing was imported - try "
         "again later."},
        {cannedAnswer(200, "<html>"), "The server sent something unexpected - try again shortly."},
        {cannedAnswer(200, "[1,2]"),
         "SimplyPlural sent data Tambrel could not read, so nothing was imported - try again "
         "later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        // Queued before the call, so that getMe receives this answer in place of the fake's usual
        // one.
        sp.queueAnswer("/v1/me", c.answer);
        SpApiClient spClient = client();
        // Kept as an exception_ptr because serviceSyncErrorMessage sorts failures by their type,
        // which has to survive the catch block.
        std::exception_ptr error;
        try {
            (void)runTask(spClient.getMe());
        } catch (...) {
            error = std::current_exception();
        }
        // Stops here when nothing was thrown, as there would be no error to turn into a sentence.
        ASSERT_TRUE(error);
        EXPECT_EQ(serviceSyncErrorMessage(error), c.sentence);
    }
}

TEST_F(SpApiClientTest, AClosedClientRefusesAndAnUnreachableHostIsAConnectionFailure) {
    SpApiClient closed = client();
    closed.close();
    // Fails in getJson before a request is built, so it is a StateError and not a network failure.
    EXPECT_THROW((void)runTask(closed.getMe()), StateError);

    std::string gone;
    {
        // The server lives only for this block. Its address is copied out first, and once it is
        // destroyed that address no longer has the fake behind it.
        FakeSimplyPluralServer closedServer;
        gone = closedServer.baseUrl();
    }
    SpApiClient nowhere("sp-token", std::make_unique<PlatformHttpClient>(), gone);
    std::exception_ptr error;
    try {
        (void)runTask(nowhere.getMe());
    } catch (...) {
        error = std::current_exception();
    }
    // Transport errors are not wrapped by the client, so the general connection sentence appears
    // without the service's name.
    EXPECT_EQ(serviceSyncErrorMessage(error),
              "Connection failed - check your network and try again.");
}

}  // namespace
}  // namespace tambrel::services
