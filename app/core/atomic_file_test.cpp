/*
 * Checks that a save either lands whole or leaves the old file untouched, that reading tells a
 * missing file from an unreadable one, and that leftover temporaries are recognised by name and
 * swept only when stale. Tests against the real disk work below the fixture's data home, while
 * those that need a failing or time-less file system pass an in-memory one to the function under
 * test. The fixture diverts console log lines into a vector, so that a test can assert what a
 * retry logged.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <set>

#include "base/file_system.h"
#include "core/errors.h"
#include "core/log.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel {
namespace {

using testing::runTask;

// Base setup runs first and base teardown last, so this class's own state is set up and undone
// inside the lifetime of TempHome's.
class AtomicFileTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        LogCapture::instance().resetForTesting();
        // The sink captures this, so TearDown has to put the previous one back before the fixture
        // is destroyed; a later log line would otherwise write into a dead vector.
        m_previous = setConsoleSink([this](const std::string& l) { m_console.push_back(l); });
    }
    void TearDown() override {
        setConsoleSink(std::move(m_previous));
        LogCapture::instance().resetForTesting();
        TempHome::TearDown();
    }
    QByteArray read(const QString& path) {
        QFile f(path);
        // EXPECT does not stop the helper: after a failed open it still returns, and the caller's
        // comparison then runs on an empty array.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    ConsoleSink m_previous;
    std::vector<std::string> m_console;
};

TEST_F(AtomicFileTest, WritesIntoAMissingFolderAndLeavesNoTemporary) {
    const QString path = dataHome() + "/graphs/abc/graph.willowdrop";
    runTask(writeFileAtomically(path, QStringLiteral("hällo")));
    // The expected bytes spell out the UTF-8 of the text: ä becomes C3 A4, so five characters make
    // six bytes.
    EXPECT_EQ(read(path), QByteArray("h\xc3\xa4llo"));
    // The explicit length 2 keeps the leading NUL; built from the bare literal, the string would
    // end before it and be empty.
    runTask(writeBytesAtomically(path, std::string("\0\1", 2)));
    EXPECT_EQ(read(path), QByteArray("\0\1", 2));
    EXPECT_EQ(QDir(dataHome() + "/graphs/abc").entryList(QDir::Files),
              QStringList{"graph.willowdrop"});
}

TEST_F(AtomicFileTest, InterruptedWriteLeavesOldFileByteIdentical) {
    testing::MemoryFileSystem mem;
    testing::FaultInjectionFileSystem faulty(mem);
    runTask(writeBytesAtomically("/s/file", "old content", &faulty));
    // Armed after the first save has gone through, so there is old content for the failed save to
    // spare.
    faulty.fail_nth_write(1);
    try {
        runTask(writeBytesAtomically("/s/file", "new content that never lands", &faulty));
        FAIL() << "the failed write was reported as success";
    } catch (const FileSystemError& e) {
        // The error names the file the caller asked for, not the temporary written on the way.
        EXPECT_EQ(e.path(), QStringLiteral("/s/file"));
    }
    EXPECT_EQ(base::to_string(*mem.read_file("/s/file")), "old content");
    EXPECT_EQ(mem.all_files(), std::vector<std::string>{"/s/file"});
}

// A file system whose folder disappears right before the first rename, as when another task
// clears the data folder during a save.
class VanishingFolderFileSystem : public testing::MemoryFileSystem {
public:
    // Drops both the source file and the target's folder, so a retry has to write the content
    // again as well as recreate the folder; repeating the rename alone would not be enough. The
    // flag is cleared first, which lets the second rename through.
    base::Status rename_file(const std::string& from, const std::string& to) override {
        if (m_vanishOnce) {
            m_vanishOnce = false;
            std::lock_guard lock(m_mutex);
            m_files.erase(from);
            m_dirs.erase(base::parent_directory(to));
        }
        return MemoryFileSystem::rename_file(from, to);
    }
    bool m_vanishOnce = true;
};

TEST_F(AtomicFileTest, FolderVanishingDuringTheWriteIsRecreatedOnceAndLogged) {
    VanishingFolderFileSystem fs;
    runTask(writeBytesAtomically("/d/sub/file", "content", &fs));
    EXPECT_EQ(base::to_string(*fs.read_file("/d/sub/file")), "content");
    EXPECT_EQ(fs.all_files(), std::vector<std::string>{"/d/sub/file"});
    ASSERT_EQ(m_console.size(), 1u);
    // Searching backwards from position 0 makes rfind a prefix test. The text between the
    // parentheses is left unchecked.
    EXPECT_EQ(m_console[0].rfind("[tambrel/atomic_write] rename failed (", 0), 0u) << m_console[0];
    EXPECT_NE(m_console[0].find("); recreating dir + retrying"), std::string::npos);
}

TEST_F(AtomicFileTest, SecondFailureAfterTheRetryIsPassedOn) {
    testing::MemoryFileSystem mem;
    testing::FaultInjectionFileSystem faulty(mem);
    // Stays off for the whole call, so the retry meets the same failing layer as the first
    // attempt.
    faulty.set_active(false);
    EXPECT_THROW(runTask(writeBytesAtomically("/x/file", "a", &faulty)), FileSystemError);
    EXPECT_TRUE(mem.all_files().empty());
}

// A missing file is none; one that is there is read whole, empty or not; one that is there but
// cannot be read (a folder in its place) is an error, never taken for a missing file.
TEST_F(AtomicFileTest, ReadIfPresentTellsMissingFromUnreadable) {
    const QString folder = dataHome() + "/drafts";
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(readFileIfPresent(folder + "/none.bin"), std::nullopt);

    runTask(writeBytesAtomically(folder + "/empty.bin", std::string()));
    // An optional holding an empty array differs from nullopt, and this comparison fails if an
    // empty file is reported as missing.
    EXPECT_EQ(readFileIfPresent(folder + "/empty.bin"), std::optional<QByteArray>(QByteArray()));
    runTask(writeBytesAtomically(folder + "/two.bin", std::string("\0\xff", 2)));
    EXPECT_EQ(readFileIfPresent(folder + "/two.bin"),
              std::optional<QByteArray>(QByteArray("\0\xff", 2)));

    ASSERT_TRUE(QDir().mkpath(folder + "/taken.bin"));
    try {
        (void)readFileIfPresent(folder + "/taken.bin");
        ADD_FAILURE() << "a folder read as a file";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.path(), folder + "/taken.bin");
        EXPECT_FALSE(e.isNotFound());
    }
}

TEST(TemporaryNames, AreUniquePerWrite) {
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) names.insert(base::temporaryPathFor("/a/file"));
    // The set drops duplicates, so 1000 entries mean that no two calls gave the same name.
    EXPECT_EQ(names.size(), 1000u);
    EXPECT_TRUE(names.begin()->ends_with(".tmp"));
    EXPECT_EQ(names.begin()->rfind("/a/file.", 0), 0u);
}

TEST(TemporaryNames, OursAreToldApartByNameAndNameTheirWriter) {
    struct Case {
        const char* name;
        std::optional<uint64_t> writer;
    };
    // An accepted name is the base name, a dot, digits, a dot, the writer's number, a hyphen, a
    // further number and .tmp: graph.willowdrop.1.2-3.tmp gives writer 2. The rejected rows break
    // this shape, for example with an empty or signed first number, no hyphen part, an ending in
    // capitals, or a base name that only begins or ends like the wanted one.
    const Case cases[] = {
        {"graph.willowdrop.1766830000000000.4242-0.tmp", 4242},
        {"graph.willowdrop.1.2-3.tmp", 2},
        {"graph.willowdrop", std::nullopt},
        {"graph.willowdrop.tmp", std::nullopt},
        {"graph.willowdrop.1766830000000000.4242.tmp", std::nullopt},
        {"graph.willowdrop.1766830000000000-4242-0.tmp", std::nullopt},
        {"graph.willowdrop..4242-0.tmp", std::nullopt},
        {"graph.willowdrop.17668x0000000000.4242-0.tmp", std::nullopt},
        {"graph.willowdrop.-1.4242-0.tmp", std::nullopt},
        {"graph.willowdrop.1.2-3.tmp.part", std::nullopt},
        {"graph.willowdrop.1.2-3.TMP", std::nullopt},
        {"graph.willowdrop.1.2-3tmp", std::nullopt},
        {"graph.willowdropx.1.2-3.tmp", std::nullopt},
        {"xgraph.willowdrop.1.2-3.tmp", std::nullopt},
        {"notes.txt.1.2-3.tmp", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writerOfTemporary(c.name, "graph.willowdrop"), c.writer) << c.name;
    }
    // Whatever the writer names is ours, and names this process.
    const std::string written = base::temporaryPathFor("/a/graph.willowdrop");
    // Dropping three characters removes the folder part /a/, since the parser takes a bare file
    // name.
    EXPECT_EQ(writerOfTemporary(written.substr(3), "graph.willowdrop"),
              static_cast<uint64_t>(QCoreApplication::applicationPid()))
        << written;
}

TEST_F(AtomicFileTest, OnlyStaleTemporariesOfEarlierRunsAreSwept) {
    const QString folder = dataHome() + "/graphs/abc";
    ASSERT_TRUE(QDir().mkpath(folder));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 hourAgo = now - 3600 * 1000;
    const std::string own = std::to_string(QCoreApplication::applicationPid());
    const std::string other = std::to_string(QCoreApplication::applicationPid() + 1);
    struct Case {
        std::string name;
        qint64 modifiedMs;
        bool removed;
    };
    // A file goes only if its name fits a listed base name, its writer is another process and its
    // time is old enough. The first three rows meet all of these; each later row misses at least
    // one.
    const Case cases[] = {
        {"graph.willowdrop.1766830000000000." + other + "-0.tmp", hourAgo, true},
        {"graph.willowdrop.1766830000000001." + other + "-1.tmp", hourAgo, true},
        {"graph.json.1766830000000000." + other + "-0.tmp", hourAgo, true},
        // Written since this process started: another writer may be at it.
        {"graph.willowdrop.1766830000000002." + other + "-2.tmp", now, false},
        // This process's own: a write in progress.
        {"graph.willowdrop.1766830000000003." + own + "-0.tmp", hourAgo, false},
        // Not ours by name.
        {"photo.png.1766830000000000." + other + "-0.tmp", hourAgo, false},
        {"graph.willowdrop.tmp", hourAgo, false},
        {"notes.tmp", hourAgo, false},
        {"graph.willowdrop", hourAgo, false},
    };
    for (const Case& c : cases) {
        QFile file(folder + "/" + QString::fromStdString(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        ASSERT_TRUE(file.flush());  // a write after setFileTime would make the file new again
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(c.modifiedMs),
                                     QFileDevice::FileModificationTime));
    }
    // Named like ours but not a plain file: a folder, and a link to a file outside.
    const QString folderLike =
        folder + "/graph.willowdrop.1766830000000000." + QString::fromStdString(other) + "-5.tmp";
    ASSERT_TRUE(QDir().mkpath(folderLike));
    // The link's target lies outside the swept folder, so a sweep that followed the link would
    // show as a missing kept.bin.
    const QString outside = dataHome() + "/kept.bin";
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString linkLike =
        folder + "/graph.willowdrop.1766830000000000." + QString::fromStdString(other) + "-6.tmp";
    ASSERT_TRUE(QFile::link(outside, linkLike));

    // 3 is the number of rows marked removed; the folder and the link add nothing to the count.
    EXPECT_EQ(removeStaleTemporaries(folder, {"graph.willowdrop", "graph.json"}), 3);
    for (const Case& c : cases) {
        EXPECT_EQ(QFile::exists(folder + "/" + QString::fromStdString(c.name)), !c.removed)
            << c.name;
    }
    EXPECT_TRUE(QFileInfo(folderLike).isDir());
    EXPECT_TRUE(QFileInfo(linkLike).isSymLink());
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(removeStaleTemporaries(folder, {"graph.willowdrop", "graph.json"}), 0);
}

TEST(StaleTemporaries, AreLeftAloneOnAFileSystemWithoutTimes) {
    testing::MemoryFileSystem mem;
    // Fits the temporary shape for the base name file, with writer 1, so it is not the name that
    // spares it.
    const std::string name = "/s/file.1.1-0.tmp";
    mem.set_contents(name, base::to_bytes("partial"));
    EXPECT_EQ(removeStaleTemporaries("/s", {"file"}, &mem), 0);
    EXPECT_TRUE(mem.exists(name));
}

}  // namespace
}  // namespace tambrel
