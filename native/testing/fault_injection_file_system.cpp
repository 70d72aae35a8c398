#include "testing/fault_injection_file_system.h"

namespace tambrel::testing {

using base::Bytes;
using base::ByteView;
using base::Error;
using base::Result;
using base::Status;

class FaultInjectionWritableFile final : public base::WritableFile {
public:
    FaultInjectionWritableFile(FaultInjectionFileSystem& fs, std::string path,
                               std::unique_ptr<base::WritableFile> target)
        : m_fs(fs), m_path(std::move(path)), m_target(std::move(target)) {}

    Status append(ByteView data) override {
        TAMBREL_RETURN_IF_ERROR(m_fs.beforeAppend(m_path));
        TAMBREL_RETURN_IF_ERROR(m_target->append(data));
        m_fs.afterAppend(m_path, data.size());
        return base::okStatus();
    }
    Status flush() override { return m_target->flush(); }
    Status sync() override {
        TAMBREL_RETURN_IF_ERROR(m_target->sync());
        return m_fs.onSync(m_path);
    }
    Status close() override { return m_target->close(); }

private:
    FaultInjectionFileSystem& m_fs;
    std::string m_path;
    std::unique_ptr<base::WritableFile> m_target;
};

Result<std::unique_ptr<base::WritableFile>> FaultInjectionFileSystem::openWritable(
    const std::string& path, base::OpenMode mode) {
    bool existed = m_target.exists(path);
    auto file = m_target.openWritable(path, mode);
    if (!file.ok()) return std::move(file).error();
    {
        std::lock_guard lock(m_mutex);
        auto& st = m_state[path];
        if (mode == base::OpenMode::Truncate) {
            st.length = 0;
            st.synced = 0;
        } else if (!existed) {
            st = {};
        } else if (auto size = m_target.fileSize(path); size.ok() && st.length == 0) {
            // A file this object has not seen before counts as synced as it stands.
            st.length = *size;
            st.synced = *size;
        }
        if (!existed) m_newFiles.insert(path);
    }
    return std::unique_ptr<base::WritableFile>(
        std::make_unique<FaultInjectionWritableFile>(*this, path, std::move(*file)));
}

Result<Bytes> FaultInjectionFileSystem::readFile(const std::string& path) {
    return m_target.readFile(path);
}
bool FaultInjectionFileSystem::exists(const std::string& path) { return m_target.exists(path); }
Result<uint64_t> FaultInjectionFileSystem::fileSize(const std::string& path) {
    return m_target.fileSize(path);
}

Status FaultInjectionFileSystem::removeFile(const std::string& path) {
    {
        std::lock_guard lock(m_mutex);
        m_state.erase(path);
        m_newFiles.erase(path);
    }
    return m_target.removeFile(path);
}

Status FaultInjectionFileSystem::renameFile(const std::string& from, const std::string& to) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_active) return Error::ioError(from + ": simulated disk failure");
    }
    TAMBREL_RETURN_IF_ERROR(m_target.renameFile(from, to));
    std::lock_guard lock(m_mutex);
    if (auto it = m_state.find(from); it != m_state.end()) {
        m_state[to] = it->second;
        m_state.erase(it);
    }
    if (m_newFiles.erase(from)) m_newFiles.insert(to);
    return base::okStatus();
}

Status FaultInjectionFileSystem::createDirectories(const std::string& path) {
    return m_target.createDirectories(path);
}
Result<std::vector<std::string>> FaultInjectionFileSystem::listDirectory(const std::string& path) {
    return m_target.listDirectory(path);
}

Status FaultInjectionFileSystem::syncDirectory(const std::string& path) {
    TAMBREL_RETURN_IF_ERROR(m_target.syncDirectory(path));
    std::lock_guard lock(m_mutex);
    for (auto it = m_newFiles.begin(); it != m_newFiles.end();) {
        if (base::parentDirectory(*it) == path) {
            it = m_newFiles.erase(it);
        } else {
            ++it;
        }
    }
    return base::okStatus();
}

void FaultInjectionFileSystem::failNthWrite(int n, bool sticky) {
    std::lock_guard lock(m_mutex);
    m_failAt = n > 0 ? m_appends + n : 0;
    m_sticky = sticky;
}

void FaultInjectionFileSystem::setActive(bool active) {
    std::lock_guard lock(m_mutex);
    m_active = active;
}

int FaultInjectionFileSystem::appendCount() {
    std::lock_guard lock(m_mutex);
    return m_appends;
}

Status FaultInjectionFileSystem::beforeAppend(const std::string& path) {
    std::lock_guard lock(m_mutex);
    ++m_appends;
    if (!m_active) return Error::ioError(path + ": simulated disk failure");
    if (m_failAt > 0 && (m_appends == m_failAt || (m_sticky && m_appends > m_failAt))) {
        return Error::ioError(path + ": simulated write failure");
    }
    return base::okStatus();
}

void FaultInjectionFileSystem::afterAppend(const std::string& path, size_t n) {
    std::lock_guard lock(m_mutex);
    m_state[path].length += n;
}

Status FaultInjectionFileSystem::onSync(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (!m_active) return Error::ioError(path + ": simulated disk failure");
    auto& st = m_state[path];
    st.synced = st.length;
    return base::okStatus();
}

Status FaultInjectionFileSystem::dropUnsyncedData() {
    std::map<std::string, FileState> snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot = m_state;
    }
    for (auto& [path, st] : snapshot) {
        if (!m_target.exists(path)) continue;
        auto data = m_target.readFile(path);
        if (!data.ok()) return std::move(data).error();
        if (data->size() <= st.synced) continue;
        data->resize(st.synced);
        auto file = m_target.openWritable(path, base::OpenMode::Truncate);
        if (!file.ok()) return std::move(file).error();
        TAMBREL_RETURN_IF_ERROR((*file)->append(*data));
        TAMBREL_RETURN_IF_ERROR((*file)->close());
        std::lock_guard lock(m_mutex);
        m_state[path].length = st.synced;
    }
    return base::okStatus();
}

Status FaultInjectionFileSystem::deleteFilesCreatedAfterLastDirSync() {
    std::set<std::string> doomed;
    {
        std::lock_guard lock(m_mutex);
        doomed.swap(m_newFiles);
    }
    for (const auto& path : doomed) {
        if (m_target.exists(path)) TAMBREL_RETURN_IF_ERROR(m_target.removeFile(path));
        std::lock_guard lock(m_mutex);
        m_state.erase(path);
    }
    return base::okStatus();
}

Status FaultInjectionFileSystem::simulateCrash() {
    TAMBREL_RETURN_IF_ERROR(dropUnsyncedData());
    return deleteFilesCreatedAfterLastDirSync();
}

}  // namespace tambrel::testing
