// A save interrupted at any point leaves the previous graph file or the new one, never a torn
// one: first through a file system that dies after a given number of operations (every point
// of a save in turn), then with a real process killed mid-save.

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <atomic>
#include <map>

#include "drop/drop_builder.h"
#include "drop/drop_reader.h"
#include "graph/graph_test_util.h"
#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "testing/fake_clock.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"

namespace tambrel::persistence {
namespace {

using graph::NodeType;
using graph::testing::node;
using testing::driveTask;
using testing::TestKeystore;

// Passes every operation on to another file system until its budget of mutating operations
// (open, append, flush, sync, close, rename, remove, folder creation and sync) is spent; from
// then on every operation fails, as for a process that was killed there.
class DyingFileSystem : public base::FileSystem {
public:
    explicit DyingFileSystem(base::FileSystem& target) : m_target(target) {}

    // A budget of 0 makes the very next counted operation fail; the budget counts from this call
    // on, so operations done earlier cost nothing.
    void dieAfter(int operations) { m_left = operations; }
    void neverDie() { m_left = -1; }
    // True as soon as the budget is used up, even when no operation has failed yet: after
    // dieAfter(3) the third operation still succeeds, and died() is already true.
    [[nodiscard]] bool died() const { return m_left == 0; }

    // The budget is charged before the target is touched, so an operation that fails here leaves
    // no trace on the disk below. The returned file keeps a reference to this object and must not
    // outlive it.
    base::Result<std::unique_ptr<base::WritableFile>> open_writable(const std::string& path,
                                                                    base::OpenMode mode) override {
        TAMBREL_RETURN_IF_ERROR(tick());
        auto file = m_target.open_writable(path, mode);
        if (!file.ok()) return std::move(file).error();
        return std::unique_ptr<base::WritableFile>(
            std::make_unique<DyingFile>(*this, std::move(*file)));
    }
    // Reading costs nothing from the budget but fails once it is spent, so the number of reads in
    // a save does not shift the points at which it dies.
    base::Result<base::Bytes> read_file(const std::string& path) override {
        if (died()) return dead();
        return m_target.read_file(path);
    }
    // Existence, size and directory listing pass straight through: they neither spend the budget
    // nor depend on it.
    bool exists(const std::string& path) override { return m_target.exists(path); }
    base::Result<uint64_t> file_size(const std::string& path) override {
        return m_target.file_size(path);
    }
    base::Status remove_file(const std::string& path) override {
        TAMBREL_RETURN_IF_ERROR(tick());
        return m_target.remove_file(path);
    }
    base::Status rename_file(const std::string& from, const std::string& to) override {
        TAMBREL_RETURN_IF_ERROR(tick());
        return m_target.rename_file(from, to);
    }
    base::Status create_directories(const std::string& path) override {
        TAMBREL_RETURN_IF_ERROR(tick());
        return m_target.create_directories(path);
    }
    base::Result<std::vector<std::string>> list_directory(const std::string& path) override {
        return m_target.list_directory(path);
    }
    base::Status sync_directory(const std::string& path) override {
        TAMBREL_RETURN_IF_ERROR(tick());
        return m_target.sync_directory(path);
    }

private:
    // An open file draws on the same budget as the file system, so death can fall between two
    // calls on one file, such as an append and the sync after it.
    class DyingFile : public base::WritableFile {
    public:
        DyingFile(DyingFileSystem& fs, std::unique_ptr<base::WritableFile> target)
            : m_fs(fs), m_target(std::move(target)) {}
        base::Status append(base::ByteView data) override {
            TAMBREL_RETURN_IF_ERROR(m_fs.tick());
            return m_target->append(data);
        }
        base::Status flush() override {
            TAMBREL_RETURN_IF_ERROR(m_fs.tick());
            return m_target->flush();
        }
        base::Status sync() override {
            TAMBREL_RETURN_IF_ERROR(m_fs.tick());
            return m_target->sync();
        }
        base::Status truncate(uint64_t size) override {
            TAMBREL_RETURN_IF_ERROR(m_fs.tick());
            return m_target->truncate(size);
        }
        base::Status close() override {
            TAMBREL_RETURN_IF_ERROR(m_fs.tick());
            return m_target->close();
        }

    private:
        DyingFileSystem& m_fs;
        std::unique_ptr<base::WritableFile> m_target;
    };

    static base::Error dead() { return base::Error::io_error("the process is gone"); }
    // Takes one operation from the budget. With 2 left, two calls pass (2 to 1, 1 to 0) and the
    // third gets the error, as does every later one; a negative value means no limit and is never
    // counted down.
    base::Status tick() {
        int left = m_left.load();
        if (left == 0) return dead();
        if (left > 0) m_left = left - 1;
        return base::ok_status();
    }

