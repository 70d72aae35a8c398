/*
 * Tests the registry of systems together with its entries and stored settings. Most registry tests
 * share a fixture without preferences that counts listener calls, and they reset the count after
 * their setup so that only the tested operation shows. Systems not loaded are served by a fake
 * loader, which registers a store itself before returning it and can be held at a gate to observe
 * the time in between. Entry tests compare values built from stores and summaries, and the
 * preference tests work on a file in a temporary directory. Tables hold the cases that differ only
 * in data.
 */
#include "systems/system_registry.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <functional>
#include <map>
#include <memory>

#include "core/async/shared_result.h"
#include "core/errors.h"
#include "core/preferences/preference_store.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using namespace testing;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// All but the address stays at its default, so any other value seen later, such as a last-opened
// time, was put there by the registry.
SystemRegistryEntry entryOf(const WillowAddress& a) {
    SystemRegistryEntry e;
    e.address = a;
    return e;
}

class RegistryTest : public ::testing::Test {
protected:
    RegistryTest() : registry(SystemSessionPrefs(nullptr), clock) {
        registry.addListener([this] { ++notified; });
    }

    // Declared before the registry, whose constructor takes it: members are built in this order
    // and destroyed in reverse. A system that becomes active on loading gets this 5000 as its
    // last-opened time.
    FakeClock clock{5000};
    SystemRegistry registry;
    int notified = 0;
};

// What each operation bumps and whether it notifies, from a registry holding A (active) and B.
struct CounterCase {
    const char* name;
    std::function<void(SystemRegistry&, const WillowAddress& a, const WillowAddress& b)> op;
    // This and the next two are increases counted from the end of the setup, not absolute values:
    // loading A and B has by then raised the content counter to 2 and the address counter to 1.
    int64_t content;
    int64_t address;
    int notifications;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class RegistryCounters : public RegistryTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(RegistryCounters, BumpAndNotifyAsTheTableSays) {
    const WillowAddress a = address(0x10), b = address(0x20);
    // A is loaded first and so becomes the active one. It carries an id so that the collision case
    // has something to collide with.
    registry.load(a, storeWith(R"({"pkSystemId":"abcde"})"), entryOf(a));
    registry.load(b, storeWith(), entryOf(b));
    const int64_t content = registry.contentVersion();
    const int64_t addr = registry.addressVersion();
    notified = 0;

    GetParam().op(registry, a, b);

    EXPECT_EQ(registry.contentVersion() - content, GetParam().content);
    EXPECT_EQ(registry.addressVersion() - addr, GetParam().address);
    EXPECT_EQ(notified, GetParam().notifications);
}

// The content counter follows the set of stores, the address counter the active system. Removing A
// raises both because B takes over, while removing B raises only the first. Choosing the system
// already active, or an address never registered, does nothing. putEntry and markActive are the
// silent forms: they raise no counter and call no listener, which leaves telling others to the
// caller.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryCounters,
    ::testing::Values(
        CounterCase{"LoadAccepted",
                    [](SystemRegistry& r, auto&, auto&) {
                        r.load(address(0x30), storeWith(), entryOf(address(0x30)));
                    },
                    1, 0, 1},
        CounterCase{"LoadCollision",
                    [](SystemRegistry& r, auto&, auto&) {
                        // Trimmed and put in lower case, " ABCDE " equals A's "abcde", so this
                        // load is refused and none of the three numbers moves.
                        r.load(address(0x30), storeWith(R"({"pkSystemId":" ABCDE "})"),
                               entryOf(address(0x30)));
                    },
                    0, 0, 0},
        CounterCase{
            "ReplaceStore",
            [](SystemRegistry& r, auto& a, auto&) { r.replaceStore(a, storeWith(), entryOf(a)); },
            1, 0, 1},
        CounterCase{"RemoveActive", [](SystemRegistry& r, auto& a, auto&) { r.remove(a); }, 1, 1,
                    1},
        CounterCase{"RemoveInactive", [](SystemRegistry& r, auto&, auto& b) { r.remove(b); }, 1, 0,
                    1},
        CounterCase{"SetActiveChanged", [](SystemRegistry& r, auto&, auto& b) { r.setActive(b); },
                    0, 1, 1},
        CounterCase{"SetActiveSame", [](SystemRegistry& r, auto& a, auto&) { r.setActive(a); }, 0,
                    0, 0},
        CounterCase{"SetActiveUnregistered",
                    [](SystemRegistry& r, auto&, auto&) { r.setActive(address(0x70)); }, 0, 0, 0},
        CounterCase{"SetActiveNone",
                    [](SystemRegistry& r, auto&, auto&) { r.setActive(std::nullopt); }, 0, 1, 1},
        CounterCase{"PutEntryAndNotify",
                    [](SystemRegistry& r, auto& a, auto&) { r.putEntryAndNotify(entryOf(a)); }, 0,
                    0, 1},
        CounterCase{"PutEntry", [](SystemRegistry& r, auto& a, auto&) { r.putEntry(entryOf(a)); },
                    0, 0, 0},
        CounterCase{"MarkActive", [](SystemRegistry& r, auto&, auto& b) { r.markActive(b); }, 0, 0,
                    0}),
    [](const auto& p) { return p.param.name; });

