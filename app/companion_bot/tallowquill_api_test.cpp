/*
 * Drives the Tallowquill API client against a fake HTTP server, and checks the free functions that
 * turn error answers into exceptions and JSON into switch events. The fixture holds the clock, the
 * server and the current token, and gives the client callbacks that read and change that state, so
 * a test can see when a token was read, renewed or given up. A typical test seeds or queues an
 * answer, runs the client's coroutine with runTask, then compares the result and the request
 * targets the server recorded. Answers must be queued before the call they are meant for. Tests
 * that read the log swap the process-wide console sink and put the old one back before their
 * assertions.
 */
#include "companion_bot/tallowquill_api.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <memory>
#include <optional>

#include "companion_bot/tallowquill_oauth.h"
#include "core/log.h"
#include "core/testing/fake_tallowquill_server.h"
#include "core/testing/in_flight_http_client.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::companion_bot {
namespace {

using testing::runTask;
using Id = TallowquillInstanceId;

// Header names are compared without regard to case, as HTTP treats them, and the first match wins.
// An absent header gives an empty string, so a comparison with the expected value fails plainly
// instead of crashing.
std::string headerOf(const testing::FakeHttpRequest& request, const char* name) {
    for (const auto& [key, value] : request.headers) {
        if (QString::fromStdString(key).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// The 21-digit alter id the bot hands out as a bare JSON number.
constexpr char kLongId[] = "123456789012345678901";

// One client against the fake bot, with a token source the test controls: it starts with a
// token the bot accepts and renews by asking the bot for another.
class TallowquillApiTest : public ::testing::Test {
protected:
    // The token has to come from this server, since the fake only accepts tokens it issued and has
    // not been told to forget.
    TallowquillApiTest() {
        token = server.issueAccessToken();
        api = make(server.baseUrl());
    }

    std::shared_ptr<TallowquillApi> make(std::string baseUrl) {
        return make(std::move(baseUrl), std::make_unique<PlatformHttpClient>());
    }

    // The callbacks capture the fixture and the clock goes in as a raw pointer, so a client must
    // not use either after the test ends. The member api is declared last and is therefore
    // destroyed first, before the state its callbacks refer to.
    std::shared_ptr<TallowquillApi> make(std::string baseUrl, std::unique_ptr<HttpClient> http) {
        TallowquillApiParts parts;
        parts.id = Id::Upstream;
        // The base URL is captured by value, because the callback is kept by the client and runs
        // after this function has returned.
        parts.instance = [baseUrl] {
            TallowquillInstance row = tallowquillInstanceFor(Id::Upstream);
            row.baseUrlOverride = baseUrl;
            return row;
        };
        parts.http = std::move(http);
        parts.clock = &clock;
        // Counting the reads lets the paging test prove that a listing of several pages takes its
        // token once.
        parts.accessToken = [this]() -> QCoro::Task<std::string> {
            ++tokenReads;
            std::string current = token;
            co_return current;
        };
        // Records which token was rejected, then replaces the current one. With renewsAccepted
        // false the new token is a text the server never issued, so the retry is refused as well;
        // it starts with tq-access, the text the leak test searches for.
        parts.renewToken = [this](std::string rejected) -> QCoro::Task<std::string> {
            renewedFrom.push_back(rejected);
            token = renewsAccepted ? server.issueAccessToken() : "tq-access-refused-zzzzzzzzzz";
            std::string current = token;
            co_return current;
        };
        // Keeps the reasons rather than a count, because the leak test also searches their text
        // for a token.
        parts.grantRefused = [this](std::string reason) -> QCoro::Task<void> {
            refusals.push_back(reason);
            co_return;
        };
        return TallowquillApi::create(std::move(parts));
    }

    // The failure of a task as (status, code, message); a different failure fails the test.
    template <typename T>
    std::tuple<int, std::string, std::string> apiFailure(QCoro::Task<T> task) {
        // The API exception is caught first so that the general handler only sees other kinds of
        // failure. Both fallbacks record a non-fatal test failure and return (0, "", ""), which
        // lets a loop over cases carry on with its next row.
        try {
            (void)runTask(std::move(task));
        } catch (const TallowquillApiException& e) {
            return {e.status(), e.code(), e.message()};
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not an API failure: " << e.what();
            return {};
        }
        ADD_FAILURE() << "did not fail";
        return {};
    }

    // Ids count up from 1000 and names from 0: a count of 3 gives 1000, 1001 and 1002 with
    // usernames alter0 to alter2. The paging test relies on these ids and on their coming after an
    // alter added earlier.
    void putAlters(int count) {
        for (int i = 0; i < count; ++i) {
            server.putAlter(Json{{"alterId", std::to_string(1000 + i)},
                                 {"username", "alter" + std::to_string(i)},
                                 {"displayName", "Alter " + std::to_string(i)}});
        }
    }

    testing::FakeClock clock;
    testing::FakeTallowquillServer server{"client-1"};
    std::string token;
    bool renewsAccepted = true;
    int tokenReads = 0;
    std::vector<std::string> renewedFrom;
    std::vector<std::string> refusals;
    std::shared_ptr<TallowquillApi> api;
};

// Pins the order in which an error body is searched. An object as first entry of errors wins, its
// type becoming the code and its friendly text the message; otherwise error and error_description
// are used; with neither usable, both are built from the status, as in 418 giving http-418. A type
// or error that is missing beside a usable text gives the code unknown.
TEST(TallowquillErrorMapping, ErrorAnswersGiveTheirCodeAndSentence) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"errors entry without a friendly text", 403, R"({"errors":[{"type":"invalid-scopes"}]})",
         "invalid-scopes", "Tallowquill rejected the request."},
        {"errors entry with both", 400,
         R"({"errors":[{"type":"max-too-high","friendly":"At most 30."}]})", "max-too-high",
         "At most 30."},
        {"errors entry without a type", 409, R"({"errors":[{"friendly":"Taken."}]})", "unknown",
         "Taken."},
        {"empty errors falls back to the description", 400,
         R"({"errors":[],"error":"invalid_request","error_description":"Bad max."})",
         "invalid_request", "Bad max."},
        {"a null description takes the error", 401,
         R"({"error":"invalid-token","error_description":null})", "invalid-token",
         "invalid-token"},
        {"a description without an error code", 400, R"({"error_description":"Nope."})",
         "unknown", "Nope."},
        {"an empty description", 418, R"({"error_description":""})", "http-418",
         "Tallowquill returned HTTP 418."},
        {"a description of another kind", 400, R"({"error_description":5})", "http-400",
         "Tallowquill returned HTTP 400."},
        {"a first errors entry that is no object", 400, R"({"errors":["x"],"error":"e"})", "e",
         "e"},
        {"an HTML page", 502, "<html><body>Bad gateway</body></html>", "http-502",
         "Tallowquill returned HTTP 502."},
        {"a JSON list", 500, "[1,2]", "http-500", "Tallowquill returned HTTP 500."},
        {"an empty body", 503, "", "http-503", "Tallowquill returned HTTP 503."},
    };
    // The trace puts the row's name into each failure message, since the expectations themselves
    // do not tell which body was being read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        const TallowquillApiException e = tallowquillErrorFromResponse(response);
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
    }
    // The answer's text is read in the character set its content type names.
    HttpResponse latin;
    // Byte E9 is é in ISO-8859-1 but an incomplete sequence in UTF-8, so the expected text only
    // comes out if the charset parameter is honoured before the JSON is parsed. With no
    // description present, the error member serves as the message too.
    latin.status = 400;
    latin.headers = {{"Content-Type", "application/json; charset=ISO-8859-1"}};
    latin.body = "{\"error\":\"caf\xe9\"}";
    EXPECT_EQ(tallowquillErrorFromResponse(latin).message(), "caf\u00e9");
    // An empty object gives no code of its own, so the answer becomes http-403 and still counts as
    // a scope refusal. The refusal therefore does not depend on the body naming invalid-scopes.
    HttpResponse scoped;
    scoped.status = 403;
    scoped.body = "{}";
    EXPECT_TRUE(tallowquillErrorFromResponse(scoped).isScopeRefusal());
    EXPECT_EQ(tallowquillErrorFromResponse(scoped).toText(),
              "TallowquillApiException(403, http-403): Tallowquill returned HTTP 403.");
}

