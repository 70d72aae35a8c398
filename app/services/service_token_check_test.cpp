/*
 * Drives the connection checks against the fixture's fake Simply Plural and Florality servers. A
 * small coroutine trims the text as a token field would, awaits the check and turns "returned" or
 * "threw" into a status. The table test then compares both that status and the number of requests
 * that reached the fakes.
 */
#include "services/service_token_check.h"

#include <gtest/gtest.h>

#include "core/testing/fake_http_answers.h"
#include "services/service_pull_test_support.h"

namespace tambrel::services {
namespace {

using importing::TokenApi;
using testing::runWithClock;

class ServiceTokenCheckTest : public testing::ServicePullFixture {};

// How a token field reads the check: nothing asked for a blank text, the trimmed key otherwise.
enum class ConnectionTestStatus { Idle, Passed, Failed };

QCoro::Task<ConnectionTestStatus> testServiceConnection(state::Container& container, TokenApi api,
                                                        std::string fieldText) {
    const size_t first = fieldText.find_first_not_of(" \t\r\n\f\v");
    // A text of nothing but whitespace ends here, before any client is made, which is why the Idle
    // cases expect zero requests.
    if (first == std::string::npos) co_return ConnectionTestStatus::Idle;
    const size_t last = fieldText.find_last_not_of(" \t\r\n\f\v");
    try {
        // For " sp-token " first is 1 and last is 8, so 8 - 1 + 1 = 8 characters are passed on.
        auto checking =
            checkServiceToken(container, api, fieldText.substr(first, last - first + 1));
        co_await std::move(checking);
    } catch (...) {
        co_return ConnectionTestStatus::Failed;
    }
    co_return ConnectionTestStatus::Passed;
}

TEST_F(ServiceTokenCheckTest, EachServiceChecksTheTrimmedKeyAgainstItsOwnAccount) {
    const struct {
        TokenApi api;
        std::string text;
        ConnectionTestStatus status;
    } cases[] = {
        {TokenApi::SimplyPlural, " sp-token ", ConnectionTestStatus::Passed},
        {TokenApi::SimplyPlural, "wrong", ConnectionTestStatus::Failed},
        {TokenApi::Floralitys, "flor-key\n", ConnectionTestStatus::Passed},
        {TokenApi::Floralitys, "wrong", ConnectionTestStatus::Failed},
        {TokenApi::SimplyPlural, "   ", ConnectionTestStatus::Idle},
        {TokenApi::Floralitys, "", ConnectionTestStatus::Idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both servers are counted together, so a request that went to the wrong service would
        // show as well.
        const size_t asked = sp.requests().size() + flor.requests().size();
        EXPECT_EQ(runWithClock(clock, testServiceConnection(*container, c.api, c.text)), c.status);
        const size_t now = sp.requests().size() + flor.requests().size();
        EXPECT_EQ(now - asked, c.status == ConnectionTestStatus::Idle ? 0u : 1u);
    }
    // The first case for each service is an accepted key, so the front request shows the route
    // that was asked.
    const auto me = sp.requests().front();
    EXPECT_EQ(me.target, "/v1/me");
    EXPECT_EQ(flor.requests().front().target, "/api/v1/systems");
}

TEST_F(ServiceTokenCheckTest, AnUnreachableServiceFails) {
    flor.queueAnswer("/systems", tambrel::testing::droppedConnection());
    EXPECT_EQ(runWithClock(clock, testServiceConnection(*container, TokenApi::Floralitys, "k")),
              ConnectionTestStatus::Failed);
}

}  // namespace
}  // namespace tambrel::services
