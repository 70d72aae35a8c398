/*
 * Checks that readFileBytes gives the same content and the same errors from a real folder as from
 * a file system in memory. Further tests hold a mapping while its file is renamed over and
 * removed, and compare a graph loaded from its saved file with one read from the same bytes in
 * memory. The real files live in a QTemporaryDir made by each test, so the tests share no files.
 */
#include "persistence/file_bytes.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "graph/graph_test_util.h"
#include "persistence/graph_persistence.h"
#include "persistence/persistence_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_file_system.h"

namespace tambrel::persistence {
namespace {

using graph::NodeType;
using graph::testing::edge;
using graph::testing::node;

std::string textOf(const FileBytes& bytes) {
    const base::ByteView view = bytes.bytes();
    return {reinterpret_cast<const char*>(view.data()), view.size()};
}

// The ASSERT macros return from this helper alone: after a failed write the calling test is marked
// failed but goes on. Truncate matters where a path is used again, since no old bytes may remain
// behind a shorter text.
void writeFile(const QString& path, const std::string& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
              static_cast<qint64>(text.size()));
}

TEST(FileBytesTest, GivesTheWholeFileFromEitherKindOfFileSystem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    tambrel::testing::MemoryFileSystem memory;
    const std::string pageAndMore = std::string(4096, 'x') + "tail";
    // The sizes take different ways through readFileBytes: the empty file has nothing to map and
    // is read, while 1 byte, 4100 bytes (4 past a 4096 boundary) and 3145745 bytes are mapped if
    // mmap succeeds.
    for (const std::string& text : {std::string(), std::string("a"), pageAndMore,
                                    std::string(3 * 1024 * 1024 + 17, '\x7f')}) {
        SCOPED_TRACE(text.size());
        const QString path = dir.filePath(QStringLiteral("f"));
        writeFile(path, text);
        // The FileBytes is a temporary that dies at the end of this statement. That matters
        // because the next round truncates the same file in place, and touching mapped pages
        // beyond a file's new end raises SIGBUS.
        EXPECT_EQ(textOf(*readFileBytes(base::default_file_system(), path.toStdString())), text);
        memory.set_contents("/m/f", base::to_bytes(text));
        EXPECT_EQ(textOf(*readFileBytes(memory, "/m/f")), text);
    }
}

TEST(FileBytesTest, AMissingOrUnreadableFileFailsAsTheFileSystemsReadDoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    tambrel::testing::MemoryFileSystem memory;
    const std::string missing = dir.filePath(QStringLiteral("none")).toStdString();
    // The same path is absent from both file systems, so one set of expectations covers the open
    // call's ENOENT and the NotFound code of the in-memory read.
    for (base::FileSystem* fs :
         {&base::default_file_system(), static_cast<base::FileSystem*>(&memory)}) {
        try {
            (void)readFileBytes(*fs, missing);
            // Reached only if nothing was thrown; an exception of another type passes the catch
            // below and fails the test as well.
            ADD_FAILURE() << "no error";
        } catch (const FileSystemError& e) {
            EXPECT_TRUE(e.isNotFound());
            EXPECT_EQ(e.path().toStdString(), missing);
        }
    }
    // A folder is no file: the real file system's read refuses it.
    EXPECT_THROW((void)readFileBytes(base::default_file_system(), dir.path().toStdString()),
                 FileSystemError);
}

// Our writers replace a file by renaming a new one over it, and a deletion unlinks it: bytes
// taken before either stay as they were.
TEST(FileBytesTest, BytesStayAsTakenWhenTheFileIsReplacedOrRemoved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("graph"));
    const std::string first(10000, 'a');
    writeFile(path, first);
    const auto held = readFileBytes(base::default_file_system(), path.toStdString());
    const QString next = dir.filePath(QStringLiteral("graph.tmp"));
    // The replacement differs in both length and letter, so a view that followed the path to the
    // new file would show it in either.
    writeFile(next, std::string(20000, 'b'));
    ASSERT_EQ(std::rename(next.toStdString().c_str(), path.toStdString().c_str()), 0);
    EXPECT_EQ(textOf(*held), first);
    // The path now leads to the second file, so that is the one removed. The first lost its name
    // at the rename, and the mapping alone keeps its content.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(textOf(*held), first);
}

// A graph saved to and loaded from a real folder: the load reads the mapped file, and gives what
// the load of the same bytes in memory gives.
TEST(FileBytesTest, AGraphLoadsFromARealFolderAsFromItsBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    tambrel::testing::FakeClock clock(1'700'000'000'000);
    auto keystore = std::make_shared<testing::TestKeystore>();
    const willow::WillowAddress address = keystore->addSystem(0x21);
    GraphPersistenceOptions options;
    options.supportDirectory = dir.path();
    options.clock = &clock;
    options.keystore = [keystore] { return keystore; };
    GraphPersistence persistence(std::move(options));

    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(node("system_x", NodeType::System, R"({"username":"x"})"));
    for (int i = 0; i < 300; ++i) {
        const std::string id = "member_" + std::to_string(i);
        // The pieces join to JSON such as {"name":"M7"} for i = 7.
        store->upsertNode(node(id, NodeType::Member, R"({"name":"M)" + std::to_string(i) + "\"}"));
        store->upsertEdge(
            edge("edge_hm_" + std::to_string(i), "system_x", id, graph::EdgeType::HasMember));
    }
    // Leaves a tombstone, so that the comparison also covers a deleted record.
    store->deleteNode("member_7");
    testing::driveTask(persistence.saveGraph(store, address), clock);

    const StorePtr fromFile = testing::driveTask(persistence.load(address), clock);
    ASSERT_NE(fromFile, nullptr);
    QFile file(persistence.dropFileFor(address));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    const StorePtr fromBytes = testing::driveTask(
        persistence.readDrop(base::Bytes(raw.begin(), raw.end()), address), clock);
    ASSERT_NE(fromBytes, nullptr);

    // Writes a store out as text in the order its walks visit records, so a difference in order
    // fails the comparison just as a difference in content or version does.
    const auto describe = [](const graph::InMemoryGraphStore& s) {
        std::string out;
        s.forEachNode([&](const graph::GraphNode& n) {
            out += n.id + " " + n.properties.json().dump() + " v" +
                   std::to_string(s.nodeVersion(n.id).value_or(0)) + "\n";
        });
        s.forEachEdge([&](const graph::GraphEdge& e) {
            out += e.id + " " + e.from + ">" + e.to + " " + e.properties.json().dump() + "\n";
        });
        return out + s.toString();
    };
    EXPECT_EQ(describe(*fromFile), describe(*fromBytes));
    // One system and 300 members: the deleted member_7 still counts, as does its edge among the
    // 300 below.
    EXPECT_EQ(fromFile->nodeCount(), 301u);
    EXPECT_EQ(fromFile->edgeCount(), 300u);
    EXPECT_TRUE(fromFile->isNodeTombstoned("member_7"));
}

}  // namespace
}  // namespace tambrel::persistence
