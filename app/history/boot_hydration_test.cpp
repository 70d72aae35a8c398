// Start-up over real folder trees: graph files written by the graph persistence service with a
// real keystore (over in-memory secure storage), read back by the boot hydration.
#include "history/boot_hydration.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <memory>
#include <set>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "graph/front_event.h"
#include "graph/graph_test_util.h"
#include "history/boot_migration.h"
#include "history/history_test_support.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_persistence_provider.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::history {
namespace {

using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using graph::testing::textProp;
using systems::testing::LogLines;
using tambrel::testing::runTask;
using testing::fileBytes;

// Plays the part of the app shell's provider. The hydration is called before anything is awaited,
// with this build's own ref, so its watch on the registry version belongs to this provider and a
// later rebuild or disposal can be noticed through the same ref. The task is held in a local and
// then awaited, the shape the header shows for callers.
inline const state::AsyncProvider<StoreRef> bootProvider{
    "bootProvider", [](state::Ref ref) -> QCoro::Task<StoreRef> {
        auto hydration = hydrateDeviceSystems(ref);
        StoreRef primary = co_await std::move(hydration);
        co_return primary;
    }};

// Gives each test its own folder tree, keystore, preferences and container. Tests put files and
// settings in place first and then call boot(). The container shares the fixture's persistence,
// keystore, clock and preferences, so a test can inspect the same objects the hydration used.
class BootTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        keystore = std::make_shared<keys::WillowKeystore>(storage);
        support = root() + "/support";
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // missing support folder.
        ASSERT_TRUE(QDir().mkpath(support));
        persistence::GraphPersistenceOptions options;
        options.supportDirectory = support;
        // The lambda keeps its own shared_ptr to the keystore, so the persistence service can ask
        // for it at any time without reaching back into the fixture.
        options.keystore = [ks = keystore] { return ks; };
        persistence = std::make_shared<GraphPersistence>(std::move(options));
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        // These overrides must be in place before the first provider is read. The clock and the
        // preferences go in as raw pointers, so the container has to be gone before either is
        // destroyed. The identity registry file lives under the temporary root, which keeps
        // identities from carrying over between tests.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            persistence::graphPersistenceProvider.overrideWithValue(persistence),
            systems::clockProvider.overrideWithValue(&clock),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json")))});
    }
    // The order matters: the container goes first because it points at the preferences, the
    // pending preference writes are flushed next while their folder still exists, and the base
    // class then takes its turn.
    void TearDown() override {
        container.reset();
        runTask(prefs->flush());
        TempHome::TearDown();
    }

    // The new address has its key in the keystore, so graphs can be saved under it. Tests that
    // need a system without a key build the folder name by hand instead.
    WillowAddress mint() { return runTask(keystore->mintOwnedAddress()); }

    // A store whose system node holds the given properties.
    static StoreRef systemStore(std::string_view props) {
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        store->upsertNode(node("sys", NodeType::System, props));
        return store;
    }

    // Saves a system's graph file and dates it `minutesAgo` in the past.
    WillowAddress saved(StoreRef store, int minutesAgo = 0, std::optional<WillowAddress> at = {}) {
        // Without `at` each call mints a new address, so saving the same store twice gives two
        // separate systems; the copy test relies on this.
        const WillowAddress address = at ? *at : mint();
        runTask(persistence->saveGraph(store, address));
        // The date is set after the save, because writing the file would set it to the present
        // again. Start-up tries newer files first, so these dates decide which system is met first
        // when no active one is stored.
        setTime(persistence->dropFileFor(address), minutesAgo);
        return address;
    }

    static void setTime(const QString& path, int minutesAgo) {
        QFile file(path);
        // ReadWrite opens the file without truncating it; WriteOnly alone would empty the graph
        // that was just saved. The file has to be open for setFileTime to work.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Minutes become negative seconds: 30 gives -1800, half an hour ago, and 0 leaves the
        // present time.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo),
                                     QFileDevice::FileModificationTime));
    }

    // Creates the parent folders and replaces any existing content. The file gets the present
    // time, so it counts as newer than a graph dated minutes ago by saved().
    static void writeFile(const QString& path, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A version 1 document with a single system node. The name is spliced into the JSON as it is,
    // so it must not hold quotes, backslashes or control characters.
    static QByteArray legacyDocument(const std::string& username) {
        return QByteArray::fromStdString(
            R"({"version":1,"nodes":[{"id":"sys","type":"system","properties":{"username":")" +
            username + R"("}}],"edges":[]})");
    }

    // Returns once the provider has its answer, which may be before the background work is done.
    // Tests that look at sibling systems or listed entries have to wait for them separately.
    StoreRef boot() { return runTask(container->future(bootProvider)); }

    systems::SystemRegistry& registry() {
        return *container->read(systems::systemRegistryProvider);
    }

    // Runs the event loop until the background loop has hydrated `count` systems.
    void waitForSystems(size_t count) {
        // The 20 second limit turns a background load that never finishes into a failed assertion
        // instead of a hang.
        QDeadlineTimer deadline(20000);
        while (registry().stores().size() < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        }
        // Checks for the exact count, so one system too many fails as well. A fatal assertion in a
        // helper leaves only the helper and the calling test goes on, which is why nameOf below
        // copes with a missing store.
        ASSERT_EQ(registry().stores().size(), count);
    }

    std::string nameOf(const WillowAddress& a) {
        StoreRef store = registry().storeFor(a);
        return store ? textProp(*store->systemNode(), "username") : std::string("<none>");
    }

    // Members are destroyed in reverse order, so the storage, declared first, outlives the
    // keystore built over it, and the container, declared last, goes before everything it points
    // to.
    keys::testing::TestSecureStorage storage;
    std::shared_ptr<keys::WillowKeystore> keystore;
    tambrel::testing::FakeClock clock;
    QString support;
    std::shared_ptr<GraphPersistence> persistence;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<state::Container> container;
};

