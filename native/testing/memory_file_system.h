#pragma once

#include <map>
#include <mutex>
#include <set>

#include "base/file_system.h"

namespace tambrel::testing {

// A file system held in memory, for tests. Folders exist once created (or implied by a file
// written below them). Thread-safe.
class MemoryFileSystem : public base::FileSystem {
public:
    base::Result<std::unique_ptr<base::WritableFile>> open_writable(const std::string& path,
                                                                    base::OpenMode mode) override;
    base::Result<base::Bytes> read_file(const std::string& path) override;
    // Reads the file under its path as it is at each read, without copying it whole.
    base::Result<std::unique_ptr<base::RandomAccessFile>> open_random_access(
        const std::string& path) override;
    bool exists(const std::string& path) override;
    base::Result<uint64_t> file_size(const std::string& path) override;
    base::Status remove_file(const std::string& path) override;
    base::Status rename_file(const std::string& from, const std::string& to) override;
    base::Status create_directories(const std::string& path) override;
    base::Result<std::vector<std::string>> list_directory(const std::string& path) override;
    base::Status sync_directory(const std::string& path) override;

    // Test access.
    void set_contents(const std::string& path, base::Bytes data);
    [[nodiscard]] std::vector<std::string> all_files();

protected:
    friend class MemoryWritableFile;
    friend class MemoryRandomAccessFile;
    // Called with the lock held, for every byte range appended to a file.
    virtual base::Status on_append(const std::string& path, base::ByteView data);
    void append_locked(const std::string& path, base::ByteView data);

    std::mutex m_mutex;
    std::map<std::string, base::Bytes> m_files;
    std::set<std::string> m_dirs;
};

}  // namespace tambrel::testing
