#include "systems/sync_notifier.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <memory>
#include <set>
#include <string_view>

#include "core/secure_storage/memory_secure_storage.h"
#include "keys/willow_keystore.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/member_service.h"
#include "systems/pk_echo_guard.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::systems {
namespace {

using namespace testing;
using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// GoogleTest builds a new fixture for each test, so mint counts, recorded saves and the graph
// version start afresh and tests cannot affect one another.
class SyncNotifierTest : public ::testing::Test {
protected:
    // The container gets the address of the fixture's own clock and the recorder's operations, so
    // clock.advance() fires the container's timers and files.saves fills up as the code under test
    // writes.
    SyncNotifierTest()
        : keystore(std::make_shared<FakeKeystore>()),
          root(std::make_unique<state::Container>(std::vector<state::Override>{
              graph::willowKeystoreOverride(keystore), clockProvider.overrideWithValue(&clock),
              graphFileOpsProvider.overrideWithValue(files.ops())})) {}

    // These accessors go through root at each call, so a test that resets root must not use them
    // afterwards.
    SystemRegistry& registry() { return *root->read(systemRegistryProvider); }
    SyncNotifier& notifier() { return root->notifier(syncNotifierProvider); }
    int64_t graphVersion() { return root->read(graphVersionProvider); }

    // The first system loaded becomes the active one, so the order of load() calls decides which
    // address the default scope means. With withKeys false the address is left out of the fake
    // keystore's set, which is how a test reaches the re-keying or refusing branches.
    StoreRef load(const WillowAddress& a, bool withKeys = true) {
        StoreRef store = storeWith();
        registry().load(a, store, SystemRegistryEntry{.address = a});
        if (withKeys) keystore->withKeys.insert(a);
        return store;
    }