TEST_F(RegistryTest, FirstLoadBecomesActiveAndBumpsBothCounters) {
    const WillowAddress a = address(0x10), b = address(0x20);
    EXPECT_TRUE(registry.load(a, storeWith(), entryOf(a)));
    EXPECT_EQ(registry.activeAddress(), a);
    EXPECT_EQ(registry.contentVersion(), 1);
    EXPECT_EQ(registry.addressVersion(), 1);
    EXPECT_TRUE(registry.load(b, storeWith(), entryOf(b)));
    EXPECT_EQ(registry.activeAddress(), a);
    EXPECT_EQ(registry.contentVersion(), 2);
    // The second load adds a store but leaves the active system alone, so only the content counter
    // rises.
    EXPECT_EQ(registry.addressVersion(), 1);
    // The entry passed in had no time; becoming active stamped it with the fake clock's 5000.
    EXPECT_EQ(registry.entryFor(a)->lastOpenedAtMillis, 5000);
}

// The two ids differ in case and spaces but give the same identity, "pk:abcde". A refused load
// leaves neither store nor entry behind and calls no listener, so the caller learns of it from the
// returned false alone.
TEST_F(RegistryTest, IdentityCollisionIsRefusedLoggedAndChangesNothing) {
    // Created before the first load, so the single line expected below also shows that the
    // accepted load logged nothing.
    LogLines log;
    const WillowAddress a = address(0x10), b = address(0x20);
    StoreRef first = storeWith(R"({"pkSystemId":"abcde"})");
    ASSERT_TRUE(registry.load(a, first, entryOf(a)));
    notified = 0;

    EXPECT_FALSE(registry.load(b, storeWith(R"({"pkSystemId":"  AbCdE "})"), entryOf(b)));

    EXPECT_FALSE(registry.hasStore(b));
    EXPECT_FALSE(registry.entryFor(b).has_value());
    EXPECT_EQ(notified, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    // The sink redacts the long hex of the two address keys.
    EXPECT_EQ(log.lines()[0],
              "[tambrel/system_registry] SystemRegistry.load skipped duplicate "
              "identity \"pk:abcde\": incoming addr=<redacted:64>:<redacted:64>:o "
              "collides with existing addr=<redacted:64>:<redacted:64>:o");
}

// The prefix names the kind of id, so equal texts of different kinds stay apart. A blank id counts
// as absent and the next kind is tried: " " falls through to "sp:x1". An id that is no text, such
// as 42, gives no identity at all, which is the empty string.
TEST_F(RegistryTest, IdentityPrefersPluralKitThenSimplyPluralThenOwnId) {
    EXPECT_EQ(registry.identityOf(storeWith(R"({"pkSystemId":"Abc","spSystemId":"x"})")), "pk:abc");
    EXPECT_EQ(registry.identityOf(storeWith(R"({"pkSystemId":" ","spSystemId":"X1"})")), "sp:x1");
    EXPECT_EQ(registry.identityOf(storeWith(R"({"tambrelSystemId":"T-1"})")), "tambrel:t-1");
    EXPECT_EQ(registry.identityOf(storeWith(R"({"pkSystemId":42})")), "");
    EXPECT_EQ(registry.identityOf(storeWith()), "");
}

// The collision check must leave out the address being loaded, or reloading a system would collide
// with itself. It must also pass over stores without an identity, or b and c would collide on the
// empty string.
TEST_F(RegistryTest, ReloadingUnderTheSameAddressAndStoresWithoutIdsNeverCollide) {
    const WillowAddress a = address(0x10), b = address(0x20), c = address(0x30);
    StoreRef store = storeWith(R"({"pkSystemId":"abcde"})");
    ASSERT_TRUE(registry.load(a, store, entryOf(a)));
    EXPECT_TRUE(registry.load(a, store, entryOf(a)));
    ASSERT_TRUE(registry.load(b, storeWith(), entryOf(b)));
    EXPECT_TRUE(registry.load(c, storeWith(), entryOf(c)));
}

// The pointer stays the same while the id changes, so an identity remembered per store object must
// not outlive a write to that store.
TEST_F(RegistryTest, IdentityFollowsWritesToTheSameStoreObject) {
    StoreRef store = storeWith(R"({"pkSystemId":"one"})");
    EXPECT_EQ(registry.identityOf(store), "pk:one");
    store->upsertNode(
        graph::testing::node("sys", graph::NodeType::System, R"({"pkSystemId":"two"})"));
    EXPECT_EQ(registry.identityOf(store), "pk:two");
}

TEST_F(RegistryTest, AddressForStoreIsByObjectNotByContent) {
    const WillowAddress a = address(0x10);
    StoreRef store = storeWith();
    registry.load(a, store, entryOf(a));
    EXPECT_EQ(registry.addressForStore(store.get()), a);
    // Equal in content but another object: a lookup that compared content would find a for it.
    StoreRef copy = std::make_shared<graph::InMemoryGraphStore>(*store);
    EXPECT_FALSE(registry.addressForStore(copy.get()).has_value());
}

TEST_F(RegistryTest, RemovingTheActiveSystemActivatesTheFirstRemainingOne) {
    const WillowAddress a = address(0x10), b = address(0x20), c = address(0x30);
    registry.load(a, storeWith(), entryOf(a));
    registry.load(b, storeWith(), entryOf(b));
    registry.load(c, storeWith(), entryOf(c));
    registry.remove(a);
    EXPECT_EQ(registry.activeAddress(), b);
    EXPECT_EQ(registry.lastActiveAddress(), b);
    registry.remove(b);
    registry.remove(c);
    // With nothing left registered, the last active address goes too, unlike when the active
    // system is merely cleared.
    EXPECT_FALSE(registry.activeAddress().has_value());
    EXPECT_FALSE(registry.lastActiveAddress().has_value());
    // One for the first load, then one for each removal, as the active system goes from a to b,
    // from b to c and from c to none. Loading b and c adds nothing.
    EXPECT_EQ(registry.addressVersion(), 4);
}

// Clearing is not removing: a stays registered, so it remains the last active system and only the
// current choice is empty.
TEST_F(RegistryTest, ClearingTheActiveSystemKeepsTheLastOne) {
    const WillowAddress a = address(0x10);
    registry.load(a, storeWith(), entryOf(a));
    registry.setActive(std::nullopt);
    EXPECT_FALSE(registry.activeAddress().has_value());
    EXPECT_EQ(registry.lastActiveAddress(), a);
}

TEST_F(RegistryTest, StoredCloudSyncSwitchesSyncOnKeepingTheEntrysOwnTime) {
    const WillowAddress a = address(0x10), b = address(0x20);
    // No store is loaded and there are no preferences, yet putEntry makes the registry remember
    // the setting for this address. That remembered setting is what applyCloudSyncPreference lays
    // over the entries below.
    registry.putEntry(entryOf(a).copyWith({.cloudSyncEnabled = true, .lastCloudSyncMillis = 77}));
    SystemRegistryEntry own = entryOf(a).copyWith({.lastCloudSyncMillis = 5});
    EXPECT_EQ(registry.applyCloudSyncPreference(own).cloudSyncEnabled, true);
    // The entry's own 5 wins over the remembered 77, which only fills in a missing time, as the
    // next line shows. An entry with no remembered setting, b's, comes back unchanged.
    EXPECT_EQ(registry.applyCloudSyncPreference(own).lastCloudSyncMillis, 5);
    EXPECT_EQ(registry.applyCloudSyncPreference(entryOf(a)).lastCloudSyncMillis, 77);
    EXPECT_EQ(registry.applyCloudSyncPreference(entryOf(b)), entryOf(b));
}

TEST_F(RegistryTest, MovingASystemCarriesStoreEntryAndActiveFlag) {
    const WillowAddress a = address(0x10), b = address(0x20), moved = address(0x50);
    StoreRef store = storeWith(R"({"username":"Ash"})");
    // Built from the store rather than with entryOf, so the name "Ash" is in the entry and its
    // arrival under the new address can be checked.
    registry.load(a, store, buildSystemRegistryEntry(a, *store, std::nullopt));
    registry.load(b, storeWith(), entryOf(b));
    notified = 0;

    registry.moveSystem(a, moved);

    // The moved system keeps its place at the front of the list; removing it and adding it again
    // would put it after b.
    EXPECT_EQ(registry.addresses(), (std::vector<WillowAddress>{moved, b}));
    EXPECT_EQ(registry.storeFor(moved), store);
    EXPECT_EQ(registry.activeAddress(), moved);
    EXPECT_EQ(registry.entryFor(moved)->name, "Ash");
    // The address inside the entry has to change along with the key it is held under.
    EXPECT_EQ(registry.entryFor(moved)->address, moved);
    EXPECT_FALSE(registry.entryFor(a).has_value());
    // The whole move is one notification, so a listener is not called between giving up the old
    // address and taking the new one.
    EXPECT_EQ(notified, 1);
}

// ---- Systems not loaded --------------------------------------------------------------------

// A loader that registers the store it was given for an address once its gate opens (or at
// once), counting its calls; an address without a store given loads as nothing.
struct FakeLoader {
    SystemRegistry& registry;
    std::map<WillowAddress, StoreRef> stores;
    std::map<WillowAddress, int> calls;
    bool held = false;
    std::shared_ptr<SharedResult<bool>> gate = std::make_shared<SharedResult<bool>>();

    void install() {
        // The lambda holds this object's address, so the loader must stay where it is and outlive
        // the loads once installed.
        registry.setStoreLoader([this](WillowAddress a) { return load(a); });
    }
    QCoro::Task<StoreRef> load(WillowAddress a) {
        // Counted before the wait, so a load held at the gate already shows in the count.
        ++calls[a];
        if (held) {
            // The coroutine keeps its own reference, so the awaited result lives until it resumes
            // even if the member is replaced meanwhile.
            const auto waiting = gate;
            (void)co_await *waiting;
        }
        const auto it = stores.find(a);
        if (it == stores.end()) co_return StoreRef();
        SystemRegistryEntry entry = buildSystemRegistryEntry(a, *it->second, std::nullopt);
        // Registering is the loader's job, not that of whoever asked for the store. If the
        // registry refuses the store as a duplicate, the load counts as having found nothing.
        if (!registry.load(a, it->second, entry)) co_return StoreRef();
        co_return it->second;
    }
};

SystemRegistryEntry unloadedEntry(const WillowAddress& a, const char* name) {
    SystemRegistryEntry e;
    e.address = a;
    e.name = name;
    return e;
}

class UnloadedTest : public RegistryTest {
protected:
    // Leaves three different systems: a is loaded and active, b is listed with a store ready for
    // the loader, and c is listed but has none, so loading it fails.
    void SetUp() override {
        registry.load(a, storeWith(R"({"username":"Open"})"), unloadedEntry(a, "Open"));
        registry.addUnloaded({unloadedEntry(b, "Other"), unloadedEntry(c, "Third")});
        loader.stores[b] = storeWith(R"({"username":"Other"})");
        loader.install();
        notified = 0;
    }

    const WillowAddress a = address(0x10), b = address(0x20), c = address(0x30);
    // The reference binds to the base fixture's registry, which is built before the members of
    // this class. The gate starts unresolved but matters only once held is set.
    FakeLoader loader{registry, {}, {}};
};

// entries() lists loaded and unloaded systems alike, while addresses() and stores() cover only the
// loaded one. Listing and looking up entries must not load anything, as the empty call count at
// the end shows.
TEST_F(UnloadedTest, ListedByTheirEntriesWithoutStores) {
    std::vector<std::string> names;
    for (const auto& entry : registry.entries()) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Open", "Other", "Third"}));
    EXPECT_EQ(registry.addresses(), (std::vector<WillowAddress>{a}));
    EXPECT_EQ(registry.stores().size(), 1u);
    EXPECT_FALSE(registry.hasStore(b));
    EXPECT_TRUE(registry.isUnloaded(b));
    EXPECT_EQ(registry.entryFor(b)->name, "Other");
    EXPECT_EQ(registry.unloadedAddresses(), (std::vector<WillowAddress>{b, c}));
    // Adding one already registered, loaded or not, changes nothing.
    registry.addUnloaded({unloadedEntry(a, "Again"), unloadedEntry(b, "Again")});
    EXPECT_EQ(registry.entryFor(a)->name, "Open");
    EXPECT_EQ(registry.entryFor(b)->name, "Other");
    EXPECT_TRUE(loader.calls.empty());
}

TEST_F(UnloadedTest, AskersMeanwhileShareOneLoadThatDoesNotOpenTheSystem) {
    // Set before either request: a load not held could finish before the second one is made, and
    // then there would be nothing to share.
    loader.held = true;
    // With no active system, a plain load would make its system the active one. Clearing it here
    // lets the check below show that loadStore does not do so.
    registry.markActive(std::nullopt);
    auto first = registry.loadStore(b);
    auto second = registry.loadStore(b);
    // Opened only after both have asked, so both are waiting on the same load when it goes on.
    loader.gate->resolve(true);
    const StoreRef one = runTask(std::move(first));
    const StoreRef two = runTask(std::move(second));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one, two);
    EXPECT_EQ(loader.calls[b], 1);
    EXPECT_EQ(registry.storeFor(b), one);
    EXPECT_FALSE(registry.isUnloaded(b));
    EXPECT_EQ(registry.activeAddress(), std::nullopt) << "loaded to be read, not opened";
    // Loaded now: asked again, nothing loads.
    EXPECT_EQ(runTask(registry.loadStore(b)), one);
    EXPECT_EQ(loader.calls[b], 1);
}

