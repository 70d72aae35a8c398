#pragma once

#include <cstddef>
#include <memory>

#include "base/bytes.h"

namespace tambrel::persistence {

// Output buffers of large graph file encodings, kept for the next encoding once nothing holds
// them. A save of one change on a large system copies a few hundred megabytes from the last file
// into a new one: into a fresh allocation that took several times longer than the copy itself
// (the kernel zeroing and mapping every page, the cores queueing on the process's memory map).
//
// A kept buffer's pages are offered back to the kernel (MADV_FREE on Linux), so an idle pool
// costs memory only until the system needs it; the next encoding that writes them takes them
// back. Thread-safe: buffers come back on whichever thread lets their last reference go; on the
// application's thread a large one is handed to a pool thread to be offered back or freed there.
class FileBufferPool {
public:
    // Keeps at most `maxBuffers` buffers, each of at least `minimumBytes`.
    FileBufferPool(size_t minimumBytes, size_t maxBuffers);
    FileBufferPool(const FileBufferPool&) = delete;
    FileBufferPool& operator=(const FileBufferPool&) = delete;
    ~FileBufferPool();

    // A buffer of exactly `size` bytes. Its content is unspecified (a kept buffer still holds
    // whatever was written into it before): the caller writes every byte before anyone reads it.
    // A kept buffer serves only a size it would keep, and no more than four times that size.
    [[nodiscard]] base::Bytes take(size_t size);
    // The bytes as a shared, immutable buffer that comes back to the pool when its last
    // reference goes (when the pool still exists then and the buffer is large enough).
    [[nodiscard]] std::shared_ptr<const base::Bytes> share(base::Bytes bytes);
    // Keeps `bytes` for a later take, when large enough; an older buffer may go instead.
    void give(base::Bytes bytes);

    // How many buffers are kept now.
    [[nodiscard]] size_t kept() const;
    // Lets go of every kept buffer.
    void clear();
    // The size below which buffers are not kept (tests lower it to reach small files).
    void setMinimumBytes(size_t minimumBytes);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The smallest buffer the encodings' pool keeps.
inline constexpr size_t kKeptFileBufferMinimum = size_t{8} << 20;

// How many buffers of a system's files a graph persistence holds between its saves: the last
// file, which the next encoding copies from (held by that encoding, not by the pool), and one
// spare, which the next encoding fills (the pool's). One spare is enough: an encoding made
// afresh (a merge, the first save after a start) takes none, so a second would only sit beside
// the two.
inline constexpr size_t kKeptFileBuffers = 2;
inline constexpr size_t kSpareFileBuffers = kKeptFileBuffers - 1;

}  // namespace tambrel::persistence
