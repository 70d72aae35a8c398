/*
 * Runs the fronter list and the push against a fake PluralSync server and a clock the tests
 * advance themselves. The fixture backs the hooks with plain members, so a test sets readiness,
 * JWT and sign-in result by assignment and then calls push(). Results are read from the frames the
 * server recorded, the count of sign-ins and the state of the cached socket. What the server
 * receives arrives through the event loop, so such checks wait for a condition first.
 */
#include "services/pluralsync/pluralsync_front_push.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "core/log.h"
#include "graph/in_memory_graph_store.h"
#include "services/pluralsync/pluralsync_test_support.h"

namespace tambrel::services {
namespace {

using testing_support::jwtExpiringAt;
using tambrel::testing::FakePluralSyncServer;
using tambrel::testing::runTask;

fronts::StoreRef storeWith(const std::vector<std::pair<std::string, Json>>& members) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    for (const auto& [id, props] : members) {
        store->upsertNode(graph::GraphNode(id, graph::NodeType::Member, props));
    }
    return store;
}

// Covers the name fallback, the skipped ids and the repeated id in one list of seven, of which
// four remain: a, b, d and a again.
TEST(PluralSyncFrontersTest, NamesFallBackAndMissingMembersAreSkipped) {
    const auto store = storeWith({
        {"a", {{"name", "Ash"}, {"displayName", "Ashes"}, {"pronouns", "she/her"}}},
        {"b", {{"name", "Bo"}, {"displayName", ""}, {"pronouns", ""}, {"avatarUrl", "u"}}},
        {"c", {{"name", ""}, {"displayName", ""}}},
        {"d", {{"name", "  "}}},
        {"gone", {{"name", "Gone"}}},
    });
    // A deleted member must be skipped just like the id "missing", which was never stored.
    store->deleteNode("gone");
    const auto fronters = pluralSyncFronters(store, {"a", "missing", "b", "c", "gone", "d", "a"});
    std::vector<std::string> sent;
    for (const auto& f : fronters) sent.push_back(f.toJson().dump());
    // Comparing dumped text also pins the order of the keys and the absence of empty pronouns.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"id":"a","name":"Ashes","pronouns":"she/her","privacy":"public"})",
                        R"({"id":"b","name":"Bo","avatar_url":"u","privacy":"public"})",
                        R"({"id":"d","name":"  ","privacy":"public"})",
                        R"({"id":"a","name":"Ashes","pronouns":"she/her","privacy":"public"})"}));
}

class PluralSyncFrontPushTest : public ::testing::Test, public testing_support::PluralSyncFixture {
protected:
    PluralSyncFrontPushTest() {
        // A day ahead lies outside the one-hour margin, so a test that leaves this JWT alone
        // triggers no renewal.
        jwt = jwtExpiringAt(nowSeconds() + 86400);
        server.addAccount("a@example.org", "pw", jwt);
        PluralSyncPushHooks hooks;
        hooks.ready = [this]() -> QCoro::Task<bool> { co_return bool(ready); };
        hooks.host = [this]() -> QCoro::Task<std::string> { co_return server.host(); };
        hooks.email = [this]() -> QCoro::Task<std::optional<std::string>> {
            co_return std::optional<std::string>(email);
        };
        hooks.jwt = [this]() -> QCoro::Task<std::optional<std::string>> {
            co_return std::optional<std::string>(jwt);
        };
        hooks.relogin = [this]() -> QCoro::Task<std::optional<std::string>> {
            // Counted before the delay, so a sign-in that is still waiting is already included.
            ++relogins;
            if (slowRelogin) co_await clock.delay(1000);
            // A copy: QCoro moves from what co_return names.
            co_return std::optional<std::string>(fresh);
        };
        push = std::make_unique<PluralSyncFrontPush>(
            std::move(hooks), clock,
            [this](const std::string& host, const std::string& user, const std::string& auth) {
                return std::make_unique<PluralSyncSocket>(host, user, auth, clock, connector());
            });
    }
    // Runs the event loop until the condition holds, for 5 s at most.
    bool waitFor(const std::function<bool()>& c) { return QTest::qWaitFor(c, 5000); }
    std::vector<std::string> loginAuths() {
        std::vector<std::string> out;
        for (const Json& f : server.framesOfType("login")) out.push_back(f["auth"]);
        return out;
    }