    FakeClock clock;
    RecordingFiles files;
    std::shared_ptr<FakeKeystore> keystore;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the
    // container is made after the clock, files and keystore it refers to and is gone before them.
    // Moving it up would leave its teardown using a dead clock.
    std::unique_ptr<state::Container> root;
};

TEST_F(SyncNotifierTest, ScopesResolveTheirSystem) {
    const WillowAddress a = address(0x10), b = address(0x20), unloaded = address(0x30);
    StoreRef storeA = load(a);
    StoreRef storeB = load(b);

    // Both systems are loaded but a came first, so the unbound scope resolves to a and its store.
    SyncScope defaults = notifier().scopeFor();
    EXPECT_EQ(defaults.address(), a);
    EXPECT_FALSE(defaults.isForeignAddress());
    EXPECT_EQ(defaults.activeStore(), storeA);

    SyncScope foreign = notifier().scopeFor(b);
    EXPECT_EQ(foreign.address(), b);
    EXPECT_TRUE(foreign.isForeignAddress());
    EXPECT_EQ(foreign.activeStore(), storeB);

    // Binding to the active address does not make a scope foreign: it reads the store through
    // activeStoreProvider, like the default scope.
    SyncScope bound = notifier().scopeFor(a);
    EXPECT_FALSE(bound.isForeignAddress());
    EXPECT_EQ(bound.activeStore(), root->read(activeStoreProvider));

    // A system that is not loaded gives a null store and does not fall back to the active one; a
    // fallback would let a caller edit the wrong system.
    EXPECT_EQ(notifier().scopeFor(unloaded).activeStore(), nullptr);
    // resolveAddress gives none for the active address and the address itself for any other, so
    // callers can tell from the result which way to reach the store.
    EXPECT_EQ(defaults.resolveAddress(a), std::nullopt);
    EXPECT_EQ(defaults.resolveAddress(b), b);
    EXPECT_EQ(defaults.storeFor(std::nullopt), storeA);
    EXPECT_EQ(defaults.storeFor(b), storeB);
}

TEST_F(SyncNotifierTest, SavesWithinTheWindowBumpTheVersionOnce) {
    const WillowAddress a = address(0x10), b = address(0x20);
    StoreRef storeA = load(a);
    StoreRef storeB = load(b);
    runTask(notifier().saveStore(storeA));
    clock.advance(5);
    runTask(notifier().scopeFor(b).saveStore(storeB));  // another scope shares the timer
    clock.advance(5);
    runTask(notifier().saveStore(storeA));
    // The saves fell at 0, 5 and 10 ms, and each moved the bump back by a full window: from 16 to
    // 21 to 26. At 25 ms the version must therefore still be 0, and one more millisecond brings
    // the single bump.
    clock.advance(15);
    EXPECT_EQ(graphVersion(), 0);
    clock.advance(1);  // 16 ms after the last save
    EXPECT_EQ(graphVersion(), 1);
    // Only the bump is merged. Each of the three saves still writes its file, in call order, and
    // the middle one goes to b.
    ASSERT_EQ(files.saves.size(), 3u);
    EXPECT_EQ(files.saves[1].address, b);
    EXPECT_EQ(files.saves[1].store, storeB.get());
}

TEST_F(SyncNotifierTest, AnImmediateSaveBumpsBeforeItReturns) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    runTask(notifier().saveStore(store));
    // The first save left a bump pending. The immediate one has to cancel that timer as well as
    // bump; otherwise the version would reach 2 once the window ran out.
    runTask(notifier().saveStore(store, std::nullopt, true));
    EXPECT_EQ(graphVersion(), 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A custom front (an imported "Blurry", say) is kept as a member record but is no member: the
// count leaves it out and the record stays stored.
TEST_F(SyncNotifierTest, TheMemberCountLeavesCustomFrontsOut) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    store->upsertNode(graph::testing::node("m1", graph::NodeType::Member, R"({"name":"Ash"})"));
    store->upsertNode(graph::testing::node("m2", graph::NodeType::Member, R"({"name":"Birch"})"));
    // This node has the same type as the two members; only the "kind" in its JSON sets it apart,
    // so a count by node type alone would give 3.
    store->upsertNode(graph::testing::node("cf1", graph::NodeType::Member,
                                           R"({"name":"Blurry","kind":"customFront"})"));
    runTask(notifier().saveStore(store));
    EXPECT_EQ(registry().entryFor(a)->memberCount, 2);
    EXPECT_TRUE(store->nodeById("cf1").has_value());
}

// The registry's entry follows the members a save finds, so the switcher never shows a count
// from when the system was loaded; a save that changes no count leaves the entry alone.
TEST_F(SyncNotifierTest, ASaveKeepsTheEntrysMemberCountCurrent) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    int notified = 0;
    // The listener is added after load(), so the counter sees only what the saves cause.
    const SystemRegistry::ListenerId listening =
        registry().addListener([&notified] { ++notified; });
    for (const char* id : {"m1", "m2", "m3"}) {
        store->upsertNode(graph::testing::node(id, graph::NodeType::Member));
    }
    store->deleteNode("m2");
    // Three members were added and one deleted, so the save finds 2 and updates the entry with one
    // notification. The second save finds 2 again and must stay silent.
    runTask(notifier().saveStore(store));
    EXPECT_EQ(registry().entryFor(a)->memberCount, 2);
    EXPECT_EQ(notified, 1);
    runTask(notifier().saveStore(store));
    EXPECT_EQ(notified, 1);
    // The lambda refers to a local, while the registry lives on in the fixture until after the
    // test body, so the listener has to go before the local does.
    registry().removeListener(listening);
}

TEST_F(SyncNotifierTest, AFailedSaveBumpsNothing) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    files.failNext = true;
    EXPECT_THROW(runTask(notifier().saveStore(store)), FileSystemError);
    // The bump is armed only once the file is written, so a failed write leaves no timer behind
    // and dependants are not woken for a change that never reached disk.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SyncNotifierTest, APendingBumpDiesWithTheContainer) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    runTask(notifier().saveStore(store));
    EXPECT_EQ(clock.pendingTimers(), 1u);
    // Destroying the container destroys the notifier, whose destructor drops the pending bump
    // while the clock still exists.
    root.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // There is nothing to assert here: a timer left behind would fire now and reach into the
    // destroyed container.
    clock.advance(100);
}

