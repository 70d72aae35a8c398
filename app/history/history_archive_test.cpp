/*
 * Checks the history archive from three sides: which entries are chosen for the file, how entries
 * and times turn into text and back, and how a HistoryStack loads and rewrites its file. The
 * selection, time and JSON tests call plain functions on values in memory. The ArchiveFileTest
 * cases share one temporary folder within a test and imitate a restart by disposing one stack and
 * building another over the same folder. There a push or undo only schedules a write, so a test
 * waits for archiveSettled before it disposes the stack or looks at the file.
 */
#include "history/history_archive.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <memory>

#include "bridge/native_client.h"
#include "graph/hlc.h"
#include "graph/in_memory_graph_store.h"
#include "history/history_stack.h"
#include "history/history_test_support.h"
#include "history/undo_recording.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::history {
namespace {

using namespace testing;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

constexpr int64_t kMiB = 1 << 20;

// Labels count up from e0 at the oldest entry, so the first label that survives a selection tells
// how many older entries were cut.
std::vector<HistoryEntryPtr> sized(int count, int64_t bytes) {
    std::vector<HistoryEntryPtr> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back(std::make_shared<SizedEntry>("e" + std::to_string(i), bytes));
    }
    return entries;
}

TEST(ArchiveSelection, KeepsTheNewestHundredAndDropsRedoWhenUndoWasCut) {
    const auto undo = sized(150, 10);
    const auto redo = sized(3, 10);
    const Json doc = HistoryArchive::buildArchiveDocument(redo, undo);
    // The count limit does the cutting here: 150 entries of 10 bytes are far below the byte
    // budget, and 150 - 100 leaves out e0 to e49.
    ASSERT_EQ(doc["undo"].size(), 100u);
    EXPECT_EQ(doc["undo"][0]["label"], "e50");
    EXPECT_EQ(doc["undo"][99]["label"], "e149");
    EXPECT_TRUE(doc["redo"].empty());

    // Five entries fit whole, so nothing is cut from the undo list and the same redo list is now
    // written in full.
    const Json whole = HistoryArchive::buildArchiveDocument(redo, sized(5, 10));
    EXPECT_EQ(whole["redo"].size(), 3u);
}

TEST(ArchiveSelection, KeepsAboutFourMebibytesAndAlwaysTheNewestEntry) {
    struct Case {
        int count;
        int64_t bytes;
        size_t kept;
    };
    // A total equal to the budget still fits: 32 entries of 1/8 MiB and 4 entries of 1 MiB both
    // come to exactly 4 MiB. Of three 3 MiB entries only one stays, since two would make 6 MiB.
    // The single 6 MiB entry is over the budget but below the limit for one entry, so as the
    // newest it is kept.
    const Case cases[] = {{40, kMiB / 8, 32}, {1, 6 * kMiB, 1}, {3, 3 * kMiB, 1}, {4, kMiB, 4}};
    for (const auto& c : cases) {
        const auto undo = sized(c.count, c.bytes);
        const auto kept = HistoryArchive::selectArchivedUndo(undo);
        EXPECT_EQ(kept.size(), c.kept) << c.count << " × " << c.bytes;
        // This compares pointers, so the selection must hand on the very same entry objects, with
        // the newest still last.
        EXPECT_EQ(kept.back(), undo.back());
    }
}

