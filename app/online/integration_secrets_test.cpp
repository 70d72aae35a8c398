/*
 * Runs the secrets object, the legacy token mirror, the PkWake wind-down and the per-container
 * refresh list over in-memory storage and preferences. runTask drives a task to its end and gives
 * back its result or its exception, so the coroutines read like plain calls. The fixtures open the
 * preferences before a test and flush them after it. Log output is checked through LogLines, which
 * takes over the console sink for its lifetime. The last test installs the secrets in a real
 * container, to see what they still reach once it is gone.
 */
#include "online/integration_secrets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "online/integration_pk_wake.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

// Short keys that the grant store and the mirror take as they are. The subscription parser further
// down drops such a key, so the wake tests use full-length ones.
constexpr const char* kX = "aa:01:o";
constexpr const char* kY = "bb:02:o";
constexpr const char* kBase = "https://sync.test/projection";

// The sink's lambda holds this, so an instance must stay where it was built. Only lines logged
// after construction are kept, and the previous sink comes back when the scope ends.
class LogLines {
public:
    LogLines() {
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { setConsoleSink(m_previous); }
    // Matches part of a line, so a test can give just the fixed beginning of a message.
    [[nodiscard]] bool has(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
};

ProjectionCapability grant(const std::string& id) {
    // These bytes tell the two base64 alphabets apart: fb ff 01 splits into the six-bit values 62,
    // 63, 60 and 1, which the URL-safe form writes as -_8B and the standard one as +/8B.
    return {id, "read-" + id, base::Bytes{0xfb, 0xff, 0x01}};
}

class IntegrationSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.open();
        secrets = std::make_unique<IntegrationSecrets>(secure, *prefs, clock, kBase);
        secrets->onChanged([this] { ++changes; });
    }
    // The secrets refer to the storage, preferences and clock, so they go first.
    void TearDown() override {
        secrets.reset();
        prefs.flush();
    }
    // Looks into the storage itself and not through the token store, so it shows what was really
    // written or deleted.
    std::optional<std::string> stored(const std::string& key) {
        const auto it = secure.items().find(key);
        if (it == secure.items().end()) return std::nullopt;
        return it->second.value;
    }

    tambrel::testing::FakeClock clock;
    MemorySecureStorage secure;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<IntegrationSecrets> secrets;
    int changes = 0;
};

TEST(ProjectionCapability, JsonFormAndBack) {
    const ProjectionCapability g = grant("p1");
    const Json json = g.toJson(kBase);
    EXPECT_EQ(json.dump(),
              R"({"projectionId":"p1","readToken":"read-p1","contentKey":"-_8B","readUrl":)"
              R"("https://sync.test/projection/p1"})");
    EXPECT_EQ(ProjectionCapability::fromJson(json), g);
    // The scheme follows the endpoint, wss to https and ws to http. Host and port stay, while the
    // path and query give way to /projection.
    EXPECT_EQ(projectionBaseUrlFor("https://host.test/"), "https://host.test/projection");
    EXPECT_EQ(projectionBaseUrlFor("wss://sync.test/wtp"), "https://sync.test/projection");
    EXPECT_EQ(projectionBaseUrlFor("ws://127.0.0.1:8080/wtp?x=1"),
              "http://127.0.0.1:8080/projection");
    // In turn: no projectionId, a readToken that is a number, a contentKey that is not base64, and
    // an array in place of an object.
    for (const char* bad : {R"({"readToken":"t","contentKey":"AA=="})",
                            R"({"projectionId":"p","readToken":5,"contentKey":"AA=="})",
                            R"({"projectionId":"p","readToken":"t","contentKey":"*not*"})", "[]"}) {
        EXPECT_THROW((void)ProjectionCapability::fromJson(parseJson(bad)), FormatError) << bad;
    }
}

TEST_F(IntegrationSecretsTest, GrantsArePutReadAndRemovedPerAddress) {
    runTask(secrets->projections.put(kX, grant("p1")));
    runTask(secrets->projections.put(kY, grant("p2")));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(runTask(secrets->projections.read(kX)), grant("p1"));
    runTask(secrets->projections.remove(kX));
    EXPECT_EQ(runTask(secrets->projections.read(kX)), std::nullopt);
    EXPECT_EQ(runTask(secrets->projections.read(kY)), grant("p2"));
    // The last one gone: the key goes, it is not kept as "{}".
    runTask(secrets->projections.remove(kY));
    EXPECT_EQ(stored("projection_caps_by_address"), std::nullopt);
}

TEST_F(IntegrationSecretsTest, PutsQueuedAtOnceAllLand) {
    // All three tasks are made before the first is driven to its end. They share one stored map,
    // so a put working from a copy read before its neighbour had written would drop that
    // neighbour's grant, and the count would fall below 3.
    auto first = secrets->projections.put(kX, grant("p1"));
    auto second = secrets->projections.put(kY, grant("p2"));
    auto third = secrets->projections.put("cc:03:o", grant("p3"));
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    EXPECT_EQ(runTask(secrets->projections.readAll()).size(), 3u);
}

// A put that fails reaches only its caller; the store's lock is free for the next one.
TEST_F(IntegrationSecretsTest, AFailedPutDoesNotBlockTheNextOne) {
    runTask(secrets->projections.put(kX, grant("p1")));
    // Read-only storage makes the write of p2 fail. The map ends with p1 and p3, and changes stays
    // at 2 because the failed put raises no signal.
    secure.setReadOnly(true);
    EXPECT_ANY_THROW(runTask(secrets->projections.put(kY, grant("p2"))));
    secure.setReadOnly(false);
    runTask(secrets->projections.put("cc:03:o", grant("p3")));
    const auto all = runTask(secrets->projections.readAll());
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.count(kY), 0u);
    EXPECT_EQ(changes, 2);
}