TEST_F(BootTest, NothingStoredEndsWithNoSystemAndNoPrimaryLine) {
    LogLines log;
    // Asked before the start-up runs, so the answer describes the untouched support folder.
    EXPECT_FALSE(runTask(hasAnyGraph(*persistence)));
    EXPECT_EQ(boot(), nullptr);
    EXPECT_EQ(log.count("[BOOTDIAG]"), 0);
    EXPECT_TRUE(registry().stores().empty());
}

// Covers the order of two steps: the root document is first moved into a system folder and only
// then converted. With the steps the other way round, the moved graph.json would still be in that
// folder after this start.
TEST_F(BootTest, ARootGraphJsonMovesIntoANewSystemAndIsConvertedTheSameBoot) {
    LogLines log;
    writeFile(support + "/graph.json", legacyDocument("Legacy"));
    StoreRef primary = boot();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(textProp(*primary->systemNode(), "username"), "Legacy");
    EXPECT_FALSE(QFile::exists(support + "/graph.json"));
    // The system got its address during the start-up, so the test can learn it only from the
    // registry.
    const auto active = *registry().activeAddress();
    EXPECT_TRUE(QFile::exists(persistence->dropFileFor(active)));
    EXPECT_FALSE(QFile::exists(persistence->graphJsonFileFor(active)));
    EXPECT_EQ(persistence->readIndex().size(), 1u);
    // One document converted, none skipped and no errors, logged exactly once. The moved file
    // therefore went through the same pass as any other older folder.
    EXPECT_EQ(log.count("[V2ToV3] local pass: V2ToV3MigrationReport(local=1/+0 skipped, errors=0)"),
              1);
    EXPECT_EQ(log.count("[BOOTDIAG] primary system hydrated, 0 sibling(s) deferred"), 1);
}

// A root document never overwrites a system that already has one: the address is answered as
// usual, the root file is removed and the folder's own "Kept" document stays byte for byte.
TEST_F(BootTest, ARootGraphJsonWhoseTargetExistsIsOnlyDeleted) {
    const WillowAddress a = mint();
    writeFile(persistence->graphJsonFileFor(a), legacyDocument("Kept"));
    writeFile(support + "/graph.json", legacyDocument("Root"));
    EXPECT_EQ(runTask(migrateLegacyGraphJson(*persistence, a)), a);
    EXPECT_FALSE(QFile::exists(support + "/graph.json"));
    EXPECT_EQ(fileBytes(persistence->graphJsonFileFor(a)), legacyDocument("Kept"));
}