TEST_F(SyncNotifierTest, AnActiveSystemWithoutKeysIsRekeyedOnceAndMovedInTheRegistry) {
    LogLines log;
    const WillowAddress a = address(0x10);
    StoreRef store = load(a, false);

    runTask(notifier().saveStore(store));
    ASSERT_EQ(keystore->mints, 1);
    // The address the fake keystore hands out for its first mint.
    const WillowAddress minted = address(0xA1);
    EXPECT_EQ(files.saves.back().address, minted);
    EXPECT_EQ(registry().activeAddress(), minted);
    EXPECT_EQ(registry().storeFor(minted), store);
    EXPECT_FALSE(registry().hasStore(a));
    // Each pair is the old address and then the new one: the files under the old address are
    // retired once their system has moved.
    EXPECT_EQ(files.retired, (std::vector<std::pair<WillowAddress, WillowAddress>>{{a, minted}}));
    EXPECT_EQ(log.count("has no key material, minting a fresh keypair for persistence"), 1);

    // A scope still bound to the old address reaches the new one; nothing is minted again.
    runTask(notifier().scopeFor(a).saveStore(store, a));
    // The default scope needs no redirect: the registry's active address is already the minted
    // one.
    runTask(notifier().saveStore(store));
    EXPECT_EQ(keystore->mints, 1);
    EXPECT_EQ(files.saves.size(), 3u);
    for (const auto& save : files.saves) EXPECT_EQ(save.address, minted);
    EXPECT_EQ(files.retired.size(), 1u);
}

TEST_F(SyncNotifierTest, ConcurrentSavesOfASystemWithoutKeysShareOneMint) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a, false);
    // With the mint held back, both saves are started before either has an address. The second
    // must wait for the first one's result; a mint of its own would split one system over two
    // addresses.
    keystore->holdMints = true;
    auto first = notifier().saveStore(store);
    auto second = notifier().saveStore(store);
    drainEvents();
    keystore->release();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(keystore->mints, 1);
    ASSERT_EQ(files.saves.size(), 2u);
    EXPECT_EQ(files.saves[0].address, files.saves[1].address);
}

TEST_F(SyncNotifierTest, AnInactiveSystemWithoutKeysIsMovedWithoutTakingTheActiveFlag) {
    const WillowAddress a = address(0x10), b = address(0x20);
    load(a);
    StoreRef storeB = load(b, false);
    // b was loaded second and so is inactive. Its store moves to the minted address while a stays
    // active, so a background save never switches the system the user is looking at.
    runTask(notifier().saveWithKeys(storeB, b));
    EXPECT_EQ(registry().activeAddress(), a);
    EXPECT_EQ(registry().storeFor(address(0xA1)), storeB);
    EXPECT_EQ(files.saves.back().address, address(0xA1));
}

TEST_F(SyncNotifierTest, ACommunalSystemWithoutKeysFailsTheSaveAndKeepsTheEdit) {
    // The second argument makes this an address outside the user's own namespace, which cannot be
    // replaced by a minted one.
    const WillowAddress a = address(0x10), communal = address(0x20, false);
    load(a);
    StoreRef store = load(communal, false);
    store->upsertNode(graph::testing::node("m1", graph::NodeType::Member));
    // The refusal comes before any mint, write or bump, and the edit made above stays in the
    // loaded store.
    EXPECT_THROW(runTask(notifier().saveWithKeys(store, communal)), MissingKeyMaterialError);
    EXPECT_TRUE(files.saves.empty());
    EXPECT_EQ(keystore->mints, 0);
    EXPECT_TRUE(store->nodeById("m1").has_value());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SyncNotifierTest, AForeignScopeSavesItsOwnAddressWithoutLookingAtKeys) {
    const WillowAddress a = address(0x10), b = address(0x20);
    load(a);
    StoreRef storeB = load(b, false);
    // Asking without an address is what takes this path: b has no key, yet it comes back unchanged
    // and nothing is minted. Naming b explicitly, as saveWithKeys does, would have it re-keyed.
    EXPECT_EQ(runTask(notifier().scopeFor(b).ensureAddressKeys()), b);
    EXPECT_EQ(keystore->mints, 0);
}

TEST_F(SyncNotifierTest, ASaveWithoutAnySystemRegistersTheStoreUnderTheMintedAddress) {
    // The store is deliberately not loaded, so the registry has no active address. The first save
    // mints one and registers the store under it; the second finds that registration, hence one
    // mint for two saves.
    StoreRef store = storeWith();
    runTask(notifier().saveStore(store));
    runTask(notifier().saveStore(store));
    EXPECT_EQ(keystore->mints, 1);
    EXPECT_EQ(registry().storeFor(address(0xA1)), store);
}

