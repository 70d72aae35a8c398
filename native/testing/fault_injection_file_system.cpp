/*
 * Wraps another file system, makes chosen operations fail and imitates what a crash loses. Files
 * opened for writing report each append, sync and truncate back to the wrapper, which keeps a
 * written and a synced length per path and a set of files whose directory has not been synced
 * since they were created. simulate_crash() uses these records to cut files back and delete new
 * ones directly in the target. One mutex guards the records and the failure settings.
 */
#include "testing/fault_injection_file_system.h"

#include <algorithm>

namespace tambrel::testing {

using base::Bytes;
using base::ByteView;
using base::Error;
using base::Result;
using base::Status;

// Asks the file system before each append, sync and truncate, and records the effect only after
// the target has succeeded. An injected append or truncate failure therefore leaves the target
// untouched. flush() and close() pass straight through and make nothing count as synced. The file
// system must outlive this object, which holds a reference to it.
class FaultInjectionWritableFile final : public base::WritableFile {
public:
    FaultInjectionWritableFile(FaultInjectionFileSystem& fs, std::string path,
                               std::unique_ptr<base::WritableFile> target)
        : m_fs(fs), m_path(std::move(path)), m_target(std::move(target)) {}

    Status append(ByteView data) override {
        TAMBREL_RETURN_IF_ERROR(m_fs.before_append(m_path));
        TAMBREL_RETURN_IF_ERROR(m_target->append(data));
        m_fs.after_append(m_path, data.size());
        return base::ok_status();
    }
    Status flush() override { return m_target->flush(); }
    Status sync() override {
        TAMBREL_RETURN_IF_ERROR(m_fs.before_sync(m_path));
        TAMBREL_RETURN_IF_ERROR(m_target->sync());
        // With the disk inactive this fails although the target has synced; the synced length
        // stays where it was, so a simulated crash still drops those bytes.
        return m_fs.on_sync(m_path);
    }
    Status truncate(uint64_t size) override {
        TAMBREL_RETURN_IF_ERROR(m_fs.before_truncate(m_path));
        TAMBREL_RETURN_IF_ERROR(m_target->truncate(size));
        m_fs.after_truncate(m_path, size);
        return base::ok_status();
    }
    Status close() override { return m_target->close(); }

private:
    FaultInjectionFileSystem& m_fs;
    std::string m_path;
    std::unique_ptr<base::WritableFile> m_target;
};

Result<std::unique_ptr<base::WritableFile>> FaultInjectionFileSystem::open_writable(
    const std::string& path, base::OpenMode mode) {
    // Has to be asked before the opening, which may create the file.
    bool existed = m_target.exists(path);
    auto file = m_target.open_writable(path, mode);
    if (!file.ok()) return std::move(file).error();
    {
        std::lock_guard lock(m_mutex);
        auto& st = m_state[path];
        if (mode == base::OpenMode::Truncate) {
            st.length = 0;
            st.synced = 0;
        } else if (!existed) {
            // Forgets lengths left from an earlier file of the same name.
            st = {};
        } else if (auto size = m_target.file_size(path); size.ok() && st.length == 0) {
            // A file this object has not seen before counts as synced as it stands.
            st.length = *size;
            st.synced = *size;
        }
        if (!existed) m_newFiles.insert(path);
    }
    return std::unique_ptr<base::WritableFile>(
        std::make_unique<FaultInjectionWritableFile>(*this, path, std::move(*file)));
}

Result<Bytes> FaultInjectionFileSystem::read_file(const std::string& path) {
    return m_target.read_file(path);
}
Result<std::unique_ptr<base::RandomAccessFile>> FaultInjectionFileSystem::open_random_access(
    const std::string& path) {
    return m_target.open_random_access(path);
}
bool FaultInjectionFileSystem::exists(const std::string& path) { return m_target.exists(path); }
Result<uint64_t> FaultInjectionFileSystem::file_size(const std::string& path) {
    return m_target.file_size(path);
}

Status FaultInjectionFileSystem::remove_file(const std::string& path) {
    {
        std::lock_guard lock(m_mutex);
        m_state.erase(path);
        m_newFiles.erase(path);
    }
    return m_target.remove_file(path);
}

Status FaultInjectionFileSystem::rename_file(const std::string& from, const std::string& to) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_active) return Error::io_error(from + ": simulated disk failure");
    }
    TAMBREL_RETURN_IF_ERROR(m_target.rename_file(from, to));
    std::lock_guard lock(m_mutex);
    // The lengths travel with the file, and so does its "new" mark: a synced temporary renamed
    // into place is still deleted by a simulated crash unless its directory is synced afterwards.
    if (auto it = m_state.find(from); it != m_state.end()) {
        m_state[to] = it->second;
        m_state.erase(it);
    }
    if (m_newFiles.erase(from)) m_newFiles.insert(to);
    return base::ok_status();
}

Status FaultInjectionFileSystem::create_directories(const std::string& path) {
    return m_target.create_directories(path);
}
Result<std::vector<std::string>> FaultInjectionFileSystem::list_directory(const std::string& path) {
    return m_target.list_directory(path);
}

