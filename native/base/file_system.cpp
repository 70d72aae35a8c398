#include "base/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tambrel::base {

namespace {

Error posix_error(const std::string& context, int err) {
    std::string text = context + ": " + std::strerror(err);
    if (err == ENOENT) return Error::not_found(std::move(text));
    return Error::io_error(std::move(text));
}

class PosixWritableFile final : public WritableFile {
public:
    PosixWritableFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~PosixWritableFile() override {
        if (m_fd >= 0) {
            (void)flush();
            ::close(m_fd);
        }
    }

    Status append(ByteView data) override {
        if (data.size() < kBufferLimit) {
            m_buffer.insert(m_buffer.end(), data.begin(), data.end());
            if (m_buffer.size() >= kBufferLimit) return flush();
            return ok_status();
        }
        // A large piece is written from where it lies, not copied through the buffer first.
        TAMBREL_RETURN_IF_ERROR(flush());
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(m_fd, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return posix_error(m_path, errno);
            }
            done += static_cast<size_t>(n);
        }
        return ok_status();
    }

    Status flush() override {
        size_t done = 0;
        while (done < m_buffer.size()) {
            ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(done));
                return posix_error(m_path, err);
            }
            done += static_cast<size_t>(n);
        }
        m_buffer.clear();
        return ok_status();
    }

    Status sync() override {
        TAMBREL_RETURN_IF_ERROR(flush());
        if (::fsync(m_fd) != 0) return posix_error(m_path, errno);
        return ok_status();
    }

    Status truncate(uint64_t size) override {
        m_buffer.clear();
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0) return posix_error(m_path, errno);
        if (::fsync(m_fd) != 0) return posix_error(m_path, errno);
        return ok_status();
    }

    Status close() override {
        if (m_fd < 0) return ok_status();
        Status s = flush();
        if (::close(m_fd) != 0 && s.ok()) s = posix_error(m_path, errno);
        m_fd = -1;
        return s;
    }

private:
    static constexpr size_t kBufferLimit = 64 * 1024;
    std::string m_path;
    int m_fd;
    Bytes m_buffer;
};

class PosixSequentialFile final : public SequentialFile {
public:
    PosixSequentialFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~PosixSequentialFile() override { ::close(m_fd); }
    PosixSequentialFile(const PosixSequentialFile&) = delete;
    PosixSequentialFile& operator=(const PosixSequentialFile&) = delete;

    Result<size_t> read(std::span<uint8_t> out) override {
        for (;;) {
            const ssize_t n = ::read(m_fd, out.data(), out.size());
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) return posix_error(m_path, errno);
        }
    }

private:
    std::string m_path;
    int m_fd;
};

class PosixRandomAccessFile final : public RandomAccessFile {
public:
    PosixRandomAccessFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~PosixRandomAccessFile() override { ::close(m_fd); }
    PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
    PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

    Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(m_fd, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                return posix_error(m_path, errno);
            }
            done += static_cast<size_t>(n);
        }
        return done;
    }

private:
    std::string m_path;
    int m_fd;
};

// What a file system that reads files only whole hands out for reads at an offset: the file as
// it is at each read.
class WholeRandomAccessFile final : public RandomAccessFile {
public:
    WholeRandomAccessFile(FileSystem& fs, std::string path) : m_fs(fs), m_path(std::move(path)) {}

    Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
        auto content = m_fs.read_file(m_path);
        if (!content.ok()) return std::move(content).error();
        if (offset >= content->size()) return size_t{0};
        const size_t n = std::min<uint64_t>(out.size(), content->size() - offset);
        std::copy_n(content->begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }

private:
    FileSystem& m_fs;
    std::string m_path;
};

// What a file system that reads files only whole hands out.
class WholeSequentialFile final : public SequentialFile {
public:
    explicit WholeSequentialFile(Bytes content) : m_content(std::move(content)) {}

    Result<size_t> read(std::span<uint8_t> out) override {
        const size_t n = std::min(out.size(), m_content.size() - m_pos);
        std::copy_n(m_content.begin() + static_cast<std::ptrdiff_t>(m_pos), n, out.begin());
        m_pos += n;
        return n;
    }

private:
    Bytes m_content;
    size_t m_pos = 0;
};

class PosixFileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<WritableFile>> open_writable(const std::string& path,
                                                        OpenMode mode) override {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
        flags |= mode == OpenMode::Truncate ? O_TRUNC : O_APPEND;
        int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0) return posix_error(path, errno);
        return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(path, fd));
    }

    Result<Bytes> read_file(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return posix_error(path, errno);
        Bytes out;
        uint8_t buf[64 * 1024];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                ::close(fd);
                return posix_error(path, err);
            }
            if (n == 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        ::close(fd);
        return out;
    }

    Result<std::unique_ptr<SequentialFile>> open_sequential(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return posix_error(path, errno);
        return std::unique_ptr<SequentialFile>(std::make_unique<PosixSequentialFile>(path, fd));
    }

    Result<std::unique_ptr<RandomAccessFile>> open_random_access(
        const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return posix_error(path, errno);
        return std::unique_ptr<RandomAccessFile>(
            std::make_unique<PosixRandomAccessFile>(path, fd));
    }

    bool exists(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }

    Result<uint64_t> file_size(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return posix_error(path, errno);
        return static_cast<uint64_t>(st.st_size);
    }

    Status remove_file(const std::string& path) override {
        if (::unlink(path.c_str()) != 0) return posix_error(path, errno);
        return ok_status();
    }

    Status rename_file(const std::string& from, const std::string& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0) return posix_error(from, errno);
        return ok_status();
    }

    Status create_directories(const std::string& path) override {
        if (path.empty()) return ok_status();
        std::string partial;
        size_t pos = 0;
        while (pos != std::string::npos) {
            pos = path.find('/', pos + 1);
            partial = path.substr(0, pos);
            if (partial.empty()) continue;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                return posix_error(partial, errno);
            }
        }
        return ok_status();
    }

    Result<std::vector<std::string>> list_directory(const std::string& path) override {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return posix_error(path, errno);
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        ::closedir(dir);
        return names;
    }

    Status sync_directory(const std::string& path) override {
        int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return posix_error(path, errno);
        int rc = ::fsync(fd);
        int err = errno;
        ::close(fd);
        if (rc != 0) return posix_error(path, err);
        return ok_status();
    }
};

}  // namespace

Result<std::unique_ptr<SequentialFile>> FileSystem::open_sequential(const std::string& path) {
    auto content = read_file(path);
    if (!content.ok()) return std::move(content).error();
    return std::unique_ptr<SequentialFile>(
        std::make_unique<WholeSequentialFile>(std::move(*content)));
}

Result<std::unique_ptr<RandomAccessFile>> FileSystem::open_random_access(
    const std::string& path) {
    if (!exists(path)) return Error::not_found(path + ": no such file");
    return std::unique_ptr<RandomAccessFile>(std::make_unique<WholeRandomAccessFile>(*this, path));
}

FileSystem& default_file_system() {
    // Holds no state (every call goes straight to the system), so one serves every owner.
    static PosixFileSystem fs;
    return fs;
}

std::string parent_directory(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string temporaryPathFor(const std::string& path) {
    // One counter for the process: two owners writing the same file in the same microsecond
    // must still get different temporaries, so it cannot belong to either.
    static std::atomic<uint64_t> counter{0};
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return path + "." + std::to_string(micros) + "." + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

namespace {
Status write_and_sync(FileSystem& fs, const std::string& tmp, ByteView data) {
    auto file = fs.open_writable(tmp, OpenMode::Truncate);
    if (!file.ok()) return std::move(file).error();
    TAMBREL_RETURN_IF_ERROR((*file)->append(data));
    TAMBREL_RETURN_IF_ERROR((*file)->sync());
    return (*file)->close();
}
}  // namespace

Status write_file_atomically(FileSystem& fs, const std::string& path, ByteView data,
                             const std::function<void(const std::string&)>& onRetry) {
    const std::string dir = parent_directory(path);
    std::vector<std::string> temporaries;
    auto cleanUp = [&] {
        for (const auto& tmp : temporaries) {
            if (tmp != path && fs.exists(tmp)) (void)fs.remove_file(tmp);
        }
    };
    auto attempt = [&]() -> Status {
        temporaries.push_back(temporaryPathFor(path));
        TAMBREL_RETURN_IF_ERROR(write_and_sync(fs, temporaries.back(), data));
        return fs.rename_file(temporaries.back(), path);
    };

    TAMBREL_RETURN_IF_ERROR(fs.create_directories(dir));
    Status s = attempt();
    if (!s.ok() && s.error().code == ErrorCode::NotFound) {
        // The folder went away between the check and the rename (a clean-up running beside us):
        // make it again and retry once.
        if (onRetry) onRetry(s.error().text);
        s = fs.create_directories(dir);
        if (s.ok()) {
            s = Error::not_found("temporary file is gone");
            if (fs.exists(temporaries.front())) s = fs.rename_file(temporaries.front(), path);
            if (!s.ok()) s = attempt();
        }
    }
    cleanUp();
    TAMBREL_RETURN_IF_ERROR(s);
    return fs.sync_directory(dir);
}

}  // namespace tambrel::base
