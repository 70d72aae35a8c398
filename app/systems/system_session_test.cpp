/*
 * Checks the providers that derive the active and the viewed system from the registry, and two
 * functions that order systems. The fixture builds a root container over a fake keystore, a fake
 * clock and an identities file in a temporary directory. Its tests load stores under made-up
 * addresses, change the registry or a provider's state, and read the providers back from the root
 * or from a child container. Where the number or order of notifications matters, listeners count
 * or record them.
 */
#include "systems/system_session.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <memory>

#include "systems/clock_provider.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using namespace testing;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

class SessionTest : public ::testing::Test {
protected:
    // The overrides put the test's own keystore, clock and identity registry under the providers,
    // so a test can count mints on the same keystore object that the container uses.
    SessionTest()
        : keystore(std::make_shared<FakeKeystore>()),
          root({graph::willowKeystoreOverride(keystore), clockProvider.overrideWithValue(&clock),
                identityRegistryProvider.overrideWithValue(identities())}) {}

    // The file lies in this fixture's own temporary directory, so no identities carry over from
    // one test to the next.
    std::shared_ptr<keys::IdentityRegistry> identities() {
        return std::make_shared<keys::IdentityRegistry>(
            keys::IdentityRegistryFile(dir.path() + "/identities.json"));
    }

    SystemRegistry& registry() { return *root.read(systemRegistryProvider); }
    // The default argument is evaluated at each call, so every load without a store gets a new
    // one. The store is returned so that tests can compare pointers.
    StoreRef load(const WillowAddress& a, StoreRef store = storeWith()) {
        registry().load(a, store, SystemRegistryEntry{.address = a});
        return store;
    }

    // The order of these members matters: root's initializer calls identities(), which needs dir,
    // and takes the clock's address and the keystore. Declared last, root is also destroyed first,
    // while the things it refers to still exist.
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<FakeKeystore> keystore;
    state::Container root;
};

TEST_F(SessionTest, WithoutSystemsEverythingIsNoneAndTheLegacyHolderIsTheActiveStore) {
    EXPECT_FALSE(root.read(activeAddressProvider).has_value());
    EXPECT_FALSE(root.read(activeIssuerProvider).has_value());
    EXPECT_EQ(root.read(activeStoreFromRegistryProvider), nullptr);

    // The mint fails, so the holder keeps the store while the registry stays empty.
    graph::installWillowKeystore(root, nullptr);
    StoreRef store = storeWith();
    EXPECT_THROW(runTask(root.notifier(legacyActiveStoreProvider).setStore(store)), Error);
    EXPECT_EQ(root.read(activeStoreProvider), store);
    EXPECT_TRUE(registry().stores().empty());
}

TEST_F(SessionTest, SettingALegacyStoreWithoutActiveSystemMintsAndRegistersIt) {
    StoreRef store = storeWith(R"({"username":"New"})");
    EXPECT_TRUE(runTask(root.notifier(legacyActiveStoreProvider).setStore(store)));
    // The address comes from the keystore's mint, so the test asks the registry for it. The
    // entry's name is expected to come from the username in the store's system node.
    ASSERT_TRUE(registry().activeAddress().has_value());
    EXPECT_EQ(registry().storeFor(*registry().activeAddress()), store);
    EXPECT_EQ(registry().entryFor(*registry().activeAddress())->name, "New");
    EXPECT_EQ(keystore->mints, 1);
}

TEST_F(SessionTest, SettingALegacyStoreReplacesTheActiveSystemsStore) {
    const WillowAddress a = address(0x10);
    load(a);
    StoreRef replacement = storeWith(R"({"username":"Again"})");
    EXPECT_TRUE(runTask(root.notifier(legacyActiveStoreProvider).setStore(replacement)));
    EXPECT_EQ(registry().storeFor(a), replacement);
    EXPECT_EQ(root.read(activeStoreProvider), replacement);
    // With a system already active, the new store goes under its address, so no second address may
    // be minted.
    EXPECT_EQ(keystore->mints, 0);
}