// The loader has no store for c and returns none. The registry then drops the entry instead of
// listing a system that cannot be opened, and tells its listeners.
TEST_F(UnloadedTest, ASystemThatDoesNotLoadIsListedNoLonger) {
    EXPECT_EQ(runTask(registry.loadStore(c)), nullptr);
    EXPECT_FALSE(registry.entryFor(c).has_value());
    EXPECT_FALSE(registry.isUnloaded(c));
    EXPECT_GE(notified, 1);
    // An address never registered is not given to the loader.
    EXPECT_EQ(runTask(registry.loadStore(address(0x40))), nullptr);
    EXPECT_EQ(loader.calls.count(address(0x40)), 0u);
}

TEST_F(UnloadedTest, ALoaderThatThrowsLeavesTheOthersAsTheyWere) {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine: without
    // it the exception would leave the call itself rather than arrive through the task.
    registry.setStoreLoader([](WillowAddress) -> QCoro::Task<StoreRef> {
        throw StateError(QStringLiteral("unreadable"));
        co_return StoreRef();
    });
    // The loader's exception does not reach the asker. It ends like a load that found nothing: no
    // store, and b is dropped from the list.
    EXPECT_EQ(runTask(registry.loadStore(b)), nullptr);
    EXPECT_FALSE(registry.entryFor(b).has_value());
    EXPECT_TRUE(registry.isUnloaded(c));
    EXPECT_EQ(registry.activeAddress(), a);
}