    bool ready = true;
    std::optional<std::string> email = "a@example.org";
    std::string jwt;
    // While this is empty, the sign-in hook yields no JWT, as when renewal is not possible.
    std::optional<std::string> fresh;
    int relogins = 0;
    bool slowRelogin = false;
    fronts::StoreRef store = storeWith({{"m1", {{"name", "Ash"}}}});
    std::unique_ptr<PluralSyncFrontPush> push;
};

TEST_F(PluralSyncFrontPushTest, EachFrontChangeReusesTheSocketUntilPushingStops) {
    runTask(push->push(store, {"m1"}));
    runTask(push->push(store, {}));
    // Two pushes make three frames. The first push logs in, which sends the pending list, and then
    // sends its list itself; the second finds the socket connected and sends once.
    ASSERT_TRUE(waitFor([&] { return server.framesOfType("fronters").size() == 3; }));
    EXPECT_EQ(server.socketConnections(), 1u);
    // An empty list is still sent, since it tells the server that nobody fronts any more.
    EXPECT_EQ(server.framesOfType("fronters")[2].dump(),
              R"({"type":"fronters","data":{"fronters":[]}})");
    // Not ready any more: the socket is stopped and nothing is sent.
    ready = false;
    runTask(push->push(store, {"m1"}));
    EXPECT_EQ(push->socket(), nullptr);
    ASSERT_TRUE(waitFor([&] { return server.openSockets() == 0; }));
    EXPECT_EQ(server.framesOfType("fronters").size(), 3u);
    EXPECT_EQ(relogins, 0);
}

TEST_F(PluralSyncFrontPushTest, AJwtRunningOutWithinTheHourIsRenewedFirst) {
    struct Case {
        int64_t expiresIn;
        bool renewable;  // a password is stored and the sign-in succeeds
        bool sent;
    } cases[] = {
        {1800, true, true},
        {1800, false, true},   // no password: the old JWT still serves
        {-60, false, false},   // expired and not renewable: stopped, nothing sent
    };
    for (const Case& c : cases) {
        jwt = jwtExpiringAt(nowSeconds() + c.expiresIn);
        // The server accepts even the expired JWT, so in the last case the missing login comes
        // from the push itself and not from a refusal.
        server.acceptJwt(jwt);
        fresh = c.renewable ? std::optional<std::string>(jwtExpiringAt(nowSeconds() + 86400))
                            : std::nullopt;
        if (fresh) server.acceptJwt(*fresh);
        const size_t before = server.framesOfType("login").size();
        const int reloginsBefore = relogins;
        runTask(push->push(store, {"m1"}));
        // All three cases lie inside the margin, so each asks for a sign-in once, whether or not
        // it yields a JWT.
        EXPECT_EQ(relogins, reloginsBefore + 1);
        if (c.sent) {
            ASSERT_TRUE(waitFor([&] { return server.framesOfType("login").size() == before + 1; }));
            EXPECT_EQ(loginAuths().back(), c.renewable ? *fresh : jwt);
        } else {
            EXPECT_EQ(push->socket(), nullptr);
            // Lets queued events run, so a login sent by mistake would have a chance to be
            // counted.
            QTest::qWait(0);
            EXPECT_EQ(server.framesOfType("login").size(), before);
        }
    }
}