// The address has a key but only an old document, so the conversion can write the new graph file
// and then drop graph.json. The load that follows reads the converted file.
TEST_F(BootTest, AnOlderVersionFolderIsConvertedAndLoaded) {
    const WillowAddress a = mint();
    writeFile(persistence->graphJsonFileFor(a), legacyDocument("Older"));
    StoreRef primary = boot();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(textProp(*primary->systemNode(), "username"), "Older");
    EXPECT_FALSE(QFile::exists(persistence->graphJsonFileFor(a)));
    EXPECT_TRUE(QFile::exists(persistence->dropFileFor(a)));
}

TEST_F(BootTest, AFolderWithBothFilesKeepsTheGraphFileAndDropsTheOldDocument) {
    LogLines log;
    const WillowAddress a = saved(systemStore(R"({"username":"Current"})"));
    writeFile(persistence->graphJsonFileFor(a), legacyDocument("Stale"));
    // The pass is run by hand here to see its counts: a folder that already has a graph file
    // counts as skipped, not converted, even though its old document is deleted.
    const auto report = runTask(runV2ToV3Pass(*persistence));
    EXPECT_EQ(report.local, 0);
    EXPECT_EQ(report.skipped, 1);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_FALSE(QFile::exists(persistence->graphJsonFileFor(a)));
    StoreRef primary = boot();
    EXPECT_EQ(textProp(*primary->systemNode(), "username"), "Current");
    // By the time of the start-up the old document is gone, so its own pass has nothing to do and
    // logs no report.
    EXPECT_EQ(log.count("[V2ToV3]"), 0);
}

TEST_F(BootTest, ACorruptFileBesideAGoodOneIsRecordedAndLeftByteForByte) {
    const WillowAddress good = saved(systemStore(R"({"username":"Good"})"), 10);
    const WillowAddress bad = mint();
    const QByteArray garbage("this is not a graph file at all");
    writeFile(persistence->dropFileFor(bad), garbage);  // newest: tried first

    // The corrupt file was written just now and the good one is dated ten minutes back, so the
    // corrupt one is tried first. Its failure must be recorded and passed over for the good system
    // to become the primary.
    StoreRef primary = boot();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(registry().activeAddress(), good);
    ASSERT_EQ(persistence->loadFailures().failures().size(), 1u);
    EXPECT_EQ(persistence->loadFailures().failures()[0].addressHex, bad.namespace_hex());
    EXPECT_FALSE(registry().hasStore(bad));

    // Saving the good system later does not touch the corrupt one.
    auto& notifier = container->notifier(systems::syncNotifierProvider);
    runTask(notifier.saveStore(primary, std::nullopt, true));
    EXPECT_EQ(fileBytes(persistence->dropFileFor(bad)), garbage);
}

TEST_F(BootTest, OnlyTheStoredActiveSystemIsLoadedAndTheOthersAreListed) {
    LogLines log;
    const WillowAddress oldest = saved(systemStore(R"({"username":"Oldest"})"), 30);
    const WillowAddress middle = saved(systemStore(R"({"username":"Middle"})"), 20);
    const WillowAddress newest = saved(systemStore(R"({"username":"Newest"})"), 10);
    // The listing itself goes by file date, 10, 20 and 30 minutes old. The stored active address
    // set next changes which system is opened, not this order.
    EXPECT_EQ(runTask(listAddresses(*persistence)),
              (std::vector<WillowAddress>{newest, middle, oldest}));
    runTask(prefs->setString(systems::kActiveSystemAddressKey, oldest.key()));

    StoreRef primary = boot();
    EXPECT_EQ(textProp(*primary->systemNode(), "username"), "Oldest");
    EXPECT_EQ(registry().activeAddress(), oldest);
    // Of three systems one is open, none is queued for loading and two are only listed, because
    // neither was active last or has cloud sync turned on.
    EXPECT_EQ(
        log.count("[BOOTDIAG] primary system hydrated, 0 sibling(s) deferred, 2 left unloaded"), 1);
    // The listed entries are filled in after the primary has been answered, so the names can be
    // compared only once no entry is marked as loading.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry().loadingEntries().empty(); }));
    // Every stored system is listed, under the name its stored summary gives; only the open one
    // has its store.
    std::set<std::string> listed;
    for (const auto& entry : registry().entries()) listed.insert(entry.name);
    EXPECT_EQ(listed, (std::set<std::string>{"Oldest", "Middle", "Newest"}));
    EXPECT_EQ(registry().addresses(), (std::vector<WillowAddress>{oldest}));
    EXPECT_EQ(registry().unloadedAddresses(), (std::vector<WillowAddress>{newest, middle}));

    // Switching to another loads it and opens it; the third stays as it was.
    registry().setActive(middle);
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry().activeAddress() == middle; }));
    EXPECT_EQ(nameOf(middle), "Middle");
    EXPECT_FALSE(registry().hasStore(newest));
    EXPECT_TRUE(registry().isUnloaded(newest));
}

