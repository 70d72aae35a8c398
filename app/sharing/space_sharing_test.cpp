/*
 * Checks the sharing object through hand-made lookups, without a container or a server. The list
 * tests feed fixed audiences and friends, or lookups that throw, and compare what comes out. The
 * republish test runs a real FriendsController whose service lookup throws a chosen exception, and
 * compares the resulting sentence word for word.
 */
#include "sharing/space_sharing.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "online/gate_client.h"
#include "sync/wtp/wtp_errors.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

FriendRecord friendNamed(const std::string& id, const std::string& label, FriendState state) {
    FriendRecord f;
    f.id = id;
    f.label = label;
    f.state = state;
    return f;
}

// The sharing over a controller whose service lookup fails as given: every republish then
// stops at its first step.
std::shared_ptr<FriendsSpaceSharing> sharingFailingWith(std::function<void()> fail,
                                                        const Clock& clock) {
    FriendsController::Parts parts;
    // Each test case passes a `fail` that throws, so the return below it only satisfies the
    // signature.
    parts.service = [fail]() -> std::shared_ptr<FriendsService> {
        fail();
        return nullptr;
    };
    // The remaining lookups answer with nothing, as the service lookup has already stopped the
    // republish.
    parts.activeAddress = [] { return std::optional<willow::WillowAddress>(); };
    parts.storeFor = [](const willow::WillowAddress&) -> systems::StoreRef { return nullptr; };
    parts.friendsStore = [] { return std::shared_ptr<FriendsPrefsStore>(); };
    // Held by address: the caller's clock must outlive the controller.
    parts.clock = &clock;
    std::shared_ptr<FriendsController> controller = FriendsController::create(std::move(parts));
    FriendsSpaceSharing::Parts sharing;
    // The audiences and friends lookups stay unset, because republish reads only the controller.
    sharing.controller = [controller] { return controller; };
    return std::make_shared<FriendsSpaceSharing>(std::move(sharing));
}

TEST(SpaceSharing, ListsTheAudiencesAndOnlyTheActiveFriendsInOrder) {
    FriendsSpaceSharing::Parts parts;
    parts.audiences = [] {
        return std::vector<PrivacyAudience>{defaultFriendsAudience(),
                                            {"privacy_close", "Close friends", {}, {}}};
    };
    parts.friends = [] {
        // The input order differs from the order of the ids, so sorting by id would give f2 before
        // f3 and fail the check below. One pending and one removed friend prove that both states
        // are left out.
        return std::vector<FriendRecord>{friendNamed("f3", "Sorrel", FriendState::active),
                                         friendNamed("f1", "Rowan", FriendState::incomingPending),
                                         friendNamed("f2", "Willow", FriendState::active),
                                         friendNamed("f4", "Ash", FriendState::removed)};
    };
    const FriendsSpaceSharing sharing(std::move(parts));
    EXPECT_TRUE(sharing.available());
    EXPECT_EQ(sharing.privacyAudiences(),
              (std::vector<journal::SharingAudience>{{"friends", "Friends"},
                                                     {"privacy_close", "Close friends"}}));
    EXPECT_EQ(sharing.activeFriends(),
              (std::vector<journal::SharingFriend>{{"f3", "Sorrel"}, {"f2", "Willow"}}));
}

TEST(SpaceSharing, LookupsThatFailPassTheirFailureOn) {
    FriendsSpaceSharing::Parts parts;
    // The two lookups throw different types, so the checks show that each exception arrives as the
    // type it was thrown as.
    parts.audiences = []() -> std::vector<PrivacyAudience> {
        throw StateError(QStringLiteral("no store"));
    };
    parts.friends = []() -> std::vector<FriendRecord> {
        throw FriendsStoreException(QStringLiteral("unreadable friends"));
    };
    const FriendsSpaceSharing sharing(std::move(parts));
    EXPECT_THROW((void)sharing.privacyAudiences(), StateError);
    EXPECT_THROW((void)sharing.activeFriends(), FriendsStoreException);
}

// What the sheet reads after "Saved permissions may still need to reach friends: ".
TEST(SpaceSharing, AFailedRepublishGivesASentenceAndNeverTheTechnicalText) {
    // These repeat the literals of sentenceFor and must change together with them.
    const char* const unreachable =
        "the sync server could not be reached. Check your connection and try saving again.";
    const char* const unknown =
        "something went wrong while sharing. Try saving again, and let us know if it sticks.";
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* sentence;
    };
    const Case cases[] = {
        {"own state failure, without its lead",
         [] { throw StateError(QStringLiteral("Open your own system before sharing.")); },
         "Open your own system before sharing."},
        {"no service",
         [] {
             throw FriendsError(
                 QStringLiteral("Friends need an active system and a configured sync server."));
         },
         "Friends need an active system and a configured sync server."},
        {"online service", [] { throw online::OnlineServiceError("the Online service is busy"); },
         "the Online service is busy"},
        {"socket", [] { throw SocketError(QStringLiteral("ECONNREFUSED 127.0.0.1:9")); },
         unreachable},
        {"timeout", [] { throw TimeoutError(QStringLiteral("timed out after 15000 ms")); },
         unreachable},
        {"session", [] { throw sync::wtp::WtpSessionException("transport closed: by peer"); },
         unreachable},
        {"transport",
         [] { throw sync::wtp::WtpHttpTransportException("HTTP 502 {\"error\":\"gateway\"}"); },
         unreachable},
        {"keystore text",
         [] { throw Error("WillowKeystore.install(...) must be called before use"); }, unknown},
        {"standard exception", [] { throw std::runtime_error("vector::_M_range_check"); }, unknown},
    };
    // Declared outside the loop so that it outlives the controller of each case, which keeps its
    // address.
    tambrel::testing::FakeClock clock;
    for (const Case& c : cases) {
        const auto sharing = sharingFailingWith(c.fail, clock);
        // The failure is stored first and examined afterwards, which keeps "nothing was thrown"
        // apart from "the wrong type was thrown".
        std::exception_ptr failure;
        try {
            runTask(sharing->republish());
        } catch (...) {
            failure = std::current_exception();
        }
        // Ends the whole test if a republish succeeds; the checks below it only record a failure
        // and let the next case run.
        ASSERT_TRUE(failure) << c.name;
        try {
            std::rethrow_exception(failure);
        } catch (const journal::SpaceSharingFailed& error) {
            // Equality, not a search for a part: a sentence with "HTTP 502" added to it would fail
            // here.
            EXPECT_EQ(error.reason(), QString::fromUtf8(c.sentence)) << c.name;
        } catch (const std::exception& other) {
            // Reached when an exception escapes republish without being turned into
            // SpaceSharingFailed; its text is printed to identify it.
            ADD_FAILURE() << c.name << ": " << other.what();
        }
    }
}

}  // namespace
}  // namespace tambrel::sharing
