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
    base::Result<std::unique_ptr<base::WritableFile>> openWritable(const std::string& path,
                                                                   base::OpenMode mode) override;
    base::Result<base::Bytes> readFile(const std::string& path) override;
    bool exists(const std::string& path) override;
    base::Result<uint64_t> fileSize(const std::string& path) override;
    base::Status removeFile(const std::string& path) override;
    base::Status renameFile(const std::string& from, const std::string& to) override;
    base::Status createDirectories(const std::string& path) override;
    base::Result<std::vector<std::string>> listDirectory(const std::string& path) override;
    base::Status syncDirectory(const std::string& path) override;

    // Test access.
    void setContents(const std::string& path, base::Bytes data);
    [[nodiscard]] std::vector<std::string> allFiles();

protected:
    friend class MemoryWritableFile;
    // Called with the lock held, for every byte range appended to a file.
    virtual base::Status onAppend(const std::string& path, base::ByteView data);
    void appendLocked(const std::string& path, base::ByteView data);

    std::mutex m_mutex;
    std::map<std::string, base::Bytes> m_files;
    std::set<std::string> m_dirs;
};

}  // namespace tambrel::testing