TEST_F(UnloadedTest, SwitchingToOneLoadsItThenOpensIt) {
    loader.held = true;
    // Returns while the load is still held, so the caller must not take b to be active yet; a
    // stays active until b's store is registered.
    registry.setActive(b);
    registry.setActive(b);  // asked twice while it loads: still one load
    EXPECT_EQ(registry.activeAddress(), a) << "not opened before its store is there";
    loader.gate->resolve(true);
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry.activeAddress() == b; }));
    EXPECT_NE(registry.storeFor(b), nullptr);
    EXPECT_EQ(loader.calls[b], 1);
}

TEST_F(UnloadedTest, AChoiceMadeWhileItLoadsWins) {
    loader.held = true;
    registry.setActive(b);
    // a is still the active system, so this looks like choosing the same one again, yet it must
    // cancel the pending switch to b.
    registry.setActive(a);  // back to the open one before the other has loaded
    loader.gate->resolve(true);
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry.hasStore(b); }));
    // The load has ended (the wait to open it ends with it): the later choice stands.
    EXPECT_EQ(runTask(registry.loadStore(b)), registry.storeFor(b));
    // b's store is registered and stays so; only the switch to it was given up.
    EXPECT_EQ(registry.activeAddress(), a);
}

TEST_F(UnloadedTest, LoadingEveryStoreLoadsEachOnceInOrder) {
    // The setup gives c no store. Without one its load would find nothing and c would drop out of
    // the list checked below.
    loader.stores[c] = storeWith(R"({"username":"Third"})");
    runTask(registry.loadEveryStore());
    EXPECT_TRUE(registry.unloadedAddresses().empty());
    EXPECT_EQ(registry.addresses(), (std::vector<WillowAddress>{a, b, c}));
    EXPECT_EQ(loader.calls[b], 1);
    EXPECT_EQ(loader.calls[c], 1);
}

