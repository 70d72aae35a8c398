/*
 * Keeps file contents in a map from path to bytes and folders in a set of paths, with one mutex
 * guarding both. The handles from open_writable and open_random_access hold just a reference to
 * the file system and a path, and look the file up again under the lock for each append, truncate
 * or read. They therefore notice when the file has been removed or replaced since they were
 * opened. Appends go through on_append first, which can refuse them. Syncs change nothing, because
 * there is no second, durable copy.
 */
#include "testing/memory_file_system.h"

#include <algorithm>

namespace tambrel::testing {

using base::Bytes;
using base::ByteView;
using base::Error;
using base::Result;
using base::Status;

// Bound to a path, not to the bytes: after a rename, appends through the old handle fail unless a
// new file appears under the old path. The file system must outlive the handle.
class MemoryWritableFile final : public base::WritableFile {
public:
    MemoryWritableFile(MemoryFileSystem& fs, std::string path)
        : m_fs(fs), m_path(std::move(path)) {}
    Status append(ByteView data) override {
        std::lock_guard lock(m_fs.m_mutex);
        // Without this check append_locked would bring a removed file back, since it creates
        // missing entries.
        if (!m_fs.m_files.count(m_path)) return Error::io_error(m_path + ": file was removed");
        // The hook runs before anything is stored, so a refusal leaves the file as it was. The
        // mutex is not recursive: an override that calls a public, locking method would deadlock,
        // but it may use append_locked.
        Status s = m_fs.on_append(m_path, data);
        if (!s.ok()) return s;
        m_fs.append_locked(m_path, data);
        return base::ok_status();
    }
    Status flush() override { return base::ok_status(); }
    Status sync() override;
    Status truncate(uint64_t size) override {
        std::lock_guard lock(m_fs.m_mutex);
        auto it = m_fs.m_files.find(m_path);
        if (it == m_fs.m_files.end()) return Error::io_error(m_path + ": file was removed");
        // Only ever shrinks: a 10-byte file cut to 4 keeps its first 4 bytes, while a size of 20
        // leaves it at 10.
        if (size < it->second.size()) it->second.resize(static_cast<size_t>(size));
        return base::ok_status();
    }
    Status close() override { return base::ok_status(); }

private:
    MemoryFileSystem& m_fs;
    std::string m_path;
};

namespace {
// The root and the empty path count as existing though they are never stored in the set.
bool folder_exists(const std::set<std::string>& dirs, const std::string& dir) {
    return dir.empty() || dir == "/" || dirs.count(dir) > 0;
}
}  // namespace

Status MemoryWritableFile::sync() { return base::ok_status(); }

Status MemoryFileSystem::on_append(const std::string&, ByteView) { return base::ok_status(); }

// Requires m_mutex to be held. Creates the file if it is missing.
void MemoryFileSystem::append_locked(const std::string& path, ByteView data) {
    auto& f = m_files[path];
    f.insert(f.end(), data.begin(), data.end());
}

Result<std::unique_ptr<base::WritableFile>> MemoryFileSystem::open_writable(const std::string& path,
                                                                            base::OpenMode mode) {
    std::lock_guard lock(m_mutex);
    if (!folder_exists(m_dirs, base::parent_directory(path))) {
        return Error::not_found(path + ": No such file or directory");
    }
    // Truncate empties an existing file; any other mode keeps its bytes. A missing file is created
    // empty in either case.
    if (mode == base::OpenMode::Truncate || !m_files.count(path)) m_files[path].clear();
    return std::unique_ptr<base::WritableFile>(std::make_unique<MemoryWritableFile>(*this, path));
}

Result<Bytes> MemoryFileSystem::read_file(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    if (it == m_files.end()) return Error::not_found(path + ": No such file or directory");
    return it->second;
}

class MemoryRandomAccessFile final : public base::RandomAccessFile {
public:
    MemoryRandomAccessFile(MemoryFileSystem& fs, std::string path)
        : m_fs(fs), m_path(std::move(path)) {}

    Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
        std::lock_guard lock(m_fs.m_mutex);
        auto it = m_fs.m_files.find(m_path);
        if (it == m_fs.m_files.end()) {
            return Error::not_found(m_path + ": No such file or directory");
        }
        const Bytes& content = it->second;
        // Reading at or past the end gives zero bytes, not an error. The early return also keeps
        // the subtraction below from wrapping.
        if (offset >= content.size()) return size_t{0};
        // Short read near the end: offset 6 in a 10-byte file with an 8-byte buffer copies min(8,
        // 4) = 4 bytes.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), content.size() - offset));
        std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }

private:
    MemoryFileSystem& m_fs;
    std::string m_path;
};

