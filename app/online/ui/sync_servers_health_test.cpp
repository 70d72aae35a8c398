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
    const Case cases[] = {
        {"gate", {"/v1/challenge", "/health"}, EndpointHealth::gated},
        {"plainServer", {"/health"}, EndpointHealth::online},
        {"neither", {}, EndpointHealth::offline},
    };
    for (const Case& c : cases) {
        FakeOnlineServer server;
        server.setHttpHandler(serving(c.paths));
        PlatformHttpClient client;
        EXPECT_EQ(runTask(probeServerHealth(client, server.wsUrl("/wtp"))), c.health) << c.name;
    }
}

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

TEST(ServerHealthBoard, ChecksOnceAndForgetsOnRecheck) {
    FakeOnlineServer server;
    server.setHttpHandler(serving({"/health"}));
    state::Container container;
    const std::string url = server.wsUrl("/wtp");
    auto& board = container.notifier(serverHealthBoardProvider);
    board.check(url);
    board.check(url);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container.read(serverHealthBoardProvider).contains(url); }));
    EXPECT_EQ(container.read(serverHealthBoardProvider).at(url), EndpointHealth::online);
    // The challenge and the health request of one probe: the second check asked nothing.
    EXPECT_EQ(server.httpRequests().size(), 2u);

    container.notifier(serverHealthBoardProvider).recheckAll();
    EXPECT_TRUE(container.read(serverHealthBoardProvider).empty());
    container.notifier(serverHealthBoardProvider).check(url);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container.read(serverHealthBoardProvider).contains(url); }));
    EXPECT_EQ(server.httpRequests().size(), 4u);
}

TEST(ServerHealthBoard, AnAnswerFromBeforeARecheckIsDropped) {
    FakeOnlineServer server;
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.httpRequests().size() == 1; }));
    container.notifier(serverHealthBoardProvider).recheckAll();
    silent = false;
    container.notifier(serverHealthBoardProvider).check(url);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container.read(serverHealthBoardProvider).contains(url); }));
    EXPECT_EQ(container.read(serverHealthBoardProvider).at(url), EndpointHealth::online);
}

}  // namespace
}  // namespace tambrel::online::ui