TEST_F(BootTest, ASystemThatSyncsWithTheCloudStillLoadsInTheBackground) {
    const WillowAddress open = saved(systemStore(R"({"username":"Open"})"), 30);
    const WillowAddress synced = saved(systemStore(R"({"username":"Synced"})"), 20);
    // This is the newest file of the three yet stays unloaded, so the cloud-sync setting and not
    // the file date picks what loads in the background.
    const WillowAddress idle = saved(systemStore(R"({"username":"Idle"})"), 10);
    runTask(prefs->setString(systems::kActiveSystemAddressKey, open.key()));
    runTask(prefs->setString(
        systems::kCloudSyncByNamespaceKey,
        systems::SystemSessionPrefs::encodeCloudSync({{synced.namespace_hex(), {true, 5}}})));

    boot();
    // Two stores are the open system and the synced one. The exact count also catches the idle
    // system being loaded by then.
    waitForSystems(2);
    EXPECT_EQ(nameOf(synced), "Synced");
    EXPECT_EQ(registry().unloadedAddresses(), (std::vector<WillowAddress>{idle}));
}

TEST_F(BootTest, ASystemNotLoadedIsListedWithItsLooksAndWhoFronts) {
    StoreRef other = systemStore(R"({"username":"Other","color":"#336699","cutePhrase":"hi"})");
    other->upsertNode(node("m1", NodeType::Member, R"({"name":"Ann","color":"#ff0000"})"));
    graph::FrontEvent live;
    live.id = "fe_1";
    live.memberIds = {"m1"};
    live.start = graph::instantFromEpochMs(1000);
    // The front event is live and names m1, so Ann is the one fronting when the summary is written
    // by the save below.
    live.isLive = true;
    other->upsertNode(graph::frontEventToNode(live));
    const WillowAddress otherAt = saved(other, 10);
    const WillowAddress open = saved(systemStore(R"({"username":"Open"})"), 30);
    runTask(prefs->setString(systems::kActiveSystemAddressKey, open.key()));

    boot();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry().isUnloaded(otherAt); }));
    const auto entry = registry().entryFor(otherAt);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "Other");
    // Only the member node counts; the system node and the front event in the same graph do not.
    EXPECT_EQ(entry->memberCount, 1);
    // The six-digit colour "#336699" reads as fully opaque, so the alpha byte FF is put in front.
    EXPECT_EQ(entry->accentColor, graph::Argb{0xFF336699});
    EXPECT_EQ(entry->cutePhrase, "hi");
    ASSERT_TRUE(entry->storedFronters.has_value());
    ASSERT_EQ(entry->storedFronters->size(), 1u);
    // The stored fronters are whole node objects in JSON, with id and properties, so a name can be
    // shown while the system has no store.
    EXPECT_EQ((*entry->storedFronters)[0]["id"], "m1");
    EXPECT_EQ((*entry->storedFronters)[0]["properties"]["name"], "Ann");
    EXPECT_FALSE(registry().hasStore(otherAt));
}