// Each of these answers has status 200, yet the failure carries status 0 and the code
// bad-response. That separates an answer that could not be understood from one in which the server
// itself reported an error.
TEST_F(TallowquillApiTest, UnreadableAnswersFailWithTheirSentence) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::function<QCoro::Task<void>(TallowquillApi&)> call;
        std::string message;
    };
    // The calls return different types, so each wrapper discards its result to fit one
    // std::function signature. The wrappers capture nothing, which means their coroutines depend
    // only on the client reference staying alive until runTask returns.
    const auto switches = [](TallowquillApi& a) -> QCoro::Task<void> {
        auto t = a.fetchSwitches(0);
        (void)co_await std::move(t);
    };
    const auto alters = [](TallowquillApi& a) -> QCoro::Task<void> {
        auto t = a.listAlters(30);
        (void)co_await std::move(t);
    };
    const auto tags = [](TallowquillApi& a) -> QCoro::Task<void> {
        auto t = a.listTags(30);
        (void)co_await std::move(t);
    };
    const auto guild = [](TallowquillApi& a) -> QCoro::Task<void> {
        auto t = a.fetchGuild("123");
        (void)co_await std::move(t);
    };
    const auto alter = [](TallowquillApi& a) -> QCoro::Task<void> {
        auto t = a.getAlter("5");
        (void)co_await std::move(t);
    };
    const std::vector<Case> cases = {
        {"switch log not JSON", 200, "<html>", switches,
         "Tallowquill returned something that was not JSON."},
        {"switch log without events", 200, R"({"events":{}})", switches,
         "Tallowquill returned no switch log."},
        {"switch log as a list", 200, "[]", switches, "Tallowquill returned no switch log."},
        {"alter list not JSON", 200, "alters!", alters,
         "Tallowquill returned something that was not JSON where a alter list was expected."},
        {"alter list without its list", 200, R"({"alters":{"a":1}})", alters,
         "Tallowquill returned no alter list."},
        {"tag list without its list", 200, R"({"items":[]})", tags,
         "Tallowquill returned no tag list."},
        {"guild not JSON", 200, "{", guild,
         "Tallowquill returned something that was not JSON where a guild was expected."},
        {"guild without a name", 200, R"({"name":7})", guild,
         "Tallowquill returned something unexpected for a guild."},
        {"alter not JSON", 200, "nope", alter,
         "Tallowquill returned something that was not JSON where a alter was expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Queued before the call because a QCoro task starts running as soon as it is created, not
        // when it is awaited. Each row uses up one answer, so a row that sent nothing would leave
        // its answer to the next one.
        server.queueApiAnswer(c.status, c.body);
        EXPECT_EQ(apiFailure(c.call(*api)), std::make_tuple(0, std::string("bad-response"), c.message));
    }
}