TEST_F(SyncNotifierTest, WithoutAKeystoreSavesFail) {
    // The fake still lists a's key after load(), but it is no longer the installed keystore, so
    // the save fails before a file is written.
    graph::installWillowKeystore(*root, nullptr);
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    EXPECT_THROW(runTask(notifier().saveStore(store)), graph::WillowKeystoreException);
    EXPECT_TRUE(files.saves.empty());
}

// A locked keyring hides whether a system's key is there: a save never mints a replacement
// then (the old key would be orphaned with everything sealed under it), it fails with the
// keyring's own sentence and keeps the edit.
TEST(SyncNotifierKeyring, ALockedKeyringNeverHasAReplacementKeyMinted) {
    struct Case {
        std::string_view name;
        bool keyStored;
        bool locked;
        bool mints;
    };
    const Case cases[] = {
        {"stored key, locked", true, true, false},
        {"no key, locked", false, true, false},
        {"no key, open", false, false, true},
    };
    for (const Case& c : cases) {
        MemorySecureStorage storage;
        auto keystore = std::make_shared<keys::WillowKeystore>(storage);
        FakeClock clock;
        RecordingFiles files;
        state::Container root(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore), clockProvider.overrideWithValue(&clock),
            graphFileOpsProvider.overrideWithValue(files.ops())});
        SystemRegistry& registry = *root.read(systemRegistryProvider);
        const WillowAddress a = runTask(keystore->mintOwnedAddress());
        // Minting stored a real key item; removing it gives an address of the user's own namespace
        // whose key is truly gone.
        if (!c.keyStored) runTask(storage.remove(keystore->storageKeyFor(a)));
        StoreRef store = storeWith();
        registry.load(a, store, SystemRegistryEntry{.address = a});
        store->upsertNode(graph::testing::node("m1", graph::NodeType::Member));
        // A fresh keystore: nothing of the first one's cache answers for the keyring.
        auto reopened = std::make_shared<keys::WillowKeystore>(storage);
        graph::installWillowKeystore(root, reopened);
        storage.setLocked(c.locked);
        // Compared after the save: equal items show that no key was added, replaced or deleted.
        const auto keysBefore = storage.items();

        SyncNotifier& notifier = root.notifier(syncNotifierProvider);
        // With the keyring open, a missing key is a known fact, so the system may move to a new
        // address.
        if (c.mints) {
            runTask(notifier.saveStore(store));
            EXPECT_NE(registry.activeAddress(), a) << c.name;
            continue;
        }
        // A stored key lets the save through even while the keyring is locked, and the file keeps
        // its address.
        if (c.keyStored) {
            runTask(notifier.saveStore(store));
            ASSERT_FALSE(files.saves.empty()) << c.name;
            EXPECT_EQ(files.saves.back().address, a) << c.name;
        } else {
            // Here the lock makes "no key" indistinguishable from "key not visible", so the save
            // has to fail without minting.
            EXPECT_THROW(runTask(notifier.saveStore(store)), KeyringLockedError) << c.name;
            EXPECT_TRUE(files.saves.empty()) << c.name;
        }
        EXPECT_EQ(storage.items(), keysBefore) << c.name;
        EXPECT_EQ(registry.activeAddress(), a) << c.name;
        EXPECT_TRUE(store->nodeById("m1").has_value()) << c.name;
    }
}

// ---- Services built on first use --------------------------------------------------------------

struct CountedService {
    // Keeps the scope it was given, so the test can see which one the factory passed.
    explicit CountedService(SyncScope s) : scope(std::move(s)) {}
    SyncScope scope;
};

// The notifier files services under the slot's address, so every lookup has to use this one
// object; a copy would be a different key, and slots cannot be copied.
inline const NotifierServiceSlot<CountedService> countedServiceSlot{"countedService"};

