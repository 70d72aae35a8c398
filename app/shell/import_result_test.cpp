// The boot hydration provider over a real folder tree: graph files written by the graph
// persistence service with a real keystore (over in-memory secure storage).
#include "shell/import_result.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "graph/graph_test_util.h"
#include "graph/provenance_atoms.h"
#include "import/file_import.h"
#include "keys/keys_providers.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_persistence_provider.h"
#include "shell/watch_background.h"
#include "systems/clock_provider.h"
#include "systems/fresh_local_system.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::shell {
namespace {

using graph::NodeType;
using graph::testing::node;
using systems::testing::LogLines;
using tambrel::testing::runTask;

// Records the background passes in the order they ran.
struct PassLog {
    std::vector<std::string> events;
    bool failBackfill = false;
    std::pair<int, int> vault{0, 0};
};

class ImportResultTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        keystore = std::make_shared<keys::WillowKeystore>(storage);
        const QString support = root() + "/support";
        ASSERT_TRUE(QDir().mkpath(support));
        persistence::GraphPersistenceOptions options;
        options.supportDirectory = support;
        options.keystore = [ks = keystore] { return ks; };
        persistence = std::make_shared<persistence::GraphPersistence>(std::move(options));
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
    }
    void TearDown() override {
        container.reset();
        runTask(prefs->flush());
        TempHome::TearDown();
    }

    // With `bootPasses` the container keeps its own keychain passes instead of the recorders.
    void makeContainer(bool bootPasses = false) {
        std::shared_ptr<PassLog> log = passes;
        ImportPasses hooks;
        hooks.keychainBootPass =
            [log](std::shared_ptr<systems::SystemRegistry> registry) -> QCoro::Task<void> {
            log->events.push_back(registry ? "keychain" : "keychain without registry");
            co_return;
        };
        hooks.migrateCredentialVault = [log]() -> QCoro::Task<std::pair<int, int>> {
            log->events.push_back("vault");
            co_return log->vault;
        };
        hooks.spAvatarBackfill = [log](StoreRef store) -> QCoro::Task<void> {
            log->events.push_back(store ? "backfill" : "backfill without store");
            if (log->failBackfill) throw FileSystemError(QStringLiteral("disk full"), QString());
            co_return;
        };
        std::vector<state::Override> overrides{
            graph::willowKeystoreOverride(keystore),
            persistence::graphPersistenceProvider.overrideWithValue(persistence),
            systems::clockProvider.overrideWithValue(&clock),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json")))};
        if (!bootPasses) overrides.push_back(importPassesProvider.overrideWithValue(hooks));
        container = std::make_unique<state::Container>(std::move(overrides));
    }

    void saveSystemWithMembers(const std::vector<std::string>& names) {
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        store->upsertNode(node("sys", NodeType::System, R"({"username":"Us"})"));
        int n = 0;
        for (const auto& name : names) {
            store->upsertNode(
                node("m" + std::to_string(n++), NodeType::Member, R"({"name":")" + name + R"("})"));
        }
        const auto address = runTask(keystore->mintOwnedAddress());
        runTask(persistence->saveGraph(store, address));
    }

    std::optional<MemberView> read() { return runTask(container->future(importResultProvider)); }

    // Lets the passes that were only started finish.
    static void settle() {
        for (int i = 0; i < 4; ++i) tambrel::testing::drainEvents();
    }

    tambrel::testing::FakeClock clock{1'700'000'000'000};
    keys::testing::TestSecureStorage storage;
    std::shared_ptr<keys::WillowKeystore> keystore;
    std::shared_ptr<persistence::GraphPersistence> persistence;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<PassLog> passes = std::make_shared<PassLog>();
};

TEST_F(ImportResultTest, NothingStoredGivesNoneAndStartsNoPass) {
    makeContainer();
    EXPECT_EQ(read(), std::nullopt);
    settle();
    EXPECT_TRUE(passes->events.empty());
}

TEST_F(ImportResultTest, SystemMadeAfterAnEmptyStartGetsNoBootPasses) {
    makeContainer();
    EXPECT_EQ(read(), std::nullopt);
    // Onboarding makes a system while the app runs: it is made in the current shape, and a pass
    // started now would race its creation.
    saveSystemWithMembers({"Eve"});
    container->invalidate(importResultProvider);
    const auto view = read();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->members.size(), 1u);
    settle();
    EXPECT_TRUE(passes->events.empty());
}