TEST_F(BootTest, AnOlderSummaryIsWrittenAgainOnceItsSystemIsLoaded) {
    const WillowAddress older = saved(systemStore(R"({"username":"Older","cutePhrase":"yo"})"), 10);
    const WillowAddress open = saved(systemStore(R"({"username":"Open"})"), 30);
    // The summary an older version wrote: no colour, phrase or fronters.
    runTask(persistence->updateIndexSummary(older, J(R"({"name":"Older","memberCount":0})")));
    runTask(prefs->setString(systems::kActiveSystemAddressKey, open.key()));

    boot();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry().isUnloaded(older); }));
    // Missing and empty differ: no value means the summary does not say who fronts, while the "[]"
    // expected after the load means that nobody does.
    EXPECT_FALSE(registry().entryFor(older)->storedFronters.has_value());
    EXPECT_FALSE(registry().entryFor(older)->cutePhrase.has_value());

    // Loading alone is enough to refresh the summary in the index; the system need not be opened
    // or edited.
    ASSERT_NE(runTask(registry().loadStore(older)), nullptr);
    EXPECT_EQ(registry().activeAddress(), open) << "loaded, not opened";
    std::optional<Json> summary;
    for (const auto& indexed : persistence->readIndex()) {
        if (indexed.address == older) summary = indexed.summary;
    }
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ((*summary)["fronters"], J("[]"));
    EXPECT_EQ((*summary)["cutePhrase"], "yo");
}

// The systems a returning start leaves unloaded stand where they were last opened, as they would
// with every store loaded; an older summary without the time reads, and sorts last. Loading one
// because something needs its store does not move it; opening one keeps the time for next start.
TEST_F(BootTest, SystemsNotLoadedKeepTheOrderTheyWereLastOpenedIn) {
    const WillowAddress open = saved(systemStore(R"({"username":"Open"})"), 30);
    const WillowAddress early = saved(systemStore(R"({"username":"Early"})"), 20);
    const WillowAddress late = saved(systemStore(R"({"username":"Late"})"), 10);
    const WillowAddress older = saved(systemStore(R"({"username":"Older"})"), 40);
    runTask(persistence->recordOpened(early, 100));
    runTask(persistence->recordOpened(late, 300));
    // An older version's summary: no last-opened time, no conflict count.
    runTask(persistence->updateIndexSummary(older, J(R"({"name":"Older","memberCount":0})")));
    runTask(prefs->setString(systems::kActiveSystemAddressKey, open.key()));
    // Set before the start so that opening the active system stamps it 10000, later than the 300
    // and 100 recorded above.
    clock.setNowMs(10'000);

    boot();
    ASSERT_TRUE(
        tambrel::testing::waitUntil([&] { return registry().unloadedAddresses().size() == 3; }));
    // Sorts the registry's current entries on each call, so the same check can be repeated after
    // every step below.
    const auto order = [&] {
        std::vector<std::string> names;
        for (const auto& entry : systems::byLastOpenedDescending(registry().entries())) {
            names.push_back(entry.name);
        }
        return names;
    };
    // The times are 10000 for Open, 300 for Late and 100 for Early; Older has none and comes last.
    EXPECT_EQ(order(), (std::vector<std::string>{"Open", "Late", "Early", "Older"}));
    EXPECT_EQ(registry().entryFor(late)->lastOpenedAtMillis, 300);
    EXPECT_FALSE(registry().entryFor(older)->lastOpenedAtMillis.has_value());
    EXPECT_FALSE(registry().entryFor(older)->storedConflictCount.has_value());
    // Reads the time from the index on disk, not from the registry. No entry, no summary and a
    // summary without the field all give nullopt.
    const auto storedTime = [&](const WillowAddress& at) -> std::optional<int64_t> {
        for (const auto& indexed : persistence->readIndex()) {
            if (indexed.address != at || !indexed.summary) continue;
            const auto time = indexed.summary->find("lastOpenedAtMillis");
            if (time != indexed.summary->end()) return time->get<int64_t>();
        }
        return std::nullopt;
    };
    // The start opened the stored active system, and its summary says so.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return storedTime(open) == 10'000; }));

    // The clock moves on before the two loads, so a load that wrongly counted as opening would
    // store 20000 and move its system to the front. Both stored times must stay as they were, 100
    // and none.
    clock.setNowMs(20'000);
    ASSERT_NE(runTask(registry().loadStore(early)), nullptr);
    ASSERT_NE(runTask(registry().loadStore(older)), nullptr);
    EXPECT_EQ(order(), (std::vector<std::string>{"Open", "Late", "Early", "Older"}));
    EXPECT_EQ(storedTime(early), 100);
    EXPECT_EQ(storedTime(older), std::nullopt);

    registry().setActive(older);
    // The summary is written after the switch, so the test waits for the stored time. With 20000,
    // Older now stands before Open at 10000.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return storedTime(older) == 20'000; }));
    EXPECT_EQ(order(), (std::vector<std::string>{"Older", "Open", "Late", "Early"}));
}

TEST_F(BootTest, AnUnreadableSystemLeftUnloadedFailsOnlyWhenOpenedAndStaysByteForByte) {
    const WillowAddress good = saved(systemStore(R"({"username":"Good"})"), 10);
    const WillowAddress bad = mint();
    const QByteArray garbage("this is not a graph file at all");
    writeFile(persistence->dropFileFor(bad), garbage);
    runTask(prefs->setString(systems::kActiveSystemAddressKey, good.key()));

    boot();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return registry().isUnloaded(bad); }));
    // The unreadable file is listed without being read as a graph, so nothing has failed yet. In
    // the earlier test without a stored active address the same content fails during the start
    // itself.
    EXPECT_TRUE(persistence->loadFailures().failures().empty());

    registry().setActive(bad);
    // A failed load takes the entry out of the registry, and its disappearance is the sign that
    // the attempt is over. The system that was open stays active.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !registry().entryFor(bad); }));
    EXPECT_EQ(registry().activeAddress(), good);
    ASSERT_EQ(persistence->loadFailures().failures().size(), 1u);
    EXPECT_EQ(persistence->loadFailures().failures()[0].addressHex, bad.namespace_hex());
    EXPECT_EQ(fileBytes(persistence->dropFileFor(bad)), garbage);
}