TEST_F(IntegrationSecretsTest, MalformedGrantsReadAsNoneAndTheNextPutReplacesThem) {
    runTask(secure.write("projection_caps_by_address", "{not json"));
    LogLines log;
    EXPECT_TRUE(runTask(secrets->projections.readAll()).empty());
    EXPECT_TRUE(log.has("[ProjectionCapabilityStore] slot is not JSON, ignoring: "));
    runTask(secrets->projections.put(kX, grant("p1")));
    EXPECT_EQ(runTask(secrets->projections.read(kX)), grant("p1"));

    // Valid JSON this time, but the entry lacks readToken and contentKey, so the entry is dropped
    // and not the whole slot. The write goes past the token store, hence the forget: a value still
    // held there from the put above would hide the new text.
    runTask(secure.write("projection_caps_by_address", R"({"aa:01:o":{"projectionId":"p"}})"));
    secrets->tokens.forget("projection_caps_by_address");
    EXPECT_EQ(runTask(secrets->projections.read(kX)), std::nullopt);
    EXPECT_TRUE(log.has("[ProjectionCapabilityStore] undecodable entry dropped: "));
}

// The grant slot reads the canonical JSON of the stored grant; a received grant is stored
// without raising the change signal, and an empty value removes it.
TEST_F(IntegrationSecretsTest, TheGrantSlotAppliesThroughTheStoreSilently) {
    EXPECT_EQ(runTask(secrets->tokens.readSlotValue("projection_caps", std::string(kX))),
              std::nullopt);
    // The slot value is compared as text further down, so it has to be in canonical form from the
    // start.
    const std::string text = canonicalJsonText(grant("p9").toJson(kBase));
    const std::set<std::string> applied =
        runTask(secrets->ledger.mergeRemote(kX, {{"projection_caps", {clock.nowMs(), text}}}));
    EXPECT_EQ(applied, std::set<std::string>{"projection_caps"});
    // Still zero although a grant was stored: received secrets must not look like a change made on
    // this device.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(runTask(secrets->projections.read(kX)), grant("p9"));
    EXPECT_EQ(runTask(secrets->tokens.readSlotValue("projection_caps", std::string(kX))), text);

    runTask(secrets->tokens.applySlotValue("projection_caps", "", std::string(kX)));
    EXPECT_EQ(runTask(secrets->projections.read(kX)), std::nullopt);
}

// A map without a value means that the key is not written at all. The name becomes part of the
// test's name, where gtest takes only letters, digits and underscores.
struct MirrorCase {
    const char* name;
    std::optional<std::string> map;  // "pk_tokens_by_address"
    std::optional<std::string> active;
    std::optional<std::string> wantLegacy;  // "pk_api_token" afterwards
    bool lastSyncKept;
};

class LegacyTokenMirrorTest : public IntegrationSecretsTest,
                              public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(LegacyTokenMirrorTest, KeepsTheSingleTokenInStep) {
    const MirrorCase& c = GetParam();
    // Both older keys are filled beforehand, so that one left alone can be told from one rewritten
    // or deleted.
    runTask(secure.write("pk_api_token", "old"));
    runTask(prefs->setString("pk_last_sync", "2024-01-01T00:00:00Z"));
    if (c.map) runTask(secure.write("pk_tokens_by_address", *c.map));
    runTask(mirrorPkTokenToLegacyKey(secrets->tokens, prefs.get(), c.active));
    EXPECT_EQ(stored("pk_api_token"), c.wantLegacy);
    EXPECT_EQ(prefs->contains("pk_last_sync"), c.lastSyncKept);
}

