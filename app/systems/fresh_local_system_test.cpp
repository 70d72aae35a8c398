/*
 * Runs createFreshLocalSystem from start to finish and checks what it leaves in the registry, the
 * store, the credential set, the graph file and the device wrap. The fixture keeps the preferences
 * and the secure storage outside the containers, so a second container opened in the same test
 * plays the next run of the same device. The last test builds its own container without a keystore
 * to see the creation fail before registration.
 */
#include "systems/fresh_local_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "graph/willow_keystore_interface.h"
#include "keys/device_wrap.h"
#include "keys/key_derivation.h"
#include "keys/keys_providers.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_persistence.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::systems {
namespace {

using tambrel::testing::runTask;

class FreshLocalSystemTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        // The base set-up comes first, because the preferences file is placed under root().
        TempHome::SetUp();
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
    }

    // A container as start-up makes it: the preferences and a keystore over the one secure
    // storage, which a later run of the same device finds again.
    std::unique_ptr<state::Container> open() {
        // The preference store goes in as a raw pointer, so a container must not outlive the
        // fixture. The tests keep their containers in local variables, which end before the
        // fixture's fields do.
        return std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(std::make_shared<keys::WillowKeystore>(secure))});
    }

    static std::vector<graph::GraphNode> systemNodes(const graph::InMemoryGraphStore& store) {
        return store.nodesOfType(graph::NodeType::System);
    }

    std::unique_ptr<PreferenceStore> prefs;
    MemorySecureStorage secure;
};

TEST_F(FreshLocalSystemTest, MakesAnActiveOwnedSystemTiedToThisDevice) {
    auto container = open();
    const WillowAddress address =
        runTask(createFreshLocalSystem(*container, "Starlight Collective"));

    EXPECT_TRUE(address.isOwned());
    auto registry = container->read(systemRegistryProvider);
    // Nothing in the test activates the system: registerNewOwnSystem has to do it as part of the
    // creation.
    EXPECT_EQ(registry->activeAddress(), address);
    ASSERT_EQ(registry->addresses().size(), 1u);
    const auto entry = registry->entryFor(address);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Starlight Collective");
    EXPECT_EQ(entry->memberCount, 0);
    // An ordinary system the user may edit, never a read-only collection.
    EXPECT_EQ(entry->kind, graph::SystemKind::UserOwned);
    EXPECT_EQ(entry->mode, graph::SystemMode::Authoring);
    EXPECT_FALSE(entry->cloudSyncEnabled);

    StoreRef store = registry->storeFor(address);
    ASSERT_NE(store, nullptr);
    const auto nodes = systemNodes(*store);
    ASSERT_EQ(nodes.size(), 1u);
    const Json& props = nodes[0].properties.json();
    // rfind with start position 0 can match only at the beginning, so this tests the prefix. The
    // rest of the id is the creation time in milliseconds and differs from run to run.
    EXPECT_EQ(nodes[0].id.rfind("system_", 0), 0u);
    EXPECT_EQ(props.at("username"), "Starlight Collective");
    EXPECT_EQ(props.at("kind"), "userOwned");
    EXPECT_EQ(props.at("mode"), "authoring");
    // The text form of a UUID has 32 hex digits and 4 hyphens, 36 characters in all. The value
    // itself is random, so only its length is checked.
    EXPECT_EQ(props.at("tambrelSystemId").get<std::string>().size(), 36u);
    // at() needs the key to be there, so a field that was left out fails here just as a filled one
    // does.
    for (const char* empty : {"desc", "color", "avatarUrl", "localAvatarPath"}) {
        EXPECT_EQ(props.at(empty), "") << empty;
    }
    EXPECT_TRUE(store->nodesOfType(graph::NodeType::Member).empty());
    // The seeding is a hand edit: its fields carry their atoms.
    EXPECT_FALSE(store->nodesOfType(graph::NodeType::FieldAtom).empty());

    const auto set = runTask(container->notifier(keys::credentialSetProvider(address)).current());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->credentials.size(), 1u);
    const keys::Credential& device = set->credentials[0];
    // The creation passes `true` to addCredential, and this is its visible effect: the one
    // credential is also the primary one.
    EXPECT_EQ(set->primaryId, device.id);
    EXPECT_EQ(device.routeId, "local.device");
    EXPECT_EQ(device.label, "This device");
    EXPECT_EQ(device.publicText("address"), address.key());
    // createFreshLocalSystem fills in only public fields. The root seed goes into the device wrap,
    // not into this credential.
    EXPECT_TRUE(device.secret.empty());
}