// An entry too large to write (a switch on a system whose snapshot is hundreds of megabytes)
// stops the list there: it and everything older stay out, and so does the redo list.
TEST(ArchiveSelection, NothingFromAnEntryTooLargeToWriteBack) {
    struct Case {
        const char* name;
        std::vector<int64_t> undoBytes;  // oldest first
        std::vector<std::string> kept;
    };
    // One byte above the limit is the smallest size that is refused; an entry of exactly the limit
    // is still written.
    const int64_t huge = kArchiveMaxEntryBytes + 1;
    // In the middle case e3 and e2 are taken, e1 stops the selection, and e0 stays out although it
    // is small. In the last case e1 is allowed by the entry limit but uses up the 4 MiB budget
    // alone, so it is the budget that drops e0.
    const Case cases[] = {
        {"the newest too large", {10, 10, huge}, {}},
        {"one in the middle", {10, huge, 10, 10}, {"e2", "e3"}},
        {"at the limit is written", {10, kArchiveMaxEntryBytes}, {"e1"}},
    };
    for (const auto& c : cases) {
        std::vector<HistoryEntryPtr> undo;
        for (size_t i = 0; i < c.undoBytes.size(); ++i) {
            undo.push_back(std::make_shared<SizedEntry>("e" + std::to_string(i), c.undoBytes[i]));
        }
        EXPECT_EQ(labelsOf(HistoryArchive::selectArchivedUndo(undo)), c.kept) << c.name;
    }
    // Both undo entries are kept here, so the empty redo list can only come from the size of the
    // redo entry itself.
    const std::vector<HistoryEntryPtr> redo = {std::make_shared<SizedEntry>("r", huge)};
    const Json doc = HistoryArchive::buildArchiveDocument(redo, sized(2, 10));
    EXPECT_EQ(doc["undo"].size(), 2u);
    EXPECT_TRUE(doc["redo"].empty());
}

