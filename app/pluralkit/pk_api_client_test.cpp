/*
 * Drives PkApiClient over real HTTP against a fake PluralKit server, then checks how failures turn
 * into the sentences a person reads. The fixture gives each test a server with one token and one
 * system. Answers queued on that server are used up first, one per request, after which it answers
 * from its own data. Tests therefore queue an answer right before the call it is meant for, run
 * the call to its end with runTask, and compare the result, the error or the recorded requests.
 * The last tests cover syncErrorMessage by itself and the group client that wraps a PkApiClient.
 */
#include "pluralkit/pk_api_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <typeinfo>

#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "online/gate_client.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_group_link.h"
#include "pluralkit/sync_error_message.h"
#include "pluralkit/tallowquill_errors.h"
#include "pluralkit/tallowquill_member_push.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;
using tambrel::testing::runTask;

constexpr const char* kToken = "pk-secret-token";

// googletest builds a new fixture for each test, so queued answers, recorded requests and waits
// never carry over from one test to the next. Within a test they do build up.
class PkApiClientTest : public ::testing::Test {
protected:
    // The token belongs to system "abcde", so "/systems/@me" calls resolve to it. The tests that
    // change or look up a system count on this id and name.
    void SetUp() override {
        server.setToken(kToken, "abcde");
        server.addSystem(J(R"({"id":"abcde","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff",)"
                           R"("name":"The Meadow","color":"a1b2c3"})"));
    }

    // The delay notes the wait asked for and returns at once, so retry tests take no real time. It
    // captures the fixture, so a client must not outlive it; the tests hold theirs in locals.
    std::unique_ptr<PkApiClient> client(std::string token = kToken) {
        return std::make_unique<PkApiClient>(
            std::move(token), std::make_unique<PlatformHttpClient>(), server.baseUrl(),
            [this](int64_t ms) -> QCoro::Task<void> {
                waits.push_back(ms);
                co_return;
            });
    }

    // The error a call ends with, rethrown as it came.
    template <typename T>
    std::exception_ptr failureOf(QCoro::Task<T> task) {
        // The task's value is dropped, as callers only ask whether and how it failed.
        try {
            runTask(std::move(task));
        } catch (...) {
            // The pointer keeps the thrown object's full type, so a test can rethrow it and catch
            // a subclass, or hand it to syncErrorMessage as the app would.
            return std::current_exception();
        }
        // Null means the call succeeded. Callers must assert on it before they rethrow, because
        // rethrowing a null exception_ptr is undefined.
        return nullptr;
    }

    testing::FakePluralKitServer server;
    // Milliseconds asked for between attempts, in order, from every client this fixture made. A
    // test that loops over cases has to clear it itself.
    std::vector<int64_t> waits;
};

// One GET and one PATCH cover both shapes of request, without and with a body.
TEST_F(PkApiClientTest, EveryRequestCarriesTheRawTokenAndTheBuildsAgent) {
    auto c = client();
    const PkSystem system = runTask(c->getSystem());
    EXPECT_EQ(system.id.compact(), "abcde");
    EXPECT_EQ(system.name, "The Meadow");
    runTask(c->updateSystem(J(R"({"name":"New"})")));
    ASSERT_EQ(server.requests().size(), 2u);
    for (const auto& request : server.requests()) {
        // Header names are case-insensitive in HTTP, so they are lowercased before the lookup.
        std::map<std::string, std::string> headers;
        for (const auto& [k, v] : request.headers)
            headers[QString::fromStdString(k).toLower().toStdString()] = v;
        // The token stands alone, with no scheme word such as "Bearer" before it. A missing header
        // would read as an empty string here and fail the comparison.
        EXPECT_EQ(headers["authorization"], kToken);
        EXPECT_EQ(headers["user-agent"], pkUserAgent());
        // Uses count, since operator[] would insert the very key whose absence is checked for the
        // GET.
        EXPECT_EQ(headers.count("content-type"), request.method == "PATCH" ? 1u : 0u);
    }
    // rfind with position 0 can only match at the start, which makes this a "starts with" check.
    EXPECT_EQ(pkUserAgent().rfind("Tambrel/", 0), 0u);
    EXPECT_NE(pkUserAgent().find("(+https://"), std::string::npos);
    // Looks at what the server stored, so the PATCH body must really have arrived.
    EXPECT_EQ(server.system("abcde")["name"], "New");
}

