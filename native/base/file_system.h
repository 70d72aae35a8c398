#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace tambrel::base {

// A file opened for writing. append() may buffer; flush() hands buffered bytes to the system;
// sync() makes them durable. Dropping the object without close() loses nothing already flushed.
// truncate() cuts the file back to `size` bytes (dropping what is still buffered) and makes the
// cut durable, so a write that failed half way can be taken back before anyone relies on it.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    [[nodiscard]] virtual Status append(ByteView data) = 0;
    [[nodiscard]] virtual Status flush() = 0;
    [[nodiscard]] virtual Status sync() = 0;
    [[nodiscard]] virtual Status truncate(uint64_t size) = 0;
    [[nodiscard]] virtual Status close() = 0;
};

// A file opened for reading from its start, a part at a time.
class SequentialFile {
public:
    virtual ~SequentialFile() = default;
    // Reads the next bytes into `out`, at most out.size() of them; answers how many, 0 at the
    // end of the file.
    [[nodiscard]] virtual Result<size_t> read(std::span<uint8_t> out) = 0;
};

// A file opened for reads at any offset. Thread-safe: reads may run on several threads at once.
class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;
    // Reads up to out.size() bytes from `offset` into `out`; answers how many, fewer only at the
    // end of the file (0 from its end on).
    [[nodiscard]] virtual Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
};

enum class OpenMode { Truncate, Append };

// Every native file operation goes through this seam, so tests can swap in a memory file system
// or one that injects faults. Paths are plain UTF-8 texts.
//
// Thread-safety: implementations are safe to call from several threads at once; one
// WritableFile is used by one thread at a time.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    [[nodiscard]] virtual Result<std::unique_ptr<WritableFile>> open_writable(
        const std::string& path, OpenMode mode) = 0;
    [[nodiscard]] virtual Result<Bytes> read_file(const std::string& path) = 0;
    // Opens `path` to be read from its start in parts, so that a large file is never held
    // whole. The default reads it whole (read_file) and hands that out in parts.
    [[nodiscard]] virtual Result<std::unique_ptr<SequentialFile>> open_sequential(
        const std::string& path);
    // Opens `path` for reads at any offset; each read sees what the file holds at that moment
    // (bytes appended later included). The default reads the file whole (read_file) at each
    // read, and holds this file system by reference: it must outlive the file.
    [[nodiscard]] virtual Result<std::unique_ptr<RandomAccessFile>> open_random_access(
        const std::string& path);
    [[nodiscard]] virtual bool exists(const std::string& path) = 0;
    [[nodiscard]] virtual Result<uint64_t> file_size(const std::string& path) = 0;
    [[nodiscard]] virtual Status remove_file(const std::string& path) = 0;
    // Replaces `to` when it exists.
    [[nodiscard]] virtual Status rename_file(const std::string& from, const std::string& to) = 0;
    // Creates the folder and every missing parent.
    [[nodiscard]] virtual Status create_directories(const std::string& path) = 0;
    // Names (not paths) of the entries of a folder.
    [[nodiscard]] virtual Result<std::vector<std::string>> list_directory(
        const std::string& path) = 0;
    // Makes the creation, removal and renaming of the folder's entries durable.
    [[nodiscard]] virtual Status sync_directory(const std::string& path) = 0;
};

// The real file system (POSIX).
FileSystem& default_file_system();

// A temporary name beside `path` that no other writer shares:
// path + "." + microseconds + "." + process id + "-" + a per-process counter + ".tmp".
std::string temporaryPathFor(const std::string& path);

// Replaces the content of `path`: writes `data` to a temporary file beside it, syncs it, renames
// it over `path` and syncs the folder, so a reader sees the old or the new content, never a mix.
// A failure leaves the old file as it was and removes the temporary.
//
// When the folder vanished during the write (a not-found error from the write or the rename),
// onRetry is called with the error text, the folder is created again and the write is tried once
// more: first by renaming the temporary when it still exists, then with a fresh temporary.
[[nodiscard]] Status write_file_atomically(
    FileSystem& fs, const std::string& path, ByteView data,
    const std::function<void(const std::string& errorText)>& onRetry = {});

// The folder part of a path ("" for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace tambrel::base
