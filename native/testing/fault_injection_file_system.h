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

    base::Result<std::unique_ptr<base::WritableFile>> open_writable(const std::string& path,
                                                                    base::OpenMode mode) override;
    base::Result<base::Bytes> read_file(const std::string& path) override;
    base::Result<std::unique_ptr<base::RandomAccessFile>> open_random_access(
        const std::string& path) override;
    bool exists(const std::string& path) override;
    base::Result<uint64_t> file_size(const std::string& path) override;
    base::Status remove_file(const std::string& path) override;
    base::Status rename_file(const std::string& from, const std::string& to) override;
    base::Status create_directories(const std::string& path) override;
    base::Result<std::vector<std::string>> list_directory(const std::string& path) override;
    base::Status sync_directory(const std::string& path) override;

    // The nth append from now (1 = the next one) fails with an io error; 0 switches it off.
    // With sticky, that append and every later one fail.
    void fail_nth_write(int n, bool sticky = false);
    // The nth sync from now (1 = the next one) fails after the bytes reached the target, as a
    // failed fsync leaves them: written, but not known to be durable. 0 switches it off.
    void fail_nth_sync(int n);
    // While set, every truncate fails.
    void set_truncates_fail(bool fail);
    // While inactive every append, sync, truncate and rename fails, as on a disk that went away.
    void set_active(bool active);
    // Cuts every file written through this object back to its last synced length.
    base::Status drop_unsynced_data();
    // Removes files created through this object since their folder was last synced.
    base::Status delete_files_created_after_last_dir_sync();
    // Both of the above: the state a crash would leave.
    base::Status simulate_crash();

    // Number of appends seen so far.
    [[nodiscard]] int append_count();

private:
    friend class FaultInjectionWritableFile;
    base::Status before_append(const std::string& path);
    void after_append(const std::string& path, size_t n);
    base::Status on_sync(const std::string& path);
    base::Status before_sync(const std::string& path);
    base::Status before_truncate(const std::string& path);
    void after_truncate(const std::string& path, uint64_t size);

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
    int m_syncs = 0;
    int m_syncFailAt = 0;
    bool m_failTruncates = false;
    bool m_sticky = false;
    bool m_active = true;
};

}  // namespace tambrel::testing