TEST_F(BootTest, ASystemWhosePassFailsIsRecordedAndTheNextBecomesPrimary) {
    StoreRef broken = systemStore(R"({"username":"Broken"})");
    // The file itself is valid and can be saved and read; the text in "createdAt" makes one of the
    // load-time passes fail. The graph is five minutes old against ten for the good one, so it is
    // tried first.
    broken->upsertNode(node("jrn_1", NodeType::JournalEntry, R"({"createdAt":"yesterday"})"));
    const WillowAddress bad = saved(broken, 5);
    const QByteArray before = fileBytes(persistence->dropFileFor(bad));
    const WillowAddress good = saved(systemStore(R"({"username":"Fine"})"), 10);

    StoreRef primary = boot();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(registry().activeAddress(), good);
    EXPECT_FALSE(registry().hasStore(bad));
    ASSERT_EQ(persistence->loadFailures().failures().size(), 1u);
    EXPECT_EQ(persistence->loadFailures().failures()[0].addressHex, bad.namespace_hex());
    // A pass that fails partway must not leave its changes on disk, so the file has to equal the
    // bytes taken before the start.
    EXPECT_EQ(fileBytes(persistence->dropFileFor(bad)), before);
}

TEST_F(BootTest, AFolderNameOfTheWrongLengthIsLeftAloneAndSkipped) {
    LogLines log;
    // All 63 characters are valid hex digits, so the length alone, one short of 64, makes the name
    // unusable as an address.
    const std::string name(63, 'a');
    const QString folder = persistence->graphsDirectory() + "/" + QString::fromStdString(name);
    writeFile(folder + "/graph.json", legacyDocument("Short"));
    const auto report = runTask(runV2ToV3Pass(*persistence));
    // The folder counts neither as converted nor as skipped; the pass passes over it and its
    // document stays in place.
    EXPECT_EQ(report.local + report.skipped, 0);
    EXPECT_TRUE(QFile::exists(folder + "/graph.json"));
    EXPECT_TRUE(runTask(listAddresses(*persistence)).empty());
    EXPECT_EQ(log.count("[GraphPersistence] listAddresses: skipping unparseable hex "), 1);
}

