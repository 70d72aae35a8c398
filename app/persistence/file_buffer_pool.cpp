#include "persistence/file_buffer_pool.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tambrel::persistence {

namespace {

#if defined(__linux__)
// The whole pages inside [data, data + size).
template <typename Fn>
void forInnerPages(uint8_t* data, size_t size, uintptr_t page, Fn&& fn) {
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = (begin + size) & ~(page - 1);
    if (last > first) fn(reinterpret_cast<void*>(first), last - first);
}
#endif

// A new buffer of `size` bytes with room to grow a little (the next file of the same system is
// usually a few bytes longer). No huge-page hint: for a file of a few hundred megabytes the
// kernel's compaction for them made the first save after start-up take three times as long.
base::Bytes freshBuffer(size_t size) {
    base::Bytes out;
    out.reserve(size + size / 16);
    out.resize(size);
    return out;
}

// Lets the kernel take the pages of a kept buffer when it needs memory; a later write takes them
// back (a page the kernel took reads as zeros, which nobody reads before writing). Only for
// buffers the allocator got from the kernel on their own (far above its mapping threshold), so
// that nothing else ever shares their pages.
void offerPages(base::Bytes& bytes) {
#if defined(__linux__) && defined(MADV_FREE)
    constexpr size_t kOwnMapping = size_t{64} << 20;
    if (bytes.capacity() < kOwnMapping) return;
    forInnerPages(bytes.data(), bytes.capacity(), 4096,
                  [](void* at, size_t n) { (void)madvise(at, n, MADV_FREE); });
#else
    (void)bytes;
#endif
}

// A kept buffer serves a file no smaller than a quarter of it, and a file too small to be kept
// takes none: else a small system's file would hold a large system's spare for as long as it is
// that system's last file.
constexpr size_t kMostRoomPerByte = 4;

// Below this a shared buffer is freed where its last reference goes: a hop to a pool thread
// costs more than that.
constexpr size_t kReleaseOnWorkerBytes = size_t{1} << 20;

bool onApplicationThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

struct FileBufferPool::State {
    mutable std::mutex mutex;
    size_t minimumBytes;
    size_t maxBuffers;
    std::vector<base::Bytes> buffers;  // oldest first

    void give(base::Bytes bytes) {
        {
            std::lock_guard lock(mutex);
            if (bytes.capacity() < minimumBytes || maxBuffers == 0) return;
        }
        offerPages(bytes);
        base::Bytes dropped;  // freed outside the lock
        std::lock_guard lock(mutex);
        if (buffers.size() >= maxBuffers) {
            dropped = std::move(buffers.front());
            buffers.erase(buffers.begin());
        }
        buffers.push_back(std::move(bytes));
    }

    // Where the last reference to a shared buffer goes. Offering a file of a few hundred
    // megabytes back, freeing the kept buffer it replaces, or freeing it when its pool is gone
    // takes several frames: on the UI thread (the window's close let go of the last save's file
    // there) that goes to a pool thread; anywhere else it runs at once. Nobody holds the bytes
    // any more, so nothing reads them while the worker has them.
    static void release(const std::weak_ptr<State>& home, base::Bytes bytes) {
        QThreadPool* workers = QThreadPool::globalInstance();
        if (bytes.capacity() < kReleaseOnWorkerBytes || workers == nullptr ||
            !onApplicationThread()) {
            if (const std::shared_ptr<State> state = home.lock()) state->give(std::move(bytes));
            return;
        }
        // Held by a shared pointer: the pool's task type copies what it runs.
        auto held = std::make_shared<base::Bytes>(std::move(bytes));
        workers->start([home, held = std::move(held)] {
            base::Bytes owned = std::move(*held);
            if (const std::shared_ptr<State> state = home.lock()) state->give(std::move(owned));
        });
    }
};

FileBufferPool::FileBufferPool(size_t minimumBytes, size_t maxBuffers)
    : m_state(std::make_shared<State>()) {
    m_state->minimumBytes = minimumBytes;
    m_state->maxBuffers = maxBuffers;
}

FileBufferPool::~FileBufferPool() = default;

base::Bytes FileBufferPool::take(size_t size) {
    base::Bytes chosen;
    {
        std::lock_guard lock(m_state->mutex);
        auto& buffers = m_state->buffers;
        // The smallest that fits, so a large buffer stays for a large file; a file too small to
        // be kept takes none.
        auto best = buffers.end();
        const bool keepable = size >= m_state->minimumBytes;
        for (auto it = buffers.begin(); it != buffers.end(); ++it) {
            if (keepable && it->capacity() >= size && it->capacity() / kMostRoomPerByte <= size &&
                (best == buffers.end() || it->capacity() < best->capacity())) {
                best = it;
            }
        }
        if (best != buffers.end()) {
            chosen = std::move(*best);
            buffers.erase(best);
        }
    }
    if (chosen.capacity() < size) return freshBuffer(size);
    // Within its capacity: no copy, and only bytes past its old size are zeroed.
    chosen.resize(size);
    return chosen;
}

std::shared_ptr<const base::Bytes> FileBufferPool::share(base::Bytes bytes) {
    std::weak_ptr<State> home = m_state;
    return std::shared_ptr<const base::Bytes>(
        new base::Bytes(std::move(bytes)), [home = std::move(home)](const base::Bytes* shared) {
            const std::unique_ptr<base::Bytes> owned(const_cast<base::Bytes*>(shared));
            State::release(home, std::move(*owned));
        });
}

void FileBufferPool::give(base::Bytes bytes) { m_state->give(std::move(bytes)); }

size_t FileBufferPool::kept() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->buffers.size();
}

void FileBufferPool::clear() {
    std::vector<base::Bytes> dropped;
    std::lock_guard lock(m_state->mutex);
    dropped.swap(m_state->buffers);
}

void FileBufferPool::setMinimumBytes(size_t minimumBytes) {
    std::lock_guard lock(m_state->mutex);
    m_state->minimumBytes = minimumBytes;
}

}  // namespace tambrel::persistence