TEST_F(ImportResultTest, PrimarySystemGivesItsMembersAndStartsThePassesOnce) {
    LogLines log;
    passes->vault = {2, 3};
    saveSystemWithMembers({"Bea", "Ash"});
    makeContainer();
    const auto view = read();
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(view->store);
    ASSERT_EQ(view->members.size(), 2u);
    EXPECT_EQ(view->members[0].name, "Ash");
    EXPECT_EQ(view->members[1].name, "Bea");
    settle();
    // The vault migration follows the keychain pass; the backfill runs beside them.
    const auto& events = passes->events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_LT(std::find(events.begin(), events.end(), "keychain"),
              std::find(events.begin(), events.end(), "vault"));
    EXPECT_NE(std::find(events.begin(), events.end(), "backfill"), events.end());
    EXPECT_EQ(log.count("[ImportNotifier] credential vault migrated 2/3 systems"), 1);

    // A later run finds the system active: it answers the same store and loads nothing more.
    container->invalidate(importResultProvider);
    const auto again = read();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->store, view->store);
    settle();
    EXPECT_EQ(passes->events.size(), 3u);
}

// A large system's view is read on a worker from a snapshot of its records: the same members in
// the same order as read in place, a deleted member left out.
TEST_F(ImportResultTest, ALargeSystemsViewHoldsWhatItsStoreHoldsInOrder) {
    std::vector<std::string> names;
    for (int i = 0; i < 2100; ++i) {
        names.push_back((i % 2 == 0 ? "Member " : "member ") + std::to_string((i * 53) % 2100));
    }
    saveSystemWithMembers(names);
    makeContainer();
    const auto view = read();
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(view->store);
    const MemberView inPlace = memberViewOf(view->store);
    ASSERT_EQ(view->members.size(), names.size());
    EXPECT_TRUE(*view == inPlace);
    EXPECT_EQ(view->members.front().name, "Member 0");

    view->store->deleteNode("m0");
    container->invalidate(importResultProvider);
    const auto again = read();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->members.size(), names.size() - 1);
    EXPECT_TRUE(*again == memberViewOf(again->store));
}

// A view replaced by a newer one may be the last to hold its store: the store is then freed on a
// worker, not on the thread that let the view go.
TEST(MemberViewTest, AStoreHeldLastByAViewIsFreedOffTheCallingThread) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("m0", NodeType::Member, R"({"name":"Ash"})"));
    auto freedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    static const int kWatch = 0;
    store->sideValues().put(&kWatch, std::shared_ptr<void>(new int(0), [freedOn](void* p) {
        freedOn->store(QThread::currentThread());
        delete static_cast<int*>(p);
    }));
    std::optional<MemberView> view = memberViewOf(store);
    ASSERT_EQ(view->store, store);
    ASSERT_EQ(view->members.size(), 1u);
    store.reset();
    view.reset();
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_NE(freedOn->load(), nullptr);
    EXPECT_NE(freedOn->load(), QThread::currentThread());
}

TEST_F(ImportResultTest, FailingBackfillIsLoggedAndTheViewStillLoads) {
    LogLines log;
    passes->failBackfill = true;
    saveSystemWithMembers({"Cy"});
    makeContainer();
    const auto view = read();
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->members.size(), 1u);
    settle();
    EXPECT_EQ(log.count("[ImportNotifier] SP avatar backfill failed: "), 1);
    // Nothing migrated: no vault line.
    EXPECT_EQ(log.count("credential vault migrated"), 0);
}

// Runs the event loop until `done` holds (the passes write files on a worker thread).
bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

TEST_F(ImportResultTest, BootPassesGiveEveryStartedSystemItsDeviceAnchorOnce) {
    LogLines log;
    saveSystemWithMembers({"Dee"});
    makeContainer(true);
    const auto view = read();
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(waitUntil([&] {
        return log.count("[ImportNotifier] credential vault migrated 1/1 systems") == 1;
    })) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(log.count("[KeychainSync] boot pass: KeychainSyncMigrationReport(synced=0 "
                        "unsynced=1 skipped=0 errors=0)"),
              1);
    const auto registry = container->read(systems::systemRegistryProvider);
    ASSERT_EQ(registry->addresses().size(), 1u);
    const auto address = registry->addresses()[0];
    const auto vault = container->read(keys::credentialVaultContextProvider);
    const auto set = runTask(vault->vault.read(address));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->credentials.size(), 1u);
    EXPECT_EQ(set->credentials[0].routeId, "local.device");

    // The next start: the same files, nothing more migrated.
    const auto items = storage.items().size();
    container.reset();
    makeContainer(true);
    ASSERT_TRUE(read().has_value());
    ASSERT_TRUE(waitUntil([&] { return log.count("[KeychainSync] boot pass: ") == 2; }));
    settle();
    EXPECT_EQ(log.count("credential vault migrated"), 1);
    EXPECT_EQ(log.count("[CredentialMigrator]"), 1);
    EXPECT_EQ(storage.items().size(), items);
}