Status FaultInjectionFileSystem::sync_directory(const std::string& path) {
    TAMBREL_RETURN_IF_ERROR(m_target.sync_directory(path));
    std::lock_guard lock(m_mutex);
    for (auto it = m_newFiles.begin(); it != m_newFiles.end();) {
        // Compares path strings, so only files directly in this directory lose their mark, and
        // only when `path` is spelled as parent_directory() gives it.
        if (base::parent_directory(*it) == path) {
            it = m_newFiles.erase(it);
        } else {
            ++it;
        }
    }
    return base::ok_status();
}

void FaultInjectionFileSystem::fail_nth_write(int n, bool sticky) {
    std::lock_guard lock(m_mutex);
    // Counts from now: after 5 appends, n = 2 makes the 7th fail, and with `sticky` every later
    // one too. Zero or less switches the failure off.
    m_failAt = n > 0 ? m_appends + n : 0;
    m_sticky = sticky;
}

// While inactive, appends, syncs, truncates and renames fail; opening, reading, removing and
// syncing a directory still reach the target.
void FaultInjectionFileSystem::set_active(bool active) {
    std::lock_guard lock(m_mutex);
    m_active = active;
}

int FaultInjectionFileSystem::append_count() {
    std::lock_guard lock(m_mutex);
    return m_appends;
}

Status FaultInjectionFileSystem::before_append(const std::string& path) {
    std::lock_guard lock(m_mutex);
    // Counted before the checks, so failed attempts also move the count towards m_failAt.
    ++m_appends;
    if (!m_active) return Error::io_error(path + ": simulated disk failure");
    if (m_failAt > 0 && (m_appends == m_failAt || (m_sticky && m_appends > m_failAt))) {
        return Error::io_error(path + ": simulated write failure");
    }
    return base::ok_status();
}

void FaultInjectionFileSystem::after_append(const std::string& path, size_t n) {
    std::lock_guard lock(m_mutex);
    m_state[path].length += n;
}

Status FaultInjectionFileSystem::before_sync(const std::string& path) {
    std::lock_guard lock(m_mutex);
    ++m_syncs;
    // Fails a single sync; the count has moved past m_syncFailAt by the next one.
    if (m_syncFailAt > 0 && m_syncs == m_syncFailAt) {
        return Error::io_error(path + ": simulated sync failure");
    }
    return base::ok_status();
}

Status FaultInjectionFileSystem::before_truncate(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (!m_active || m_failTruncates) return Error::io_error(path + ": simulated disk failure");
    return base::ok_status();
}

void FaultInjectionFileSystem::after_truncate(const std::string& path, uint64_t size) {
    std::lock_guard lock(m_mutex);
    auto& st = m_state[path];
    // The recorded length never grows here, and the cut counts as durable at once: with 100 bytes
    // recorded, truncate(80) sets both lengths to 80.
    st.length = std::min(st.length, size);
    st.synced = st.length;
}

void FaultInjectionFileSystem::fail_nth_sync(int n) {
    std::lock_guard lock(m_mutex);
    m_syncFailAt = n > 0 ? m_syncs + n : 0;
}

void FaultInjectionFileSystem::set_truncates_fail(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failTruncates = fail;
}

Status FaultInjectionFileSystem::on_sync(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (!m_active) return Error::io_error(path + ": simulated disk failure");
    auto& st = m_state[path];
    st.synced = st.length;
    return base::ok_status();
}

// Cuts each known file back to its synced length: with 25 bytes written and 10 synced, it is
// rewritten with its first 10. Works on a copy of the records, so the mutex is not held during
// file access, and goes to m_target directly, so injected failures and counters play no part.
Status FaultInjectionFileSystem::drop_unsynced_data() {
    std::map<std::string, FileState> snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot = m_state;
    }
    for (auto& [path, st] : snapshot) {
        if (!m_target.exists(path)) continue;
        auto data = m_target.read_file(path);
        if (!data.ok()) return std::move(data).error();
        if (data->size() <= st.synced) continue;
        data->resize(st.synced);
        auto file = m_target.open_writable(path, base::OpenMode::Truncate);
        if (!file.ok()) return std::move(file).error();
        TAMBREL_RETURN_IF_ERROR((*file)->append(*data));
        TAMBREL_RETURN_IF_ERROR((*file)->close());
        std::lock_guard lock(m_mutex);
        m_state[path].length = st.synced;
    }
    return base::ok_status();
}

Status FaultInjectionFileSystem::delete_files_created_after_last_dir_sync() {
    std::set<std::string> doomed;
    {
        std::lock_guard lock(m_mutex);
        // Takes the set and leaves it empty, so files created from here on are tracked for the
        // next crash.
        doomed.swap(m_newFiles);
    }
    for (const auto& path : doomed) {
        if (m_target.exists(path)) TAMBREL_RETURN_IF_ERROR(m_target.remove_file(path));
        std::lock_guard lock(m_mutex);
        m_state.erase(path);
    }
    return base::ok_status();
}

// Content goes first, then names: a file that was synced but whose directory was not still
// disappears.
Status FaultInjectionFileSystem::simulate_crash() {
    TAMBREL_RETURN_IF_ERROR(drop_unsynced_data());
    return delete_files_created_after_last_dir_sync();
}

}  // namespace tambrel::testing