TEST_F(SessionTest, SwitchingWakesTheAddressDependantsOnceAndTheSameAddressNone) {
    const WillowAddress a = address(0x10), b = address(0x20);
    load(a);
    StoreRef storeB = load(b);
    // From here on the counter named address hides the address() helper, so a and b have to be
    // made above it.
    int address = 0, fromRegistry = 0, active = 0, view = 0, issuer = 0;
    auto s1 = root.listen(activeAddressProvider, [&](const auto&) { ++address; });
    auto s2 = root.listen(activeStoreFromRegistryProvider, [&](const auto&) { ++fromRegistry; });
    auto s3 = root.listen(activeStoreProvider, [&](const auto&) { ++active; });
    auto s4 = root.listen(viewStoreProvider, [&](const auto&) { ++view; });
    auto s5 = root.listen(activeIssuerProvider, [&](const auto&) { ++issuer; });

    // The system loaded first is already the active one, so setting it again must wake none of the
    // five listeners.
    registry().setActive(a);
    EXPECT_EQ(address + fromRegistry + active + view + issuer, 0);

    registry().setActive(b);
    EXPECT_EQ(address, 1);
    EXPECT_EQ(fromRegistry, 1);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(view, 1);
    EXPECT_EQ(issuer, 1);
    EXPECT_EQ(root.read(activeStoreProvider), storeB);
}

// A provider woken by the notification counter already sees the store the notification was about
// (the boot hydration's provider relies on it when a system is registered under it).
inline const state::Provider<StoreRef> activeAtNotificationProvider{
    "activeAtNotificationProvider", [](state::Ref& ref) {
        // Watching the counter makes this provider run again at each notification.
        ref.watch(registryVersionProvider);
        // The store is read, not watched, so a change of the store alone does not run this again;
        // a recorded value thus belongs to a notification.
        return ref.read(activeStoreFromRegistryProvider);
    }};

TEST_F(SessionTest, TheNotificationCounterWakesDependantsAfterTheOtherCounters) {
    std::vector<StoreRef> seen;
    (void)root.read(registryVersionProvider);  // its listener is the registry's first
    auto s1 = root.listen(activeStoreFromRegistryProvider, [](const auto&) {});
    auto s2 =
        root.listen(activeAtNotificationProvider, [&](const StoreRef& s) { seen.push_back(s); });
    StoreRef store = load(address(0x10));
    ASSERT_EQ(seen.size(), 1u);
    // Had the notification counter moved before the others, the provider would have picked up the
    // old value, a null store.
    EXPECT_EQ(seen[0], store);
}

TEST_F(SessionTest, PutEntryAndNotifyOnlyBumpsTheNotificationCounter) {
    const WillowAddress a = address(0x10);
    load(a);
    // The three counters are taken after the load, so that its own bumps do not count in the
    // comparison below.
    const auto content = root.read(registryContentVersionProvider);
    const auto addr = root.read(registryAddressVersionProvider);
    const auto any = root.read(registryVersionProvider);
    registry().putEntryAndNotify(SystemRegistryEntry{.address = a, .name = "Renamed"});
    EXPECT_EQ(root.read(registryContentVersionProvider), content);
    EXPECT_EQ(root.read(registryAddressVersionProvider), addr);
    EXPECT_EQ(root.read(registryVersionProvider), any + 1);
}

