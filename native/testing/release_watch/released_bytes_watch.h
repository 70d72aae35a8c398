#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tambrel::testing {

// Watches one heap block and keeps a copy of its first bytes as they were just before it went
// back to the allocator, so that a test sees whether what held secret bytes was wiped first.
// Under AddressSanitizer it looks through the sanitizer's free hook; elsewhere a program linked
// with it gets replacements of the global operator new and delete on malloc and free, which
// behave as the standard ones apart from the look at the watched block.
//
// One watch at a time per program; it lives on the test's thread, the block may be freed on any.
// Requires: `block` is the start of a block from operator new, and `length` no more than its
// size.
class ReleasedBytesWatch {
public:
    ReleasedBytesWatch(const void* block, size_t length);
    ~ReleasedBytesWatch();
    ReleasedBytesWatch(const ReleasedBytesWatch&) = delete;
    ReleasedBytesWatch& operator=(const ReleasedBytesWatch&) = delete;

    [[nodiscard]] bool released() const { return m_released.load(std::memory_order_acquire); }
    // The watched bytes as the free found them. Requires: released().
    [[nodiscard]] const std::vector<uint8_t>& bytes_at_release() const { return m_bytes; }
    // Whether every watched byte read zero when the block was freed (false before that).
    [[nodiscard]] bool released_wiped() const;

    // Called by the replaced operator delete for every block it frees.
    static void observe(void* block) noexcept;

private:
    const void* m_block;
    std::vector<uint8_t> m_bytes;  // sized up front: the free must not allocate
    std::atomic<bool> m_released{false};
};

}  // namespace tambrel::testing
