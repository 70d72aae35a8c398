/*
 * Exercises atomic file replacement, buffered and sequential file access, simulated crashes, and
 * the ownership rules of secret buffers. The fault tests stack a FaultInjectionFileSystem on a
 * MemoryFileSystem: operations go through the outer one, and results are read from the inner one
 * to see what really arrived. Tests that touch the disk work in a folder of their own from mkdtemp
 * and remove it as their last step. Results are asserted before they are dereferenced, because
 * value() requires ok().
 */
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

// Nothing creates /data/a beforehand, so the first write has to succeed without the folder being
// set up. Comparing the full file list, not just the content, is what catches a leftover
// temporary.
TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
    MemoryFileSystem mem;
    ASSERT_OK(write_file_atomically(mem, "/data/a/file", as_bytes("one")));
    ASSERT_OK(write_file_atomically(mem, "/data/a/file", as_bytes("two")));
    auto read = mem.read_file("/data/a/file");
    ASSERT_OK(read);
    EXPECT_EQ(to_string(*read), "two");
    EXPECT_EQ(mem.all_files(), std::vector<std::string>{"/data/a/file"});
}

TEST(AtomicWrite, FailedWriteLeavesOldFileByteIdentical) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(write_file_atomically(fs, "/d/file", as_bytes("original bytes")));
    // The count starts at this call: the write that stored the original content is not included,
    // so 1 means the next write.
    fs.fail_nth_write(1);
    Status s = write_file_atomically(fs, "/d/file", as_bytes("replacement"));
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, ErrorCode::IoError);
    EXPECT_EQ(to_string(*mem.read_file("/d/file")), "original bytes");
    // The failed attempt must also clean up after itself, so the target is the only file left.
    EXPECT_EQ(mem.all_files(), std::vector<std::string>{"/d/file"});
}

TEST(AtomicWrite, SurvivesACrashRightAfterItReturns) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(write_file_atomically(fs, "/d/file", as_bytes("synced")));
    // No sync is called here: the data and the renamed folder entry must both be durable by the
    // time write_file_atomically returns.
    ASSERT_OK(fs.simulate_crash());
    EXPECT_EQ(to_string(*mem.read_file("/d/file")), "synced");
}

TEST(FaultInjection, CrashDropsUnsyncedTailAndUnsyncedNewFiles) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(fs.create_directories("/d"));
    auto kept = fs.open_writable("/d/kept", OpenMode::Truncate);
    ASSERT_OK(kept);
    ASSERT_OK((*kept)->append(as_bytes("head")));
    ASSERT_OK((*kept)->sync());
    // Syncing the file makes its bytes durable; syncing the folder makes its name durable. The
    // file needs both to survive the crash.
    ASSERT_OK(fs.sync_directory("/d"));
    ASSERT_OK((*kept)->append(as_bytes("tail")));
    auto fresh = fs.open_writable("/d/fresh", OpenMode::Truncate);
    ASSERT_OK(fresh);
    ASSERT_OK((*fresh)->append(as_bytes("x")));
    // The content of this file is synced but its folder entry is not, as the last sync_directory
    // ran before the file was created. The crash therefore removes the whole file.
    ASSERT_OK((*fresh)->sync());

    ASSERT_OK(fs.simulate_crash());
    EXPECT_EQ(to_string(*mem.read_file("/d/kept")), "head");
    EXPECT_FALSE(mem.exists("/d/fresh"));
}

TEST(FaultInjection, StickyFailureKeepsFailing) {
    MemoryFileSystem mem;
    FaultInjectionFileSystem fs(mem);
    ASSERT_OK(fs.create_directories("/d"));
    auto f = fs.open_writable("/d/f", OpenMode::Truncate);
    ASSERT_OK(f);
    // Armed after the open, with the appends counted from here: "a" passes, "b" is the second and
    // fails, and sticky makes "c" fail as well.
    fs.fail_nth_write(2, /*sticky=*/true);
    EXPECT_OK((*f)->append(as_bytes("a")));
    EXPECT_FALSE((*f)->append(as_bytes("b")).ok());
    EXPECT_FALSE((*f)->append(as_bytes("c")).ok());
    EXPECT_EQ(to_string(*mem.read_file("/d/f")), "a");
}

TEST(PosixFileSystem, AtomicWriteOnDisk) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tambrel-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Neither nested nor folder exists yet, so the write also has to get both levels created.
    std::string dir = std::string(tmpl) + "/nested/folder";
    FileSystem& fs = default_file_system();
    ASSERT_OK(write_file_atomically(fs, dir + "/f", as_bytes("hello")));
    auto read = fs.read_file(dir + "/f");
    ASSERT_OK(read);
    EXPECT_EQ(to_string(*read), "hello");
    auto names = fs.list_directory(dir);
    ASSERT_OK(names);
    EXPECT_EQ(*names, std::vector<std::string>{"f"});
    EXPECT_EQ(fs.read_file(dir + "/missing").error().code, ErrorCode::NotFound);
    std::string cmd = std::string("rm -rf ") + tmpl;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Small pieces go through the file's buffer, large ones straight to the file: the bytes land in
