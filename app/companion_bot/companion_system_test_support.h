/*
 * Wires fake preferences, storage, clock, files, keystore and server into one state container, so
 * that a test runs against them instead of the real ones. The constructor prepares preferences
 * first, then the container, then the active system; a test calls signIn when it needs tokens. It
 * then changes the graph through the store and reads the outcome from the store or from the
 * server's recorded requests. The container holds pointers to fixture members, so the order in
 * which they are declared matters.
 */
#pragma once

// A container with one active, saved system and the companion bot's mossVane instance signed in
// against the loopback fake (header only; used by *_test.cpp files).

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <memory>
#include <string>
#include <vector>

#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_providers.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_tallowquill_server.h"
#include "core/text.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "images/image_upload_config.h"
#include "persistence/persistence_test_support.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::companion_bot::testing {

using tambrel::testing::runTask;
using Id = TallowquillInstanceId;

// A fresh home folder per test, so the undo history of one test never reaches another.
class CompanionSystemTest : public tambrel::testing::TempHome {
protected:
    // What the fixture's container is made with; a test that needs more adds to these.
    std::vector<state::Override> baseOverrides() {
        // The overrides point into this fixture, so a container made from them must go before the
        // fixture does. The function is not virtual: the constructor uses this list, and a test
        // with more overrides builds its own container from it.
        return {preferenceStoreProvider.overrideWithValue(prefs.get()),
                images::uploadSecureStorageProvider.overrideWithValue(&storage),
                systems::clockProvider.overrideWithValue(&clock),
                systems::systemRegistryProvider.overrideWithValue(registry),
                graph::willowKeystoreOverride(keystore),
                systems::graphFileOpsProvider.overrideWithValue(files.ops()),
                tallowquillInstancesOverride()};
    }

    CompanionSystemTest()
        : keystore(std::make_shared<systems::testing::FakeKeystore>()),
          registry(
              std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)) {
        prefs.open(R"({"wizmode_unlocked":true})");
        // Only the mossVane instance is configured: the upstream one points at the same fake.
        for (const char* key : {kMossvaneBaseUrlOverrideKey, kTallowquillBaseUrlOverrideKey}) {
            (void)runTask(prefs->setString(key, server.baseUrl()));
        }
        // Made after the base URLs are written, so a provider that reads them when first built
        // finds the fake's address.
        container = std::make_unique<state::Container>(baseOverrides());
        systems::SystemRegistryEntry entry;
        // The same address goes to the entry, the registry, the active choice and the keystore, so
        // that they agree on one system.
        entry.address = address;
        registry->load(address, store, entry);
        registry->setActive(address);
        keystore->withKeys.insert(address);
    }
    // The body runs before the members are destroyed, so the flush still finds the container and
    // the preferences alive.
    ~CompanionSystemTest() override { prefs.flush(); }

    // Reads the preferences on each call, so the base URL set by the constructor, or changed later
    // by a test, applies.
    [[nodiscard]] TallowquillInstance instance(Id id = Id::MossVane) const {
        return tallowquillInstanceFor(id, prefs.get());
    }
    void put(const std::string& key, const std::string& value) {
        runTask(storage.write(key, value));
    }
    // Signs the instance in with an access token the fake accepts for the next hour.
    void signIn(const std::string& scope, Id id = Id::MossVane,
                tambrel::testing::FakeTallowquillServer* at = nullptr) {
        // The server given in `at` only issues the tokens. The instance's base URL is not touched,
        // so a test that uses another server has to set that itself.
        tambrel::testing::FakeTallowquillServer& bot = at != nullptr ? *at : server;
        const TallowquillInstance i = instance(id);
        put(i.accessTokenKey(), bot.issueAccessToken());
        // The expiry follows the fake clock, not real time: at 1'000'000 ms it is set to
        // 4'600'000. A test can reach it by moving the clock.
        put(i.expiresAtKey(), toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 3'600'000)
                                         .toString(Qt::ISODateWithMs)));
        put(i.refreshTokenKey(), bot.issueRefreshToken());
        put(i.grantedScopeKey(), scope);
        // The writes above go straight to storage, past the container, so values these two
        // providers already hold would otherwise stay as they were before the sign-in.
        container->invalidate(tallowQuillLinkedProvider(id));
        container->invalidate(tallowQuillAltersWriteScopeProvider(id));
    }
    void addMember(const std::string& id, Json props) {
        store->upsertNode(graph::GraphNode(id, graph::NodeType::Member, std::move(props)));
    }
    // Requires: a node with this id exists, since the lookup's result is used without a check.
    [[nodiscard]] Json props(const std::string& id) const {
        return store->nodeById(id)->properties.json();
    }
    [[nodiscard]] size_t apiRequestsTo(const std::string& part) const {
        size_t n = 0;
        // Adds one per target that contains the text, however often it occurs there. It is a plain
        // substring match: "/me" counts both "/me" and "/members/1".
        for (const std::string& t : server.apiTargets()) n += t.find(part) != std::string::npos;
        return n;
    }

    // Members are built in this order and destroyed in reverse. The clock comes before the
    // registry that is constructed with it, and the container comes last so that it goes first.
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage storage;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::shared_ptr<systems::SystemRegistry> registry;
    // The registry is given this same object, so nodes a test adds here belong to the active
    // system.
    std::shared_ptr<graph::InMemoryGraphStore> store =
        std::make_shared<graph::InMemoryGraphStore>();
    graph::WillowAddress address = systems::testing::address(1);
    // Built before the constructor's body opens the preferences, so the client id is taken from an
    // instance made without them.
    tambrel::testing::FakeTallowquillServer server{tallowquillInstanceFor(Id::MossVane).clientId};
    std::unique_ptr<state::Container> container;
};

}  // namespace tambrel::companion_bot::testing