    base::FileSystem& m_target;
    std::atomic<int> m_left{-1};
};

// The content depends on the count alone, so two calls with the same number encode the same graph.
// A larger store holds the smaller one's members plus more: storeOf(5) adds member_3 and member_4
// to storeOf(3).
StorePtr storeOf(int members) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->putNodeOp(node("system_x", NodeType::System, R"({"username":"Ferns"})"));
    for (int i = 0; i < members; ++i) {
        Json props = Json::object();
        props["name"] = "member " + std::to_string(i);
        props["desc"] = std::string(1500, 'd');
        store->putNodeOp(graph::GraphNode("member_" + std::to_string(i), NodeType::Member, props));
    }
    return store;
}

// One device: memory disk, a layer that forgets what was not synced, a layer that dies.
struct Device {
    // The order of these members matters: each layer is built on the one declared before it, and
    // persistence, declared last, is destroyed first, while the file system and clock it points to
    // still exist.
    tambrel::testing::MemoryFileSystem disk;
    tambrel::testing::FaultInjectionFileSystem power{disk};
    DyingFileSystem process{power};
    tambrel::testing::FakeClock clock;
    std::shared_ptr<TestKeystore> keystore = std::make_shared<TestKeystore>();
    // Each device gets the same system number, so its files can be compared byte for byte with
    // those of the reference device.
    willow::WillowAddress address = keystore->addSystem(0x10);
    std::unique_ptr<GraphPersistence> persistence;