// Without a usable number the wait is 500 × 2^attempt, attempts counted from 0: 500, 1000, 2000,
// 4000. Zero, negative and unreadable values all count as no number, and the doubling goes on
// across them. Five attempts have only four waits between them; the fifth 429 is thrown without
// waiting.
TEST_F(PkApiClientTest, TooManyRequestsWaitsAsAskedOrDoublesThenGivesUpAfterFiveTries) {
    struct Case {
        const char* name;
        std::vector<std::string> bodies;  // one 429 answer each
        // The waits expected, one for each 429 that is followed by another attempt. An asked wait
        // of 999999999 ms must come out as 60000.
        std::vector<int64_t> waits;
        bool fails;
    } cases[] = {
        {"asked wait", {R"({"retry_after":1200})", R"({"retry_after":1200})"}, {1200, 1200}, false},
        {"no number doubles",
         {"", "not json", R"({"retry_after":0})", R"({"retry_after":-5})"},
         {500, 1000, 2000, 4000},
         false},
        {"five in a row", {"", "", "", "", ""}, {500, 1000, 2000, 4000}, true},
        {"huge wait is capped", {R"({"retry_after":999999999})"}, {60000}, false},
    };
    for (const Case& c : cases) {
        waits.clear();
        // A case queues no more answers than its attempts use up, so nothing is left to spoil the
        // next case. When the 429s run out before the fifth attempt, the server's own answer lets
        // the call succeed.
        for (const std::string& body : c.bodies) server.queueAnswer(429, body);
        auto cl = client();
        const std::exception_ptr failure = failureOf(cl->getSystem());
        EXPECT_EQ(waits, c.waits) << c.name;
        if (c.fails) {
            ASSERT_TRUE(failure) << c.name;
            try {
                std::rethrow_exception(failure);
            } catch (const PkRateLimitException& e) {
                // The exception reports the 500 ms base when the answer named no wait, not the
                // next doubling, which would be 500 × 2^4 = 8000.
                EXPECT_EQ(e.retryAfterMs(), 500) << c.name;
                EXPECT_EQ(e.textForm(), "PkRateLimitException(retry after 500ms, scope: null)");
            }
        } else {
            EXPECT_FALSE(failure) << c.name;
        }
    }
}

