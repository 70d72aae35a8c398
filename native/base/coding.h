#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace tambrel::base {

// Explicit-byte-order fixed-width integers and LEB128 varints. Every on-disk and on-wire
// format goes through these; nothing copies a struct's memory.

void putFixed16Le(Bytes& out, uint16_t v);
void putFixed32Le(Bytes& out, uint32_t v);
void putFixed64Le(Bytes& out, uint64_t v);
void putFixed16Be(Bytes& out, uint16_t v);
void putFixed32Be(Bytes& out, uint32_t v);
void putFixed64Be(Bytes& out, uint64_t v);

// Requires: p points at the number of bytes the width needs.
[[nodiscard]] uint16_t decodeFixed16Le(const uint8_t* p);
[[nodiscard]] uint32_t decodeFixed32Le(const uint8_t* p);
[[nodiscard]] uint64_t decodeFixed64Le(const uint8_t* p);
[[nodiscard]] uint16_t decodeFixed16Be(const uint8_t* p);
[[nodiscard]] uint32_t decodeFixed32Be(const uint8_t* p);
[[nodiscard]] uint64_t decodeFixed64Be(const uint8_t* p);

// Unsigned LEB128: seven bits a byte, low group first, high bit set on all but the last.
void putVarint64(Bytes& out, uint64_t v);
[[nodiscard]] int varintLength(uint64_t v);

// Reads from the front of a byte view and moves past what it read. Every read checks the bytes
// that are left; a short or malformed input gives std::nullopt and leaves the view unchanged.
class ByteReader {
public:
    explicit ByteReader(ByteView data) : m_data(data) {}

    [[nodiscard]] size_t remaining() const { return m_data.size() - m_pos; }
    [[nodiscard]] size_t position() const { return m_pos; }
    [[nodiscard]] bool empty() const { return remaining() == 0; }
    [[nodiscard]] ByteView rest() const { return m_data.subspan(m_pos); }

    [[nodiscard]] std::optional<uint8_t> u8();
    [[nodiscard]] std::optional<uint16_t> u16Le();
    [[nodiscard]] std::optional<uint32_t> u32Le();
    [[nodiscard]] std::optional<uint64_t> u64Le();
    [[nodiscard]] std::optional<uint16_t> u16Be();
    [[nodiscard]] std::optional<uint32_t> u32Be();
    [[nodiscard]] std::optional<uint64_t> u64Be();
    // At most ten bytes; an overlong or overflowing varint is rejected.
    [[nodiscard]] std::optional<uint64_t> varint64();
    [[nodiscard]] std::optional<ByteView> take(size_t n);

private:
    ByteView m_data;
    size_t m_pos = 0;
};

}  // namespace tambrel::base