// In EmptyTokenCountsAsNone the map has two entries and so is not empty, but the one for aa:01:o
// holds no text; the mirror writes nothing and removes both older keys. NoTokensAtAll stops
// earlier, at the empty map, and keeps "old" and the last sync.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyTokenMirrorTest,
    ::testing::Values(
        MirrorCase{"ActiveHasAToken", R"({"aa:01:o":"tok-x","bb:02:o":"tok-y"})", kX, "tok-x",
                   true},
        MirrorCase{"ActiveHasNoneOthersDo", R"({"bb:02:o":"tok-y"})", kX, std::nullopt, false},
        MirrorCase{"EmptyTokenCountsAsNone", R"({"aa:01:o":"","bb:02:o":"tok-y"})", kX,
                   std::nullopt, false},
        MirrorCase{"NoTokensAtAll", std::nullopt, kX, "old", true},
        MirrorCase{"NoActiveSystem", R"({"bb:02:o":"tok-y"})", std::nullopt, std::nullopt, false}),
    [](const ::testing::TestParamInfo<MirrorCase>& c) { return std::string(c.param.name); });

// ---- The retired wake ---------------------------------------------------------------------------

// Address keys: 64 hex digits of namespace and of subspace, then "o".
const std::string kWakeA = std::string(64, 'a') + ":" + std::string(64, '1') + ":o";
const std::string kWakeB = std::string(64, 'b') + ":" + std::string(64, '2') + ":o";

// Gives a complete entry, with confirmed as a JSON boolean; cases with a missing or mistyped field
// are written out by hand.
std::string subscription(const char* id, bool confirmed) {
    return Json{{"subscriberId", id},
                {"wakeToken", std::string("w-") + id},
                {"dispatchUrl", "https://relay.test/d"},
                {"confirmed", confirmed}}
        .dump();
}

class PkWakeTest : public ::testing::Test {
protected:
    void SetUp() override { prefs.open(); }
    void TearDown() override { prefs.flush(); }
    void store(const std::string& json) {
        runTask(prefs->setString(std::string(kPkDispatchSubscriptionsKey), json));
    }
    // A preference that is not set reads as an empty list, so "no notices" needs no separate
    // check.
    std::vector<std::string> notices() {
        return prefs->getStringList(std::string(kPkRetiredNoticeKey))
            .value_or(std::vector<std::string>{});
    }
    tambrel::testing::MemoryPreferences prefs;
};

TEST(PkDispatchSubscriptions, OnlyCompleteEntriesUnderAddressKeysAreRead) {
    for (const char* text : {"", "not json", "[1]", "{\"x\":1}"}) {
        EXPECT_TRUE(parsePkDispatchSubscriptions(text).empty()) << text;
    }
    // Of three entries one is kept: that of kWakeB has no wakeToken, and aa:01:o has all its
    // fields but is no full-length address key.
    const std::string stored = "{\"" + kWakeA + "\":" + subscription("s1", true) + ",\"" + kWakeB +
                               "\":{\"subscriberId\":\"s2\",\"dispatchUrl\":\"u\"},\"aa:01:o\":" +
                               subscription("s3", true) + "}";
    const auto read = parsePkDispatchSubscriptions(stored);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at(kWakeA),
              (PkDispatchSubscription{"s1", "w-s1", "https://relay.test/d", true}));
    // "confirmed" counts only as the JSON value true.
    EXPECT_FALSE(parsePkDispatchSubscriptions(
                     "{\"" + kWakeA +
                     "\":{\"subscriberId\":\"s\",\"wakeToken\":\"w\",\"dispatchUrl\":\"u\","
                     "\"confirmed\":\"true\"}}")
                     .at(kWakeA)
                     .confirmed);
    EXPECT_EQ(parsePkDispatchSubscriptions(writePkDispatchSubscriptions(read)), read);
}

