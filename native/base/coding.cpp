#include "base/coding.h"

namespace tambrel::base {

namespace {
template <typename T>
void putLe(Bytes& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <typename T>
void putBe(Bytes& out, T v) {
    for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
template <typename T>
T getLe(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(p[i]) << (8 * i);
    return v;
}
template <typename T>
T getBe(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
    return v;
}
}  // namespace

void putFixed16Le(Bytes& out, uint16_t v) { putLe(out, v); }
void putFixed32Le(Bytes& out, uint32_t v) { putLe(out, v); }
void putFixed64Le(Bytes& out, uint64_t v) { putLe(out, v); }
void putFixed16Be(Bytes& out, uint16_t v) { putBe(out, v); }
void putFixed32Be(Bytes& out, uint32_t v) { putBe(out, v); }
void putFixed64Be(Bytes& out, uint64_t v) { putBe(out, v); }

uint16_t decodeFixed16Le(const uint8_t* p) { return getLe<uint16_t>(p); }
uint32_t decodeFixed32Le(const uint8_t* p) { return getLe<uint32_t>(p); }
uint64_t decodeFixed64Le(const uint8_t* p) { return getLe<uint64_t>(p); }
uint16_t decodeFixed16Be(const uint8_t* p) { return getBe<uint16_t>(p); }
uint32_t decodeFixed32Be(const uint8_t* p) { return getBe<uint32_t>(p); }
uint64_t decodeFixed64Be(const uint8_t* p) { return getBe<uint64_t>(p); }

void putVarint64(Bytes& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

int varintLength(uint64_t v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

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
TAMBREL_FIXED_READ(u16Le, uint16_t, decodeFixed16Le)
TAMBREL_FIXED_READ(u32Le, uint32_t, decodeFixed32Le)
TAMBREL_FIXED_READ(u64Le, uint64_t, decodeFixed64Le)
TAMBREL_FIXED_READ(u16Be, uint16_t, decodeFixed16Be)
TAMBREL_FIXED_READ(u32Be, uint32_t, decodeFixed32Be)
TAMBREL_FIXED_READ(u64Be, uint64_t, decodeFixed64Be)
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

std::string toHex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xf]);
    }
    return out;
}

bool fromHex(std::string_view hex, Bytes& out) {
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