Result<std::unique_ptr<base::RandomAccessFile>> MemoryFileSystem::open_random_access(
    const std::string& path) {
    std::lock_guard lock(m_mutex);
    // Checked at open only; if the file is removed later, read_at reports it.
    if (m_files.count(path) == 0) return Error::not_found(path + ": No such file or directory");
    return std::unique_ptr<base::RandomAccessFile>(
        std::make_unique<MemoryRandomAccessFile>(*this, path));
}

bool MemoryFileSystem::exists(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return m_files.count(path) > 0 || m_dirs.count(path) > 0;
}

Result<uint64_t> MemoryFileSystem::file_size(const std::string& path) {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(path);
    if (it == m_files.end()) return Error::not_found(path + ": No such file or directory");
    return static_cast<uint64_t>(it->second.size());
}

Status MemoryFileSystem::remove_file(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (m_files.erase(path) == 0) return Error::not_found(path + ": No such file or directory");
    return base::ok_status();
}

Status MemoryFileSystem::rename_file(const std::string& from, const std::string& to) {
    std::lock_guard lock(m_mutex);
    auto it = m_files.find(from);
    if (it == m_files.end()) return Error::not_found(from + ": No such file or directory");
    if (!folder_exists(m_dirs, base::parent_directory(to))) {
        return Error::not_found(to + ": No such file or directory");
    }
    // The bytes are moved out before the erase invalidates the iterator. An existing target is
    // replaced, and both checks come first so that a failed rename leaves the source untouched.
    Bytes data = std::move(it->second);
    m_files.erase(it);
    m_files[to] = std::move(data);
    return base::ok_status();
}

Status MemoryFileSystem::create_directories(const std::string& path) {
    std::lock_guard lock(m_mutex);
    std::string p = path;
    // Each ancestor is added as well; folders already in the set are unaffected.
    while (!p.empty() && p != "/") {
        m_dirs.insert(p);
        p = base::parent_directory(p);
    }
    return base::ok_status();
}

Result<std::vector<std::string>> MemoryFileSystem::list_directory(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (!folder_exists(m_dirs, path)) return Error::not_found(path + ": No such file or directory");
    // A set, because several paths can share one child name; it also sorts the result.
    std::set<std::string> names;
    const std::string prefix = path.empty() ? "" : path + "/";
    auto consider = [&](const std::string& full) {
        if (full.compare(0, prefix.size(), prefix) != 0 || full.size() == prefix.size()) return;
        std::string rest = full.substr(prefix.size());
        // Keeps only the direct child: listing "a" turns "a/b/c.txt" into "b". The slash in the
        // prefix keeps "ab/x" out.
        names.insert(rest.substr(0, rest.find('/')));
    };
    for (const auto& [name, _] : m_files) consider(name);
    for (const auto& d : m_dirs) consider(d);
    return std::vector<std::string>(names.begin(), names.end());
}

Status MemoryFileSystem::sync_directory(const std::string&) { return base::ok_status(); }

void MemoryFileSystem::set_contents(const std::string& path, Bytes data) {
    std::lock_guard lock(m_mutex);
    // Adds the parent folders itself, as create_directories would lock the mutex again. The bytes
    // do not pass through on_append.
    std::string p = base::parent_directory(path);
    while (!p.empty() && p != "/") {
        m_dirs.insert(p);
        p = base::parent_directory(p);
    }
    m_files[path] = std::move(data);
}

std::vector<std::string> MemoryFileSystem::all_files() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [name, _] : m_files) out.push_back(name);
    return out;
}

}  // namespace tambrel::testing