TEST_F(UnloadedTest, RemovingOneForgetsIt) {
    registry.remove(b);
    EXPECT_FALSE(registry.entryFor(b).has_value());
    // Once removed, an unloaded system is treated like one never registered: the answer is no
    // store, and the loader is not asked.
    EXPECT_EQ(runTask(registry.loadStore(b)), nullptr);
    EXPECT_TRUE(loader.calls.empty());
}

// ---- Entries ------------------------------------------------------------------------------

TEST(SystemRegistryEntry, CopyWithNothingIsEqualAndGivenValuesReplace) {
    // Fields not named here take the defaults of the struct, so the copy is compared over a mix of
    // set and empty fields.
    const SystemRegistryEntry e{
        .address = address(0x10), .cutePhrase = "hi", .accentColor = 0xFF112233};
    EXPECT_EQ(e.copyWith({}), e);
    auto changed = e.copyWith({.name = "N", .memberCount = 3});
    EXPECT_EQ(changed.name, "N");
    EXPECT_EQ(changed.memberCount, 3);
    EXPECT_EQ(changed.cutePhrase, "hi");
}

TEST(SystemRegistryEntry, JsonHasTheKeysInOrderAndLeavesEmptyOptionalsOut) {
    SystemRegistryEntry e;
    e.address = address(0x10);
    // Written as the unsigned number 4288190122: 0xFF000000 is 4278190080 and 0x9896AA is
    // 10000042. Read as a signed 32-bit value it would be negative.
    e.accentColor = 0xFF9896AA;
    e.lastOpenedAtMillis = 9;
    // The whole text is compared, so the order of the keys counts. A zero member count and a false
    // sync flag are written, while the empty optional fields leave no key.
    EXPECT_EQ(e.toJson().dump(),
              "{\"address\":\"" + e.address.key() +
                  "\",\"name\":\"System\",\"memberCount\":0,\"kind\":\"userOwned\",\"mode\":"
                  "\"authoring\",\"accentColorArgb\":4288190122,\"lastOpenedAtMillis\":9,"
                  "\"cloudSyncEnabled\":false}");
}

