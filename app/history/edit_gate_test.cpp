/*
 * Checks the edit gate from the editability rule up to saved stores and version bumps. The fixture
 * supplies a parent container, a registry, recorded saves and a clock the tests advance; the first
 * system loaded is the active one. A panel is a child container that overrides
 * viewAddressProvider, which is how a test views another system without activating it. Tasks run
 * to their end through runTask, except where a gate holds them open on purpose.
 */
#include "history/edit_gate.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/async/shared_result.h"
#include "history/history_test_support.h"
#include "history/store_mutator.h"
#include "systems/graph_version.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using graph::SystemKind;
using graph::SystemMode;
using systems::SystemId;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

TEST(IsSystemEditable, FollowsOwnershipModeAndKind) {
    struct Case {
        const char* name;
        bool owned;
        std::optional<SystemKind> kind;  // none: no entry
        SystemMode mode;
        bool editable;
    };
    // The two generated rows differ in mode: the authoring one can only be refused for its kind,
    // so it reaches the switch in isSystemEditable.
    const Case cases[] = {
        {"own system", true, SystemKind::UserOwned, SystemMode::Authoring, true},
        {"locked private", true, SystemKind::UserLockedPrivate, SystemMode::Authoring, true},
        {"no entry", true, std::nullopt, SystemMode::Authoring, true},
        {"communal", false, SystemKind::UserOwned, SystemMode::Authoring, false},
        {"collection", true, SystemKind::UserOwned, SystemMode::Collectathon, false},
        {"friend's system", true, SystemKind::RemoteSocial, SystemMode::Authoring, false},
        {"generated authoring", true, SystemKind::PpGen, SystemMode::Authoring, false},
        {"generated", true, SystemKind::TouhouGen, SystemMode::Collectathon, false},
    };
    for (const auto& c : cases) {
        const WillowAddress a = address(0x10, c.owned);
        std::optional<SystemRegistryEntry> entry;
        if (c.kind) entry = SystemRegistryEntry{.address = a, .kind = *c.kind, .mode = c.mode};
        EXPECT_EQ(isSystemEditable(a, entry), c.editable) << c.name;
    }
}

class EditGateTest : public HistoryFixture {};

TEST_F(EditGateTest, TheWriterFollowsTheViewedContainer) {
    const WillowAddress a = address(0x10), generated = address(0x20),
                        communal = address(0x30, false);
    // Loaded first, so this collection becomes the active system; merely viewed, it would be
    // refused.
    load(a, storeWith(), SystemRegistryEntry{.mode = SystemMode::Collectathon});
    load(generated, storeWith(), SystemRegistryEntry{.kind = SystemKind::PpGen});
    load(communal);

    EXPECT_EQ(container->read(containerWriterProvider), ContainerWriter{});
    struct Case {
        WillowAddress viewed;
        ContainerWriter writer;
    };
    const Case cases[] = {
        {a, {}},  // the active system, even in collectathon mode
        {generated, {generated, false}},
        {communal, {communal, false}},
        {address(0x40), {address(0x40), true}},  // owned, not registered
    };
    for (const auto& c : cases) {
        state::Container panel(
            *container, {systems::viewAddressProvider.overrideWithValue(SystemId{c.viewed})});
        EXPECT_EQ(panel.read(containerWriterProvider), c.writer);
    }
}

TEST_F(EditGateTest, ARefusedWriteNeverRunsTheAction) {
    const WillowAddress a = address(0x10), communal = address(0x30, false);
    load(a);
    load(communal);
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(SystemId{communal})});
    // Set by the action's first statement, so it shows a started action even if its result were
    // lost.
    bool ran = false;
    auto result = runTask(writeGraph<int>(panel, [&](SyncNotifier&, SyncScope) -> QCoro::Task<int> {
        ran = true;
        co_return 1;
    }));
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(ran);
}