TEST(HistoryTime, FormatsLocalTimeWithMicrosecondsOnlyWhenThereAreAny) {
    // The last three digits are zero, so the text stops at milliseconds: 10 characters of date,
    // the T and 12 of time make 23. The text is in local time, which differs between machines, so
    // the test checks its length and the way back, not its wording.
    const int64_t micros = 1'700'000'000'123'000;
    const std::string text = formatHistoryTime(micros);
    EXPECT_EQ(text.size(), 23u);
    EXPECT_EQ(parseHistoryTime(text), micros);
    // The extra 456 microseconds add three digits to the fraction, which makes 26 characters.
    const std::string fine = formatHistoryTime(micros + 456);
    EXPECT_EQ(fine.size(), 26u);
    EXPECT_EQ(parseHistoryTime(fine), micros + 456);
    // Text with a Z is read as UTC, so this value is the same on every machine.
    EXPECT_EQ(parseHistoryTime("2023-11-14T22:13:20Z"), 1'700'000'000'000'000);
    EXPECT_FALSE(parseHistoryTime("yesterday").has_value());
}

TEST(HistoryTime, EveryYearAMicrosecondCountHoldsReadsBack) {
    struct Case {
        const char* text;
        bool holds;
    };
    // An int64_t of microseconds reaches about 292,000 years to either side of 1970, so the year
    // 290000 fits and 300000 does not, in either direction.
    const Case cases[] = {
        {"-0005-03-01T12:00:00Z", true},   // before 1 AD: written "-0005"
        {"290000-01-01T00:00:00Z", true},  // near the end of the int64_t range
        {"300000-01-01T00:00:00Z", false},
        {"-300000-01-01T00:00:00Z", false},
    };
    for (const auto& c : cases) {
        const auto micros = parseHistoryTime(c.text);
        ASSERT_EQ(micros.has_value(), c.holds) << c.text;
        if (c.holds) {
            // The case is read as UTC, written as local time without a zone, and read again as
            // local time; the count has to survive both steps.
            EXPECT_EQ(parseHistoryTime(formatHistoryTime(*micros)), micros) << c.text;
        }
    }
}

TEST(HistoryEntryJson, EveryKindReadsBackAsWritten) {
    const WillowAddress system = address(0x10);
    // The second property key checks that the property map is carried as it is, with no key
    // filtered out.
    const auto member =
        graph::testing::node("m1", graph::NodeType::Member, R"({"name":"A","__hlc.name":"1-0-d"})");
    const auto edge = graph::testing::edge("e1", "m1", "t1", graph::EdgeType::TaggedWith);
    std::vector<HistoryEntryPtr> entries{
        std::make_shared<NodeWriteHistoryEntry>(system, std::nullopt, member, "add member", 7),
        std::make_shared<SnapshotHistoryEntry>(system, std::vector{member}, std::vector{edge},
                                               std::vector<graph::GraphNode>{},
                                               std::vector<graph::GraphEdge>{}, "set front", 8),
    };
    // The batch copies the list before it is appended to it, so its children are the node write
    // and the snapshot. This covers the recursive reading and writing of children.
    entries.push_back(std::make_shared<BatchHistoryEntry>(entries, "move member", 9));
    for (const auto& entry : entries) {
        // The fallback time is 0 while the entries carry 7, 8 and 9 microseconds, so a "when" that
        // failed to read back would show as a difference.
        auto read = parseHistoryEntry(entry->toJson(), 0);
        ASSERT_NE(read, nullptr) << entry->label();
        EXPECT_TRUE(read->fromArchive());
        EXPECT_EQ(read->toJson(), entry->toJson()) << entry->label();
    }
    // No path was given, so it comes from the node: a Member node with id m1 lies under members.
    EXPECT_EQ(entries[0]->path(), (HistoryPath{{"members", "m1"}}));
    EXPECT_EQ(entries[0]->toJson()["kind"], "nodeWrite");
    // An absent node leaves its key out; it is not written as null.
    EXPECT_FALSE(entries[0]->toJson().contains("priorNode"));
}

// A snapshot entry taken from a store writes every record of the store, tombstones included,
// in store order, exactly as the record lists themselves encode; the reader's entry over the
// same lists writes the same text.
TEST(HistoryEntryJson, AStoreSnapshotWritesEveryRecordInStoreOrder) {
    FakeClock wall(1'700'000'000'000);
    graph::HlcClock hlc("dev", wall);
    graph::InMemoryGraphStore store(hlc);
    store.upsertNode(graph::testing::node("sys", graph::NodeType::System, R"({"username":"S"})"));
    store.upsertNode(graph::testing::node("m1", graph::NodeType::Member, R"({"name":"A"})"));
    store.upsertNode(graph::testing::node("m2", graph::NodeType::Member, R"({"name":"B"})"));
    store.upsertEdge(graph::testing::edge("e1", "sys", "m1", graph::EdgeType::HasMember));
    store.upsertEdge(graph::testing::edge("e2", "sys", "m2", graph::EdgeType::HasMember));
    // The deleted node stays in the store as a tombstone, so the lists taken below still hold
    // three nodes, with m2 as the third.
    store.deleteNode("m2");
    // Copies the records through the store's own iteration, which gives an expectation that does
    // not depend on the snapshot type being tested.
    auto lists = [&] {
        std::pair<std::vector<graph::GraphNode>, std::vector<graph::GraphEdge>> out;
        store.forEachNode([&](const graph::GraphNode& n) { out.first.push_back(n); });
        store.forEachEdge([&](const graph::GraphEdge& e) { out.second.push_back(e); });
        return out;
    };
    // The copy and the snapshot must be taken with no write between them, or they would describe
    // different states.
    const auto [priorNodes, priorEdges] = lists();
    const StoreLists prior = snapshotStoreLists(store);
    // Writing m1 again keeps its place in the order and m3 goes to the end, so the later list is
    // sys, m1, m2, m3.
    store.upsertNode(graph::testing::node("m1", graph::NodeType::Member, R"({"name":"C"})"));
    store.upsertNode(graph::testing::node("m3", graph::NodeType::Member, R"({"name":"D"})"));
    const auto [nextNodes, nextEdges] = lists();
    const auto fromStore = std::make_shared<SnapshotHistoryEntry>(
        address(0x10), prior, snapshotStoreLists(store), "set front", 1'700'000'000'000'000);
    // This write comes after both snapshots. The entry must go on showing the name C, so one that
    // followed the live store would fail below.
    store.upsertNode(graph::testing::node("m1", graph::NodeType::Member, R"({"name":"later"})"));

    auto recordList = [](const auto& records) {
        Json list = Json::array();
        for (const auto& r : records) list.push_back(r.toJson());
        return list;
    };
    // The keys are added in the same order as toJson adds them, because the comparison is made on
    // the dumped text.
    Json expected = Json::object();
    expected["kind"] = "snapshot";
    expected["system"] = address(0x10).key();
    expected["path"] = Json::array({"system"});
    expected["label"] = "set front";
    expected["when"] = formatHistoryTime(1'700'000'000'000'000);
    expected["priorNodes"] = recordList(priorNodes);
    expected["priorEdges"] = recordList(priorEdges);
    expected["nextNodes"] = recordList(nextNodes);
    expected["nextEdges"] = recordList(nextEdges);
    const std::string text = fromStore->toJson().dump();
    EXPECT_EQ(text, expected.dump());

    const Json written = fromStore->toJson();
    ASSERT_EQ(written["priorNodes"].size(), 3u);
    EXPECT_EQ(written["priorNodes"][2]["id"], "m2");
    EXPECT_TRUE(priorNodes[2].isTombstoned());
    ASSERT_EQ(written["nextNodes"].size(), 4u);
    EXPECT_EQ(written["nextNodes"][1]["properties"]["name"], "C");
    EXPECT_EQ(written["nextNodes"][3]["id"], "m3");

    const SnapshotHistoryEntry fromLists(address(0x10), priorNodes, priorEdges, nextNodes,
                                         nextEdges, "set front", 1'700'000'000'000'000);
    EXPECT_EQ(fromLists.toJson().dump(), text);
    const auto read = parseHistoryEntry(written, 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->toJson().dump(), text);
    // The estimate is worked out again on reading and has to come out equal, or the size limits
    // could treat an entry differently after a restart.
    EXPECT_EQ(read->estimatedBytes(), fromStore->estimatedBytes());
}

TEST(HistoryEntryJson, MalformedEntriesAreSkippedOneByOne) {
    const std::string system = address(0x10).key();
    const std::string node = R"({"id":"m1","type":"member","properties":{}})";
    struct Case {
        const char* name;
        std::string json;
        bool valid;
    };
    // The entries fail in different ways. An unknown node type only makes that node absent, which
    // leaves the node write with no node at all; a batch fails once none of its children can be
    // read; a property value that is not a map voids the entry holding it. The caller sees a null
    // result in each case.
    const Case cases[] = {
        {"node write without nodes", R"({"kind":"nodeWrite","system":")" + system + R"("})", false},
        {"node of unknown type",
         R"({"kind":"nodeWrite","system":")" + system +
             R"(","nextNode":{"id":"x","type":"alien"}})",
         false},
        {"batch of failed children",
         R"({"kind":"batch","system":")" + system + R"(","children":[{"kind":"other"}]})", false},
        {"other kind", R"({"kind":"diary","system":")" + system + R"("})", false},
        {"system not an address", R"({"kind":"snapshot","system":"nope"})", false},
        {"properties not a map",
         R"({"kind":"snapshot","system":")" + system +
             R"(","priorNodes":[{"id":"m","type":"member","properties":3}]})",
         false},
        {"valid node write",
         R"({"kind":"nodeWrite","system":")" + system + R"(","nextNode":)" + node + "}", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseHistoryEntry(Json::parse(c.json), 0) != nullptr, c.valid) << c.name;
    }
}

