#include "base/file_system.h"

#include <gtest/gtest.h>

#include "base/secret_bytes.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/test_util.h"

namespace tambrel::base {
namespace {

using testing::FaultInjectionFileSystem;
using testing::MemoryFileSystem;

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
    MemoryFileSystem mem;
    ASSERT_OK(writeFileAtomically(mem, "/data/a/file", asBytes("one")));
    ASSERT_OK(writeFileAtomically(mem, "/data/a/file", asBytes("two")));
    auto read = mem.readFile("/data/a/file");
    ASSERT_OK(read);
    EXPECT_EQ(toString(*read), "two");
    EXPECT_EQ(mem.allFiles(), std::vector<std::string>{"/data/a/file"});
}

TEST(AtomicWrite, FailedWriteLeavesOldFileByteIdentical) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(writeFileAtomically(fs, "/d/file", asBytes("original bytes")));
    fs.failNthWrite(1);
    Status s = writeFileAtomically(fs, "/d/file", asBytes("replacement"));
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, ErrorCode::IoError);
    EXPECT_EQ(toString(*mem.readFile("/d/file")), "original bytes");
    EXPECT_EQ(mem.allFiles(), std::vector<std::string>{"/d/file"});
}

TEST(AtomicWrite, SurvivesACrashRightAfterItReturns) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(writeFileAtomically(fs, "/d/file", asBytes("synced")));
    ASSERT_OK(fs.simulateCrash());
    EXPECT_EQ(toString(*mem.readFile("/d/file")), "synced");
}

TEST(FaultInjection, CrashDropsUnsyncedTailAndUnsyncedNewFiles) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(fs.createDirectories("/d"));
    auto kept = fs.openWritable("/d/kept", OpenMode::Truncate);
    ASSERT_OK(kept);
    ASSERT_OK((*kept)->append(asBytes("head")));
    ASSERT_OK((*kept)->sync());
    ASSERT_OK(fs.syncDirectory("/d"));
    ASSERT_OK((*kept)->append(asBytes("tail")));
    auto fresh = fs.openWritable("/d/fresh", OpenMode::Truncate);
    ASSERT_OK(fresh);
    ASSERT_OK((*fresh)->append(asBytes("x")));
    ASSERT_OK((*fresh)->sync());

    ASSERT_OK(fs.simulateCrash());
    EXPECT_EQ(toString(*mem.readFile("/d/kept")), "head");
    EXPECT_FALSE(mem.exists("/d/fresh"));
}

TEST(FaultInjection, StickyFailureKeepsFailing) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(fs.createDirectories("/d"));
    auto f = fs.openWritable("/d/f", OpenMode::Truncate);
    ASSERT_OK(f);
    fs.failNthWrite(2, /*sticky=*/true);
    EXPECT_OK((*f)->append(asBytes("a")));
    EXPECT_FALSE((*f)->append(asBytes("b")).ok());
    EXPECT_FALSE((*f)->append(asBytes("c")).ok());
    EXPECT_EQ(toString(*mem.readFile("/d/f")), "a");
}

TEST(PosixFileSystem, AtomicWriteOnDisk) {
    char tmpl[] = "/tmp/tambrel-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = std::string(tmpl) + "/nested/folder";
    FileSystem& fs = defaultFileSystem();
    ASSERT_OK(writeFileAtomically(fs, dir + "/f", asBytes("hello")));
    auto read = fs.readFile(dir + "/f");
    ASSERT_OK(read);
    EXPECT_EQ(toString(*read), "hello");
    auto names = fs.listDirectory(dir);
    ASSERT_OK(names);
    EXPECT_EQ(*names, std::vector<std::string>{"f"});
    EXPECT_EQ(fs.readFile(dir + "/missing").error().code, ErrorCode::NotFound);
    std::string cmd = std::string("rm -rf ") + tmpl;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(SecretBytes, MoveLeavesSourceEmptyAndComparesInConstantTime) {
    const uint8_t raw[] = {1, 2, 3, 4};
    SecretBytes a(raw, sizeof raw);
    SecretBytes b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.size(), 4u);
    EXPECT_TRUE(b.equals(raw));
    const uint8_t other[] = {1, 2, 3, 5};
    EXPECT_FALSE(b.equals(other));
    SecretBytes c = b.clone();
    b.wipe();
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(c.equals(raw));
}

}  // namespace
}  // namespace tambrel::base
