/*
 * Runs the token check against a local fake PluralKit server and looks at the line a failure would
 * show. The fixture overrides only the PluralKit client maker, which leaves the other services
 * without a client.
 */
#include "import/integration_token_check.h"

#include <gtest/gtest.h>

#include "core/net/http_client.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using tambrel::testing::runTask;

class IntegrationTokenCheckTest : public ::testing::Test {
protected:
    // The lambda reads the server's address when a client is made, not here. The callback given
    // last finishes at once, so it adds no waiting.
    IntegrationTokenCheckTest()
        : container({pluralkit::pkClientMakerProvider.overrideWithValue(
              pluralkit::PkClientMaker([this](const std::string& t) {
                  return std::make_unique<pluralkit::PkApiClient>(
                      t, std::make_unique<PlatformHttpClient>(), server.baseUrl(),
                      [](int64_t) -> QCoro::Task<void> { co_return; });
              }))}) {
        server.setToken("right-token", "sysaa");
        server.addSystem(graph::testing::J(
            R"({"id":"sysaa","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff","name":"Meadow"})"));
    }

    // The failure's line, or none when the check passed.
    std::optional<std::string> check(TokenApi api, std::string token) {
        try {
            runTask(checkIntegrationToken(container, api, std::move(token)));
            return std::nullopt;
        } catch (...) {
            return tokenCheckFailureText(std::current_exception());
        }
    }

    // The server is declared before the container, so it is built first and destroyed last, and
    // the maker's captured `this` never reaches a dead server.
    tambrel::testing::FakePluralKitServer server;
    state::Container container;
};

TEST_F(IntegrationTokenCheckTest, OnlyTheRightTokenPassesAndNoFailureShowsIt) {
    EXPECT_EQ(check(TokenApi::PluralKit, "right-token"), std::nullopt);
    for (const std::string bad : {"wrong-token", "x"}) {
        const auto failure = check(TokenApi::PluralKit, bad);
        ASSERT_TRUE(failure.has_value()) << bad;
        EXPECT_FALSE(failure->empty());
        // For "x" this is strict: the letter may not occur anywhere in the line.
        EXPECT_EQ(failure->find(bad), std::string::npos) << *failure;
    }
}

TEST_F(IntegrationTokenCheckTest, AServiceWithoutItsClientSaysSoWithoutAsking) {
    const size_t before = server.requests().size();
    EXPECT_EQ(check(TokenApi::Floralitys, "any"), "Florality is not available in this build yet.");
    // An equal count shows that the check stopped before the PluralKit branch could send a
    // request.
    EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace tambrel::importing