// Here the outer shape is right but a member inside has the wrong type, which gives FormatError
// instead of a TallowquillApiException. In the first body event 1 is good and only event 2 is bad,
// yet no partial page is returned.
TEST_F(TallowquillApiTest, AMistypedMemberFailsTheWholeAnswerWithoutAnApiError) {
    const std::vector<std::string> bodies = {
        R"({"events":[{"seq":1,"eventId":"a"},{"seq":2,"eventId":5}]})",
        R"({"events":[{"seq":1,"origin":{"kind":3}}]})",
        R"({"events":[7]})",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        server.queueApiAnswer(200, body);
        EXPECT_THROW((void)runTask(api->fetchSwitches(0)), FormatError);
    }
    // Alters are as strict as events: an entry that is no object, or a username that is a number,
    // fails the listing. A numeric alterId is accepted, so it is not what fails the second body.
    server.queueApiAnswer(200, R"({"alters":[{"alterId":1},"two"]})");
    EXPECT_THROW((void)runTask(api->listAlters(30)), FormatError);
    server.queueApiAnswer(200, R"({"alters":[{"alterId":1,"username":7}]})");
    EXPECT_THROW((void)runTask(api->listAlters(30)), FormatError);
    // Tags that are no objects are only skipped.
    server.queueApiAnswer(200, R"([{"tagId":4,"tagFriendlyName":"Work"},"x",null])");
    // A bare list is accepted here in place of an object with a tags member, and the numeric tagId
    // 4 is read as the text "4". Three entries are fewer than the 30 asked for, so no second page
    // is requested.
    EXPECT_EQ(runTask(api->listTags(30)).items, (std::vector<TallowquillTag>{{"4", "Work"}}));
}