// Each row follows one error answer through both layers: status and body to an exception class,
// then that exception to its sentence.
TEST_F(PkApiClientTest, ErrorAnswersBecomeTheirClassWithOneSentence) {
    constexpr const char* kPkTrouble =
        "PluralKit is having trouble right now, so nothing was synced - try again in a few "
        "minutes.";
    struct Case {
        int status;
        const char* body;
        std::function<bool(const std::exception_ptr&)> is;
        const char* textForm;
        // What the exception reports, which can differ from the status sent: both 401 rows expect
        // 403.
        std::optional<int> storedStatus;
        // Kept only by the classes with a meaning for it. The 503 row sends code 7 and still
        // expects none.
        std::optional<int> code;
        const char* sentence;
    };
    // The argument is a null pointer that only carries a type and is never dereferenced. The
    // predicate catches by base reference, so a subclass of T passes too; the textForm comparison
    // is what pins the result down further.
    const auto isA = [](auto* tag) {
        using T = std::remove_pointer_t<decltype(tag)>;
        return [](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const T&) {
                return true;
            } catch (...) {
                return false;
            }
        };
    };
    // A known code can pick a narrower class with fixed words: 404 with 20008 says "Group not
    // found" and drops the server's "whatever", while 404 with 20003 keeps "gone". A body that is
    // not JSON gives "Unknown error". Among the plain HTTP errors, 500 and 503 read as trouble at
    // PluralKit, but 409 as a refusal.
    const Case cases[] = {
        {401, R"({"code":30001})", isA((PkNotOwnSystem*)nullptr),
         "PkUnauthorizedException(Not own system)", 403, 30001,
         "PluralKit token was rejected - check it in settings."},
        {401, R"({"message":"x"})", isA((PkUnauthorizedException*)nullptr),
         "PkUnauthorizedException(x)", 403, std::nullopt,
         "PluralKit token was rejected - check it in settings."},
        {404, R"({"code":20003,"message":"gone"})", isA((PkNotFoundException*)nullptr),
         "PkNotFoundException(gone)", 404, 20003,
         "PluralKit could not find the requested resource."},
        {404, R"({"code":20008,"message":"whatever"})", isA((PkGroupNotFound*)nullptr),
         "PkNotFoundException(Group not found)", 404, 20008,
         "PluralKit could not find the requested resource."},
        {400, R"({"code":40001,"message":"bad"})", isA((PkBadRequestException*)nullptr),
         "PkBadRequestException(bad)", 400, 40001,
         "PluralKit rejected the request - the data may be invalid."},
        {500, "<html>oops</html>", isA((PkHttpException*)nullptr),
         "PkHttpException(500: Unknown error)", 500, std::nullopt, kPkTrouble},
        {500, R"({"message":"500: Internal Server Error","code":0})",
         isA((PkHttpException*)nullptr), "PkHttpException(500: 500: Internal Server Error)", 500,
         std::nullopt, kPkTrouble},
        {503, R"({"message":"busy","code":7})", isA((PkHttpException*)nullptr),
         "PkHttpException(503: busy)", 503, std::nullopt, kPkTrouble},
        {409, R"({"message":"409: Conflict"})", isA((PkHttpException*)nullptr),
         "PkHttpException(409: 409: Conflict)", 409, std::nullopt,
         "PluralKit refused the request, so nothing was synced - try again later."},
    };
    for (const Case& c : cases) {
        server.queueAnswer(c.status, c.body);
        auto cl = client();
        const std::exception_ptr failure = failureOf(cl->getSystem());
        // Stops the test before the rethrow below, which needs a non-null pointer.
        ASSERT_TRUE(failure) << c.status << c.body;
        EXPECT_TRUE(c.is(failure)) << c.body;
        try {
            std::rethrow_exception(failure);
        } catch (const PkException& e) {
            EXPECT_EQ(e.textForm(), c.textForm) << c.body;
            EXPECT_EQ(e.status(), c.storedStatus) << c.body;
            EXPECT_EQ(e.code(), c.code) << c.body;
        }
        EXPECT_EQ(syncErrorMessage(failure), c.sentence) << c.body;
        // The sentence is shown to people, so the token must not turn up in it.
        EXPECT_EQ(syncErrorMessage(failure).find(kToken), std::string::npos);
    }
}

// Each pair of lines queues one answer and makes the one call that consumes it, so the order
// within a pair matters. The calls differ on purpose: a blank body is fine for GET and PATCH, but
// POST must return the created record and so fails.
TEST_F(PkApiClientTest, EmptyAndOddBodiesReadAsTheCallsSay) {
    auto c = client();
    // An object where a list is expected counts as an empty list, not as an error.
    server.queueAnswer(200, "{}");
    EXPECT_TRUE(runTask(c->getJsonList("/systems/@me/members")).empty());
    server.queueAnswer(200, "");
    EXPECT_EQ(runTask(c->patchJson("/systems/@me", J("{}"))), Json::object());
    server.queueAnswer(200, "  ");
    EXPECT_EQ(runTask(c->getJson("/systems/@me")), Json::object());
    server.queueAnswer(200, "");
    EXPECT_THROW(runTask(c->postJson("/members", J("{}"))), FormatError);
    server.queueAnswer(200, "[1]");
    EXPECT_THROW(runTask(c->getJson("/systems/@me")), FormatError);
    server.queueAnswer(200, "{not json");
    EXPECT_THROW(runTask(c->getSystemSettings()), FormatError);
    server.queueAnswer(204, "");
    EXPECT_FALSE(runTask(c->getFronters()).has_value());
    server.queueAnswer(200, "");
    EXPECT_FALSE(runTask(c->getFronters()).has_value());
    // A 202 is not an error for a no-content call, and its body is never read.
    server.queueAnswer(202, "{broken");
    // The id has to be a well-formed switch id, or the call would end with ArgumentError before
    // using the queued answer.
    EXPECT_NO_THROW(runTask(c->deleteSwitch("00000000-0000-4000-a000-000000000001")));
    // The blank body first reads as {}, which names no system, hence PkException and not
    // FormatError.
    server.queueAnswer(200, "");
    EXPECT_THROW(runTask(c->getSystem()), PkException);  // no system data
}

