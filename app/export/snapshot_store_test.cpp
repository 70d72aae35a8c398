/*
 * Tests the snapshot store on its own and then the scheduler on top of it, both against real files
 * in a temporary folder. Time comes from fixed numbers or a fake clock, so hour limits and ages
 * are exact and no test waits for them. Coroutines are driven to their end with runTask, and
 * results are checked through the returned records, the listing and the files on disk. The
 * scheduler tests mostly call runPass or snapshotSystem directly; only the last one lets a timer
 * start the pass.
 */
#include "export/snapshot_store.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <string>

#include "export/gzip_codec.h"
#include "export/snapshot_records.h"
#include "export/snapshot_scheduler.h"
#include "graph/in_memory_graph_store.h"
#include "systems/system_registry.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::exporting {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// Exactly 500,000 hours after the epoch, so it lies on an hour boundary: times 30 and 10 minutes
// earlier fall within the same clock hour.
constexpr int64_t kT0 = 1'800'000'000'000;
constexpr int64_t kMinute = 60'000;

// A fill of 0x10 gives a namespace of 0x10 bytes with 0x11 at byte 31, and a subspace of 0x11
// bytes. Fills such as 0x10 and 0x20 give different namespaces and therefore separate snapshot
// folders.
WillowAddress addressOf(uint8_t fill) {
    WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    a.namespaceId[31] = static_cast<uint8_t>(fill | 1);
    return a;
}

// x changes the content, while exportedAt changes only the export time, so a test can vary one
// without the other.
std::string doc(int x, const char* exportedAt = "2024-01-01T00:00:00Z") {
    return std::string(R"({"version":"0.1","exported_at":")") + exportedAt + R"(","x":)" +
           std::to_string(x) + "}";
}

// Creates the parent folders first, because the tests write here before the store has made any.
// ASSERT_TRUE needs a void function and, on failure, leaves only this helper, not the calling
// test.
void writeFile(const QString& path, const std::string& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), qint64(bytes.size()));
}

