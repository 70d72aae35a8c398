#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tambrel::base {

// Move-only holder of secret material (seeds, private keys, derived keys). The bytes live in
// libsodium's guarded memory and are wiped when the holder is released or reassigned. There is
// deliberately no conversion to std::string or std::vector and no stream operator.
//
// Thread-safety: none; a SecretBytes is owned by one thread at a time.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(size_t size);
    SecretBytes(const uint8_t* data, size_t size);
    explicit SecretBytes(std::span<const uint8_t> data) : SecretBytes(data.data(), data.size()) {}
    ~SecretBytes();

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    [[nodiscard]] uint8_t* data() { return m_data; }
    [[nodiscard]] const uint8_t* data() const { return m_data; }
    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] std::span<const uint8_t> view() const { return {m_data, m_size}; }

    // Explicit copy, for the rare place that must keep two holders.
    [[nodiscard]] SecretBytes clone() const { return SecretBytes(m_data, m_size); }

    // Constant-time comparison.
    [[nodiscard]] bool equals(std::span<const uint8_t> other) const;

    void wipe();

private:
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace tambrel::base