TEST(SystemRegistryEntry, BuildTakesTheSystemNodeOverThePreviousEntry) {
    const WillowAddress a = address(0x10);
    SystemRegistryEntry previous;
    previous.address = a;
    previous.name = "Old";
    // This kind and the mode below must both lose to the node, although the node names neither,
    // while the open time and the sync flag must survive.
    previous.kind = graph::SystemKind::PpGen;
    previous.mode = graph::SystemMode::Collectathon;
    previous.lastOpenedAtMillis = 4;
    previous.cloudSyncEnabled = true;

    StoreRef store = storeWith(R"({"username":"","color":"#010203","cutePhrase":"yo"})");
    store->upsertNode(graph::testing::node("m1", graph::NodeType::Member));
    store->upsertNode(graph::testing::node("m2", graph::NodeType::Member));
    // A deleted member no longer counts, so of the two added only m1 remains in the expected count
    // of 1.
    store->deleteNode("m2");
    const auto built = buildSystemRegistryEntry(a, *store, previous);
    EXPECT_EQ(built.name, "Old");  // an empty username keeps the name
    EXPECT_EQ(built.accentColor, 0xFF010203u);
    EXPECT_EQ(built.cutePhrase, "yo");
    EXPECT_EQ(built.memberCount, 1);
    EXPECT_EQ(built.kind, graph::SystemKind::UserOwned);  // the node has no kind
    EXPECT_EQ(built.mode, graph::SystemMode::Authoring);
    EXPECT_EQ(built.lastOpenedAtMillis, 4);
    EXPECT_TRUE(built.cloudSyncEnabled);

    EXPECT_EQ(buildSystemRegistryEntry(a, *storeWith(R"({"username":""})"), std::nullopt).name,
              "System");
    // The node gives a kind but no mode, so the mode follows from the kind.
    const auto generated =
        buildSystemRegistryEntry(a, *storeWith(R"({"kind":"touhouGen"})"), std::nullopt);
    EXPECT_EQ(generated.mode, graph::SystemMode::Collectathon);
}

struct StoredSummaryCase {
    const char* name;
    const char* summary;  // nullptr: the index has no summary of the system
    std::string expectName;
    int64_t members;
    std::optional<graph::Argb> accent;
    std::optional<std::string> phrase;
    std::optional<size_t> fronters;  // none: the summary does not say
};

class StoredSummary : public ::testing::TestWithParam<StoredSummaryCase> {};

TEST_P(StoredSummary, GivesWhatTheSummaryHoldsAndDefaultsForTheRest) {
    const auto& c = GetParam();
    std::optional<Json> summary;
    // A null text leaves the summary empty, which is a different case from a summary that parses
    // to an object without fields.
    if (c.summary != nullptr) summary = Json::parse(c.summary);
    const SystemRegistryEntry e = entryFromStoredSummary(address(0x10), summary);
    EXPECT_EQ(e.address, address(0x10));
    EXPECT_EQ(e.name, c.expectName);
    EXPECT_EQ(e.memberCount, c.members);
    EXPECT_EQ(e.accentColor, c.accent);
    EXPECT_EQ(e.cutePhrase, c.phrase);
    // Compares presence first and stops on a mismatch, so the size below is read only when both
    // sides have a value. An empty list and no list must not be taken for each other.
    ASSERT_EQ(e.storedFronters.has_value(), c.fronters.has_value());
    if (c.fronters) {
        EXPECT_EQ(e.storedFronters->size(), *c.fronters);
    }
}

// "WrongTypes" expects the same result as "NoSummary": a value of the wrong type is passed over
// field by field and does not fail the entry. In "Current", "#102030" becomes 0xFF102030, the
// colour made fully opaque.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredSummary,
    ::testing::Values(
        StoredSummaryCase{"NoSummary", nullptr, "System", 0, std::nullopt, std::nullopt,
                          std::nullopt},
        // Written before the summary carried colour, phrase and fronters.
        StoredSummaryCase{"Older", R"({"name":"Old","memberCount":4,"kind":"userOwned"})", "Old", 4,
                          std::nullopt, std::nullopt, std::nullopt},
        StoredSummaryCase{"Current",
                          R"({"name":"New","memberCount":2,"color":"#102030","cutePhrase":"hey",
                              "fronters":[{"id":"m1","properties":{"name":"Ann"}}]})",
                          "New", 2, graph::Argb{0xFF102030}, std::string("hey"), size_t{1}},
        StoredSummaryCase{"NobodyFronting", R"({"name":"N","memberCount":0,"fronters":[]})", "N", 0,
                          std::nullopt, std::nullopt, size_t{0}},
        StoredSummaryCase{"WrongTypes",
                          R"({"name":7,"memberCount":"3","color":5,"cutePhrase":"",
                              "fronters":{"id":"m1"}})",
                          "System", 0, std::nullopt, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<StoredSummaryCase>& param) {
        return std::string(param.param.name);
    });