TEST_F(PkWakeTest, EverySubscriptionIsTornDownAndOnlyConfirmedOnesAreNoticed) {
    store("{\"" + kWakeA + "\":" + subscription("s1", true) + ",\"" + kWakeB +
          "\":" + subscription("s2", false) + "}");
    std::vector<std::string> tornDown;
    // This tear-down records the call and leaves the stored text alone, so the second wind-down
    // below meets the same two subscriptions again.
    PkWake wake(*prefs, [&](std::string address, PkDispatchSubscription s) -> QCoro::Task<void> {
        tornDown.push_back(address.substr(0, 1) + "/" + s.subscriberId);
        co_return;
    });
    runTask(wake.windDownRetired());
    EXPECT_EQ(tornDown, (std::vector<std::string>{"a/s1", "b/s2"}));
    // s2 was torn down as well, but it was not confirmed and so leaves no notice.
    EXPECT_EQ(notices(), std::vector<std::string>{kWakeA});
    // A second wind-down that finds the same subscription keeps one notice.
    runTask(wake.windDownRetired());
    EXPECT_EQ(notices(), std::vector<std::string>{kWakeA});
}

TEST_F(PkWakeTest, TheDefaultTearDownForgetsTheStoredSubscriptions) {
    store("{\"" + kWakeA + "\":" + subscription("s1", true) + ",\"" + kWakeB +
          "\":" + subscription("s2", false) + "}");
    // Without a callback PkWake uses its own tear-down. Once both entries are gone the key itself
    // is removed, not kept with an empty object.
    PkWake wake(*prefs);
    runTask(wake.windDownRetired());
    EXPECT_FALSE(prefs->contains(std::string(kPkDispatchSubscriptionsKey)));
    EXPECT_EQ(notices(), std::vector<std::string>{kWakeA});
}

TEST_F(PkWakeTest, OneFailingSystemDoesNotStopTheOthers) {
    store("{\"" + kWakeA + "\":" + subscription("s1", true) + ",\"" + kWakeB +
          "\":" + subscription("s2", true) + "}");
    int calls = 0;
    PkWake wake(*prefs, [&](std::string address, PkDispatchSubscription) -> QCoro::Task<void> {
        ++calls;
        // The failure for kWakeA must not keep kWakeB from its turn, which the count of 2 shows.
        // The error ends in the log, as runTask returns normally.
        if (address == kWakeA) throw IoError(QStringLiteral("relay down"));
        co_return;
    });
    LogLines log;
    runTask(wake.windDownRetired());
    EXPECT_EQ(calls, 2);
    // The address is a long hex run, which the log redacts.
    EXPECT_TRUE(log.has("[PkWake] retirement wind-down failed for "));
    EXPECT_TRUE(log.has(": relay down"));
}

TEST_F(PkWakeTest, UnreadableSubscriptionsEndTheWindDown) {
    // Stored as a number, not a text: the preference itself cannot be read.
    runTask(prefs->setInt(std::string(kPkDispatchSubscriptionsKey), 5));
    int calls = 0;
    PkWake wake(*prefs, [&](std::string, PkDispatchSubscription) -> QCoro::Task<void> {
        ++calls;
        co_return;
    });
    LogLines log;
    runTask(wake.windDownRetired());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.has("[PkWake] retirement wind-down could not read subscriptions: "));
}

// ---- The refresh after received secrets ---------------------------------------------------------

TEST(IntegrationRefresh, OnlyTheIntegrationsWhoseSlotsArrivedReload) {
    // Static, so that the reload lambdas can use it without a capture; cleared because its entries
    // would still be there if the test ran again in the same process.
    static std::vector<std::string> reloaded;
    reloaded.clear();
    auto recorder = [](std::string name) {
        return [name](state::Container&, const SecretsApplied&) -> QCoro::Task<void> {
            reloaded.push_back(name);
            co_return;
        };
    };
    state::Container container;
    addIntegrationRefresh(container, {"test: simply plural", {"sp"}, recorder("sp")});
    addIntegrationRefresh(container, {"test: florality", {"flor"}, recorder("flor")});
    addIntegrationRefresh(container,
                          {"test: florality", {"flor"}, recorder("flor again")});  // once only
    // The event is an address key with its slot names. Only the first refresh has sp among its
    // slots, so florality stays out.
    runTask(refreshIntegrationSecretsAfterSync(container, {kX, {"sp"}}));
    EXPECT_EQ(reloaded, std::vector<std::string>{"sp"});
    EXPECT_EQ(container.read(integrationSecretsVersionProvider), 1);
    // Now both match. The order comes from the list and not from the event's set, where flor sorts
    // before sp.
    runTask(refreshIntegrationSecretsAfterSync(container, {kX, {"flor", "sp"}}));
    EXPECT_EQ(reloaded, (std::vector<std::string>{"sp", "sp", "flor"}));
    EXPECT_EQ(container.read(integrationSecretsVersionProvider), 2);
}