// Keeps the order of the records, so a comparison checks the sorting as well as the content.
std::vector<std::string> ids(const std::vector<SnapshotRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

class SnapshotStoreTest : public ::testing::Test {
protected:
    // Must stay declared before the store, which takes its path during initialization. The folder
    // is deleted with the fixture, so each test starts empty.
    QTemporaryDir dir;
    SnapshotStore store{dir.path()};
    WillowAddress a = addressOf(0x10);
};

TEST_F(SnapshotStoreTest, WritesGzipFilesAndTheIndexNewestFirst) {
    const auto first = runTask(store.writeAuto(a, kT0, doc(1), "Choir"));
    // Same millisecond but different content: the digest check lets it through, and the id has to
    // move on by one.
    const auto sameMs = runTask(store.writeAuto(a, kT0, doc(2), "Choir"));
    const auto later = runTask(store.writeAuto(a, kT0 + kMinute, doc(3), "Choir"));
    ASSERT_TRUE(first && sameMs && later);
    EXPECT_EQ(first->id, std::to_string(kT0));
    EXPECT_EQ(sameMs->id, std::to_string(kT0 + 1));

    QFile file(store.fileFor(a, first->id));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray gz = file.readAll();
    EXPECT_EQ(gunzipBytes(std::string_view(gz.constData(), size_t(gz.size()))), doc(1));
    EXPECT_EQ(first->sizeBytes, gz.size());

    const auto listed = runTask(store.list(a));
    // The first two share the save time kT0, so their order comes from the index, where the later
    // write was put in front.
    EXPECT_EQ(ids(listed), (std::vector<std::string>{later->id, sameMs->id, first->id}));
    EXPECT_EQ(runTask(store.lastSavedAt(a)), kT0 + kMinute);
}

TEST_F(SnapshotStoreTest, TheSameDocumentAtAnotherExportTimeIsNotWrittenAgain) {
    ASSERT_TRUE(runTask(store.writeAuto(a, kT0, doc(1), "Choir")));
    // The content is the same and only exported_at differs, so the digest must not depend on the
    // export time.
    EXPECT_FALSE(
        runTask(store.writeAuto(a, kT0 + 2 * kMinute, doc(1, "2025-01-01T00:00:00Z"), "Choir")));
    EXPECT_EQ(runTask(store.list(a)).size(), 1u);
    // Counts the files too, since a snapshot could be written to disk without being listed.
    EXPECT_EQ(QDir(store.directoryFor(a)).entryList({"*.json.gz"}).size(), 1);
}

// The three texts differ, otherwise the digest check would refuse the later writes. The 29-day-old
// snapshot is written last, so it stands first in the index file and only the sort in list() puts
// it at the end.
TEST_F(SnapshotStoreTest, PruneDeletesTheThinnedFilesAndRewritesTheIndex) {
    const auto old = runTask(store.writeAuto(a, kT0 - 30 * kMinute, doc(1), "S"));
    const auto newer = runTask(store.writeAuto(a, kT0 - 10 * kMinute, doc(2), "S"));
    const auto stale = runTask(store.writeAuto(a, kT0 - 29LL * 24 * 60 * kMinute, doc(3), "S"));
    ASSERT_TRUE(old && newer && stale);
    // Two go: the older of the two that share a clock hour, and the one that is 29 days old.
    EXPECT_EQ(runTask(store.prune(a, kT0)), 2);
    EXPECT_EQ(ids(runTask(store.list(a))), (std::vector<std::string>{newer->id}));
    EXPECT_FALSE(QFile::exists(store.fileFor(a, old->id)));
    EXPECT_FALSE(QFile::exists(store.fileFor(a, stale->id)));
    EXPECT_TRUE(QFile::exists(store.fileFor(a, newer->id)));
    // A second run at the same time finds nothing more to drop, so thinning is stable.
    EXPECT_EQ(runTask(store.prune(a, kT0)), 0);
}

// Each case stops at a different step of reading the index: text cut off in the middle, valid JSON
// that is not an object, and an object whose "entries" is not a list.
TEST_F(SnapshotStoreTest, ABrokenIndexIsSetAsideAndRebuiltFromTheFiles) {
    const struct {
        const char* name;
        std::string index;
    } cases[] = {
        {"not json", "{\"entries\": [tru"},
        {"not an index", "[1,2,3]"},
        {"entries not a list", R"({"entries":{"id":"x"}})"},
    };
    for (const auto& c : cases) {
        QTemporaryDir caseDir;
        SnapshotStore s(caseDir.path());
        // One id is a save time and the other is a name, so the rebuild takes both of its
        // branches.
        writeFile(s.fileFor(a, "1700000000000"), gzipBytes(doc(1)));
        writeFile(s.fileFor(a, "mine"), gzipBytes(doc(2)));
        writeFile(s.indexFile(a), c.index);

        const auto listed = runTask(s.list(a));
        ASSERT_EQ(listed.size(), 2u) << c.name;
        const auto mine = std::find_if(listed.begin(), listed.end(),
                                       [](const auto& r) { return r.id == "mine"; });
        ASSERT_NE(mine, listed.end()) << c.name;
        EXPECT_EQ(mine->origin, SnapshotOrigin::Kept) << c.name;
        EXPECT_EQ(QDir(s.directoryFor(a)).entryList({"index.json.unreadable-*"}).size(), 1)
            << c.name;
        // The rebuilt index reads on its own, and a pruning never deletes the kept file.
        EXPECT_EQ(runTask(s.list(a)).size(), 2u) << c.name;
        (void)runTask(s.prune(a, kT0 + 400LL * 24 * 60 * kMinute));
        // The pruning ran with a time 400 days after kT0, so it is not young age that protects the
        // file but its kept origin.
        EXPECT_TRUE(QFile::exists(s.fileFor(a, "mine"))) << c.name;
    }
}

TEST_F(SnapshotStoreTest, BadEntriesAreSkippedOneByOne) {
    // Of the five entries, 7 and "x" are not objects and the third has an empty id. The last has
    // no save time and is still expected in the list.
    writeFile(store.indexFile(a),
              R"({"entries":[{"id":"5","savedAtMillis":5},7,{"id":""},"x",{"id":"6"}]})");
    EXPECT_EQ(ids(runTask(store.list(a))), (std::vector<std::string>{"6", "5"}));
    // Bad entries alone must not get the index set aside, so it is still under its own name.
    EXPECT_TRUE(QFile::exists(store.indexFile(a)));
}

// The scheduler over a registry with one own system and one generated one.
class SchedulerTest : public ::testing::Test {
protected:
    // Runs after all members below are initialized, so the registry and both graphs already exist
    // here.
    SchedulerTest() {
        own->upsertNode(
            graph::GraphNode("sys", graph::NodeType::System, Json{{"username", "Moonlit Choir"}}));
        generated->upsertNode(
            graph::GraphNode("sys", graph::NodeType::System, Json{{"username", "Gen"}}));
        systems::SystemRegistryEntry ownEntry;
        ownEntry.address = a;
        // Differs from the username "Moonlit Choir" in the graph on purpose: the snapshot title is
        // expected to be this registry name.
        ownEntry.name = "Choir";
        registry->load(a, own, ownEntry);
        systems::SystemRegistryEntry genEntry;
        genEntry.address = b;
        // This kind is what makes the system a generated one, which a pass must leave alone.
        genEntry.kind = graph::SystemKind::TouhouGen;
        registry->load(b, generated, genEntry);
    }

    QTemporaryDir dir;
    // Declared before the registry and the scheduler, which are built with it. Members are
    // destroyed in reverse order, so the clock outlives the fixture's hold on the scheduler.
    FakeClock clock{kT0};
    WillowAddress a = addressOf(0x10);
    WillowAddress b = addressOf(0x20);
    std::shared_ptr<graph::InMemoryGraphStore> own = std::make_shared<graph::InMemoryGraphStore>();
    std::shared_ptr<graph::InMemoryGraphStore> generated =
        std::make_shared<graph::InMemoryGraphStore>();
    std::shared_ptr<systems::SystemRegistry> registry =
        std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(nullptr), clock);
    std::shared_ptr<SnapshotStore> store = std::make_shared<SnapshotStore>(dir.path());
    std::shared_ptr<SnapshotScheduler> scheduler =
        std::make_shared<SnapshotScheduler>(registry, store, clock);
};