TEST(HistoryEntryJson, MissingLabelTimeAndPathTakeTheirDefaults) {
    const std::string system = address(0x10).key();
    // A snapshot without record lists is valid and counts as empty lists. "soon" is no time, so
    // the fallback 42 is used, and the given path is ignored because a snapshot has the system
    // path.
    auto entry = parseHistoryEntry(Json::parse(R"({"kind":"snapshot","system":")" + system +
                                               R"(","path":["members","x"],"when":"soon"})"),
                                   42);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->label(), "Edit");
    EXPECT_EQ(entry->whenMicros(), 42);
    EXPECT_EQ(entry->path(), systemHistoryPath());
}

// ---- The archive file across restarts ---------------------------------------------------------

class ArchiveFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a folder that
    // could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Each stack gets an archive of its own over the same folder, so a later stack reads what an
    // earlier one wrote.
    std::shared_ptr<HistoryStack> newStack() {
        return std::make_shared<HistoryStack>(HistoryArchive(dir.path(), clock, native));
    }
    QString file() const { return dir.path() + "/history.json.gz"; }

    QTemporaryDir dir;
    // The archive keeps a plain pointer to the clock, so the clock lives in the fixture, which
    // outlives the stacks made in a test body.
    FakeClock clock;
    std::shared_ptr<bridge::NativeClient> native = std::make_shared<bridge::NativeClient>();
};