// The previous entry is carried over in most fields, but its fronters are not: once the store is
// loaded it alone answers who fronts, even when it holds nothing about it.
TEST(SystemRegistryEntry, ALoadedStoreReplacesTheSummarysFronters) {
    SystemRegistryEntry previous = entryFromStoredSummary(
        address(0x10), Json::parse(R"({"name":"S","fronters":[{"id":"m1","properties":{}}]})"));
    ASSERT_TRUE(previous.storedFronters.has_value());
    const auto built = buildSystemRegistryEntry(address(0x10), *storeWith("{}"), previous);
    EXPECT_FALSE(built.storedFronters.has_value());
}

// ---- Stored settings ---------------------------------------------------------------------

class RegistryPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefs = runTask(PreferenceStore::open(dir.path() + "/prefs.json"));
    }

    CloudSyncMap storedCloudSync() const {
        return SystemSessionPrefs::decodeCloudSync(
            prefs->getString(kCloudSyncByNamespaceKey).value_or(""));
    }

    // Declared first and therefore destroyed last, so the directory is still there while the
    // preference store is being destroyed.
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs;
    FakeClock clock;
};

// Sync that is off and was never stored writes nothing. Once a setting exists, putting an entry
// with sync off overwrites it with a disabled one without a time, rather than removing the key.
TEST_F(RegistryPrefsTest, PutEntryWritesCloudSyncOnlyWhenItMatters) {
    SystemRegistry registry(SystemSessionPrefs(prefs.get()), clock);
    const WillowAddress a = address(0x10);
    registry.putEntry(SystemRegistryEntry{.address = a});
    EXPECT_FALSE(prefs->contains(kCloudSyncByNamespaceKey));

    registry.putEntry(
        SystemRegistryEntry{.address = a, .cloudSyncEnabled = true, .lastCloudSyncMillis = 12});
    EXPECT_EQ(prefs->getString(kCloudSyncByNamespaceKey),
              "{\"" + a.namespace_hex() + "\":{\"enabled\":true,\"lastMillis\":12}}");

    registry.putEntry(SystemRegistryEntry{.address = a});
    EXPECT_EQ(storedCloudSync().at(a.namespace_hex()), (CloudSyncSetting{false, std::nullopt}));
    runTask(prefs->flush());
}

