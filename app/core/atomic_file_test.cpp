#include "core/atomic_file.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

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

class AtomicFileTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        LogCapture::instance().resetForTesting();
        m_previous = setConsoleSink([this](const std::string& l) { m_console.push_back(l); });
    }
    void TearDown() override {
        setConsoleSink(std::move(m_previous));
        LogCapture::instance().resetForTesting();
        TempHome::TearDown();
    }
    QByteArray read(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }

    ConsoleSink m_previous;
    std::vector<std::string> m_console;
};

TEST_F(AtomicFileTest, WritesIntoAMissingFolderAndLeavesNoTemporary) {
    const QString path = dataHome() + "/graphs/abc/graph.willowdrop";
    runTask(writeFileAtomically(path, QStringLiteral("hällo")));
    EXPECT_EQ(read(path), QByteArray("h\xc3\xa4llo"));
    runTask(writeBytesAtomically(path, std::string("\0\1", 2)));
    EXPECT_EQ(read(path), QByteArray("\0\1", 2));
    EXPECT_EQ(QDir(dataHome() + "/graphs/abc").entryList(QDir::Files),
              QStringList{"graph.willowdrop"});
}

TEST_F(AtomicFileTest, InterruptedWriteLeavesOldFileByteIdentical) {
    testing::MemoryFileSystem mem;
    testing::FaultInjectionFileSystem faulty(mem);
    runTask(writeBytesAtomically("/s/file", "old content", &faulty));
    faulty.failNthWrite(1);
    try {
        runTask(writeBytesAtomically("/s/file", "new content that never lands", &faulty));
        FAIL() << "the failed write was reported as success";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.path(), QStringLiteral("/s/file"));
    }
    EXPECT_EQ(base::toString(*mem.readFile("/s/file")), "old content");
    EXPECT_EQ(mem.allFiles(), std::vector<std::string>{"/s/file"});
}

// A file system whose folder disappears right before the first rename, as when another task
// clears the data folder during a save.
class VanishingFolderFileSystem : public testing::MemoryFileSystem {
public:
    base::Status renameFile(const std::string& from, const std::string& to) override {
        if (m_vanishOnce) {
            m_vanishOnce = false;
            std::lock_guard lock(m_mutex);
            m_files.erase(from);
            m_dirs.erase(base::parentDirectory(to));
        }
        return MemoryFileSystem::renameFile(from, to);
    }
    bool m_vanishOnce = true;
};

TEST_F(AtomicFileTest, FolderVanishingDuringTheWriteIsRecreatedOnceAndLogged) {
    VanishingFolderFileSystem fs;
    runTask(writeBytesAtomically("/d/sub/file", "content", &fs));
    EXPECT_EQ(base::toString(*fs.readFile("/d/sub/file")), "content");
    EXPECT_EQ(fs.allFiles(), std::vector<std::string>{"/d/sub/file"});
    ASSERT_EQ(m_console.size(), 1u);
    EXPECT_EQ(m_console[0].rfind("[tambrel/atomic_write] rename failed (", 0), 0u) << m_console[0];
    EXPECT_NE(m_console[0].find("); recreating dir + retrying"), std::string::npos);
}

TEST_F(AtomicFileTest, SecondFailureAfterTheRetryIsPassedOn) {
    testing::MemoryFileSystem mem;
    testing::FaultInjectionFileSystem faulty(mem);
    faulty.setActive(false);
    EXPECT_THROW(runTask(writeBytesAtomically("/x/file", "a", &faulty)), FileSystemError);
    EXPECT_TRUE(mem.allFiles().empty());
}

TEST(TemporaryNames, AreUniquePerWrite) {
    std::set<std::string> names;
    for (int i = 0; i < 1000; ++i) names.insert(base::temporaryPathFor("/a/file"));
    EXPECT_EQ(names.size(), 1000u);
    EXPECT_TRUE(names.begin()->ends_with(".tmp"));
    EXPECT_EQ(names.begin()->rfind("/a/file.", 0), 0u);
}

}  // namespace
}  // namespace tambrel
