/*
 * Gives a file's bytes either as a read-only mapping or as a buffer in memory, both behind
 * FileBytes. readFileBytes picks the way: regular, non-empty files of the default file system are
 * mapped, and the rest go through readThrough into a HeldBytes. Either way a failed read comes out
 * as FileSystemError with the path and a not-found flag. A view from bytes() points into the
 * object that gave it, so it must not outlive that object.
 */
#include "persistence/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/text.h"

namespace tambrel::persistence {

namespace {

class HeldBytes final : public FileBytes {
public:
    explicit HeldBytes(base::Bytes bytes) : m_bytes(std::move(bytes)) {}
    [[nodiscard]] base::ByteView bytes() const override { return m_bytes; }

private:
    base::Bytes m_bytes;
};

class MappedBytes final : public FileBytes {
public:
    MappedBytes(void* area, size_t size) : m_area(area), m_size(size) {}
    // A copy would unmap the same area a second time, so each mapping has one owner.
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes() override { ::munmap(m_area, m_size); }
    [[nodiscard]] base::ByteView bytes() const override {
        return {static_cast<const uint8_t*>(m_area), m_size};
    }

private:
    void* m_area;
    size_t m_size;
};

// The text base::FileSystem gives for a failed POSIX call on `path`.
[[noreturn]] void throwPosixError(const std::string& path, int err) {
    throw FileSystemError(toQString(path + ": " + std::strerror(err)), toQString(path),
                          err == ENOENT);
}

std::unique_ptr<FileBytes> readThrough(base::FileSystem& fs, const std::string& path) {
    auto bytes = fs.read_file(path);
    if (!bytes.ok()) {
        throw FileSystemError(QString::fromStdString(bytes.error().text), toQString(path),
                              bytes.error().code == base::ErrorCode::NotFound);
    }
    return heldFileBytes(std::move(bytes).value());
}

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::unique_ptr<FileBytes> heldFileBytes(base::Bytes bytes) {
    return std::make_unique<HeldBytes>(std::move(bytes));
}

std::unique_ptr<FileBytes> readFileBytes(base::FileSystem& fs, const std::string& path) {
    // File systems are compared by address, so another object is read through its own interface.
    if (&fs != &base::default_file_system()) return readThrough(fs, path);
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwPosixError(path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwPosixError(path, errno);
    // Only a regular file of some size is mapped; anything else is read as the file system
    // reads it.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return readThrough(fs, path);
    // The size is positive here, so the cast keeps its value and mmap is not asked for a length of
    // zero, which it refuses.
    const auto size = static_cast<size_t>(st.st_size);
    void* area = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (area == MAP_FAILED) return readThrough(fs, path);
    // The mapping outlasts the descriptor, which closes on return; it ends with the destructor's
    // munmap.
    return std::make_unique<MappedBytes>(area, size);
}

}  // namespace tambrel::persistence