// Two edits of two systems run at the same time, each suspended in the middle; each lands in its
// own system and is saved under its own address, whatever order they resume in.
TEST_F(EditGateTest, ConcurrentEditsOfTwoSystemsEachLandInTheirOwn) {
    const WillowAddress a = address(0x10), b = address(0x20);
    StoreRef storeA = load(a);
    StoreRef storeB = load(b);
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(SystemId{b})});

    // Each edit waits on its own gate, which lets the test choose the order in which the suspended
    // actions go on.
    auto gateA = std::make_shared<SharedResult<bool>>();
    auto gateB = std::make_shared<SharedResult<bool>>();
    auto edit = [](std::shared_ptr<SharedResult<bool>> gate, std::string node) {
        // The closure owns the gate and the node name, and the coroutine body reads them after its
        // suspension. This works because runWritable keeps the action in its frame until the task
        // is done.
        return [gate, node](SyncNotifier&, SyncScope scope) -> QCoro::Task<std::string> {
            StoreRef before = scope.activeStore();
            (void)co_await *gate;
            // After the await the scope still names the same system.
            StoreRef store = scope.activeStore();
            if (store != before) throw StateError(QStringLiteral("the target moved"));
            store->upsertNode(graph::testing::node(node, graph::NodeType::Member));
            auto save = scope.saveStore(store);
            co_await std::move(save);
            co_return scope.address()->key();
        };
    };
    auto editA = writeGraph<std::string>(*container, edit(gateA, "in_a"));
    auto editB = writeGraph<std::string>(panel, edit(gateB, "in_b"));
    // Lets both edits reach their gates, so the two are in flight together before either is
    // released.
    drainEvents();
    // B started second but is released first, so a target kept in shared state would show up as a
    // save under the wrong address.
    gateB->resolve(true);
    gateA->resolve(true);
    EXPECT_EQ(runTask(std::move(editB)), b.key());
    EXPECT_EQ(runTask(std::move(editA)), a.key());

    EXPECT_TRUE(storeA->nodeById("in_a").has_value());
    EXPECT_FALSE(storeA->nodeById("in_b").has_value());
    EXPECT_TRUE(storeB->nodeById("in_b").has_value());
    EXPECT_FALSE(storeB->nodeById("in_a").has_value());
    ASSERT_EQ(files.saves.size(), 2u);
    EXPECT_EQ(files.saves[0].address, b);
    EXPECT_EQ(files.saves[0].store, storeB.get());
    EXPECT_EQ(files.saves[1].address, a);
    EXPECT_EQ(files.saves[1].store, storeA.get());
    EXPECT_EQ(registry().activeAddress(), a);  // editing B never made it active
}

TEST_F(EditGateTest, ThreeWritesFiveMillisecondsApartBumpOnceSixteenAfterTheLast) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    // Saves fall at 0, 5 and 10 ms, and the loop leaves the clock at 15. Advancing 10 more gives
    // 25, still 15 after the last save; the final step to 26 makes 16 and brings the single bump.
    // A timer counted from the first save would have fired at 16.
    for (int i = 0; i < 3; ++i) {
        runTask(
            writeGraph<bool>(*container, [&](SyncNotifier&, SyncScope scope) -> QCoro::Task<bool> {
                auto save = scope.saveStore(store);
                co_await std::move(save);
                co_return true;
            }));
        clock.advance(5);
    }
    EXPECT_EQ(container->read(systems::graphPersistenceVersionProvider), 0);
    clock.advance(10);
    EXPECT_EQ(container->read(systems::graphPersistenceVersionProvider), 0);
    clock.advance(1);
    EXPECT_EQ(container->read(systems::graphPersistenceVersionProvider), 1);
}

TEST_F(EditGateTest, TheStoreMutatorIsReadOnlyForCollectionsAndOnlineFanIn) {
    const WillowAddress a = address(0x10), fanIn = address(0x20), collection = address(0x30);
    load(a);
    load(fanIn);
    load(collection, storeWith(), SystemRegistryEntry{.mode = SystemMode::Collectathon});
    auto identities = container->read(systems::identityRegistryProvider);
    runTask(identities->ensureLoaded());
    keys::IdentityRegistryDocument doc;
    keys::Identity phone;
    phone.id = "i1";
    phone.label = "Phone";
    phone.addresses = {fanIn};
    // The fan-in flag sits on the identity that lists the address, not on the registry entry, so
    // the registry still shows an ordinary system.
    phone.onlineFanIn = true;
    doc.identities.push_back(phone);
    identities->apply(doc);

    auto mutatorFor = [&](const WillowAddress& w) {
        state::Container panel(*container,
                               {systems::viewAddressProvider.overrideWithValue(SystemId{w})});
        return panel.read(viewStoreMutatorProvider);
    };
    EXPECT_FALSE(container->read(storeMutatorProvider)->isReadOnly());
    EXPECT_TRUE(mutatorFor(fanIn)->isReadOnly());
    // The two rules differ here: the registry entry allows editing while the store mutator
    // refuses, so the gate's answer cannot stand in for the mutator's.
    EXPECT_TRUE(isSystemEditable(fanIn, registry().entryFor(fanIn)));
    EXPECT_TRUE(mutatorFor(collection)->isReadOnly());
    // Applying the document may leave a save running, so the test waits for it before the fixture
    // goes away.
    runTask(identities->savesSettled());
}

TEST_F(EditGateTest, TheMutatorsChangeStepSavesAndBumpsAtOnce) {
    const WillowAddress a = address(0x10);
    StoreRef store = load(a);
    auto mutator = container->read(storeMutatorProvider);
    // No clock advance follows: unlike the saves through the scope above, this step must raise the
    // version without the 16 ms wait.
    runTask(mutator->onChanged());
    ASSERT_EQ(files.saves.size(), 1u);
    EXPECT_EQ(files.saves[0].address, a);
    EXPECT_EQ(container->read(systems::graphPersistenceVersionProvider), 1);
}

}  // namespace
}  // namespace tambrel::history