TEST_F(SessionTest, APanelViewingAnotherSystemSeesItsStore) {
    const WillowAddress a = address(0x10), b = address(0x20), unloaded = address(0x30);
    StoreRef storeA = load(a);
    StoreRef storeB = load(b);
    struct Case {
        WillowAddress viewed;
        StoreRef expected;
    };
    // The unloaded address must give null and not fall back to the active system's store.
    const Case cases[] = {{b, storeB}, {unloaded, nullptr}, {a, storeA}};
    for (const auto& c : cases) {
        // A child container overrides just the viewed address and takes the rest from root. It
        // lives for one case, so the cases cannot affect each other.
        state::Container panel(root, {viewAddressProvider.overrideWithValue(SystemId{c.viewed})});
        EXPECT_EQ(panel.read(viewStoreProvider), c.expected);
    }
    // Root has no override, so it still shows the active system, the one loaded first.
    EXPECT_EQ(root.read(viewStoreProvider), storeA);
}

TEST_F(SessionTest, TheProfileIsTheViewedSystemsWithImportedAvatars) {
    const WillowAddress a = address(0x10);
    load(a, storeWith(R"({"username":"Ash","avatarUrl":"https://old"})"));
    EXPECT_EQ(root.read(systemProvider)->name, "Ash");
    EXPECT_EQ(root.read(systemProvider)->avatarUrl, "https://old");
    // The key is the id of the node that storeWith creates; the imported address hides the stored
    // one until the map is cleared.
    root.notifier(webImportedAvatarsProvider).put({{"sys", "https://new"}});
    EXPECT_EQ(root.read(systemProvider)->avatarUrl, "https://new");
    root.notifier(webImportedAvatarsProvider).clearMapState();
    EXPECT_EQ(root.read(systemProvider)->avatarUrl, "https://old");

    // A saved change reaches the profile through the graph version; a node that cannot be read
    // as a profile gives none.
    StoreRef store = registry().storeFor(a);
    store->upsertNode(graph::testing::node("sys", graph::NodeType::System, R"({"username":"Bee"})"));
    bumpGraphPersistenceVersion(root);
    EXPECT_EQ(root.read(systemProvider)->name, "Bee");
    // Collecting starts just before the bad node is stored, so the count below covers this one
    // failure.
    LogLines log;
    store->upsertNode(graph::testing::node("sys", graph::NodeType::System, R"({"username":5})"));
    bumpGraphPersistenceVersion(root);
    EXPECT_FALSE(root.read(systemProvider).has_value());
    EXPECT_EQ(log.count("system profile unreadable"), 1);
}

TEST(SessionOrderings, StoredActiveFirst) {
    const WillowAddress a = address(0x10), b = address(0x20), c = address(0x30);
    const std::vector<WillowAddress> list{a, b, c};
    // The namespace stays that of b while the subspace changes from 0x21 to 0x99 bytes, so the
    // next check passes only if the match is by namespace. The other systems keep their order
    // behind b.
    WillowAddress sameNamespace = b;
    sameNamespace.subspaceId.fill(0x99);
    EXPECT_EQ(orderStoredActiveFirst(list, sameNamespace), (std::vector<WillowAddress>{b, a, c}));
    EXPECT_EQ(orderStoredActiveFirst(list, c), (std::vector<WillowAddress>{c, a, b}));
    EXPECT_EQ(orderStoredActiveFirst(list, a), list);
    // An address that is not in the list, like no address at all, leaves the order alone.
    EXPECT_EQ(orderStoredActiveFirst(list, address(0x40)), list);
    EXPECT_EQ(orderStoredActiveFirst(list, std::nullopt), list);
}

TEST(SessionOrderings, LastOpenedDescendingPutsUnopenedLast) {
    const auto entry = [](uint8_t fill, std::optional<int64_t> opened) {
        return SystemRegistryEntry{.address = address(fill), .lastOpenedAtMillis = opened};
    };
    // The input runs in the reverse of the expected order: none, 5, 9 must come out as 9, 5, none.
    const auto sorted = byLastOpenedDescending({entry(1, std::nullopt), entry(2, 5), entry(3, 9)});
    EXPECT_EQ(sorted[0].address, address(3));
    EXPECT_EQ(sorted[1].address, address(2));
    EXPECT_EQ(sorted[2].address, address(1));
}

}  // namespace
}  // namespace tambrel::systems