// Answers of tens of kilobytes are decoded on a worker: they must read, and fail, exactly as
// small ones do, the failure reaching the caller as its own class.
TEST_F(PkApiClientTest, LargeListAnswersReadAndFailAsSmallOnesDo) {
    auto c = client();
    Json members = Json::array();
    for (int i = 0; i < 300; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "m%04d", i);
        // The digits after the "m" also complete the UUID's last group: for i = 7 the id is
        // "m0007" and the group "000000000007", twelve digits as a UUID needs.
        members.push_back(Json{{"id", id},
                               {"uuid", "0f3c2b8e-1111-4a2b-9c3d-00000000" + std::string(id + 1)},
                               {"name", "Member " + std::to_string(i)},
                               {"description", std::string(200, 'd')}});
    }
    const std::string large = members.dump();
    // The descriptions alone come to 300 × 200 = 60,000 bytes, short of 65,536; the other fields
    // carry the text past it. Keep this check if the records change, or the test may silently stop
    // covering large answers.
    ASSERT_GT(large.size(), 64u * 1024);
    server.queueAnswer(200, large);
    const std::vector<PkMember> read = runTask(c->listMembers());
    ASSERT_EQ(read.size(), 300u);
    EXPECT_EQ(read[0].id.compact(), "m0000");
    EXPECT_EQ(read[299].name, "Member 299");
    server.queueAnswer(200, large);
    EXPECT_EQ(runTask(c->getJsonList("/systems/@me/members")).size(), 300u);

    // Whitespace between JSON tokens has no meaning, so 70 KiB of it makes a tiny body large
    // without changing how it must read.
    const std::string padding(70 * 1024, ' ');
    struct Case {
        const char* what;
        std::string body;
        bool formatError;
    };
    const Case cases[] = {
        {"not JSON", "[" + padding + "{\"id\":", true},
        {"an item that is no object", "[" + padding + "1]", true},
        {"no array", "{" + padding + "}", false},
        {"blank", padding, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        server.queueAnswer(200, k.body);
        if (k.formatError) {
            EXPECT_THROW(runTask(c->listMembers()), FormatError);
        } else {
            EXPECT_TRUE(runTask(c->listMembers()).empty());
        }
        // The call above used up the first copy. The second goes through getJsonList, which must
        // judge the same bodies the same way without building member records.
        server.queueAnswer(200, k.body);
        if (k.formatError) {
            EXPECT_THROW(runTask(c->getJsonList("/systems/@me/groups")), FormatError);
        } else {
            EXPECT_TRUE(runTask(c->getJsonList("/systems/@me/groups")).empty());
        }
    }
    // A member record PluralKit got wrong fails the list as a small answer's would.
    Json broken = members;
    // A number where the id should be text: valid JSON, so the failure comes from reading the
    // record and not from parsing the answer.
    broken[150]["id"] = 12;
    server.queueAnswer(200, broken.dump());
    const std::exception_ptr failure = failureOf(c->listMembers());
    ASSERT_TRUE(failure);
    // The same broken record alone makes a small answer to compare with.
    server.queueAnswer(200, Json::array({broken[150]}).dump());
    const std::exception_ptr small = failureOf(c->listMembers());
    ASSERT_TRUE(small);
    // Joins the thrown object's dynamic type name and its text, so a failure that changed class on
    // its way back from the worker would show. The texts must match although the record sits at
    // position 150 in one list and 0 in the other.
    auto message = [](const std::exception_ptr& e) -> std::string {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return typeid(x).name() + std::string(": ") + x.what();
        }
    };
    EXPECT_EQ(message(failure), message(small));
}