TEST_F(TallowquillApiTest, ListingsPageUntilAShortPageWithAlterIdsWhole) {
    // The long id goes in first so that it comes back as item 0, ahead of the three numbered
    // alters.
    server.putAlter(Json{{"alterId", kLongId}, {"username", "first"}, {"tambrelMemberId", "m1"}});
    putAlters(3);
    const auto listing = runTask(api->listAlters(2));
    ASSERT_EQ(listing.items.size(), 4u);
    // The id has 21 digits, about 1.2e20, while an unsigned 64-bit integer ends near 1.8e19 and a
    // double keeps only about 17 digits. The comparison holds only if the digits are kept as text
    // and never pass through a number type.
    EXPECT_EQ(listing.items[0],
              (TallowquillAlterSummary{kLongId, "first", "", std::optional<std::string>("m1")}));
    // Item 3 is the third alter from putAlters, so its id is 1000 + 2. Having no member id is
    // reported as nullopt, unlike the missing display name above, which becomes an empty string.
    EXPECT_EQ(listing.items[3].alterId, "1002");
    EXPECT_EQ(listing.items[3].tambrelMemberId, std::nullopt);
    EXPECT_FALSE(listing.capped);
    // Four alters at two a page: the third page comes back empty and ends the listing.
    EXPECT_EQ(server.apiTargets(),
              (std::vector<std::string>{"/api/v1/users/@me/system/list-alters?max=2&skip=0",
                                        "/api/v1/users/@me/system/list-alters?max=2&skip=2",
                                        "/api/v1/users/@me/system/list-alters?max=2&skip=4"}));
    EXPECT_EQ(tokenReads, 1);  // one token for the whole listing
}