TEST_F(PluralSyncFrontPushTest, ARefusedLoginIsRetriedOnceWithAFreshJwt) {
    // Two hours exceed the one-hour margin, so there is no renewal up front and the server's
    // refusal is what leads to the sign-in.
    const std::string stale = jwtExpiringAt(nowSeconds() + 7200);  // unknown to the server
    jwt = stale;
    fresh = jwtExpiringAt(nowSeconds() + 86400);
    server.acceptJwt(*fresh);
    runTask(push->push(store, {"m1"}));
    EXPECT_EQ(relogins, 1);
    EXPECT_EQ(loginAuths(), (std::vector<std::string>{stale, *fresh}));
    // Both frames belong to the second socket: one sent on login, one by the push. The refused
    // socket sent none.
    ASSERT_TRUE(waitFor([&] { return server.framesOfType("fronters").size() == 2; }));

    // Signing in again gives the same JWT: no second push.
    auto again = std::make_unique<PluralSyncFrontPush>(
        PluralSyncPushHooks{[]() -> QCoro::Task<bool> { co_return true; },
                            [this]() -> QCoro::Task<std::string> { co_return server.host(); },
                            [this]() -> QCoro::Task<std::optional<std::string>> {
                                co_return std::optional<std::string>(email);
                            },
                            [stale]() -> QCoro::Task<std::optional<std::string>> {
                                co_return std::optional<std::string>(stale);
                            },
                            [this, stale]() -> QCoro::Task<std::optional<std::string>> {
                                ++relogins;
                                co_return std::optional<std::string>(stale);
                            }},
        clock, [this](const std::string& h, const std::string& u, const std::string& a) {
            return std::make_unique<PluralSyncSocket>(h, u, a, clock, connector());
        });
    // The third login is the only one this object makes: its sign-in returns the refused JWT, so
    // the push stops there and keeps the socket in AuthFailed.
    runTask(again->push(store, {"m1"}));
    EXPECT_EQ(relogins, 2);
    EXPECT_EQ(loginAuths().size(), 3u);
    EXPECT_EQ(again->socket()->state(), PluralSyncSocketState::AuthFailed);
}

TEST_F(PluralSyncFrontPushTest, ConcurrentRenewalsShareOneSignIn) {
    jwt = jwtExpiringAt(nowSeconds() + 60);
    fresh = jwtExpiringAt(nowSeconds() + 86400);
    slowRelogin = true;
    // Both calls are made before the clock moves, so the second arrives while the first sign-in is
    // still in its 1000 ms delay.
    auto first = push->reloginPluralSyncOnce();
    auto second = push->reloginPluralSyncOnce();
    // The delay ends only when the clock is advanced, so this has to come before the tasks are run
    // to their end.
    clock.advance(1000);
    EXPECT_EQ(runTask(std::move(first)), fresh);
    EXPECT_EQ(runTask(std::move(second)), fresh);
    EXPECT_EQ(relogins, 1);
    // Once it ended, the next caller signs in anew.
    slowRelogin = false;
    EXPECT_EQ(runTask(push->reloginPluralSyncOnce()), fresh);
    EXPECT_EQ(relogins, 2);
}

TEST_F(PluralSyncFrontPushTest, AFailingHookIsLoggedAndDestroyingThePushClosesTheSocket) {
    runTask(push->push(store, {"m1"}));
    ASSERT_TRUE(waitFor([&] { return server.openSockets() == 1; }));
    // The destructor disposes the socket, and the server sees the connection close.
    push.reset();
    ASSERT_TRUE(waitFor([&] { return server.openSockets() == 0; }));

    PluralSyncPushHooks failing;
    // The other hooks stay empty: ready is called first and throws, so they are not reached.
    failing.ready = []() -> QCoro::Task<bool> {
        throw StateError(QStringLiteral("no preferences"));
        // Never reached, but a co_return makes the lambda a coroutine, so the exception travels
        // through the task.
        co_return false;
    };
    PluralSyncFrontPush broken(std::move(failing), clock, {});
    std::vector<std::string> lines;
    const ConsoleSink previous = setConsoleSink([&](const std::string& l) { lines.push_back(l); });
    runTask(broken.push(store, {"m1"}));
    // The sink refers to the local `lines`, so the previous one is put back before the test ends.
    setConsoleSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[SyncNotifier] PluralSync push failed: Bad state: no preferences"),
              std::string::npos);
}

}  // namespace
}  // namespace tambrel::services
