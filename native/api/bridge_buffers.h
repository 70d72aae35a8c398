#pragma once

#include <cstddef>
#include <cstdint>

namespace tambrel::api {

// The memory behind argument buffers and synchronous results. Argument buffers may hold key
// material, so every buffer is overwritten with zeros before it is freed.
[[nodiscard]] uint8_t* allocate_buffer(int32_t length);
[[nodiscard]] uint8_t* resize_buffer(uint8_t* buffer, int32_t oldLength, int32_t newLength);
void free_buffer(uint8_t* buffer, int32_t length);

// Owns one argument buffer handed over by a dispatcher call and frees it exactly once: when
// release() is called after the arguments are read, or when the owner goes.
class ArgumentBuffer {
public:
    ArgumentBuffer(uint8_t* data, int32_t length) : m_data(data), m_length(length) {}
    ~ArgumentBuffer() { release(); }
    ArgumentBuffer(ArgumentBuffer&& other) noexcept
        : m_data(other.m_data), m_length(other.m_length) {
        other.m_data = nullptr;
        other.m_length = 0;
    }
    ArgumentBuffer& operator=(ArgumentBuffer&&) = delete;
    ArgumentBuffer(const ArgumentBuffer&) = delete;
    ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;

    [[nodiscard]] const uint8_t* data() const { return m_data; }
    // The readable size: the allocated length, or 0 for a null or negative one.
    [[nodiscard]] size_t size() const {
        return m_data == nullptr || m_length < 0 ? 0 : static_cast<size_t>(m_length);
    }
    void release() {
        free_buffer(m_data, m_length);
        m_data = nullptr;
        m_length = 0;
    }

private:
    uint8_t* m_data;
    int32_t m_length;
};

}  // namespace tambrel::api