TEST_F(TallowquillApiTest, AServerWithTheOlderCeilingIsListedAt30) {
    // The count is one more than the ceiling, so the retry needs two pages, 30 and then 1. Fewer
    // alters would not show that paging goes on at the smaller size.
    server.setPageCeiling(30);
    putAlters(31);
    server.putTag("7", "Work");
    std::vector<std::string> lines;
    // The sink writes into a local vector, so it must be replaced again before this test returns.
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    const auto alters = runTask(listTallowquillAlters(api));
    const auto tags = runTask(listTallowquillTags(api));
    setConsoleSink(previous);
    EXPECT_EQ(alters.items.size(), 31u);
    EXPECT_EQ(tags.items, (std::vector<TallowquillTag>{{"7", "Work"}}));
    // The refused request is repeated from skip=0, so nothing is lost or listed twice. The tag
    // listing begins at 250 again, which shows that the smaller size is not carried over from the
    // alter listing.
    EXPECT_EQ(server.apiTargets(),
              (std::vector<std::string>{"/api/v1/users/@me/system/list-alters?max=250&skip=0",
                                        "/api/v1/users/@me/system/list-alters?max=30&skip=0",
                                        "/api/v1/users/@me/system/list-alters?max=30&skip=30",
                                        "/api/v1/users/@me/system/list-tags?max=250&skip=0",
                                        "/api/v1/users/@me/system/list-tags?max=30&skip=0"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[TallowquillApi] list-alters refused a 250-alter page; this server still "
                         "has the 30 ceiling. Retrying at that size."),
              1);
    // The tag listing falls back as well but adds no line, so the single line belongs to the
    // alters.
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(TallowquillApiTest, TagsRefusedForScopeAreAnEmptyListButOtherFailuresPassThrough) {
    // One queued refusal is enough: a 403 is final and does not lead to a retry at the smaller
    // page size. Only tags turn it into an empty list; the same answer to an alter listing further
    // down comes out as a failure.
    server.queueApiAnswer(403, R"({"errors":[{"type":"invalid-scopes"}]})");
    EXPECT_TRUE(runTask(listTallowquillTags(api)).items.empty());
    server.queueApiAnswer(500, "oops");
    EXPECT_EQ(apiFailure(listTallowquillTags(api)),
              std::make_tuple(500, std::string("http-500"),
                              std::string("Tallowquill returned HTTP 500.")));
    server.queueApiAnswer(403, R"({"errors":[{"type":"invalid-scopes"}]})");
    EXPECT_EQ(std::get<1>(apiFailure(listTallowquillAlters(api))), "invalid-scopes");
}

TEST_F(TallowquillApiTest, AListingStopsAtThePageCapAndSaysSo) {
    // One alter more than the cap, at one per page, keeps every page full, so the rule that a
    // short page ends the listing cannot apply and the cap has to.
    putAlters(TallowquillApi::kPageCap + 1);
    std::vector<std::string> lines;
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    // Hundreds of requests run one after another here, so runTask is given a longer limit than its
    // default.
    const auto listing = runTask(api->listAlters(1), std::chrono::seconds(60));
    setConsoleSink(previous);
    // The capped flag lets a caller tell a cut listing from a complete one. Reaching the cap is
    // not an error: the 400 alters already read are returned.
    EXPECT_TRUE(listing.capped);
    EXPECT_EQ(listing.items.size(), size_t(TallowquillApi::kPageCap));
    EXPECT_EQ(server.apiTargets().size(), size_t(TallowquillApi::kPageCap));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[TallowquillApi] listAlters hit the 400-page cap at 1 per page; returning 400 "
              "alters and stopping. This listing is incomplete — members past it will read as "
              "unmapped.");
}

TEST_F(TallowquillApiTest, SwitchPagesReadEachEvent) {
    // This event has no alterId, which reads as nobody fronting, and an extra mode member that is
    // ignored. Its time carries a +02:00 offset, so 10:00 local becomes 08:00 UTC.
    server.appendSwitch(Json::parse(R"({"seq":4,"eventId":"e4","occurredAt":"2024-05-01T10:00:00+02:00",
        "cause":"latch-cleared","scope":{"kind":"channel","serverId":"9","channelId":"10"},
        "previousAlterId":"3","origin":{"kind":"api","clientId":"client-1"},"mode":"x"})"));
    // Nearly every member is unusable but none makes the read fail: the cause is not a known one,
    // the alterId is empty, and scope and origin are strings instead of objects. They become
    // unknown, nobody, global and discord.
    server.appendSwitch(Json::parse(R"({"seq":5,"cause":"nap","alterId":"","scope":"server",
        "origin":"web"})"));
    const TallowquillSwitchPage page = runTask(api->fetchSwitches(3));
    // The cursor passed in travels as after, and the server is asked for events later than it, up
    // to 100 at a time.
    EXPECT_EQ(server.apiTargets(),
              std::vector<std::string>{"/api/v1/users/@me/switches?after=3&max=100"});
    ASSERT_EQ(page.events.size(), 2u);
    const TallowquillSwitchEvent& first = page.events[0];
    EXPECT_EQ(first.eventId, "e4");
    EXPECT_EQ(first.occurredAtMs, 1714550400000);  // 08:00 UTC
    EXPECT_EQ(first.previousAlterId, std::optional<std::string>("3"));
    EXPECT_EQ(first.toText(), "TallowquillSwitchEvent(#4 latchCleared -> nobody @ channel 9/10)");
    EXPECT_TRUE(isOwnSwitchEvent(first, "client-1", ""));
    const TallowquillSwitchEvent& second = page.events[1];
    // The fake clock stands still unless advanced, so an exact comparison works.
    EXPECT_EQ(second.occurredAtMs, clock.nowMs());  // no time: when the page was read
    EXPECT_EQ(second.alterId, std::nullopt);
    EXPECT_EQ(second.originKind, "discord");
    EXPECT_EQ(second.toText(), "TallowquillSwitchEvent(#5 unknown -> nobody @ global)");
    EXPECT_EQ(page.nextCursor, 5);
    EXPECT_FALSE(page.hasMore);

    // The cursor stays when the page names none; only a JSON true means more.
    server.queueApiAnswer(200, std::string(R"({"events":[{"seq":"12","alterId":)") + kLongId +
                                   R"(,"previousAlterId":7}],"hasMore":"true"})");
    // Checks the looser spellings: seq as the string "12", the long id as a bare number whose
    // digits must all survive, and a small numeric id that becomes "7".
    const TallowquillSwitchPage raw = runTask(api->fetchSwitches(11));
    // Event 12 was read and the cursor is still 11, so the cursor is not worked out from the
    // events. The 5 of the page above was likewise the one the answer named.
    EXPECT_EQ(raw.nextCursor, 11);
    EXPECT_FALSE(raw.hasMore);
    ASSERT_EQ(raw.events.size(), 1u);
    EXPECT_EQ(raw.events[0].seq, 12);
    EXPECT_EQ(raw.events[0].alterId, std::optional<std::string>(kLongId));
    EXPECT_EQ(raw.events[0].previousAlterId, std::optional<std::string>("7"));
}

TEST(TallowquillSwitchEvents, FieldRulesAndOwnEvents) {
    // A fixed time passed in by hand makes the fallback for unreadable times exact without a
    // clock.
    const int64_t now = 1'700'000'000'000;
    const auto read = [now](const char* text) {
        return readTallowquillSwitchEvent(Json::parse(text), now);
    };
    // A fractional seq is cut, not rounded: 7.9 gives 7. A text that is no number gives 0, and
    // neither case throws.
    EXPECT_EQ(read(R"({"seq":7.9,"alterId":7})").seq, 7);
    EXPECT_EQ(read(R"({"seq":7.9,"alterId":7})").alterId, std::optional<std::string>("7"));
    EXPECT_EQ(read(R"({"seq":"x1","occurredAt":"yesterday"})").seq, 0);
    EXPECT_EQ(read(R"({"occurredAt":"yesterday"})").occurredAtMs, now);
    // A server scope prints its serverId even when empty, hence the trailing space, and its
    // channelId plays no part.
    EXPECT_EQ(read(R"({"scope":{"kind":"server","serverId":"","channelId":"c"}})").scope.toText(),
              "server ");
    // Without a kind the scope is global, although a serverId is present.
    EXPECT_EQ(read(R"({"scope":{"serverId":"5"}})").scope.toText(), "global");
    // Causes are matched exactly and with case, so "Command" is unknown while "command" is not. An
    // unrecognised cause is a value like the others, not an error.
    const struct {
        const char* cause;
        TallowquillSwitchCause expected;
    } causes[] = {{"command", TallowquillSwitchCause::command},
                  {"latch", TallowquillSwitchCause::latch},
                  {"latch-expired", TallowquillSwitchCause::latchExpired},
                  {"reproxy", TallowquillSwitchCause::reproxy},
                  {"autoproxy-off", TallowquillSwitchCause::autoproxyOff},
                  {"integration", TallowquillSwitchCause::integration},
                  {"alter-created", TallowquillSwitchCause::alterCreated},
                  {"Command", TallowquillSwitchCause::unknown}};
    for (const auto& c : causes) {
        // Builds a body such as {"cause":"latch"}. The pointer from c_str stays valid because the
        // temporary string lives until the whole expression is done.
        EXPECT_EQ(read((std::string(R"({"cause":")") + c.cause + "\"}").c_str()).cause, c.expected)
            << c.cause;
    }

    // An event is the app's own if its kind is api and either its client id or its application id
    // matches. Two empty ids never count as a match; otherwise a build without an id would claim
    // events that name none.
    const struct {
        const char* origin;
        const char* clientId;
        const char* aiApId;
        bool own;
    } owners[] = {
        {R"({"kind":"api","clientId":"c1"})", "c1", "", true},
        {R"({"kind":"api","clientId":"c1"})", "c2", "", false},
        {R"({"kind":"api","clientId":""})", "", "", false},
        {R"({"kind":"api","aiapId":"app-7"})", "c1", "app-7", true},
        {R"({"kind":"api","aiapId":"app-7"})", "c1", "app-8", false},
        {R"({"kind":"api","aiapId":""})", "c1", "", false},  // a build without an id
        {R"({"kind":"discord","aiapId":"app-7"})", "c1", "app-7", false},
        {R"({"clientId":"c1"})", "c1", "", false},
    };
    for (const auto& o : owners) {
        const auto event = readTallowquillSwitchEvent(
            Json{{"seq", 1}, {"origin", Json::parse(o.origin)}}, now);
        EXPECT_EQ(isOwnSwitchEvent(event, o.clientId, o.aiApId), o.own)
            << o.origin << " " << o.clientId << " " << o.aiApId;
    }
}

TEST_F(TallowquillApiTest, GuildLookups) {
    // One guild has an icon and the other an explicit null, which must read as no icon rather than
    // as a mistyped member.
    server.putGuild("123", Json{{"name", "Home"}, {"iconUrl", "https://cdn.test/i.png"}});
    server.putGuild("124", Json{{"name", "Bare"}, {"iconUrl", nullptr}});
    EXPECT_EQ(runTask(api->fetchGuild("123")),
              (TallowquillGuild{"Home", std::optional<std::string>("https://cdn.test/i.png")}));
    EXPECT_EQ(runTask(api->fetchGuild("124")), (TallowquillGuild{"Bare", std::nullopt}));
    EXPECT_EQ(runTask(api->fetchGuild("999")), std::nullopt);  // 404
    const size_t sent = server.apiTargets().size();
    // Letters, too many digits, nothing at all, and a leading space: ids like these give nullopt
    // before a request is made, so the target count must not move.
    for (const char* id : {"12ab", "123456789012345678901", "", " 123"}) {
        EXPECT_EQ(runTask(api->fetchGuild(id)), std::nullopt) << id;
    }
    EXPECT_EQ(server.apiTargets().size(), sent);  // nothing sent for those
    // Together with the 404 above, these statuses mean the guild cannot be looked up now and give
    // nullopt. A 500 is not among them and still throws, as the last check shows.
    for (const int status : {403, 503}) {
        server.queueApiAnswer(status, "{}");
        EXPECT_EQ(runTask(api->fetchGuild("123")), std::nullopt) << status;
    }
    // The body is a perfectly good guild, so it is the status alone that makes this fail.
    server.queueApiAnswer(201, R"({"name":"Home"})");  // only exactly 200 succeeds
    EXPECT_EQ(std::get<0>(apiFailure(api->fetchGuild("123"))), 201);
    server.queueApiAnswer(500, "{}");
    EXPECT_EQ(std::get<1>(apiFailure(api->fetchGuild("123"))), "http-500");
}

TEST_F(TallowquillApiTest, CreateReadAndEditAnAlter) {
    const auto created = runTask(api->createAlter("Ana Bell", "ana"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->username, "ana");
    EXPECT_EQ(created->displayName, "Ana Bell");
    EXPECT_EQ(created->alterId.size(), 18u);  // a numeric id, read as its digits
    const auto& post = server.requests().back();
    // The body is compared as text, so the order of its members counts as well as their values.
    EXPECT_EQ(post.body.toStdString(), R"({"username":"ana","displayName":"Ana Bell"})");
    EXPECT_EQ(headerOf(post, "Content-Type"), "application/json");
    EXPECT_EQ(headerOf(post, "Authorization"), "Bearer " + token);

    server.putAlter(Json{{"alterId", kLongId}, {"username", "bo"}, {"pronouns", "he/him"}});
    const auto read = runTask(api->getAlter(kLongId));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->alterId, kLongId);
    EXPECT_EQ(read->pronouns, std::optional<std::string>("he/him"));
    // An unknown id is an ordinary nullopt when reading. The edit at the end of this test fails
    // with alter-not-found for the same id, so the two calls need different handling.
    EXPECT_EQ(runTask(api->getAlter("404404")), std::nullopt);

    const auto edited = runTask(api->updateAlter(kLongId, Json{{"pronouns", "they/them"}}));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->pronouns, std::optional<std::string>("they/them"));
    EXPECT_EQ(server.apiTargets().back(),
              std::string("/api/v1/users/@me/alters/") + kLongId + "/edit");

    // An empty change set gives nullopt without a request, so a caller cannot take nullopt from an
    // edit to mean that the alter is gone.
    const size_t sent = server.apiTargets().size();
    EXPECT_EQ(runTask(api->updateAlter(kLongId, Json::object())), std::nullopt);
    EXPECT_EQ(server.apiTargets().size(), sent);
    // Status 0 marks a failure raised by the client itself rather than answered by the server.
    EXPECT_EQ(apiFailure(api->updateAlter("", Json{{"pronouns", "x"}})),
              std::make_tuple(0, std::string("no-alter-id"),
                              std::string("No Tallowquill alter ID to edit.")));
    EXPECT_EQ(std::get<1>(apiFailure(api->updateAlter("404404", Json{{"pronouns", "x"}}))),
              "alter-not-found");
}

