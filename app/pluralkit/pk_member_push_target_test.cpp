/*
 * Exercises the member push target, as the container's provider hands it out, against a fake
 * PluralKit server. The fixture loads two systems into one registry and wires clock, registry,
 * token lookup and client maker as overrides, so a push travels the same providers as in the
 * application and ends at the fake. Tests then look at three places: what the server holds, what
 * the local store got stamped with, and what the echo guard noted. The token lookup reads fixture
 * fields at call time, so a test can change the token after the container exists.
 */
#include "pluralkit/pk_member_push_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "pluralkit/pk_reconcile.h"
#include "systems/clock_provider.h"
#include "systems/member_service.h"
#include "systems/pk_echo_guard.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

// Systems 1 (active, token "tok-1") and 3 (token "tok-3") against the fake PluralKit, which
// knows only system 1's token.
class PkMemberPushTargetTest : public ::testing::Test {
protected:
    // The server and the clock are fields declared before the container, so they are constructed
    // first and destroyed after it. The overrides below keep pointers to them.
    PkMemberPushTargetTest()
        : registry(std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)) {
        server.setToken("tok-1", "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"u"})"));
        server.addMember(J(R"({"id":"aaaaa","uuid":"m","name":"Ana","description":"short"})"));
        // Both stores start empty; a test that needs a local member puts it in itself. System 1 is
        // made active only after both are loaded.
        for (uint8_t ns : {1, 3}) {
            systems::SystemRegistryEntry entry;
            entry.address = systems::testing::address(ns);
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
        registry->setActive(systems::testing::address(1));
        auto lookup = std::make_shared<systems::PkConnectionLookup>();
        lookup->tokenFor = [this](const std::optional<systems::WillowAddress>& a)
            -> std::optional<std::string> {
            // Records which address the target asked a token for, none included, so a test can
            // prove that a bound target asks for its own system and not for the active one.
            asked.push_back(a);
            // No address and the address of system 1 give the same answer, as system 1 is the
            // active one. System 3 gets a token the fake server was never told about.
            if (!a || *a == systems::testing::address(1)) return tokenOfActive;
            return std::string("tok-3");
        };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            systems::pkConnectionLookupProvider.overrideWithValue(
                std::shared_ptr<const systems::PkConnectionLookup>(lookup)),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                // The client speaks real HTTP, only to the fake's base URL, so request building
                // and status handling are covered too.
                return std::make_unique<PkApiClient>(t, std::make_unique<PlatformHttpClient>(),
                                                     server.baseUrl());
            })),
            pkMemberPushTargetOverride()});
    }

    std::shared_ptr<members::MemberPushTarget> target() {
        return container->read(members::memberPushTargetProvider);
    }
    systems::StoreRef active() { return registry->storeFor(systems::testing::address(1)); }

    tambrel::testing::FakeClock clock;
    testing::FakePluralKitServer server;
    std::shared_ptr<systems::SystemRegistry> registry;
    std::unique_ptr<state::Container> container;
    // Read by the lookup at the moment of the call: resetting it stands for a system without a
    // token, and another text for a token PluralKit refuses.
    std::optional<std::string> tokenOfActive = std::string("tok-1");
    std::vector<std::optional<systems::WillowAddress>> asked;
};

TEST_F(PkMemberPushTargetTest, AnEditedDescriptionSendsTheOneTheMemberGivesPluralKit) {
    // The member has both descriptions. The patch below names only "desc", yet the server must end
    // up with "short, new", the member's "pkDesc", and not with "a long text".
    active()->upsertNode(node("m1", NodeType::Member,
                              R"({"name":"Ana","desc":"a long text","pkDesc":"short, new",)"
                              R"("pkId":"aaaaa"})"));
    runTask(target()->updatePkMember("aaaaa", J(R"({"desc":"a long text"})")));
    EXPECT_EQ(server.member("aaaaa")["description"], "short, new");
    EXPECT_EQ(active()->nodeById("m1")->properties.json()["last_synced_at_millis"], clock.nowMs());
}

TEST_F(PkMemberPushTargetTest, WithoutATokenNothingIsSentAndCreatingFails) {
    tokenOfActive.reset();
    // An update without a token ends quietly, while the creation below throws: its caller waits
    // for an id and there is none to give.
    runTask(target()->updatePkMember("aaaaa", J(R"({"name":"Bo"})")));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_THROW(runTask(target()->createPkMember(J(R"({"name":"Bo"})"))), StateError);
}

TEST_F(PkMemberPushTargetTest, CreatingAnswersTheNewIdAndABoundTargetUsesItsSystemsToken) {
    const std::string id = runTask(target()->createPkMember(
        J(R"({"name":"Bo","pkPrivacy":{"visibility":"private"}})")));
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(server.member(id)["name"], "Bo");

    // System 3's token is not the fake's: its push is refused, not sent as system 1's.
    const auto other = target()->forSystem(systems::testing::address(3));
    ASSERT_NE(other, nullptr);
    // The refusal must reach the caller. The two checks after it show that the token was asked for
    // system 3 and that Ana kept her name, so nothing went out under system 1's token.
    EXPECT_ANY_THROW(runTask(other->updatePkMember("aaaaa", J(R"({"name":"Bo"})"))));
    EXPECT_EQ(asked.back(), systems::testing::address(3));
    EXPECT_EQ(server.member("aaaaa")["name"], "Ana");
}

TEST_F(PkMemberPushTargetTest, AcceptedWritesAreNotedInTheSystemsEchoGuard) {
    active()->upsertNode(
        node("m1", NodeType::Member, R"({"name":"Ana","pkId":"aaaaa","pkUuid":"M"})"));
    // The local node spells the UUID "M" and the guard is asked for "m", the server's spelling, so
    // the write has to be found whichever case the store holds.
    runTask(target()->updatePkMember("aaaaa", J(R"({"name":"Ann","pronouns":"she"})")));
    const auto guard = container->notifier(systems::syncNotifierProvider)
                           .echoGuardFor(systems::testing::address(1));
    const auto updated = guard->recentWrite(systems::PkWriteKind::Member, "m");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->fields, (std::vector<std::string>{"name", "pronouns"}));

    // A created member has no UUID until the server answers, so its write can only be noted under
    // the one the server gave.
    const std::string id = runTask(target()->createPkMember(J(R"({"name":"Bo"})")));
    const std::string uuid = server.member(id)["uuid"].get<std::string>();
    EXPECT_TRUE(guard->recentWrite(systems::PkWriteKind::Member, uuid));
    // A refused write notes nothing.
    tokenOfActive = "wrong";
    EXPECT_ANY_THROW(runTask(target()->updatePkMember("aaaaa", J(R"({"color":"#ff0000"})"))));
    // The earlier entry must still list name and pronouns; "color" showing up here would mean that
    // the refused write was noted.
    EXPECT_EQ(guard->recentWrite(systems::PkWriteKind::Member, "m")->fields,
              (std::vector<std::string>{"name", "pronouns"}));
}

}  // namespace
}  // namespace tambrel::pluralkit