TEST_F(SyncNotifierTest, ASlotServiceIsBuiltOnceByItsFactoryAndMissingFactoriesAreErrors) {
    // Without an override the factory provider yields an empty function, and service() throws
    // before it stores anything, so a later call throws again instead of returning null.
    EXPECT_THROW((void)notifier().service(countedServiceSlot), StateError);
    EXPECT_THROW((void)notifier().frontService(), StateError);

    int built = 0;
    state::Container withFactory(
        std::vector<state::Override>{countedServiceSlot.factoryOverride([&built](SyncNotifier& n) {
            ++built;
            return std::make_shared<CountedService>(n.scopeFor());
        })});
    SyncNotifier& other = withFactory.notifier(syncNotifierProvider);
    // The first call runs the factory and stores the result; the second finds it by slot, so the
    // counter stays at 1.
    auto first = other.service(countedServiceSlot);
    auto second = other.service(countedServiceSlot);
    EXPECT_EQ(first, second);
    EXPECT_EQ(built, 1);
    EXPECT_FALSE(first->scope.boundAddress().has_value());
    // The factory is the other container's: this one still has none.
    EXPECT_THROW((void)notifier().service(countedServiceSlot), StateError);
}

TEST_F(SyncNotifierTest, TheMemberServiceIsKeptAndReachesTheRegistryAndTheGraphFiles) {
    const WillowAddress a = address(0x10), b = address(0x20);
    StoreRef storeA = load(a);
    auto service = notifier().memberService();
    EXPECT_EQ(notifier().memberService(), service);
    EXPECT_FALSE(service->scope().boundAddress().has_value());

    const auto& calls = service->callbacks();
    EXPECT_EQ(calls.storeFor(a), storeA);
    EXPECT_EQ(calls.storeFor(b), nullptr);
    EXPECT_EQ(calls.loadedAddresses(), std::vector<WillowAddress>{a});
    EXPECT_NE(calls.newMemberId(), calls.newMemberId());
    // Searching backwards from position 0 can match only at the start, so this checks for the
    // prefix.
    EXPECT_EQ(calls.newMemberId().rfind("member_", 0), 0u);

    // The direct save writes without a key check and without bumping the graph version.
    keystore->withKeys.clear();
    const int64_t version = graphVersion();
    runTask(calls.saveDirect(storeA, a));
    ASSERT_EQ(files.saves.size(), 1u);
    EXPECT_EQ(files.saves[0].address, a);
    // The whole debounce window passes and queued events run, so a bump armed by the direct save
    // would have shown by now.
    clock.advance(kGraphVersionDebounceMs);
    drainEvents();
    EXPECT_EQ(graphVersion(), version);

    // The active system's PluralKit token goes through the service's token lookup.
    std::optional<WillowAddress> asked;
    // The notifier uses the same service object, so replacing the callback here changes its own
    // lookup. The recorded address shows that it passes the active address explicitly and not
    // none.
    service->callbacks().pkTokenFor = [&asked](const std::optional<WillowAddress>& address) {
        asked = address;
        return std::optional<std::string>("tok");
    };
    EXPECT_EQ(notifier().readActivePkToken(), "tok");
    EXPECT_EQ(asked, a);
}

TEST(MemberServiceFields, TheNineteenWriteBackFieldsAreTracked) {
    for (const char* field : {"name", "pkPrivacy", "cardArtUrl", "localAvatarPath"}) {
        EXPECT_TRUE(isPkWriteBackField(field)) << field;
    }
    for (const char* field : {"deckRank", "archived", "customFields", ""}) {
        EXPECT_FALSE(isPkWriteBackField(field)) << field;
    }
    // A set drops repeated names, so a size of 19 also proves that no field is listed twice.
    EXPECT_EQ(
        std::set<std::string_view>(kPkWriteBackFields.begin(), kPkWriteBackFields.end()).size(),
        19u);
}

TEST_F(SyncNotifierTest, EveryPublishedJobStateWakesListenersWithItsSource) {
    EXPECT_EQ(root->read(syncNotifierProvider).kind, SyncJobKind::SyncIdle);
    std::vector<SyncJobSource> heard;
    state::Subscription s = root->listen(
        syncNotifierProvider, [&heard](const SyncJobState& v) { heard.push_back(v.source); });
    // The same kind and source twice are still two states: a second removal is told too.
    notifier().publishJobState(SyncJobKind::SyncIdle, SyncJobSource::Other);
    notifier().publishJobState(SyncJobKind::SyncIdle, SyncJobSource::Other);
    notifier().publishJobState(SyncJobKind::SyncIdle, SyncJobSource::PluralKit);
    // Three entries, not four: subscribing does not deliver the current state by itself. The first
    // two states differ only in their serial, without which they would compare equal.
    EXPECT_EQ(heard, (std::vector<SyncJobSource>{SyncJobSource::Other, SyncJobSource::Other,
                                                 SyncJobSource::PluralKit}));
}