TEST_F(TallowquillApiTest, ARefusedTokenIsRenewedOnceThenTheGrantCountsAsRefused) {
    server.putAlter(Json{{"alterId", "5"}, {"username", "bo"}});
    // A copy is needed, since the renewal overwrites the member token during the call below.
    const std::string first = token;
    server.forgetAccessToken(first);
    // The call succeeds although its first request is refused: the client renews and sends again
    // without the caller noticing. The rejected token is what reaches the renewal callback.
    ASSERT_TRUE(runTask(api->getAlter("5")));
    EXPECT_EQ(renewedFrom, std::vector<std::string>{first});
    EXPECT_TRUE(refusals.empty());
    EXPECT_EQ(headerOf(server.requests().back(), "Authorization"), "Bearer " + token);
    EXPECT_NE(token, first);

    // The renewed token is refused too: one renewal, then the needs-reconnect failure.
    renewedFrom.clear();
    // From now on a renewal yields a token the server does not know, so the repeated request is
    // refused too.
    renewsAccepted = false;
    server.forgetAccessToken(token);
    EXPECT_THROW((void)runTask(api->getAlter("5")), TallowquillOAuthNeedsReconnect);
    // Exactly one renewal and one refusal notice show that the client stops after the second
    // refusal instead of renewing in a loop.
    EXPECT_EQ(renewedFrom.size(), 1u);
    EXPECT_EQ(refusals.size(), 1u);
}

