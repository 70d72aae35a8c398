#pragma once

#include <map>
#include <mutex>
#include <set>

#include "base/file_system.h"

namespace tambrel::testing {

// Wraps another file system (usually a MemoryFileSystem) to simulate crashes and failing disks:
// it remembers how much of each file was synced, can drop everything that was not, can delete
// files created since their folder was last synced, and can fail the Nth write.
//
// The wrapped file system must outlive this object. Thread-safe.
class FaultInjectionFileSystem : public base::FileSystem {
public:
    explicit FaultInjectionFileSystem(base::FileSystem& target) : m_target(target) {}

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

    // The nth append from now (1 = the next one) fails with an io error; 0 switches it off.
    // With sticky, that append and every later one fail.
    void failNthWrite(int n, bool sticky = false);
    // While inactive every append, sync and rename fails, as on a disk that went away.
    void setActive(bool active);
    // Cuts every file written through this object back to its last synced length.
    base::Status dropUnsyncedData();
    // Removes files created through this object since their folder was last synced.
    base::Status deleteFilesCreatedAfterLastDirSync();
    // Both of the above: the state a crash would leave.
    base::Status simulateCrash();

    // Number of appends seen so far.
    [[nodiscard]] int appendCount();

private:
    friend class FaultInjectionWritableFile;
    base::Status beforeAppend(const std::string& path);
    void afterAppend(const std::string& path, size_t n);
    base::Status onSync(const std::string& path);

    struct FileState {
        uint64_t length = 0;
        uint64_t synced = 0;
    };

    base::FileSystem& m_target;
    std::mutex m_mutex;
    std::map<std::string, FileState> m_state;
    std::set<std::string> m_newFiles;  // created, folder not synced since
    int m_appends = 0;
    int m_failAt = 0;
    bool m_sticky = false;
    bool m_active = true;
};

}  // namespace tambrel::testing
