#include "testing/release_watch/released_bytes_watch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tambrel::testing {

namespace {

// The watch of the running test, if any. A test-only global: the replaced operators below are
// global too, and find it from whatever thread frees.
std::atomic<ReleasedBytesWatch*> g_watch{nullptr};

}  // namespace

ReleasedBytesWatch::ReleasedBytesWatch(const void* block, size_t length)
    : m_block(block), m_bytes(length) {
    g_watch.store(this, std::memory_order_release);
}

ReleasedBytesWatch::~ReleasedBytesWatch() {
    ReleasedBytesWatch* self = this;
    g_watch.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

bool ReleasedBytesWatch::released_wiped() const {
    return released() &&
           std::all_of(m_bytes.begin(), m_bytes.end(), [](uint8_t b) { return b == 0; });
}

void ReleasedBytesWatch::observe(void* block) noexcept {
    ReleasedBytesWatch* watch = g_watch.load(std::memory_order_acquire);
    if (watch == nullptr || block == nullptr || block != watch->m_block) return;
    if (watch->m_released.load(std::memory_order_relaxed)) return;
    if (!watch->m_bytes.empty()) std::memcpy(watch->m_bytes.data(), block, watch->m_bytes.size());
    watch->m_released.store(true, std::memory_order_release);
}

}  // namespace tambrel::testing

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer runs its free hooks before it poisons the block, so the bytes still read as
// they were; its own operator new and delete stay in place with their checks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

void observe_free(const volatile void* block) {
    tambrel::testing::ReleasedBytesWatch::observe(const_cast<void*>(block));
}

// The sanitizer installs a pair only: an allocation hook that does nothing goes with ours.
void ignore_allocation(const volatile void*, std::size_t) {}

const int g_hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(ignore_allocation, observe_free);

}  // namespace

#else

// The replaceable global allocation functions, on malloc and free. Every non-aligned form is
// replaced, so that a block is always freed by the allocator that made it.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
    tambrel::testing::ReleasedBytesWatch::observe(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

#endif
