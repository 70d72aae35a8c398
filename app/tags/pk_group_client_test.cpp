/*
 * Drives the HTTP client for groups with scripted answers and recorded waits, and checks the
 * requests it builds, its retries and the statuses it takes as success. The test fills `script`
 * first, runs one call, then reads `sent` and `waits`, which belong to the fixture and so outlive
 * the client.
 */
#include "tags/pk_group_client.h"

#include <gtest/gtest.h>

#include <deque>

#include "core/net/http_client.h"
#include "graph/graph_test_util.h"
#include "testing/run_task.h"

namespace tambrel::tags {
namespace {

using graph::testing::J;
using tambrel::testing::runTask;

// Answers from a script and records what it was sent; nothing leaves the process.
class ScriptedHttp final : public HttpClient {
public:
    // Points at the fixture's list: the client owns this object, so the test could not reach a
    // list kept inside it.
    std::vector<HttpRequest>* sent;
    std::deque<HttpResponse>* script;
    ScriptedHttp(std::vector<HttpRequest>& s, std::deque<HttpResponse>& r) : sent(&s), script(&r) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        sent->push_back(std::move(request));
        // Each request uses up one answer, so the script must hold at least as many as the call
        // will send; front() on an empty deque is undefined.
        HttpResponse next = script->front();
        script->pop_front();
        co_return next;
    }
};

class PkGroupClientTest : public ::testing::Test {
protected:
    // The last argument replaces the real wait: it notes the milliseconds and returns at once, so
    // the retry tests take no time. It captures the fixture, which must therefore outlive the
    // client.
    HttpPkGroupClient client() {
        return HttpPkGroupClient("secret-token", "https://pk.test/v2", "Tambrel/test",
                                 std::make_unique<ScriptedHttp>(sent, script),
                                 [this](int64_t ms) -> QCoro::Task<void> {
                                     waits.push_back(ms);
                                     co_return;
                                 });
    }
    std::vector<HttpRequest> sent;
    std::deque<HttpResponse> script;
    std::vector<int64_t> waits;
};

TEST_F(PkGroupClientTest, CreateSendsTheTokenAgentAndJsonAndReadsTheGroup) {
    script.push_back({200, {}, R"({"id":"abcde","uuid":"u-1","name":"G"})"});
    auto c = client();
    const PkGroupCreated created = runTask(c.createGroup(J(R"({"name":"G"})")));
    EXPECT_EQ(created.id, "abcde");
    EXPECT_EQ(created.uuid, "u-1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].url, "https://pk.test/v2/groups");
    EXPECT_EQ(sent[0].header("Authorization"), "secret-token");
    EXPECT_EQ(sent[0].header("User-Agent"), "Tambrel/test");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, R"({"name":"G"})");
    EXPECT_EQ(sent[0].timeoutMs, 90'000);
}

// The first 429 names its wait, 1200. The second has an unreadable body, so the client falls back
// to its own series 500, 1000, 2000, 4000 and takes the second step, 1000: the series advances
// with the tries, not with the number of fallbacks.
TEST_F(PkGroupClientTest, TooManyRequestsIsRetriedAfterTheAskedWaitThenBackoffUpToFiveTries) {
    script.push_back({429, {}, R"({"retry_after":1200})"});
    script.push_back({429, {}, "not json"});
    script.push_back({204, {}, ""});
    auto c = client();
    runTask(c.deleteGroup("abcde"));
    EXPECT_EQ(waits, (std::vector<int64_t>{1200, 1000}));
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].header("Content-Type"));  // no body, no content type

    sent.clear();
    waits.clear();
    // No answer names a wait, so the whole series shows. The fifth 429 ends the call without
    // another wait: five requests, four waits.
    for (int i = 0; i < 5; ++i) script.push_back({429, {}, "{}"});
    auto d = client();
    try {
        runTask(d.updateGroup("abcde", J("{}")));
        FAIL() << "a fifth 429 must fail";
    } catch (const PkGroupRequestError& e) {
        EXPECT_EQ(e.status(), 429);
    }
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_EQ(waits, (std::vector<int64_t>{500, 1000, 2000, 4000}));
}

// 201 is refused here although it is a success status in HTTP, so the check is for the two exact
// values and not for the 2xx range.
TEST_F(PkGroupClientTest, MemberOverwriteAcceptsOnlyOkOrNoContent) {
    struct Case {
        int status;
        bool ok;
    } cases[] = {{200, true}, {204, true}, {201, false}, {404, false}};
    for (const auto& c : cases) {
        // Emptied for each case, so that sent[0] below is the request of this case.
        sent.clear();
        script.push_back({c.status, {}, R"({"message":"Group not found."})"});
        auto cl = client();
        bool threw = false;
        try {
            runTask(cl.setGroupMembers("abcde", {"m1", "m2"}));
        } catch (const PkGroupRequestError& e) {
            threw = true;
            // The text after the status is taken from the "message" field of the answer's JSON.
            EXPECT_EQ(e.reason().toStdString(),
                      "PluralKit answered " + std::to_string(c.status) + ": Group not found.");
        }
        EXPECT_EQ(threw, !c.ok) << c.status;
        EXPECT_EQ(sent[0].url, "https://pk.test/v2/groups/abcde/members/overwrite");
        EXPECT_EQ(sent[0].body, R"(["m1","m2"])");
    }
}

// The id becomes a part of the URL path, where "/" or "?" would change which resource the request
// addresses and an empty id would leave the path without its group. The call throws before
// anything is sent, which is why no answer is scripted.
TEST_F(PkGroupClientTest, AnIdThatIsNoPlainIdNeverReachesAPath) {
    auto c = client();
    for (const char* id : {"", "../systems/@me", "abc?x=1", "a/b"}) {
        EXPECT_THROW(runTask(c.deleteGroup(id)), ArgumentError) << id;
    }
    EXPECT_TRUE(sent.empty());
}

TEST(PkGroupBodyTest, OnlyPresentKeysAreMappedToPluralKitNames) {
    struct Case {
        const char* local;
        const char* body;
    } cases[] = {
        {R"({})", R"({})"},
        {R"({"name":"  G  ","displayName":"D","desc":"x","icon":"i","bannerUrl":"b"})",
         R"({"name":"G","display_name":"D","description":"x","icon":"i","banner":"b"})"},
        {R"({"name":"  ","color":"#","pkPrivacy":{}})", R"({})"},
        {R"({"color":"#a1b2c3","pkPrivacy":{"visibility":"public","n":2},"pkId":"x"})",
         R"({"color":"a1b2c3","privacy":{"visibility":"public"}})"},
        {R"({"name":5,"desc":null})", R"({})"},
    };
    for (const auto& c : cases) EXPECT_EQ(pkGroupBodyFromLocal(J(c.local)), J(c.body)) << c.local;
    // Upper case is lowered and the hyphen dropped.
    EXPECT_EQ(compactPkId("AbC-dE"), "abcde");
}

}  // namespace
}  // namespace tambrel::tags