// Where a coroutine is held for good, as a killed process holds it: it goes on only when the
// test lets it.
struct HeldHere {
    std::coroutine_handle<>* held;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { *held = handle; }
    void await_resume() const noexcept {}
};

// A file import that makes a system of its own, ended where a killed process could end it, then
// the next start over the same files: the system is there whole, or not at all and the person
// is told.
TEST_F(ImportResultTest, AnImportCutShortIsWholeOrAbsentAtTheNextStart) {
    enum class EndsAt { BeforeTheSystemIsMade, AfterTheSystemIsMade, Never };
    const struct {
        const char* name;
        EndsAt endsAt;
        bool told;
    } cases[] = {
        {"before the system is made", EndsAt::BeforeTheSystemIsMade, true},
        {"after the system is made", EndsAt::AfterTheSystemIsMade, true},
        {"a whole import", EndsAt::Never, false},
    };
    const std::string file =
        R"({"users": [{"_id": "usr1", "uid": "usr1", "username": "Lantern"}],
            "members": [{"_id": "m1", "uid": "usr1", "name": "Cedar"}]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeContainer(true);
        std::unique_ptr<state::Container> first = std::move(container);
        std::coroutine_handle<> held;
        std::optional<systems::WillowAddress> made;
        importing::FileImportRequest request;
        request.newSystem = true;
        request.createSystem = [&]() -> QCoro::Task<systems::WillowAddress> {
            if (c.endsAt == EndsAt::BeforeTheSystemIsMade) co_await HeldHere{&held};
            auto creating = systems::createFreshLocalSystem(*first, "Lantern");
            made = co_await std::move(creating);
            if (c.endsAt == EndsAt::AfterTheSystemIsMade) co_await HeldHere{&held};
            if (c.endsAt != EndsAt::Never) throw StateError(QStringLiteral("let go after the end"));
            co_return *made;
        };
        QCoro::Task<void> importing =
            importing::importFileBytes(*first, file, "Lantern.json", request);
        if (c.endsAt == EndsAt::Never) {
            runTask(std::move(importing));
            ASSERT_TRUE(std::holds_alternative<importing::ImportDone>(
                first->read(importing::importNotifierProvider)));
        } else {
            ASSERT_TRUE(waitUntil([&] { return bool(held); }));
        }
        if (c.endsAt == EndsAt::AfterTheSystemIsMade) {
            // What the killed run left: the new system's graph file, without the file's data.
            ASSERT_TRUE(made);
            ASSERT_TRUE(QFile::exists(persistence->dropFileFor(*made)));
        }

        // The next start: a keystore and a graph service of its own over the same storage.
        keystore = std::make_shared<keys::WillowKeystore>(storage);
        persistence::GraphPersistenceOptions options;
        options.supportDirectory = persistence->supportDirectory();
        options.keystore = [ks = keystore] { return ks; };
        persistence = std::make_shared<persistence::GraphPersistence>(std::move(options));
        makeContainer(true);
        const auto view = read();
        const auto registry = container->read(systems::systemRegistryProvider);
        if (c.endsAt == EndsAt::Never) {
            ASSERT_TRUE(view.has_value());
            ASSERT_EQ(view->members.size(), 1u);
            EXPECT_EQ(view->members[0].name, "Cedar");
            EXPECT_EQ(registry->addresses(), (std::vector<systems::WillowAddress>{*made}));
        } else {
            EXPECT_FALSE(view.has_value());
            EXPECT_TRUE(registry->addresses().empty());
            if (made) {
                EXPECT_FALSE(QFile::exists(persistence->dropFileFor(*made)));
                EXPECT_FALSE(runTask(keystore->hasKeyMaterial(*made)));
            }
        }
        EXPECT_EQ(container->read(importing::interruptedImportProvider),
                  c.told ? std::optional<std::string>("Lantern.json") : std::nullopt);
        EXPECT_FALSE(QFile::exists(importing::unfinishedImportNotePath(*container)));
        settle();

        // The held run is let go; it ends as a failed import of its own container.
        if (held) {
            held.resume();
            runTask(std::move(importing));
        }
        first.reset();
        container.reset();
    }
}

