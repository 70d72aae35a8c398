#include "base/coding.h"

namespace tambrel::base {

namespace {
template <typename T>
void put_le(Bytes& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <typename T>
void put_be(Bytes& out, T v) {
    for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <typename T>
T get_le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
    return v;
}
template <typename T>
T get_be(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
    return v;
}
}  // namespace

void put_fixed16_le(Bytes& out, uint16_t v) { put_le(out, v); }
void put_fixed32_le(Bytes& out, uint32_t v) { put_le(out, v); }
void put_fixed64_le(Bytes& out, uint64_t v) { put_le(out, v); }
void put_fixed16_be(Bytes& out, uint16_t v) { put_be(out, v); }
void put_fixed32_be(Bytes& out, uint32_t v) { put_be(out, v); }
void put_fixed64_be(Bytes& out, uint64_t v) { put_be(out, v); }

uint16_t decode_fixed16_le(const uint8_t* p) { return get_le<uint16_t>(p); }
uint32_t decode_fixed32_le(const uint8_t* p) { return get_le<uint32_t>(p); }
uint64_t decode_fixed64_le(const uint8_t* p) { return get_le<uint64_t>(p); }
uint16_t decode_fixed16_be(const uint8_t* p) { return get_be<uint16_t>(p); }
uint32_t decode_fixed32_be(const uint8_t* p) { return get_be<uint32_t>(p); }
uint64_t decode_fixed64_be(const uint8_t* p) { return get_be<uint64_t>(p); }

std::optional<uint8_t> ByteReader::u8() {
    if (remaining() < 1) return std::nullopt;
    return m_data[m_pos++];
}

#define TAMBREL_FIXED_READ(name, type, decode)             \
    std::optional<type> ByteReader::name() {               \
        if (remaining() < sizeof(type)) return std::nullopt; \
        type v = decode(m_data.data() + m_pos);            \
        m_pos += sizeof(type);                             \
        return v;                                          \
    }
TAMBREL_FIXED_READ(u16_le, uint16_t, decode_fixed16_le)
TAMBREL_FIXED_READ(u32_le, uint32_t, decode_fixed32_le)
TAMBREL_FIXED_READ(u64_le, uint64_t, decode_fixed64_le)
TAMBREL_FIXED_READ(u16_be, uint16_t, decode_fixed16_be)
TAMBREL_FIXED_READ(u32_be, uint32_t, decode_fixed32_be)
TAMBREL_FIXED_READ(u64_be, uint64_t, decode_fixed64_be)
#undef TAMBREL_FIXED_READ

std::optional<uint64_t> ByteReader::varint64() {
    uint64_t result = 0;
    size_t pos = m_pos;
    for (int shift = 0; shift <= 63; shift += 7) {
        if (pos >= m_data.size()) return std::nullopt;
        uint8_t byte = m_data[pos++];
        // The tenth byte may only carry the single top bit.
        if (shift == 63 && byte > 1) return std::nullopt;
        result |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            m_pos = pos;
            return result;
        }
    }
    return std::nullopt;
}

std::optional<ByteView> ByteReader::take(size_t n) {
    if (remaining() < n) return std::nullopt;
    ByteView v = m_data.subspan(m_pos, n);
    m_pos += n;
    return v;
}

std::string to_hex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

bool from_hex(std::string_view hex, Bytes& out) {
    if (hex.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes result;
    result.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]);
        int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        result.push_back(static_cast<uint8_t>((hi << 4) | lo));
    }
    out = std::move(result);
    return true;
}

}  // namespace tambrel::base