TEST_F(SchedulerTest, SnapshotsOwnSystemsAtMostHourly) {
    EXPECT_EQ(runTask(scheduler->runPass()), 1);
    const auto listed = runTask(store->list(a));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Choir");
    EXPECT_TRUE(runTask(store->list(b)).empty());

    own->upsertNode(graph::GraphNode("m1", graph::NodeType::Member, Json{{"name", "Ash"}}));
    // At 59 minutes the changed system is still skipped; one more minute makes the age exactly an
    // hour, which already counts as due.
    clock.advance(59 * kMinute);
    EXPECT_EQ(runTask(scheduler->runPass()), 0);
    clock.advance(kMinute);
    EXPECT_EQ(runTask(scheduler->runPass()), 1);
    const auto after = runTask(store->list(a));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].memberCount, 1);

    // Nothing changed: a later pass writes nothing new.
    clock.advance(61 * kMinute);
    // The hour has passed here, so it is the unchanged digest that stops the write, not the time
    // limit.
    EXPECT_EQ(runTask(scheduler->runPass()), 0);
}

// A pass knows its record from the build; it is the record a reading of the file gives.
TEST_F(SchedulerTest, APassesRecordIsWhatItsFileReadsAs) {
    // One node of several types, so that the counts being compared are not all zero.
    own->upsertNode(graph::GraphNode("m1", graph::NodeType::Member, Json{{"name", "Ash"}}));
    own->upsertNode(graph::GraphNode("t1", graph::NodeType::Tag, Json{{"name", "Choir"}}));
    own->upsertNode(graph::GraphNode("f1", graph::NodeType::FrontEvent,
                                     Json{{"memberIds", {"m1"}}, {"startTime", kT0}}));
    own->upsertNode(graph::GraphNode("j1", graph::NodeType::JournalEntry, Json{{"title", "Day"}}));
    EXPECT_EQ(runTask(scheduler->runPass()), 1);
    const auto listed = runTask(store->list(a));
    ASSERT_EQ(listed.size(), 1u);
    const SnapshotRecord& written = listed[0];
    QFile file(store->fileFor(a, written.id));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray gz = file.readAll();
    const std::string text = gunzipBytes(std::string_view(gz.constData(), size_t(gz.size())));
    // Time, title and id are handed over from the written record, so the comparison tests what has
    // to be found in the text itself, such as the digest and the counts.
    const SnapshotRecord read = snapshotRecordFromDocument(
        written.savedAtMillis, text, SnapshotOrigin::Auto, gz.size(), written.title, written.id);
    EXPECT_EQ(snapshotRecordToJson(written), snapshotRecordToJson(read));
    // Checked as numbers too, because two records that both missed the member would still be
    // equal.
    EXPECT_EQ(written.memberCount, 1);
    EXPECT_EQ(written.frontPeriodCount, 1);
}

TEST_F(SchedulerTest, AForcedSnapshotTakesAnySystem) {
    // The same system that a pass leaves out is written when forced. The address below is not
    // loaded in the registry, so even force gives Skipped.
    const SnapshotOutcome outcome = runTask(scheduler->snapshotSystem(b, clock.nowMs(), true));
    EXPECT_EQ(outcome.kind, SnapshotOutcome::Kind::Written);
    EXPECT_EQ(runTask(scheduler->snapshotSystem(addressOf(0x30), clock.nowMs(), true)).kind,
              SnapshotOutcome::Kind::Skipped);
}