TEST_F(RegistryPrefsTest, SessionPrefsAreReadOnceAndTurnSyncOnForLoadedEntries) {
    const WillowAddress a = address(0x10), b = address(0x20);
    // Both settings are written before the registry exists, as if left by an earlier session. The
    // stored active system is b, which is never loaded here.
    runTask(prefs->setString(kActiveSystemAddressKey, b.key()));
    runTask(
        prefs->setString(kCloudSyncByNamespaceKey,
                         "{\"" + a.namespace_hex() + "\":{\"enabled\":true,\"lastMillis\":3}}"));
    SystemRegistry registry(SystemSessionPrefs(prefs.get()), clock);
    int notified = 0;
    registry.addListener([&] { ++notified; });
    registry.load(a, storeWith(), SystemRegistryEntry{.address = a});
    notified = 0;

    // a was registered with sync off, so the settings must also reach entries that are already
    // there. This turns a's sync on with the time 3, and listeners are called once.
    runTask(registry.loadSessionPrefs());
    EXPECT_TRUE(registry.storedSettingsLoaded());
    EXPECT_EQ(registry.storedActiveAddress(), b);
    EXPECT_TRUE(registry.entryFor(a)->cloudSyncEnabled);
    EXPECT_EQ(registry.entryFor(a)->lastCloudSyncMillis, 3);
    EXPECT_EQ(notified, 1);

    // Written behind the registry's back: the second call must not read again, so the stored
    // address stays b.
    runTask(prefs->setString(kActiveSystemAddressKey, a.key()));
    runTask(registry.loadSessionPrefs());
    EXPECT_EQ(registry.storedActiveAddress(), b);  // read once per registry
}

TEST_F(RegistryPrefsTest, SetActiveStoresTheAddress) {
    SystemRegistry registry(SystemSessionPrefs(prefs.get()), clock);
    const WillowAddress a = address(0x10), b = address(0x20);
    registry.load(a, storeWith(), SystemRegistryEntry{.address = a});
    registry.load(b, storeWith(), SystemRegistryEntry{.address = b});
    registry.setActive(b);
    // The choice goes to the preferences and also to the registry's own copy, although
    // loadSessionPrefs never ran here.
    EXPECT_EQ(prefs->getString(kActiveSystemAddressKey), b.key());
    EXPECT_EQ(registry.storedActiveAddress(), b);
    runTask(prefs->flush());
}

struct DecodeCase {
    const char* text;
    size_t size;
};

TEST(SystemSessionPrefs, DecodingIsAllOrNothing) {
    // In the fourth case "bb" is no object and is skipped, while "cc" is kept, which leaves 2. In
    // the last, a time that is no number empties the whole map, though "enabled" in the same
    // setting is well formed.
    const DecodeCase cases[] = {
        {"", 0},
        {"not json", 0},
        {"[1]", 0},
        {R"({"aa":{"enabled":true},"bb":5,"cc":{"enabled":"yes"}})", 2},
        {R"({"aa":{"enabled":true,"lastMillis":"soon"}})", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemSessionPrefs::decodeCloudSync(c.text).size(), c.size) << c.text;
    }
    auto map = SystemSessionPrefs::decodeCloudSync(R"({"cc":{"enabled":"yes","lastMillis":4}})");
    // An "enabled" that is no boolean reads as off, and the time beside it is still kept.
    EXPECT_EQ(map.at("cc"), (CloudSyncSetting{false, 4}));
}

// A null preference store is a supported state, the one the registry fixture above runs in. Each
// read gives an empty answer and logs one line instead of throwing.
TEST(SystemSessionPrefs, ReadsWithoutPreferencesAnswerNoneAndLog) {
    LogLines log;
    SystemSessionPrefs prefs(nullptr);
    EXPECT_FALSE(runTask(prefs.readActive()).has_value());
    EXPECT_TRUE(runTask(prefs.readCloudSync()).empty());
    EXPECT_EQ(log.count("[SystemSessionPrefs] read active failed: "), 1);
    EXPECT_EQ(log.count("[SystemSessionPrefs] read cloud sync failed: "), 1);
}

}  // namespace
}  // namespace tambrel::systems