// Follows records through create, change, list and delete, with each step using ids returned by an
// earlier one.
TEST_F(PkApiClientTest, MembersGroupsAndSwitchesRoundTripThroughTheFake) {
    server.addMember(
        J(R"({"id":"mmmmm","uuid":"u1","name":"Ash","proxy_tags":[{"prefix":"a:"}]})"));
    auto c = client();
    const PkMember created = runTask(c->createMember(J(R"({"name":"Birch","color":"00ff00"})")));
    EXPECT_EQ(created.name, "Birch");
    const PkMember patched =
        runTask(c->updateMember(created.id.received(), J(R"({"pronouns":"they"})")));
    EXPECT_EQ(patched.pronouns, "they");
    const auto members = runTask(c->listMembers());
    // Ash, added straight to the server, and Birch, created through the client.
    ASSERT_EQ(members.size(), 2u);

    const PkGroup group = runTask(c->createGroup(J(R"({"name":"Den"})")));
    runTask(c->setGroupMembers(group.id.received(), {"mmmmm", created.id.compact()}));
    const auto groups = runTask(c->listGroups());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members, (std::vector<std::string>{"mmmmm", created.id.compact()}));
    // Without this query the answer need not list the members that the comparison above relies on.
    EXPECT_EQ(server.requests().back().target, "/v2/systems/@me/groups?with_members=true");
    runTask(c->deleteGroup(group.id.received()));
    const auto& deleting = server.requests().back();
    EXPECT_EQ(deleting.method, "DELETE");
    // A DELETE sends no body, and so no content type either.
    EXPECT_TRUE(deleting.body.isEmpty());
    for (const auto& [k, v] : deleting.headers)
        EXPECT_NE(QString::fromStdString(k).toLower(), "content-type");
    EXPECT_TRUE(runTask(c->listGroups()).empty());

    const PkSwitch sw = runTask(c->createSwitch({"mmmmm"}, pkTimeFromMillis(1'700'000'000'123)));
    // 1'700'000'000'123 ms is 22:13:20.123 UTC on that day; the milliseconds must survive the
    // trip.
    EXPECT_EQ(server.switches().front()["timestamp"], "2023-11-14T22:13:20.123Z");
    const auto fronters = runTask(c->getFronters());
    // Both the switch and its member objects are optional, so both are checked before they are
    // read.
    ASSERT_TRUE(fronters && fronters->members);
    EXPECT_EQ(fronters->members->front().name, "Ash");
    EXPECT_EQ(fronters->memberIds, std::vector<std::string>{"mmmmm"});
    runTask(c->moveSwitch(sw.id, pkTimeFromMillis(1'700'000'100'000)));
    runTask(c->setSwitchMembers(sw.id, {created.id.compact()}));
    // The raw strings supply the opening [" and closing "], which makes a JSON list holding the
    // one id.
    EXPECT_EQ(server.switches().front()["members"], J(R"([")" + created.id.compact() + R"("])"));
    // "zzzzz" is well formed, so it does reach the server, and the 404 comes back as the member's
    // own class.
    EXPECT_THROW(runTask(c->getMember("zzzzz")), PkMemberNotFound);
}

// The ids are empty, too long, or hold characters that would alter the path or query if pasted in.
TEST_F(PkApiClientTest, AnIdThatDoesNotParseNeverReachesAPath) {
    auto c = client();
    for (const char* id : {"", "../systems/@me", "abc?x=1", "a/b", "abcdefg"}) {
        EXPECT_THROW(runTask(c->getMember(id)), ArgumentError) << id;
        EXPECT_THROW(runTask(c->deleteSwitch(id)), ArgumentError) << id;
    }
    // No request at all was recorded, so the ids were refused before anything was sent.
    EXPECT_TRUE(server.requests().empty());
    // A valid id is brought to its lowercase form before it goes into the path.
    runTask(c->getSystemById("ABCDE"));
    EXPECT_EQ(server.requests().back().target, "/v2/systems/abcde");
}