    Device() {
        GraphPersistenceOptions options;
        options.supportDirectory = "/support";
        options.fileSystem = &process;
        options.clock = &clock;
        options.keystore = [ks = keystore] { return ks; };
        persistence = std::make_unique<GraphPersistence>(std::move(options));
    }
    // Only a file system error counts as a killed save; any other exception leaves this method and
    // fails the test.
    bool save(const StorePtr& store) {
        try {
            driveTask(persistence->saveGraph(store, address), clock);
            return true;
        } catch (const FileSystemError&) {
            return false;
        }
    }
    // Reads the bottom disk directly, because the dying layer would refuse the read after its
    // death. A file that cannot be read gives nullopt, which equals the "old" state of a first
    // save.
    std::optional<base::Bytes> file(const QString& path) {
        auto bytes = disk.read_file(path.toStdString());
        if (!bytes.ok()) return std::nullopt;
        return *bytes;
    }
};

TEST(CrashSafety, ASaveKilledAtAnyPointLeavesTheOldFilesOrTheNew) {
    const StorePtr v1 = storeOf(3);
    const StorePtr v2 = storeOf(5);

    // The files of an undisturbed run.
    Device reference;
    ASSERT_TRUE(reference.save(v1));
    const auto v1Graph = reference.file(reference.persistence->dropFileFor(reference.address));
    const auto v1Index = reference.file(reference.persistence->indexFile());
    ASSERT_TRUE(reference.save(v2));
    const auto v2Graph = reference.file(reference.persistence->dropFileFor(reference.address));
    const auto v2Index = reference.file(reference.persistence->indexFile());
    // If both versions had the same bytes, the checks below could not tell an old file from a new
    // one.
    ASSERT_NE(v1Graph, v2Graph);

    for (const bool firstSave : {true, false}) {
        int killedSaves = 0;
        // No end condition here: the loop stops at the first budget that the save does not use up.
        // If a save takes N operations, budgets 0 to N count as killed and N + 1 ends the loop.
        for (int budget = 0;; ++budget) {
            SCOPED_TRACE(std::string(firstSave ? "first save" : "replacing save") +
                         ", killed after " + std::to_string(budget) + " operations");
            Device device;
            if (!firstSave) {
                ASSERT_TRUE(device.save(v1));
            }
            // Set only after the undisturbed save of v1, so the budget covers just the save under
            // test.
            device.process.dieAfter(budget);
            const bool saved = device.save(firstSave ? v1 : v2);
            // What a power cut would leave: unsynced data is gone.
            ASSERT_TRUE(device.power.drop_unsynced_data().ok());
            const auto graph = device.file(device.persistence->dropFileFor(device.address));
            const auto index = device.file(device.persistence->indexFile());
            // The conditional yields a temporary copy, which the const reference keeps alive for
            // the rest of this iteration.
            const auto& oldGraph = firstSave ? std::optional<base::Bytes>() : v1Graph;
            const auto& oldIndex = firstSave ? std::optional<base::Bytes>() : v1Index;
            const auto& newGraph = firstSave ? v1Graph : v2Graph;
            const auto& newIndex = firstSave ? v1Index : v2Index;
            // Graph and index are judged separately, since a death between their two writes leaves
            // a new graph beside the old index.
            EXPECT_TRUE(graph == oldGraph || graph == newGraph);
            EXPECT_TRUE(index == oldIndex || index == newIndex);
            if (saved) {
                // This runs after unsynced data was dropped, so a save that reported success must
                // have made its graph durable.
                EXPECT_EQ(graph, newGraph);
            }
            // A save whose index read failed still succeeds: the index update is dropped, and
            // the old index stays.
            if (saved && !device.process.died()) {
                EXPECT_EQ(index, newIndex);
                break;
            }
            ++killedSaves;
            // Keeps a save that never completes from looping forever.
            ASSERT_LT(budget, 200);
        }
        EXPECT_GT(killedSaves, 5) << "every step of the save was tried";
    }
}

#ifdef TAMBREL_CRASH_WRITER

// Counts the members of a graph file after the full load check; fails on any damage.
int membersInGraphFile(const QString& path, const willow::WillowAddress& address) {
    QFile file(path);
    // -1 can match no expected count, so a graph file that cannot be opened fails the caller's
    // check.
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = file.readAll();
    const drop::VerifiedDrop verified =
        drop::verifyDropEntries(base::ByteView(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                               static_cast<size_t>(bytes.size())),
                                address.namespaceId, address.subspaceId);
    // Some damage is reported as a log line rather than an exception, so even one line counts as a
    // fault.
    EXPECT_TRUE(verified.logLines.empty());
    int members = 0;
    // A node's path is "n" followed by its id, so the second component is the id; rfind from
    // position 0 tests for the prefix.
    for (const auto& payload : verified.payloads)
        members += payload.path[1].rfind("member_", 0) == 0;
    return members;
}

TEST(CrashSafety, AWriterProcessKilledMidSaveNeverLeavesATornFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The same system number as the writer uses, so both processes work out the same address and
    // folder.
    const willow::WillowAddress address = TestKeystore().addSystem(0x42);
    GraphPersistenceOptions options;
    options.supportDirectory = dir.path();
    // Used only to work out paths; this process saves nothing through it.
    const GraphPersistence paths(std::move(options));
    const QString graphFile = paths.dropFileFor(address);
    const QString systemFolder = paths.systemDirectory(address);
    constexpr int kBaseMembers = 3000;  // as the writer

    int killedWhileWriting = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QProcess child;
        child.start(QStringLiteral(TAMBREL_CRASH_WRITER), {dir.path()});
        ASSERT_TRUE(child.waitForStarted());
        // The writer may log before it saves (a sweep of what the last one left): only its
        // "saved" lines count.
        int lastSaved = 0;
        // Takes whole lines only; an unfinished one stays buffered for the next call. "saved " has
        // six characters, so "saved 12" gives 12.
        const auto readLines = [&] {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("saved ")) lastSaved = line.mid(6).toInt();
            }
        };
        // Each writer counts from 1 again, so the graph on disk must come from this child before
        // its counter can be compared with it.
        while (lastSaved == 0) {
            ASSERT_TRUE(child.waitForReadyRead(60000)) << "the writer saved nothing";
            readLines();
        }
        const int firstSaved = lastSaved;

        // Where to strike: between two saves, or while the temporary file of the next one is
        // being written (as soon as it appears, or once it holds some data).
        const int mode = round % 3;
        QDeadlineTimer deadline(std::chrono::seconds(60));
        if (mode == 0) {
            while (lastSaved == firstSaved && !deadline.hasExpired()) {
                child.waitForReadyRead(100);
                readLines();
            }
        } else {
            bool struck = false;
            // Polls without a pause, because the temporary file exists only briefly.
            while (!struck && !deadline.hasExpired()) {
                for (const QFileInfo& tmp :
                     QDir(systemFolder).entryInfoList({"graph.willowdrop.*.tmp"}, QDir::Files)) {
                    if (mode == 1 || tmp.size() > 64 * 1024) struck = true;
                }
            }
            killedWhileWriting += struck;
        }
        child.kill();
        // The files are read only once the child has ended, when it can no longer change them.
        ASSERT_TRUE(child.waitForFinished(30000));

        // Lines printed between the last read and the kill are still in the pipe; missing them
        // would make lastSaved too low for the check below.
        readLines();
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("saved ")) lastSaved = line.mid(6).toInt();
        }
        const int members = membersInGraphFile(graphFile, address);
        // One more than reported is allowed: the kill can fall after the new file is in place but
        // before its line is printed. After "saved 4", 3004 and 3005 members are both right.
        EXPECT_TRUE(members == kBaseMembers + lastSaved || members == kBaseMembers + lastSaved + 1)
            << "members " << members << " after save " << lastSaved;
        QFile index(paths.indexFile());
        ASSERT_TRUE(index.open(QIODevice::ReadOnly));
        const QByteArray indexText = index.readAll();
        EXPECT_EQ(parseGraphIndex(std::string_view(indexText.constData(),
                                                   static_cast<size_t>(indexText.size())))
                      .size(),
                  1u);
        // Each writer sweeps what the one killed before it left: temporaries never pile up.
        EXPECT_LE(QDir(systemFolder).entryList({"graph.willowdrop.*.tmp"}, QDir::Files).size(), 1)
            << QDir(systemFolder).entryList(QDir::Files).join(' ').toStdString();
    }
    // Without one strike during a write, the rounds would have shown nothing about interrupted
    // saves.
    EXPECT_GT(killedWhileWriting, 0);
}

#endif

}  // namespace
}  // namespace tambrel::persistence