TEST_F(FreshLocalSystemTest, SurvivesAFreshRunOfTheSameDevice) {
    WillowAddress address;
    {
        // The inner block destroys the first container before the next one is opened, so its
        // registry and stores cannot answer for what should have been stored.
        auto first = open();
        address = runTask(createFreshLocalSystem(*first, "Harbour"));
    }

    auto next = open();
    // The registry of the next run knows which system was active.
    auto registry = next->read(systemRegistryProvider);
    // The stored address is there only because registerNewOwnSystem goes through setActive from
    // "none"; activation by load() alone would stay in memory.
    runTask(registry->loadSessionPrefs());
    EXPECT_EQ(registry->storedActiveAddress(), address);

    // The graph file holds the system node.
    persistence::GraphPersistence files;
    // The file is read by a separate GraphPersistence, so the node must come from disk and not
    // from a store still held by a registry.
    auto loaded = runTask(files.load(address));
    ASSERT_NE(loaded, nullptr);
    const auto nodes = systemNodes(*loaded);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].properties.json().at("username"), "Harbour");

    // The device wrap opens the root seed again, and that seed derives this very namespace.
    auto vault = next->read(keys::credentialVaultContextProvider);
    // The cache starts empty, so the seed found in it below can only have come from the device
    // wrap.
    keys::RootSeedCache cache;
    ASSERT_TRUE(runTask(keys::restoreFromDeviceWrap(address, cache, vault->vault)));
    const auto seed = cache.get(address.namespace_hex());
    ASSERT_TRUE(seed);
    EXPECT_EQ(keys::deriveNamespaceSeed(*seed).namespaceId, address.namespaceId);
    EXPECT_TRUE(runTask(next->read(graph::willowKeystoreProvider)->hasKeyMaterial(address)));

    const auto set = runTask(next->notifier(keys::credentialSetProvider(address)).current());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->credentials.size(), 1u);
    EXPECT_EQ(set->credentials[0].routeId, "local.device");
}

TEST_F(FreshLocalSystemTest, ABlankNameGivesMySystem) {
    struct Case {
        const char* name;
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {"empty", "", "My system"},
        {"blanks only", "  \t ", "My system"},
        {"surrounding blanks are dropped", "  Ember  ", "Ember"},
    };
    // The name is trimmed once, ahead of both seeding and registration, so the registry entry and
    // the node must agree. "  \t " trims to nothing and becomes "My system", while "  Ember  "
    // keeps its five letters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto container = open();
        const WillowAddress address = runTask(createFreshLocalSystem(*container, c.given));
        auto registry = container->read(systemRegistryProvider);
        EXPECT_EQ(registry->entryFor(address)->name, c.expected);
        EXPECT_EQ(systemNodes(*registry->storeFor(address))[0].properties.json().at("username"),
                  c.expected);
    }
}

TEST_F(FreshLocalSystemTest, WithoutAKeystoreNothingIsRegistered) {
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get())});
    // The keystore is needed for the first step and registration is the third, so the exception
    // leaves the registry empty.
    EXPECT_THROW(runTask(createFreshLocalSystem(container, "Nope")),
                 graph::WillowKeystoreException);
    EXPECT_TRUE(container.read(systemRegistryProvider)->addresses().empty());
}

}  // namespace
}  // namespace tambrel::systems
