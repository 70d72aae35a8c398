/*
 * Manages the lifetime of secret buffers in libsodium's guarded memory. Each non-empty holder owns
 * one allocation, moves hand it over and leave the source empty, and wipe() is the single place
 * that releases it. A size of 0 is stored as a null pointer.
 */
#include "base/secret_bytes.h"

#include <sodium.h>

#include <cstring>
#include <new>

#include "base/constant_time.h"

namespace tambrel::base {

namespace {
uint8_t* allocate(size_t size) {
    if (size == 0) return nullptr;
    // sodium_malloc needs sodium_init; calling it again is harmless.
    if (sodium_init() < 0) throw std::bad_alloc();
    void* p = sodium_malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}
}  // namespace

SecretBytes::SecretBytes(size_t size) : m_data(allocate(size)), m_size(size) {
    // sodium_malloc fills new memory with a non-zero pattern, so the zeroes have to be written
    // here.
    if (m_data) sodium_memzero(m_data, m_size);
}

SecretBytes::SecretBytes(const uint8_t* data, size_t size) : m_data(allocate(size)), m_size(size) {
    if (m_data) std::memcpy(m_data, data, size);
}

SecretBytes::~SecretBytes() { wipe(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // Releases the old secret before its pointer is overwritten; the self-check above keeps
        // this from freeing the very bytes being moved.
        wipe();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

bool SecretBytes::equals(std::span<const uint8_t> other) const {
    return constant_time_equal(view(), other);
}

void SecretBytes::wipe() {
    if (m_data) sodium_free(m_data);  // sodium_free zeroes before releasing.
    // Clearing both fields makes a second wipe, such as the destructor's, do nothing.
    m_data = nullptr;
    m_size = 0;
}

}  // namespace tambrel::base