TEST_F(PkApiClientTest, SwitchPagingStopsAtTheCutOffAndAtARepeatedCursor) {
    // A fixed "now" keeps the cut-off exact, so the counts below do not depend on when the test
    // runs.
    testing::FakeClock clock(1'700'000'000'000);
    constexpr int64_t kDay = 86'400'000;
    // 250 switches an hour apart, newest now: about ten days.
    for (int i = 0; i < 250; ++i) {
        const std::string at = pkTimeText(pkTimeFromMillis(clock.nowMs() - i * 3'600'000LL));
        // 100 + i runs from 100 to 349, always three digits, so with nine zeros the last UUID
        // group has its twelve.
        server.addSwitch(J(R"({"id":"00000000-0000-4000-a000-)" + std::string(9, '0') +
                           std::to_string(100 + i) + R"(","timestamp":")" + at +
                           R"(","members":[]})"));
    }
    auto c = client();
    std::vector<size_t> progress;
    // Five days are 120 hours, so i = 0 to 120 qualify: 121 switches. The first page ends at i =
    // 99; the second crosses the cut-off at i = 121 and ends the run without another progress
    // report.
    const auto lastFive = runTask(fetchPkSwitchesSince(
        *c, 5, [&](size_t n) { progress.push_back(n); }, clock));
    EXPECT_EQ(lastFive.size(), 5u * 24 + 1);  // the one exactly five days old is kept
    EXPECT_EQ(progress, std::vector<size_t>{100});
    for (const PkSwitch& s : lastFive)
        EXPECT_GE(pkTimeMillis(s.timestamp), clock.nowMs() - 5 * kDay);

    progress.clear();
    // Thirty days reach past the oldest switch, 249 hours back, so the pages hold 100, 100 and 50.
    const auto all = runTask(fetchPkSwitchesSince(
        *c, 30, [&](size_t n) { progress.push_back(n); }, clock));
    EXPECT_EQ(all.size(), 250u);
    EXPECT_EQ(progress, (std::vector<size_t>{100, 200, 250}));

    // A server that ignores the cursor sends the same page again: the paging ends.
    testing::FakePluralKitServer stuck;
    stuck.setToken(kToken, "abcde");
    const std::string page = R"([{"id":"00000000-0000-4000-a000-000000000001","timestamp":")" +
                             pkTimeText(pkTimeFromMillis(clock.nowMs())) + R"(","members":[]}])";
    // One page more than should be needed, so that a client that failed to stop would show up as a
    // third request.
    for (int i = 0; i < 3; ++i) stuck.queueAnswer(200, page);
    PkApiClient onStuck(kToken, std::make_unique<PlatformHttpClient>(), stuck.baseUrl());
    // The second page ends on the same time as the cursor and stops the paging, but its switch is
    // still kept. The same switch is therefore returned twice.
    EXPECT_EQ(runTask(fetchPkSwitchesSince(onStuck, 1, {}, clock)).size(), 2u);
    EXPECT_EQ(stuck.requests().size(), 2u);
}