// Two windows (or two tests) each hold their own list: a refresh one of them added never runs
// for the other, and the other may add its own under the same name.
TEST(IntegrationRefresh, EachContainerRunsOnlyTheRefreshesAddedToIt) {
    static std::vector<std::string> reloaded;
    reloaded.clear();
    auto recorder = [](std::string name) {
        return [name](state::Container&, const SecretsApplied&) -> QCoro::Task<void> {
            reloaded.push_back(name);
            co_return;
        };
    };
    state::Container first;
    state::Container second;
    addIntegrationRefresh(first, {"test: simply plural", {"sp"}, recorder("first")});
    // The event would match the refresh of the first container, but the second one's list is
    // empty.
    runTask(refreshIntegrationSecretsAfterSync(second, {kX, {"sp"}}));
    EXPECT_TRUE(reloaded.empty());
    EXPECT_TRUE(second.read(integrationRefreshesProvider)->list.empty());

    // Accepted under the same name, since names are compared within one container's list only.
    addIntegrationRefresh(second, {"test: simply plural", {"sp"}, recorder("second")});
    runTask(refreshIntegrationSecretsAfterSync(first, {kX, {"sp"}}));
    runTask(refreshIntegrationSecretsAfterSync(second, {kX, {"sp"}}));
    EXPECT_EQ(reloaded, (std::vector<std::string>{"first", "second"}));
}

TEST(IntegrationRefresh, AFailingReloadIsLoggedAndAFailingCheckIsNot) {
    static int after = 0;
    state::Container container;
    addIntegrationRefresh(container,
                          {"test: broken",
                           {"pluralsync"},
                           [](state::Container&, const SecretsApplied&) -> QCoro::Task<void> {
                               throw IoError(QStringLiteral("reload failed"));
                               // Not reached, but it makes the lambda a coroutine: the throw is
                               // then kept in the task and comes out at the co_await, as in a real
                               // reload, and not at the call.
                               co_return;
                           }});
    addIntegrationRefresh(container,
                          {"test: after broken",
                           {"pluralsync"},
                           [](state::Container&, const SecretsApplied&) -> QCoro::Task<void> {
                               ++after;
                               co_return;
                           }});
    LogLines log;
    runTask(refreshIntegrationSecretsAfterSync(container, {kX, {"pluralsync"}}));
    EXPECT_TRUE(log.has("[integration-secrets] refresh after sync failed: reload failed"));
    // The second refresh matches pluralsync too, yet the first failure ended the loop before its
    // turn.
    EXPECT_EQ(after, 0);

    // The failed check is logged under the service's name and goes no further; otherwise runTask
    // would throw here.
    runTask(runSignInCheck(
        []() -> QCoro::Task<void> {
            throw IoError(QStringLiteral("token refused"));
            co_return;
        },
        "Discord"));
    EXPECT_TRUE(log.has("[integration-secrets] Discord sign-in check: token refused"));
}

}  // namespace
}  // namespace tambrel::online

namespace tambrel::online {
namespace {

// The secrets outlive the container that installed them when a read still holds them; the
// storage and preferences go with the container's owner, so such a read must not reach them.
TEST(InstalledIntegrationSecrets, ReadsAfterTheirContainerWentReachNothing) {
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    // Held by pointer so that it can be destroyed in the middle of the test, while the secrets are
    // still held.
    auto secure = std::make_unique<MemorySecureStorage>();
    std::shared_ptr<IntegrationSecrets> kept;
    {
        // installIntegrationSecrets takes the preferences and the clock from the container, so
        // both are overridden; without preferences it would return null.
        state::Container container(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
        kept = installIntegrationSecrets(container, *secure);
        ASSERT_NE(kept, nullptr);
        runTask(kept->tokens.write("sp_api_token", "sp-secret"));
        EXPECT_EQ(runTask(kept->tokens.read("flor_api_token")), std::nullopt);
        EXPECT_EQ(runTask(kept->tokens.read("sp_api_token")), "sp-secret");  // still open
    }
    secure.reset();  // the storage goes with the container's owner
    // The end of the scope destroyed the container and with it the closer, which closed the store.
    // read then gives none, the same answer as for the absent flor_api_token above, while
    // readOrThrow tells a closed store from a missing key by throwing.
    EXPECT_EQ(runTask(kept->tokens.read("pk_api_token")), std::nullopt);
    EXPECT_THROW(runTask(kept->tokens.readOrThrow("pk_api_token")), TokenStoreUnreadable);
    prefs.flush();
}

}  // namespace
}  // namespace tambrel::online
