/*
 * Runs the probe and the board against a fake server through the real HTTP client. The probe tests
 * run one task to its end and compare the verdict. The board tests start detached probes, so they
 * spin the event loop until the URL appears in the board's state, then count the requests the
 * server saw.
 */
#include "online/ui/sync_servers_health.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>

#include "core/net/http_client.h"
#include "core/testing/fake_online_server.h"
#include "testing/run_task.h"

namespace tambrel::online::ui {
namespace {

using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeHttpRequest;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// A server that answers 200 on the paths it serves and 404 on the rest.
FakeOnlineServer::HttpHandler serving(std::vector<std::string> paths) {
    // The handler owns its copy of the paths, since it is called long after this function has
    // returned. Targets must match exactly.
    return [paths = std::move(paths)](const FakeHttpRequest& request) {
        FakeHttpAnswer answer;
        answer.status = 404;
        for (const auto& path : paths) {
            if (request.target == path) answer.status = 200;
        }
        return answer;
    };
}

TEST(ProbeServerHealth, ChallengeThenHealthThenNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        EndpointHealth health;
    };
    // The first case serves both paths, which shows that the challenge wins over the health check.
    const Case cases[] = {
        {"gate", {"/v1/challenge", "/health"}, EndpointHealth::gated},
        {"plainServer", {"/health"}, EndpointHealth::online},
        {"neither", {}, EndpointHealth::offline},
    };
    for (const Case& c : cases) {
        FakeOnlineServer server;
        server.setHttpHandler(serving(c.paths));
        PlatformHttpClient client;
        // The probe is given the sync URL with its own path, as a saved server has it, and must
        // find the HTTP paths from there.
        EXPECT_EQ(runTask(probeServerHealth(client, server.wsUrl("/wtp"))), c.health) << c.name;
    }
}

// A connection cut without a response must end as a verdict, not as an exception that reaches the
// caller.
TEST(ProbeServerHealth, ADroppedConnectionCountsAsNoAnswer) {
    FakeOnlineServer server;
    server.setHttpHandler([](const FakeHttpRequest&) {
        FakeHttpAnswer answer;
        answer.dropConnection = true;
        return answer;
    });
    PlatformHttpClient client;
    EXPECT_EQ(runTask(probeServerHealth(client, server.wsUrl("/wtp"))), EndpointHealth::offline);
}

// How many probes reached the server: each begins with its challenge request.
size_t probesSeen(const FakeOnlineServer& server) {
    size_t probes = 0;
    for (const auto& request : server.httpRequests()) {
        // Requests for the health path are skipped, as a probe of a server without the challenge
        // sends both and would count twice.
        if (request.target == "/v1/challenge") ++probes;
    }
    return probes;
}

// A probe may take up to two of its request limits; a busy machine is given them both and more.
constexpr int kProbeWaitMs = 3 * static_cast<int>(kServerProbeLimitMs);

TEST(ServerHealthBoard, ChecksOnceAndForgetsOnRecheck) {
    FakeOnlineServer server;
    server.setHttpHandler(serving({"/health"}));
    state::Container container;
    const std::string url = server.wsUrl("/wtp");
    auto& board = container.notifier(serverHealthBoardProvider);
    board.check(url);
    board.check(url);
    // The wait runs the event loop, which the probe needs to make progress. It ends as soon as the
    // URL has an answer.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container.read(serverHealthBoardProvider).contains(url); }, kProbeWaitMs));
    EXPECT_EQ(container.read(serverHealthBoardProvider).at(url), EndpointHealth::online);
    // The second check, made while the first was on its way, asked nothing.
    EXPECT_EQ(probesSeen(server), 1u);

    container.notifier(serverHealthBoardProvider).recheckAll();
    // The answers are gone at once, before any new probe is started.
    EXPECT_TRUE(container.read(serverHealthBoardProvider).empty());
    container.notifier(serverHealthBoardProvider).check(url);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container.read(serverHealthBoardProvider).contains(url); }, kProbeWaitMs));
    // The server's record covers the whole test: one probe from before the recheck and one after
    // it.
    EXPECT_EQ(probesSeen(server), 2u);
}

TEST(ServerHealthBoard, AnAnswerFromBeforeARecheckIsDropped) {
    FakeOnlineServer server;
    // Captured by reference, so a change takes effect from the next request on.
    bool silent = true;
    server.setHttpHandler([&](const FakeHttpRequest& request) {
        FakeHttpAnswer answer;
        answer.neverAnswer = silent;
        answer.status = request.target == "/health" ? 200 : 404;
        return answer;
    });
    state::Container container;
    const std::string url = server.wsUrl("/wtp");
    container.notifier(serverHealthBoardProvider).check(url);
    // Makes sure the first probe's challenge has met the silent server. If `silent` changed
    // earlier, that request could still get an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.httpRequests().size() == 1; }, kProbeWaitMs));
    container.notifier(serverHealthBoardProvider).recheckAll();
    silent = false;
    // Accepted although the first probe never finished, because the recheck also cleared the URLs
    // in flight.
    container.notifier(serverHealthBoardProvider).check(url);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container.read(serverHealthBoardProvider).contains(url); }, kProbeWaitMs));
    // The new probe gets 404 for the challenge and then 200 for the health path, hence online.
    EXPECT_EQ(container.read(serverHealthBoardProvider).at(url), EndpointHealth::online);
}

}  // namespace
}  // namespace tambrel::online::ui
