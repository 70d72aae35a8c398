/*
 * Turns the path of a seed file into the hex of its Ed25519 public key, making the file first when
 * it is missing. A path that stat() can look at goes straight to read_key(); a missing one goes
 * through create_key() and then read_key() as well, so the answer is derived from the bytes on
 * disk either way. create_key() fills a temporary file and lets place_without_replacing() decide
 * whether this call or another one won the name.
 */
#include "lurren_embed/server_key.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_system.h"
#include "base/secret_bytes.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"

namespace tambrel::lurren_embed {

namespace {

base::Error system_error(int err) { return base::Error::io_error(std::strerror(err)); }

// Owns a descriptor and closes it on scope exit, so the early returns below leak nothing. A
// negative value may be held, which lets the result of open() be wrapped before it is checked.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Gives up ownership, so that create_key() can check the result of close() without the
    // destructor closing the same number again.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

base::Result<std::string> public_key_hex(const base::SecretBytes& seed) {
    auto key = crypto::ed25519_public_key(seed.view());
    if (!key.ok()) return key.error();
    return base::to_hex(*key);
}

// Reads an existing key file; never writes.
base::Result<std::string> read_key(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return system_error(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return system_error(errno);
    // open() with O_RDONLY succeeds on a directory, so it is turned down here.
    if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
    base::SecretBytes seed(kServerKeySize + 1);
    size_t have = 0;
    // One byte more than a key: enough to tell a longer file, whatever its stat says.
    while (have < seed.size()) {
        const ssize_t n = ::read(fd.get(), seed.data() + have, seed.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have != kServerKeySize) {
        // The loop stops at 33 bytes, so for a longer file the stat size is reported: a 4096-byte
        // file gives have = 33 and the message says 4096. A 31-byte file reports the 31 bytes
        // read.
        const uint64_t size = have > kServerKeySize && static_cast<uint64_t>(info.st_size) > have
                                  ? static_cast<uint64_t>(info.st_size)
                                  : have;
        return base::Error::invalid_argument("server.key must be exactly 32 bytes, got " +
                                             std::to_string(size));
    }
    return public_key_hex(base::SecretBytes(seed.data(), kServerKeySize));
}

enum class Placed { Done, Exists };

// Moves `from` to `to` unless `to` exists.
base::Result<Placed> place_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Placed::Done;
    }
    if (errno == EEXIST) return Placed::Exists;
    // These three mean that the flag or the call is not supported here; other errors are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return system_error(errno);
    // A file system without the no-replace rename: a hard link fails the same way on an
    // existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return Placed::Done;
    }
    if (errno == EEXIST) return Placed::Exists;
    return system_error(errno);
}

base::Result<Placed> create_key(const std::string& path) {
    auto seed = crypto::random_secret(kServerKeySize);
    if (!seed.ok()) return seed.error();
    const std::string temporary = base::temporaryPathFor(path);
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return system_error(errno);
    // Takes the error by value, because unlink() may overwrite errno before the text is made.
    auto fail = [&](int err) {
        ::unlink(temporary.c_str());
        return system_error(err);
    };
    size_t written = 0;
    while (written < kServerKeySize) {
        const ssize_t n = ::write(fd.get(), seed->data() + written, kServerKeySize - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) return fail(EIO);  // no progress
        written += static_cast<size_t>(n);
    }
    // The content must be durable before the name appears; otherwise a crash could leave a short
    // server.key, which read_key() refuses from then on.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    auto placed = place_without_replacing(temporary, path);
    // After Done the temporary name is already gone; in the other outcomes it is still there.
    if (!placed.ok() || *placed == Placed::Exists) ::unlink(temporary.c_str());
    if (placed.ok() && *placed == Placed::Done) {
        (void)base::default_file_system().sync_directory(base::parent_directory(path));
    }
    return placed;
}

}  // namespace

base::Result<std::string> load_or_create_server_key(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return read_key(path);
    // Only a file that is not there is made; any other reason it cannot be looked at fails.
    if (errno != ENOENT) return system_error(errno);
    const std::string parent = base::parent_directory(path);
    if (!parent.empty())
        TAMBREL_RETURN_IF_ERROR(base::default_file_system().create_directories(parent));
    auto created = create_key(path);
    if (!created.ok()) return created.error();
    // Placed, or another start placed its own first: either way the file now holds the key.
    return read_key(path);
}

}  // namespace tambrel::lurren_embed