TEST_F(ArchiveFileTest, TheHistorySurvivesARestart) {
    auto first = newStack();
    runTask(first->startArchiveLoad());
    first->push(nodeEntry("one"));
    first->push(nodeEntry("two"));
    first->push(nodeEntry("three"));
    (void)runTask(first->undo());
    // Without this wait the stack could be disposed before its scheduled write is done, and the
    // second one would not find the entries.
    runTask(first->archiveSettled());
    first->dispose();

    auto second = newStack();
    runTask(second->startArchiveLoad());
    EXPECT_EQ(second->archivePhase(), ArchivePhase::Loaded);
    EXPECT_EQ(labelsOf(second->undoView()), (std::vector<std::string>{"one", "two"}));
    // The undo moved "three" to the redo list, which is written too because all the undo entries
    // fit in the file.
    EXPECT_EQ(labelsOf(second->redoView()), (std::vector<std::string>{"three"}));
    EXPECT_TRUE(second->undoView()[0]->fromArchive());
    EXPECT_FALSE(second->syncPaused());
    second->dispose();
}

TEST_F(ArchiveFileTest, ACorruptArchiveStaysByteForByteUntouched) {
    tambrel::systems::testing::LogLines log;
    // A gzip header (with its NUL) followed by bytes that do not inflate.
    static constexpr char kCorrupt[] = "\x1f\x8b\x08\x00garbage that is not deflate";
    // The length is passed because the data holds a NUL: measured as a C string it would end after
    // three bytes. The subtraction leaves out the literal's own terminator.
    const QByteArray corrupt(kCorrupt, sizeof(kCorrupt) - 1);
    {
        // The inner scope closes the file, and so flushes it, before the stack reads it.
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(corrupt);
    }
    auto stack = newStack();
    runTask(stack->startArchiveLoad());
    EXPECT_EQ(stack->archivePhase(), ArchivePhase::Unreadable);
    for (int i = 0; i < 5; ++i) stack->push(nodeEntry("e" + std::to_string(i)));
    (void)runTask(stack->undo());
    runTask(stack->archiveSettled());
    EXPECT_EQ(fileBytes(file()), corrupt);
    EXPECT_EQ(stack->undoView().size(), 4u);  // the history works in memory
    EXPECT_EQ(log.count("[history] archive unreadable: "), 1);
    // Five pushes and one undo change the history six times, yet the notice is logged once, not
    // once per change.
    EXPECT_EQ(log.count("[history] leaving the unreadable archive untouched: "), 1);
    stack->dispose();

    // The next start tries the file again.
    auto again = newStack();
    runTask(again->startArchiveLoad());
    EXPECT_EQ(again->archivePhase(), ArchivePhase::Unreadable);
    again->dispose();
}

TEST(ArchiveText, TextThatIsNotTheRightShapeIsRefused) {
    // The first text is valid JSON with an array at the top, the second has a number for "undo",
    // and the third starts with a byte that never occurs in UTF-8. The last is a raw literal, so
    // its backslash stays in the text, and a backslash followed by x is no JSON escape.
    const char* contents[] = {"[1,2]", R"({"undo":5})", "\xff\xfe not utf-8",
                              R"({"undo":["\xc3"]})"};
    for (const char* content : contents) {
        const std::string text(content);
        EXPECT_THROW((void)HistoryArchive::decodeText(base::Bytes(text.begin(), text.end()), 0),
                     FormatError)
            << content;
    }
    // The text itself has the right shape, so nothing is thrown: the number and the entry of
    // unknown kind are each skipped, and a missing "redo" is accepted.
    const std::string ok = R"({"undo":[1,{"kind":"other"}]})";
    EXPECT_TRUE(HistoryArchive::decodeText(base::Bytes(ok.begin(), ok.end()), 0).undo.empty());
}