TEST_F(TallowquillApiTest, TheTokenNeverReachesAFailureOrTheLog) {
    // A server that echoes the request's Authorization header into its error answers.
    const auto echo = [](int status) {
        // The status is captured by value because the returned handler runs after the outer lambda
        // has finished.
        return [status](const testing::FakeHttpRequest& request) {
            const std::string seen = headerOf(request, "Authorization");
            testing::FakeHttpAnswer answer;
            answer.status = status;
            answer.headers.emplace_back("Content-Type", "application/json");
            answer.body = QByteArray::fromStdString(
                Json{{"error", "bad"}, {"error_description", "you sent " + seen}}.dump());
            return answer;
        };
    };
    std::vector<std::string> lines;
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    server.queueApiAnswer(echo(400));
    const auto [status, code, message] = apiFailure(api->getAlter("5"));
    // Only the token is replaced; the rest of the server's sentence stays readable.
    EXPECT_EQ(message, "you sent Bearer [redacted]");
    renewsAccepted = false;
    // Two answers are needed: one for the first request and one for the repeat with the renewed
    // token.
    server.queueApiAnswer(echo(401));
    server.queueApiAnswer(echo(401));
    std::string refused;
    try {
        (void)runTask(api->getAlter("5"));
    } catch (const std::exception& e) {
        refused = e.what();
    }
    setConsoleSink(previous);
    // This also proves that something was thrown, since refused stays empty otherwise and the
    // searches for a token would pass for nothing.
    EXPECT_NE(refused.find("renewed access token was refused"), std::string::npos) << refused;
    for (const std::string& text : std::vector<std::string>{message, refused}) {
        EXPECT_EQ(text.find("tq-access"), std::string::npos) << text;
    }
    for (const std::string& line : lines) EXPECT_EQ(line.find("tq-access"), std::string::npos);
    for (const std::string& r : refusals) EXPECT_EQ(r.find("tq-access"), std::string::npos) << r;
}