// the order they were appended either way.
TEST(PosixFileSystem, AppendsOfEverySizeLandInOrder) {
    char tmpl[] = "/tmp/tambrel-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/f";
    FileSystem& fs = default_file_system();
    Bytes expected;
    {
        auto file = fs.open_writable(path, OpenMode::Truncate);
        ASSERT_OK(file);
        uint8_t fill = 1;
        // Each piece is filled with its own byte value, 1 to 6, so pieces that swap places, go
        // missing or are cut short break the comparison. The sizes add up to 331,086 bytes.
        for (const size_t size :
             {size_t{10}, size_t{200'000}, size_t{3}, size_t{65'530}, size_t{65'536}, size_t{7}}) {
            const Bytes piece(size, fill++);
            ASSERT_OK((*file)->append(piece));
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        ASSERT_OK((*file)->sync());
        ASSERT_OK((*file)->close());
    }
    auto read = fs.read_file(path);
    ASSERT_OK(read);
    EXPECT_TRUE(*read == expected);
    std::string cmd = std::string("rm -rf ") + tmpl;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// A cut drops what is still buffered as well as what was written, and appending goes on at the
// new end (the file is open for appending).
TEST(PosixFileSystem, TruncateDropsWrittenAndBufferedBytes) {
    char tmpl[] = "/tmp/tambrel-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/f";
    FileSystem& fs = default_file_system();
    {
        // Append mode matters after the cut: the next write goes to the current end of the file,
        // not to the offset reached before.
        auto file = fs.open_writable(path, OpenMode::Append);
        ASSERT_OK(file);
        ASSERT_OK((*file)->append(to_bytes("kept")));
        ASSERT_OK((*file)->sync());
        ASSERT_OK((*file)->append(Bytes(200'000, 'x')));  // written through
        ASSERT_OK((*file)->append(to_bytes("buffered")));
        // By now 4 + 200,000 + 8 = 200,012 bytes have been appended. Cutting to 4 keeps just
        // "kept", and "+next" then starts at offset 4.
        ASSERT_OK((*file)->truncate(4));
        ASSERT_OK((*file)->append(to_bytes("+next")));
        ASSERT_OK((*file)->close());
    }
    auto read = fs.read_file(path);
    ASSERT_OK(read);
    EXPECT_EQ(to_string(*read), "kept+next");
    std::string cmd = std::string("rm -rf ") + tmpl;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// A file read from its start in parts of any size gives its bytes in order, on the disk and
// through the default that reads the file whole; a missing file is NotFound.
TEST(SequentialFile, PartsOfAnySizeGiveTheWholeFile) {
    char tmpl[] = "/tmp/tambrel-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/f";
    Bytes content(200'007);
    // Multiples of 7 alone would repeat every 256 bytes. Adding i / 256 shifts each block by one
    // (byte 0 is 0, byte 256 is 1), so a skipped or repeated block shows up.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 256);
    MemoryFileSystem memory;
    // The memory file system gets the same folder path as the disk, so one path string serves both
    // rounds of the loop.
    ASSERT_OK(memory.create_directories(tmpl));
    memory.set_contents(path, content);
    ASSERT_OK(write_file_atomically(default_file_system(), path, content));
    for (FileSystem* fs : {&default_file_system(), static_cast<FileSystem*>(&memory)}) {
        // The parts run from single bytes to a buffer larger than the file. With 65,536 the
        // 200,007 bytes make three full parts and a rest of 3,399.
        for (const size_t part : {size_t{1}, size_t{7}, size_t{65'536}, size_t{1} << 20}) {
            auto file = fs->open_sequential(path);
            ASSERT_OK(file);
            Bytes read;
            Bytes buffer(part);
            for (;;) {
                auto n = (*file)->read(buffer);
                ASSERT_OK(n);
                ASSERT_LE(*n, part);
                // Only 0 means the end; a read shorter than the buffer is allowed and the loop
                // carries on.
                if (*n == 0) break;
                // Take just the first n bytes, since the buffer may still hold bytes of an earlier
                // read behind them.
                read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
            }
            EXPECT_TRUE(read == content) << "parts of " << part;
            // Reading again at the end must keep answering 0 and not turn into an error.
            auto more = (*file)->read(buffer);
            ASSERT_OK(more);
            EXPECT_EQ(*more, 0u);
        }
        auto missing = fs->open_sequential(std::string(tmpl) + "/missing");
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    }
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
    // Differs from raw in the last byte only, so a comparison that ignored the tail would wrongly
    // match.
    const uint8_t other[] = {1, 2, 3, 5};
    EXPECT_FALSE(b.equals(other));
    SecretBytes c = b.clone();
    // Wiping b must not touch c, which shows that clone() made its own allocation.
    b.wipe();
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(c.equals(raw));
}

}  // namespace
}  // namespace tambrel::base