// Keeps every worker of a thread pool busy until released. The semaphores are shared with the
// workers, and release() waits until every worker has left them: a worker woken by the release
// may run long after the test has moved on, and must never touch a semaphore that is gone.
class BusyPool {
public:
    // Starts one blocking task for each thread the pool may have, and returns once all of them
    // run, when no thread is left for other work.
    explicit BusyPool(QThreadPool& pool) : m_workers(pool.maxThreadCount()) {
        for (int i = 0; i < m_workers; ++i) {
            pool.start([gates = m_gates] {
                gates->started.release();
                gates->gate.acquire();
                gates->left.release();
            });
        }
        m_gates->started.acquire(m_workers);
    }
    BusyPool(const BusyPool&) = delete;
    BusyPool& operator=(const BusyPool&) = delete;
    // Frees the workers when a test ends early, for instance at a failed assertion; otherwise the
    // pool's threads would stay blocked.
    ~BusyPool() { release(); }

    void release() {
        // The destructor calls this again after an explicit release. Without the flag the second
        // call would wait for workers that have already left, and never return.
        if (m_released) return;
        m_released = true;
        m_gates->gate.release(m_workers);
        m_gates->left.acquire(m_workers);
    }

private:
    struct Gates {
        QSemaphore started, gate, left;
    };
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
    int m_workers;
    bool m_released = false;
};

TEST_F(ArchiveFileTest, AnEntryPushedDuringTheLoadComesAfterTheReadOnesAndVoidsTheirRedo) {
    auto first = newStack();
    runTask(first->startArchiveLoad());
    first->push(nodeEntry("old1"));
    // The file now holds old1 as undo and old2 as redo, so the test can tell which of the two
    // survives the push.
    first->push(nodeEntry("old2"));
    (void)runTask(first->undo());
    runTask(first->archiveSettled());
    first->dispose();

    // Every worker is kept busy, so the load cannot finish before the push.
    BusyPool busy(*QThreadPool::globalInstance());
    auto second = newStack();
    auto load = second->startArchiveLoad();
    ASSERT_EQ(second->archivePhase(), ArchivePhase::Loading);
    second->push(nodeEntry("new"));
    // The load needs a pool thread, so the workers must be let go before the test waits for it;
    // the other way round the wait would not end.
    busy.release();
    runTask(std::move(load));
    EXPECT_EQ(labelsOf(second->undoView()), (std::vector<std::string>{"old1", "new"}));
    EXPECT_TRUE(second->redoView().empty());
    runTask(second->archiveSettled());  // the push during the load is written once it is over
    second->dispose();

    // A third stack shows that the merged list also reached the file, not just the memory of the
    // second stack.
    auto third = newStack();
    runTask(third->startArchiveLoad());
    EXPECT_EQ(labelsOf(third->undoView()), (std::vector<std::string>{"old1", "new"}));
    third->dispose();
}

TEST_F(ArchiveFileTest, ABurstOfPushesSchedulesOneWrite) {
    auto stack = newStack();
    runTask(stack->startArchiveLoad());
    for (int i = 0; i < 30; ++i) {
        stack->push(nodeEntry("e" + std::to_string(i)));
        // The loop waits for nothing between pushes, so each one finds the write still pending and
        // joins it.
        EXPECT_EQ(stack->archiveWriteState(), ArchiveWriteState::Scheduled);
    }
    runTask(stack->archiveSettled());
    EXPECT_EQ(stack->archiveWriteState(), ArchiveWriteState::Idle);
    // The temporary archive lives to the end of this statement, so it outlasts the coroutine that
    // reads through it.
    const auto read = runTask(HistoryArchive(dir.path(), clock, native).read());
    EXPECT_EQ(read.undo.size(), 30u);
    stack->dispose();
}

}  // namespace
}  // namespace tambrel::history
