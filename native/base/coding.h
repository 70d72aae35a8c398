#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace tambrel::base {

// Explicit-byte-order fixed-width integers and LEB128 varints. Every on-disk and on-wire
// format goes through these; nothing copies a struct's memory.

void put_fixed16_le(Bytes& out, uint16_t v);
void put_fixed32_le(Bytes& out, uint32_t v);
void put_fixed64_le(Bytes& out, uint64_t v);
void put_fixed16_be(Bytes& out, uint16_t v);
void put_fixed32_be(Bytes& out, uint32_t v);
void put_fixed64_be(Bytes& out, uint64_t v);

// Requires: p points at the number of bytes the width needs.
[[nodiscard]] uint16_t decode_fixed16_le(const uint8_t* p);
[[nodiscard]] uint32_t decode_fixed32_le(const uint8_t* p);
[[nodiscard]] uint64_t decode_fixed64_le(const uint8_t* p);
[[nodiscard]] uint16_t decode_fixed16_be(const uint8_t* p);
[[nodiscard]] uint32_t decode_fixed32_be(const uint8_t* p);
[[nodiscard]] uint64_t decode_fixed64_be(const uint8_t* p);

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
    [[nodiscard]] std::optional<uint16_t> u16_le();
    [[nodiscard]] std::optional<uint32_t> u32_le();
    [[nodiscard]] std::optional<uint64_t> u64_le();
    [[nodiscard]] std::optional<uint16_t> u16_be();
    [[nodiscard]] std::optional<uint32_t> u32_be();
    [[nodiscard]] std::optional<uint64_t> u64_be();
    // At most ten bytes; an overlong or overflowing varint is rejected.
    [[nodiscard]] std::optional<uint64_t> varint64();
    [[nodiscard]] std::optional<ByteView> take(size_t n);

private:
    ByteView m_data;
    size_t m_pos = 0;
};

}  // namespace tambrel::base