TEST_F(BootTest, AnIndexedSubspaceTheKeyCannotSignForIsReopenedAtTheKeysOwn) {
    LogLines log;
    const WillowAddress a = saved(systemStore(R"({"username":"A"})"));
    WillowAddress wrong = a;
    wrong.subspaceId.fill(0x42);
    // Adds an index record with the same namespace but another subspace. The listing must still
    // give one address, the one the stored key can sign for.
    runTask(persistence->updateIndexSummary(wrong, std::nullopt));
    EXPECT_EQ(runTask(listAddresses(*persistence)), (std::vector<WillowAddress>{a}));
    EXPECT_EQ(log.count("names a subspace its key cannot sign for; reopening at the key's own"), 1);
}

TEST_F(BootTest, SharedPluralKitIdsWithoutSharedHistoryAreUnlinkedOnTheGreaterNamespace) {
    const WillowAddress x = saved(systemStore(R"({"username":"X","pkSystemId":"abcde"})"));
    // Ids are compared trimmed and in lower case, so "ABCDE " equals "abcde" and the two systems
    // collide although the stored texts differ.
    const WillowAddress y = saved(systemStore(R"({"username":"Y","pkSystemId":"ABCDE "})"));
    auto registryRef = container->read(systems::systemRegistryProvider);
    ASSERT_NE(runTask(hydrateSystem(persistence, registryRef, x)), nullptr);
    ASSERT_NE(runTask(hydrateSystem(persistence, registryRef, y)), nullptr);

    // Minted namespaces are random, so either system may be the greater one. When it is x, the
    // second hydration changes a store that is already registered.
    const WillowAddress greater = x.namespace_hex() > y.namespace_hex() ? x : y;
    const WillowAddress lesser = greater == x ? y : x;
    EXPECT_EQ(textProp(*registryRef->storeFor(greater)->systemNode(), "pkSystemId"), "");
    EXPECT_FALSE(
        textProp(*registryRef->storeFor(greater)->systemNode(), "tambrelSystemId").empty());
    // The lesser namespace keeps its link, so exactly one of the two systems still holds the
    // shared id.
    EXPECT_NE(textProp(*registryRef->storeFor(lesser)->systemNode(), "pkSystemId"), "");
    ASSERT_EQ(persistence->loadFailures().failures().size(), 1u);
    EXPECT_EQ(persistence->loadFailures().failures()[0].kind,
              persistence::GraphLoadFailureKind::IdentityCollision);
    // The notice names the system the second hydration met.
    EXPECT_EQ(persistence->loadFailures().failures()[0].systemName, "Y");
}

TEST_F(BootTest, ACopyOfARegisteredSystemIsMergedIntoItAndItsFileLeftAlone) {
    LogLines log;
    StoreRef original = systemStore(R"({"username":"Same"})");
    original->upsertNode(node("m1", NodeType::Member, R"({"name":"A"})"));
    const WillowAddress first = saved(original);
    auto registryRef = container->read(systems::systemRegistryProvider);
    StoreRef loaded = runTask(hydrateSystem(persistence, registryRef, first));
    ASSERT_NE(loaded, nullptr);
    // The same graph, as it was after its first start, under another address.
    const WillowAddress copy = saved(loaded);
    const QByteArray copyBytes = fileBytes(persistence->dropFileFor(copy));

    // Null here means merged, not failed: the registered store takes what the copy has, the copy's
    // address gets no store of its own, and its file is not rewritten.
    EXPECT_EQ(runTask(hydrateSystem(persistence, registryRef, copy)), nullptr);
    EXPECT_FALSE(registryRef->hasStore(copy));
    EXPECT_EQ(fileBytes(persistence->dropFileFor(copy)), copyBytes);
    EXPECT_EQ(log.count("is a copy of"), 1);
}