TEST_F(TallowquillApiTest, ASilentServerTimesOutAndAnUnreachableOneFails) {
    {
        // Held in an optional so that the server can be destroyed in the middle of the test, while
        // a request to it is still open.
        std::optional<testing::FakeTallowquillServer> silentServer;
        silentServer.emplace("client-1");
        silentServer->setApiSilent(true);
        // The count is shared with the HTTP client, so the test can watch sends that outlive the
        // call that started them.
        auto inFlight = std::make_shared<int>(0);
        const auto waitingApi = make(silentServer->baseUrl(),
                                     std::make_unique<testing::InFlightHttpClient>(inFlight));
        auto waiting = waitingApi->getAlter("5");
        QDeadlineTimer deadline(std::chrono::seconds(10));
        // The event loop is run until the request has reached the server, so that time is advanced
        // with a request truly pending. The ten-second deadline is real time and keeps a broken
        // client from hanging the test.
        while (silentServer->apiTargets().empty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ASSERT_EQ(silentServer->apiTargets().size(), 1u);
        // The two steps add up to 30,000 ms on the fake clock, so the timeout is reached without
        // waiting for it.
        clock.advance(29'999);
        clock.advance(1);
        EXPECT_THROW((void)runTask(std::move(waiting)), TimeoutError);
        EXPECT_EQ(*inFlight, 1);  // the abandoned send is still waiting on the server

        // The server goes: the abandoned send ends with the connection, on its own.
        silentServer.reset();
        EXPECT_TRUE(testing::waitUntilNoneInFlight(inFlight));
    }

    // The URL is copied out of a server that is destroyed at the end of the block, leaving an
    // address where nothing listens any more.
    std::string gone;
    {
        testing::FakeTallowquillServer closed{"client-1"};
        gone = closed.baseUrl();
    }
    const auto unreachable = make(gone);
    EXPECT_THROW((void)runTask(unreachable->getAlter("5")), SocketError);

    // The fake server is still running, so this failure comes from the client being closed and not
    // from the network.
    api->close();
    EXPECT_THROW((void)runTask(api->getAlter("5")), StateError);
}

}  // namespace
}  // namespace tambrel::companion_bot
