#include "testing/memory_file_system.h"

namespace tambrel::testing {

using base::Bytes;
using base::ByteView;
using base::Error;
using base::Result;
using base::Status;

class MemoryWritableFile final : public base::WritableFile {
public:
    MemoryWritableFile(MemoryFileSystem& fs, std::string path) : m_fs(fs), m_path(std::move(path)) {}
    Status append(ByteView data) override {
        std::lock_guard lock(m_fs.m_mutex);
        if (!m_fs.m_files.count(m_path)) return Error::ioError(m_path + ": file was removed");
        Status s = m_fs.onAppend(m_path, data);
        if (!s.ok()) return s;
        m_fs.appendLocked(m_path, data);
        return base::okStatus();
    }
    Status flush() override { return base::okStatus(); }
    Status sync() override;
    Status close() override { return base::okStatus(); }

private:
    MemoryFileSystem& m_fs;
    std::string m_path;
};

namespace {
bool folderExists(const std::set<std::string>& dirs, const std::string& dir) {
    return dir.empty() || dir == "/" || dirs.count(dir) > 0;
}
}  // namespace

Status MemoryWritableFile::sync() { return base::okStatus(); }

Status MemoryFileSystem::onAppend(const std::string&, ByteView) { return base::okStatus(); }

void MemoryFileSystem::appendLocked(const std::string& path, ByteView data) {
    auto& f = m_files[path];
    f.insert(f.end(), data.begin(), data.end());
}

Result<std::unique_ptr<base::WritableFile>> MemoryFileSystem::openWritable(const std::string& path,
                                                                           base::OpenMode mode) {
    std::lock_guard lock(m_mutex);
    if (!folderExists(m_dirs, base::parentDirectory(path))) {
        return Error::notFound(path + ": No such file or directory");
    }
    if (mode == base::OpenMode::Truncate || !m_files.count(path)) m_files[path].clear();
    return std::unique_ptr<base::WritableFile>(std::make_unique<MemoryWritableFile>(*this, path));
}

Result<Bytes> MemoryFileSystem::readFile(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    if (it == m_files.end()) return Error::notFound(path + ": No such file or directory");
    return it->second;
}

bool MemoryFileSystem::exists(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return m_files.count(path) > 0 || m_dirs.count(path) > 0;
}

Result<uint64_t> MemoryFileSystem::fileSize(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    if (it == m_files.end()) return Error::notFound(path + ": No such file or directory");
    return static_cast<uint64_t>(it->second.size());
}

Status MemoryFileSystem::removeFile(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (m_files.erase(path) == 0) return Error::notFound(path + ": No such file or directory");
    return base::okStatus();
}

Status MemoryFileSystem::renameFile(const std::string& from, const std::string& to) {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(from);
    if (it == m_files.end()) return Error::notFound(from + ": No such file or directory");
    if (!folderExists(m_dirs, base::parentDirectory(to))) {
        return Error::notFound(to + ": No such file or directory");
    }
    Bytes data = std::move(it->second);
    m_files.erase(it);
    m_files[to] = std::move(data);
    return base::okStatus();
}

Status MemoryFileSystem::createDirectories(const std::string& path) {
    std::lock_guard lock(m_mutex);
    std::string p = path;
    while (!p.empty() && p != "/") {
        m_dirs.insert(p);
        p = base::parentDirectory(p);
    }
    return base::okStatus();
}

Result<std::vector<std::string>> MemoryFileSystem::listDirectory(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (!folderExists(m_dirs, path)) return Error::notFound(path + ": No such file or directory");
    std::set<std::string> names;
    const std::string prefix = path.empty() ? "" : path + "/";
    auto consider = [&](const std::string& full) {
        if (full.compare(0, prefix.size(), prefix) != 0 || full.size() == prefix.size()) return;
        std::string rest = full.substr(prefix.size());
        names.insert(rest.substr(0, rest.find('/')));
    };
    for (const auto& [name, _] : m_files) consider(name);
    for (const auto& d : m_dirs) consider(d);
    return std::vector<std::string>(names.begin(), names.end());
}

Status MemoryFileSystem::syncDirectory(const std::string&) { return base::okStatus(); }

void MemoryFileSystem::setContents(const std::string& path, Bytes data) {
    std::lock_guard lock(m_mutex);
    std::string p = base::parentDirectory(path);
    while (!p.empty() && p != "/") {
        m_dirs.insert(p);
        p = base::parentDirectory(p);
    }
    m_files[path] = std::move(data);
}

std::vector<std::string> MemoryFileSystem::allFiles() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [name, _] : m_files) out.push_back(name);
    return out;
}

}  // namespace tambrel::testing
