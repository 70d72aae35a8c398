/*
 * Checks the sync server list at three levels: parsing and naming as plain functions, the fallback
 * order for the server URL, and the notifier's edits with what they leave in the preferences. The
 * store tests share a fixture that opens in-memory preferences from a JSON text and builds a
 * container over them. Edits run to completion through runTask, while the write started by a first
 * load needs the event loop drained before it can be checked.
 */
#include "online/sync_endpoints.h"

#include <gtest/gtest.h>

#include "core/preferences/preference_notifier.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

SyncEndpoint target(std::string url, std::optional<std::string> label = std::nullopt) {
    return {std::move(url), std::move(label)};
}

TEST(SyncEndpointsParse, KeepsUsableObjectsOnceEach) {
    struct Case {
        const char* name;
        const char* stored;
        std::vector<SyncEndpoint> expected;
    };
    // The stored texts cover the ways an entry can be dropped or altered. In "skipsJunk" only the
    // last of seven elements has a non-blank string URL, so one target remains.
    const Case cases[] = {
        {"repeatAfterTrim",
         R"([{"url":"  wss://a/wtp "},{"url":"wss://a/wtp","label":"A"}])",
         {target("wss://a/wtp")}},
        {"blankLabelDropped", R"([{"url":"wss://a/wtp","label":"   "}])", {target("wss://a/wtp")}},
        {"labelKeptAsWritten",
         R"([{"url":"wss://a/wtp","label":" Home "}])",
         {target("wss://a/wtp", " Home ")}},
        {"skipsJunk",
         R"([1,"x",{"url":""},{"url":"  "},{"label":"L"},{"url":5},{"url":"ws://b"}])",
         {target("ws://b")}},
        {"objectIsEmpty", R"({"url":"wss://a/wtp"})", {}},
        {"notJsonIsEmpty", "nope", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSyncEndpoints(c.stored), c.expected) << c.name;
}

TEST(SyncEndpointsNames, DisplayNameAndTextForm) {
    EXPECT_EQ(displayName(target("wss://a/wtp", " Home ")), "Home");
    // With no preferences the default is expected to be the built-in endpoint, which has a name of
    // its own.
    EXPECT_EQ(displayName(target(defaultSyncEndpoint(nullptr))), "Tambrel Online");
    EXPECT_EQ(displayName(target("wss://a/wtp", "  ")), "wss://a/wtp");
    EXPECT_EQ(toString(target("wss://a/wtp")), "SyncEndpoint(wss://a/wtp)");
    EXPECT_EQ(toString(target("wss://a/wtp", "Home")), "SyncEndpoint(Home · wss://a/wtp)");
}

class SyncEndpointsStore : public ::testing::Test {
protected:
    // Builds a new container each time, so the next read of the provider loads from the new JSON.
    // A test may call it repeatedly, as the table of fallbacks does.
    void open(const std::string& json) {
        preferences.open(json);
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(preferences.get())});
    }
    void TearDown() override { preferences.flush(); }
    std::optional<std::string> stored(const char* key) { return preferences->getString(key); }

    // Declared before the container, so it is destroyed after it and the store outlives the
    // notifiers that point to it.
    testing::MemoryPreferences preferences;
    std::unique_ptr<state::Container> container;
};

TEST_F(SyncEndpointsStore, TheServerUrlFallsBackStepByStep) {
    struct Case {
        const char* name;
        const char* json;
        std::string expected;
    };
    // "firstUsable" skips the blank first URL inside the list; "brokenListThenLegacy" shows that
    // an unparsable list does not hide the legacy URL.
    const Case cases[] = {
        {"firstUsable",
         R"({"willow_sync_endpoints_v1":"[{\"url\":\"   \"},{\"url\":\" wss://b/wtp \"}]"})",
         "wss://b/wtp"},
        {"brokenListThenLegacy",
         R"({"willow_sync_endpoints_v1":"not json","willow_sync_server_url":" ws://c/wtp "})",
         "ws://c/wtp"},
        {"nothingStored", "{}", defaultSyncEndpoint(nullptr)},
        {"wrongType", R"({"willow_sync_endpoints_v1":5})", defaultSyncEndpoint(nullptr)},
    };
    for (const Case& c : cases) {
        open(c.json);
        EXPECT_EQ(loadSyncServerUrl(*preferences), c.expected) << c.name;
    }
}

TEST_F(SyncEndpointsStore, AFirstLoadMigratesTheLegacyUrl) {
    open(R"({"willow_sync_server_url":"  ws://legacy/wtp "})");
    EXPECT_EQ(container->read(syncServerTargetsProvider),
              std::vector<SyncEndpoint>{target("ws://legacy/wtp")});
    // The migration is stored by a detached task that `build` starts, so pending events must run
    // before the stored values are compared.
    testing::drainEvents();
    EXPECT_EQ(stored(kSyncEndpointsKey), R"([{"url":"ws://legacy/wtp"}])");
    EXPECT_EQ(stored(kSyncServerUrlKey), "ws://legacy/wtp");
}

TEST_F(SyncEndpointsStore, AStoredListThatIsNotAnArrayReadsEmptyNotDefault) {
    open(R"({"willow_sync_endpoints_v1":"{\"url\":\"wss://a/wtp\"}"})");
    // The text is valid JSON but an object, and its mere presence keeps the default from being
    // used.
    EXPECT_TRUE(container->read(syncServerTargetsProvider).empty());
}

TEST_F(SyncEndpointsStore, PutUpdatesInPlaceKeepsLabelsAndMovesToFront) {
    open(
        R"({"willow_sync_endpoints_v1":"[{\"url\":\"wss://a/wtp\",\"label\":\"A\"},{\"url\":\"wss://b/wtp\"}]"})");
    auto& targets = container->notifier(syncServerTargetsProvider);
    // The padded URL matches the first entry after trimming, and having no label it keeps "A".
    runTask(targets.put(target("  wss://a/wtp ")));
    EXPECT_EQ(targets.state(),
              (std::vector<SyncEndpoint>{target("wss://a/wtp", "A"), target("wss://b/wtp")}));
    runTask(targets.put(target("wss://c/wtp", "C")));
    // The list is [a, b, c] here; b gains its label and moves ahead, giving [b, a, c].
    runTask(targets.put(target("wss://b/wtp", "B"), true));
    EXPECT_EQ(targets.state(),
              (std::vector<SyncEndpoint>{target("wss://b/wtp", "B"), target("wss://a/wtp", "A"),
                                         target("wss://c/wtp", "C")}));
    // The legacy key follows whichever target is first, so the move rewrites it too.
    EXPECT_EQ(stored(kSyncServerUrlKey), "wss://b/wtp");
    EXPECT_EQ(parseSyncEndpoints(*stored(kSyncEndpointsKey)), targets.state());
    // A blank URL changes nothing, hence still three targets.
    runTask(targets.put(target("   ")));
    EXPECT_EQ(targets.state().size(), 3u);
}

TEST_F(SyncEndpointsStore, RemovingTheLastTargetStoresAnEmptyList) {
    open(
        R"({"willow_sync_endpoints_v1":"[{\"url\":\"wss://a/wtp\"}]","willow_sync_server_url":"wss://a/wtp"})");
    auto& targets = container->notifier(syncServerTargetsProvider);
    runTask(targets.remove("wss://a/wtp"));
    EXPECT_TRUE(targets.state().empty());
    EXPECT_EQ(stored(kSyncEndpointsKey), "[]");
    // The legacy key is removed, not left with the old URL, so loadSyncServerUrl cannot fall back
    // to a server the user deleted.
    EXPECT_FALSE(stored(kSyncServerUrlKey));
}

}  // namespace
}  // namespace tambrel::online
