/*
 * Exercises the bulk push of local members that have no PluralKit link, end to end against a fake
 * server. The fixture builds a container whose overrides supply the clock, file operations,
 * preferences, token lookup and API client, then seeds one system with members that should and
 * should not be pushed. Each test switches write-back on through the preferences before it expects
 * any creation, and then reads the outcome from the returned counts, the stored "pkId" values and
 * the server's records.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "history/history_test_support.h"
#include "pluralkit/pk_member_push_target.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "systems/member_service.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::runTask;

// System 0x10 (active) with a PluralKit token against the fake server, saving to recorded
// files.
class PkLocalOnlyPushTest : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        prefs.open();
        server.setToken("tok", "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"u"})"));
        auto lookup = std::make_shared<systems::PkConnectionLookup>();
        // The lookup reads the fixture's `token` at call time, so a test can take the token away
        // after the container is built.
        lookup->tokenFor = [this](const std::optional<graph::WillowAddress>&) { return token; };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::pkConnectionLookupProvider.overrideWithValue(
                std::shared_ptr<const systems::PkConnectionLookup>(lookup)),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                return std::make_unique<PkApiClient>(t, std::make_unique<PlatformHttpClient>(),
                                                     server.baseUrl());
            })),
            pkMemberPushTargetOverride()});
        // The system must be loaded and active before a push: `push()` passes no address, so the
        // active one is used.
        store = load(systems::testing::address(0x10));
        registry().setActive(systems::testing::address(0x10));
        // The first three are each ruled out for one reason: an existing "pkId", "archived" true,
        // and a kind other than alter. That leaves "ana" and "blank" as the two candidates.
        store->upsertNode(node("linked", NodeType::Member, R"({"name":"L","pkId":"aaaaa"})"));
        store->upsertNode(node("away", NodeType::Member, R"({"name":"A","archived":true})"));
        store->upsertNode(node("fronts", NodeType::Member, R"({"name":"F","kind":"customFront"})"));
        store->upsertNode(node("ana", NodeType::Member, R"({"name":"Ana"})"));
        store->upsertNode(node("blank", NodeType::Member, R"({"name":" "})"));
    }
    void TearDown() override {
        prefs.flush();
        HistoryFixture::TearDown();
    }
    PkMemberPushResult push() {
        return runTask(pushLocalOnlyMembersToPk(*container, std::nullopt));
    }
    std::string pkIdOf(const std::string& id) {
        return store->nodeById(id)->properties.json().value("pkId", std::string());
    }

    testing::FakePluralKitServer server;
    tambrel::testing::MemoryPreferences prefs;
    std::optional<std::string> token = std::string("tok");
    systems::StoreRef store;
};

TEST_F(PkLocalOnlyPushTest, OnlyUnlinkedActiveAltersAreCreatedAndLinked) {
    // A default result also means `connected` is false, which tells this case apart from a push
    // that found no candidates.
    EXPECT_EQ(push(), PkMemberPushResult{});  // write-back off: nothing
    runTask(setPkWritebackEnabled(*container, systems::testing::address(0x10).key(), true));

    const size_t savesBefore = files.saves.size();
    // The values are candidates, pushed, failed and connected.
    EXPECT_EQ(push(), (PkMemberPushResult{2, 2, 0, true}));
    EXPECT_FALSE(pkIdOf("ana").empty());
    EXPECT_EQ(server.member(pkIdOf("ana"))["name"], "Ana");
    // A name made of one space still makes a candidate, and it reaches the server as "New Member".
    EXPECT_EQ(server.member(pkIdOf("blank"))["name"], "New Member");
    EXPECT_EQ(pkIdOf("away"), "");
    EXPECT_EQ(pkIdOf("fronts"), "");
    EXPECT_GT(files.saves.size(), savesBefore);

    // Everything linked now: no candidates, nothing sent.
    const size_t requests = server.requests().size();
    // `connected` stays true with zero candidates, since the token and the write-back setting were
    // both found.
    EXPECT_EQ(push(), (PkMemberPushResult{0, 0, 0, true}));
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(PkLocalOnlyPushTest, ARefusedCreationCountsAsFailedAndTheOthersGoOn) {
    runTask(setPkWritebackEnabled(*container, systems::testing::address(0x10).key(), true));
    // The queued 500 is used up by one creation, so the other candidate still succeeds: 2
    // candidates, 1 pushed, 1 failed.
    server.queueAnswer(500, R"({"message":"boom","code":0})");
    EXPECT_EQ(push(), (PkMemberPushResult{2, 1, 1, true}));

    // One member is still unlinked here, yet without a token the push returns before it counts
    // candidates.
    token.reset();
    EXPECT_EQ(push(), PkMemberPushResult{});
}

}  // namespace
}  // namespace tambrel::pluralkit