// The next start cannot remove the system an unfinished import left (its file cannot be
// deleted): the person is told that, not that it was removed, and the note stays for the start
// after.
TEST_F(ImportResultTest, AnUnfinishedImportWhoseSystemCannotBeRemovedIsTold) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("sys", NodeType::System, R"({"username":"Lantern"})"));
    const auto address = runTask(keystore->mintOwnedAddress());
    runTask(persistence->saveGraph(store, address));
    // A folder with something in it where the system's file is: it cannot be deleted.
    const QString dropFile = persistence->dropFileFor(address);
    ASSERT_TRUE(QFile::remove(dropFile));
    ASSERT_TRUE(QDir().mkpath(dropFile));
    QFile inside(dropFile + "/kept");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    makeContainer(true);
    const QString note = importing::unfinishedImportNotePath(*container);
    QFile noteFile(note);
    ASSERT_TRUE(noteFile.open(QIODevice::WriteOnly));
    noteFile.write(QByteArray::fromStdString(R"({"file":"Lantern.json","address":")" +
                                             address.key() + R"("})"));
    noteFile.close();

    (void)read();
    settle();
    EXPECT_EQ(container->read(importing::unremovedImportProvider),
              std::optional<std::string>("Lantern.json"));
    EXPECT_EQ(container->read(importing::interruptedImportProvider), std::nullopt);
    EXPECT_TRUE(QFile::exists(note));
}

// A file saved before its front events were derived (no fingerprint of the atoms): the start-up
// derives them from its switch atoms.
// Saves a system with one live switch atom and no front event derived from it.
willow::WillowAddress saveSystemWithUnderivedSwitch(keys::WillowKeystore& keystore,
                                                    persistence::GraphPersistence& persistence) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("sys", NodeType::System, R"({"username":"Us"})"));
    store->upsertNode(node("m0", NodeType::Member, R"({"name":"Ash"})"));
    graph::SwitchAtom atom;
    atom.id = "tb_atom_s1";
    atom.kind = graph::AtomKind::TambrelSwitch;
    atom.sourceId = "s1";
    atom.sourceRev = 1'690'000'000'000;
    atom.observedAt = atom.sourceRev;
    atom.payload =
        Json{{"memberIds", Json::array({"m0"})}, {"startTime", atom.sourceRev}, {"isLive", true}};
    atom.deviceId = "d1";
    store->upsertNode(atom.toNode());
    const auto address = runTask(keystore.mintOwnedAddress());
    runTask(persistence.saveGraph(store, address));
    return address;
}

void expectDerivedFront(const graph::InMemoryGraphStore& store) {
    const graph::GraphNode* event = store.findNode("fe_tb_s1");
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->isTombstoned());
    EXPECT_EQ(event->type, NodeType::FrontEvent);
    EXPECT_NE(store.findEdge("edge_fb_fe_tb_s1_m0"), nullptr);
}

TEST_F(ImportResultTest, StartUpDerivesTheFrontEventsOfAStoreWhoseAtomsMovedOn) {
    (void)saveSystemWithUnderivedSwitch(*keystore, *persistence);
    makeContainer(/*bootPasses=*/true);
    const auto view = read();
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE(view->store);
    settle();
    expectDerivedFront(*view->store);
}

// The wearable's background run loads stored systems without the window: a store it loads gets
// the same derivation.
TEST_F(ImportResultTest, TheWearablesRunDerivesTheFrontEventsOfAStoreItLoads) {
    const auto address = saveSystemWithUnderivedSwitch(*keystore, *persistence);
    makeContainer(/*bootPasses=*/true);
    runTask(hydrateStoredSystems(*container, WatchCancelToken{}));
    settle();
    const StoreRef loaded = container->read(systems::systemRegistryProvider)->storeFor(address);
    ASSERT_TRUE(loaded);
    expectDerivedFront(*loaded);
}

TEST(DefaultImportPasses, BootMergesMembersSharingAPluralKitUuid) {
    graph::InMemoryGraphStore store;
    store.upsertNode(node("m1", NodeType::Member, R"({"pkUuid":"u"})"));
    store.upsertNode(node("m2", NodeType::Member, R"({"pkUuid":"U"})"));
    const auto dedupe = defaultImportPasses().hydration.dedupeMembersByPkUuid;
    ASSERT_TRUE(dedupe);
    EXPECT_EQ(runTask(dedupe(store)), 1);
    EXPECT_TRUE(store.isNodeTombstoned("m2"));
}

}  // namespace
}  // namespace tambrel::shell