TEST(SyncErrorMessageTest, TransportFormatStateOnlineAndUnmappedErrors) {
    // Taking the error by value with its own type matters: make_exception_ptr stores the static
    // type, which the mapping then tells apart.
    const auto sentence = [](auto error) {
        return syncErrorMessage(std::make_exception_ptr(error));
    };
    EXPECT_EQ(sentence(TimeoutError("slow")),
              "Connection failed - check your network and try again.");
    EXPECT_EQ(sentence(SocketError("refused")),
              "Connection failed - check your network and try again.");
    EXPECT_EQ(sentence(FormatError("x")),
              "The server sent something unexpected - try again shortly.");
    // The sentence, never the name of its kind.
    EXPECT_EQ(sentence(StateError(QStringLiteral("closed"))), "closed");
    EXPECT_EQ(sentence(online::OnlineServiceUnavailable("down")),
              "Tambrel Online is unreachable - try again shortly.");
    // A service error's own text is passed on as it is, while the unavailable case above replaces
    // "down" with a fixed sentence.
    EXPECT_EQ(sentence(online::OnlineServiceError("Email taken")), "Email taken");
    EXPECT_EQ(sentence(PkException("PluralKit returned no system data. Try connecting again.")),
              "PluralKit error - PluralKit returned no system data. Try connecting again.");
    // The text of an unknown exception, here "boom", is not shown.
    EXPECT_EQ(sentence(std::runtime_error("boom")),
              "The sync stopped on a problem Tambrel did not expect - try again, and send a "
              "report if it keeps happening.");
}

TEST(SyncErrorMessageTest, ThePauseAndTheCompanionBotsFailuresReadAsSentences) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* sentence;
    };
    // Each row gets the same message, so a row expecting another sentence proves that the code or
    // status chose it. Only the 422 row lets the bot's message through.
    const auto api = [](int status, const char* code) {
        return std::make_exception_ptr(
            TallowquillApiException("The alter name is too long.", code, status));
    };
    const Case cases[] = {
        {"paused", std::make_exception_ptr(PkSyncPausedException()),
         "PluralKit sync is paused after repeated failures - try again later."},
        {"renewal failed", std::make_exception_ptr(TallowquillOAuthRetryableFailure("offline")),
         "Could not renew the sign-in. Check your network and try again."},
        {"no system", api(404, "no-system"),
         "This account has no system with the bot yet. Create one there, then sync again."},
        {"invalid token", api(400, "invalid-token"),
         "The sign-in was rejected. Disconnect and connect the account again."},
        {"no access token", api(400, "no-access-token"),
         "The sign-in was rejected. Disconnect and connect the account again."},
        {"401", api(401, ""),
         "The sign-in was rejected. Disconnect and connect the account again."},
        {"the bot's own words", api(422, "bad-field"), "The alter name is too long."},
        {"server trouble", api(502, ""), "The bot server had a problem. Try again shortly."},
        {"expired", std::make_exception_ptr(TallowquillOAuthFailed("grant gone")),
         "The sign-in has expired. Disconnect and connect the account again."},
        {"needs reconnect", std::make_exception_ptr(TallowquillOAuthNeedsReconnect("revoked")),
         "The sign-in has expired. Disconnect and connect the account again."},
        {"canceled", std::make_exception_ptr(TallowquillOAuthCanceled()), "Sign-in was canceled."},
    };
    for (const Case& c : cases) EXPECT_EQ(syncErrorMessage(c.error), c.sentence) << c.name;
}

// The wrapper takes over the client and offers the group calls with plain string ids. It also
// turns PluralKit errors into its own PkGroupRequestError, so its callers need not know the
// PkException family.
TEST_F(PkApiClientTest, TheGroupOperationsClientSpeaksThroughTheApiClient) {
    PkApiGroupClient groups(client());
    const tags::PkGroupCreated created = runTask(groups.createGroup(J(R"({"name":"Den"})")));
    EXPECT_FALSE(created.id.empty());
    EXPECT_FALSE(created.uuid.empty());
    runTask(groups.setGroupMembers(created.id, {"abcde"}));
    EXPECT_EQ(server.group(created.id)["members"], J(R"(["abcde"])"));
    // Deleting the group first is what makes the update below meet a 404.
    runTask(groups.deleteGroup(created.id));
    try {
        runTask(groups.updateGroup(created.id, J("{}")));
        // Without this an update that went through would pass unnoticed, since the checks sit in
        // the catch block.
        ADD_FAILURE() << "a deleted group was updated";
    } catch (const tags::PkGroupRequestError& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.reason().toStdString(), "PluralKit answered 404: Group not found");
    }
}

}  // namespace
}  // namespace tambrel::pluralkit