TEST_F(SyncNotifierTest, AJobStateCarriesItsPayloadAndTheNotifierOwnsTheSerial) {
    notifier().publishJobState(SyncJobKind::SyncStarted, SyncJobSource::PluralKit);
    // A caller's serial never moves the count back: the notifier numbers every state.
    SyncJobState next;
    next.kind = SyncJobKind::SyncFailed;
    next.source = SyncJobSource::PluralKit;
    next.message = "PluralKit is unreachable.";
    notifier().publishJobState(next);
    const SyncJobState& failed = root->read(syncNotifierProvider);
    EXPECT_EQ(failed.kind, SyncJobKind::SyncFailed);
    EXPECT_EQ(failed.message, "PluralKit is unreachable.");
    // SyncStarted took serial 1, so this state gets 2 although the caller left its serial at 0.
    EXPECT_EQ(failed.serial, 2);
}

TEST(SyncJobKindTest, OnlyAPullUnderWayOrWaitingForReviewCountsAsRunning) {
    // Nothing ties this table to the enum, so a new kind needs its own row here.
    const std::vector<std::pair<SyncJobKind, bool>> cases = {
        {SyncJobKind::SyncIdle, false},          {SyncJobKind::SyncStarted, true},
        {SyncJobKind::SyncImportProgress, true}, {SyncJobKind::SyncApplying, true},
        {SyncJobKind::SyncCompleted, false},     {SyncJobKind::SyncFailed, false},
        {SyncJobKind::SyncAwaitingReview, true}};
    for (const auto& [kind, running] : cases) {
        EXPECT_EQ(isSyncJobRunning(kind), running) << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace tambrel::systems

namespace tambrel::systems {
namespace {

TEST(GraphVersion, HeldBumpsApplyOnceWhenTheLastHoldEnds) {
    state::Container container;
    auto& version = container.notifier(graphVersionProvider);
    version.bump();
    // Holds nest. The version is 1 after the first bump; the two bumps made under the holds are
    // remembered as one. The first release leaves a hold in place, so the version stays 1, and the
    // second brings it to 2, not 3.
    version.holdBumps();
    version.holdBumps();
    version.bump();
    version.bump();
    version.releaseBumps();
    EXPECT_EQ(container.read(graphPersistenceVersionProvider), 1);
    version.releaseBumps();
    EXPECT_EQ(container.read(graphPersistenceVersionProvider), 2);
    version.releaseBumps();  // no hold left: nothing happens
    EXPECT_EQ(container.read(graphPersistenceVersionProvider), 2);
}

TEST_F(SyncNotifierTest, EchoGuardsAreKeptPerSystem) {
    const WillowAddress a = address(0x10), b = address(0x20);
    const std::shared_ptr<PkEchoGuard> guardA = notifier().echoGuardFor(a);
    ASSERT_TRUE(guardA);
    EXPECT_EQ(notifier().echoGuardFor(a), guardA);
    EXPECT_NE(notifier().echoGuardFor(b), guardA);
    // The member service hands out the same guards, on the container's clock.
    EXPECT_EQ(notifier().memberService()->callbacks().pkEchoGuardFor(a), guardA);
    guardA->noteWrite(PkWriteKind::Member, "ABCDE-uuid");
    // The window includes its last millisecond: the write still counts at exactly kWindowMs and is
    // forgotten one millisecond later. The lookup also ignores letter case, as the id was noted in
    // a different case.
    clock.advance(PkEchoGuard::kWindowMs);
    EXPECT_TRUE(guardA->recentWrite(PkWriteKind::Member, "abcde-UUID"));
    // The same id is unknown to b's guard, so a write in one system never hides a change in
    // another.
    EXPECT_FALSE(notifier().echoGuardFor(b)->recentWrite(PkWriteKind::Member, "abcde-uuid"));
    clock.advance(1);
    EXPECT_FALSE(guardA->recentWrite(PkWriteKind::Member, "abcde-uuid"));
}

}  // namespace
}  // namespace tambrel::systems