// A snapshot whose file cannot be written fails (it is not taken for one with nothing new), and
// the older snapshots are thinned all the same.
TEST_F(SchedulerTest, ASnapshotThatCannotBeWrittenFailsAndTheOldOnesAreStillThinned) {
    // At 29 days old it is past the hour limit, so the unforced call below goes ahead, and it is
    // also old enough to be thinned.
    ASSERT_TRUE(runTask(store->writeAuto(a, kT0 - 29LL * 24 * 60 * kMinute, doc(1), "Choir")));
    // A folder where the new snapshot's file goes: the rename over it fails.
    ASSERT_TRUE(QDir().mkpath(store->fileFor(a, std::to_string(clock.nowMs()))));

    const SnapshotOutcome outcome = runTask(scheduler->snapshotSystem(a, clock.nowMs()));
    EXPECT_EQ(outcome.kind, SnapshotOutcome::Kind::Failed);
    EXPECT_FALSE(outcome.record);
    // Empty for two reasons: the old snapshot was thinned, and the failed one got no index row.
    EXPECT_TRUE(runTask(store->list(a)).empty());
}

// "Snapshot now" keeps what it takes beside the hourly snapshot of the same hour, so an older one
// is there to restore; the automatic ones are still thinned to one an hour.
TEST_F(SchedulerTest, ASnapshotAskedForIsKeptBesideTheHourlyOne) {
    EXPECT_EQ(runTask(scheduler->runPass()), 1);
    const std::string hourly = runTask(store->list(a)).at(0).id;
    // Each round adds a member, so the digest is new and the write is not refused as a duplicate.
    // The snapshots fall 10 and 20 minutes after the hourly one, which only a forced call allows.
    for (const char* name : {"Ash", "Birch"}) {
        own->upsertNode(graph::GraphNode(name, graph::NodeType::Member, Json{{"name", name}}));
        clock.advance(10 * kMinute);
        EXPECT_EQ(runTask(scheduler->snapshotSystem(a, clock.nowMs(), true)).kind,
                  SnapshotOutcome::Kind::Written);
    }
    const auto listed = runTask(store->list(a));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].memberCount, 2);
    EXPECT_EQ(listed[0].origin, SnapshotOrigin::Kept);
    EXPECT_EQ(listed[1].memberCount, 1);
    EXPECT_EQ(listed[2].id, hourly);
    EXPECT_EQ(listed[2].origin, SnapshotOrigin::Auto);
    for (const SnapshotRecord& r : listed) EXPECT_TRUE(QFile::exists(store->fileFor(a, r.id)));

    // The next hourly pass thins only what the scheduler took.
    own->upsertNode(graph::GraphNode("Cedar", graph::NodeType::Member, Json{{"name", "Cedar"}}));
    // The clock is now 81 minutes past the first pass and 61 past the last forced snapshot, so the
    // system is due again.
    clock.advance(61 * kMinute);
    EXPECT_EQ(runTask(scheduler->runPass()), 1);
    const auto later = runTask(store->list(a));
    ASSERT_EQ(later.size(), 4u);
    // The new snapshot takes index 0, so both kept ones have moved down by one place.
    EXPECT_EQ(later[1].id, listed[0].id);
    EXPECT_EQ(later[2].id, listed[1].id);
}

TEST_F(SchedulerTest, TimersFollowStartPauseAndDispose) {
    scheduler->start();
    EXPECT_TRUE(scheduler->hasHourlyTimer());
    EXPECT_TRUE(scheduler->hasSoonTimer());
    EXPECT_EQ(clock.pendingTimers(), 2u);
    // Cancels only the one-shot timer; the one left pending is the hourly timer.
    scheduler->pause();
    EXPECT_FALSE(scheduler->hasSoonTimer());
    EXPECT_EQ(clock.pendingTimers(), 1u);
    scheduler->scheduleSoon();
    // The second call replaces the timer of the first, so the total is two and not three.
    scheduler->scheduleSoon();
    EXPECT_EQ(clock.pendingTimers(), 2u);
    // 60 seconds fire the one-shot timer but are far short of the hourly one.
    clock.advance(kSnapshotFirstDelayMs);
    EXPECT_FALSE(scheduler->hasSoonTimer());
    EXPECT_TRUE(scheduler->isRunning());
    // Clears the hourly timer without stopping the pass already under way, which the wait below
    // depends on.
    scheduler->dispose();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The pass the timer began ends on its own and writes its snapshot.
    runTask([](std::shared_ptr<SnapshotScheduler> s) -> QCoro::Task<void> {
        while (s->isRunning()) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }(scheduler));
    EXPECT_EQ(runTask(store->list(a)).size(), 1u);
}

}  // namespace
}  // namespace tambrel::exporting