TEST_F(BootTest, ASecondTambrelIdentityIsRemintedAndBothLoad) {
    const WillowAddress x = saved(systemStore(R"({"username":"X","tambrelSystemId":"t-1"})"));
    const WillowAddress y = saved(systemStore(R"({"username":"Y","tambrelSystemId":"t-1"})"));
    auto registryRef = container->read(systems::systemRegistryProvider);
    ASSERT_NE(runTask(hydrateSystem(persistence, registryRef, x)), nullptr);
    ASSERT_NE(runTask(hydrateSystem(persistence, registryRef, y)), nullptr);
    // The system hydrated second gets the new id whichever namespace is greater, unlike the shared
    // PluralKit id above. Both calls answer a store, so neither system is refused.
    EXPECT_NE(textProp(*registryRef->storeFor(y)->systemNode(), "tambrelSystemId"), "t-1");
}

// A system whose key is gone: it still loads (its migrated records cannot be saved yet), and the
// first edit moves it to a freshly minted address once, with its old file set aside unchanged.
TEST_F(BootTest, ASystemWithoutKeysLoadsAndItsFirstSaveMovesItOnce) {
    LogLines log;
    const std::string hex = std::string(62, '7') + "3b";  // an owned namespace, no key stored
    const QString folder = persistence->graphsDirectory() + "/" + QString::fromStdString(hex);
    writeFile(folder + "/graph.json", legacyDocument("Keyless"));

    StoreRef primary = boot();
    ASSERT_NE(primary, nullptr);
    // Copied before the edit, because the save below changes the active address.
    const WillowAddress old = *registry().activeAddress();
    EXPECT_EQ(old.namespace_hex(), hex);
    EXPECT_EQ(log.count("[Boot] could not save the migrated graph of "), 1);

    auto& notifier = container->notifier(systems::syncNotifierProvider);
    primary->upsertNode(node("m1", NodeType::Member, R"({"name":"Kept"})"));
    runTask(notifier.saveStore(primary, std::nullopt, true));
    // The second save finds the system under an address that has a key, so it must not mint again;
    // the log count of one below checks this.
    runTask(notifier.saveStore(primary, std::nullopt, true));

    const WillowAddress moved = *registry().activeAddress();
    EXPECT_NE(moved, old);
    // The same store object is registered under the new address, so anyone already holding the
    // primary keeps working on the live graph.
    EXPECT_EQ(registry().storeFor(moved), primary);
    EXPECT_FALSE(registry().hasStore(old));
    EXPECT_TRUE(QFile::exists(persistence->dropFileFor(moved)));
    EXPECT_FALSE(QFile::exists(folder + "/graph.json"));
    // The old document is renamed with the new namespace in its name, not deleted, and its content
    // is still the one written at the top of the test.
    EXPECT_EQ(
        fileBytes(folder + "/graph.json.rekeyed-" + QString::fromStdString(moved.namespace_hex())),
        legacyDocument("Keyless"));
    std::vector<std::string> indexed;
    for (const auto& e : persistence->readIndex()) indexed.push_back(e.addressHex);
    // The index must drop the old namespace as well; otherwise the next start would list the
    // system twice.
    EXPECT_EQ(indexed, (std::vector<std::string>{moved.namespace_hex()}));
    EXPECT_EQ(log.count("has no key material, minting a fresh keypair for persistence"), 1);

    // The next start finds the system under its new address only.
    EXPECT_EQ(runTask(listAddresses(*persistence)), (std::vector<WillowAddress>{moved}));
}

TEST_F(BootTest, AKnownActiveStoreSkipsTheWholeBoot) {
    writeFile(support + "/graph.json", legacyDocument("Root"));
    const WillowAddress a = mint();
    StoreRef store = systemStore(R"({"username":"Live"})");
    // Registering the store is enough to make its address the active one here, so the hydration
    // has its answer before it looks at the disk.
    registry().load(a, store, systems::SystemRegistryEntry{.address = a});
    EXPECT_EQ(boot(), store);
    // The root document is still there, which shows that the start-up ended before the migration
    // step and did not merely return the right store.
    EXPECT_TRUE(QFile::exists(support + "/graph.json"));
}

}  // namespace
}  // namespace tambrel::history
