/*
 * Encodes the arguments of a native call into a buffer the library allocates, and decodes the
 * message that comes back. Writes end in put(), which has reserve() grow the buffer first; the
 * writers of large items and lists only reserve earlier to save copies. Reads go through take(),
 * whose single bounds check keeps the read position inside the message. The bytes carry no type
 * marks, so values must be read in the order and widths in which they were written.
 */
#include "bridge/native_codec.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "base/coding.h"
#include "bridge/native_errors.h"
#include "core/errors.h"

namespace tambrel::bridge {

NativeArgumentWriter::NativeArgumentWriter(const NativeLibrary::Exports& exports)
    : m_exports(&exports) {
    m_data = m_exports->bufferNew(kInitialSize);
    if (m_data == nullptr) throw NativePanicException("the native library could not allocate");
    m_size = kInitialSize;
}

NativeArgumentWriter::~NativeArgumentWriter() {
    // The library gets back the allocated size, not the used one. The pointer is null after a move
    // or release(), so a buffer that has changed hands is not freed here too.
    if (m_data != nullptr) m_exports->bufferFree(m_data, m_size);
}

NativeArgumentWriter::NativeArgumentWriter(NativeArgumentWriter&& other) noexcept
    : m_exports(other.m_exports), m_data(other.m_data), m_size(other.m_size), m_used(other.m_used) {
    other.m_data = nullptr;
    other.m_size = 0;
    other.m_used = 0;
}

void NativeArgumentWriter::reserve(size_t n) {
    // Added in 64 bits, so a total past INT32_MAX is seen and refused instead of wrapping to a
    // small or negative size.
    const uint64_t needed = static_cast<uint64_t>(m_used) + n;
    if (needed > static_cast<uint64_t>(INT32_MAX)) {
        throw ArgumentError("native call arguments must stay below 2 GiB");
    }
    if (needed >= static_cast<uint64_t>(m_size)) {
        // The cap matters only for the doubling: from 1.5 GiB, twice the size would not fit an
        // int32_t. It cannot cut below `needed`, which was checked above.
        const auto grown = static_cast<int32_t>(
            std::min<uint64_t>(INT32_MAX, std::max<uint64_t>(needed, uint64_t{2} * m_size)));
        uint8_t* resized = m_exports->bufferResize(m_data, m_size, grown);
        if (resized == nullptr) throw NativePanicException("the native library could not allocate");
        // The members change only after the resize has succeeded, so they still name the old
        // buffer when the line above throws.
        m_data = resized;
        m_size = grown;
    }
}

void NativeArgumentWriter::put(const void* bytes, size_t n) {
    reserve(n);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(m_data + m_used, bytes, n);
    m_used = static_cast<int32_t>(m_used + n);
}

namespace {

// A fixed-width value in little-endian order, on the stack: the writer puts many of them (a
// length before every item of a list).
template <typename T>
std::array<uint8_t, sizeof(T)> littleEndian(T v) {
    std::array<uint8_t, sizeof(T)> out;
    // The shifts make the order independent of the host: 0x1234 gives 34 12.
    for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

}  // namespace

NativeArgumentWriter& NativeArgumentWriter::u8(uint8_t v) {
    put(&v, 1);
    return *this;
}

NativeArgumentWriter& NativeArgumentWriter::u16(uint16_t v) {
    const auto b = littleEndian(v);
    put(b.data(), b.size());
    return *this;
}

// The cast keeps the two's complement bits, so -1 is written as ff ff ff ff.
NativeArgumentWriter& NativeArgumentWriter::i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }

NativeArgumentWriter& NativeArgumentWriter::u32(uint32_t v) {
    const auto b = littleEndian(v);
    put(b.data(), b.size());
    return *this;
}

NativeArgumentWriter& NativeArgumentWriter::u64(uint64_t v) {
    const auto b = littleEndian(v);
    put(b.data(), b.size());
    return *this;
}

NativeArgumentWriter& NativeArgumentWriter::count(size_t n) {
    // Checked before the cast, since a larger size would turn negative, and a negative length is
    // what the reading side refuses.
    if (n > static_cast<size_t>(INT32_MAX)) {
        throw ArgumentError("a native call argument must stay below 2 GiB");
    }
    return i32(static_cast<int32_t>(n));
}

NativeArgumentWriter& NativeArgumentWriter::bytes(base::ByteView v) {
    if (v.size() >= kLargeItem) reserve(4 + v.size() + kInitialSize);
    count(v.size());
    put(v.data(), v.size());
    return *this;
}

NativeArgumentWriter& NativeArgumentWriter::joinedBytes(std::span<const base::ByteView> pieces) {
    // Summed before the first write, so an oversized set of pieces throws with nothing of it in
    // the buffer.
    uint64_t size = 0;
    for (const base::ByteView piece : pieces) size += piece.size();
    if (size > static_cast<uint64_t>(INT32_MAX)) {
        throw ArgumentError("a native call argument must stay below 2 GiB");
    }
    if (size >= kLargeItem) reserve(static_cast<size_t>(4 + size + kInitialSize));
    count(static_cast<size_t>(size));
    for (const base::ByteView piece : pieces) put(piece.data(), piece.size());
    return *this;
}

NativeArgumentWriter& NativeArgumentWriter::bytesList(const std::vector<base::Bytes>& v) {
    // The buffer grows once for the whole list rather than doubling its way up (each growth
    // copies the buffer and wipes the old one).
    uint64_t total = 4;
    for (const auto& item : v) total += 4 + item.size();
    // Items of 3 and 5 bytes need 4 + 7 + 9 = 20. The clamp keeps the cast to size_t from losing
    // bits where that is 32 bits wide, and is still one too many for reserve(), which then throws.
    reserve(static_cast<size_t>(std::min<uint64_t>(total, uint64_t{INT32_MAX} + 1)));
    count(v.size());
    for (const auto& item : v) bytes(item);
    return *this;
}

NativeArgumentWriter& NativeArgumentWriter::u32List(const std::vector<uint32_t>& v) {
    count(v.size());
    for (uint32_t item : v) u32(item);
    return *this;
}

// Both sizes go along because freeing needs the allocated one, while `used` tells how many bytes
// hold arguments.
NativeArgumentWriter::Buffer NativeArgumentWriter::release() {
    Buffer out{m_data, m_size, m_used};
    m_data = nullptr;
    m_size = 0;
    m_used = 0;
    return out;
}

const uint8_t* NativeResultReader::take(size_t n) {
    // m_pos never exceeds the size, so the subtraction cannot wrap, whereas m_pos + n could. A
    // refused read leaves the position where it was. The returned pointer lies inside the borrowed
    // message and lasts only as long as those bytes.
    if (m_data.size() - m_pos < n) {
        throw FormatError("a native result ended early (wanted " + std::to_string(n) +
                          " bytes at offset " + std::to_string(m_pos) + ")");
    }
    const uint8_t* p = m_data.data() + m_pos;
    m_pos += n;
    return p;
}

uint8_t NativeResultReader::u8() { return *take(1); }
uint16_t NativeResultReader::u16() { return base::decode_fixed16_le(take(2)); }
uint32_t NativeResultReader::u32() { return base::decode_fixed32_le(take(4)); }
uint64_t NativeResultReader::u64() { return base::decode_fixed64_le(take(8)); }

size_t NativeResultReader::count() {
    // Lengths are signed on the wire: ff ff ff ff is refused as -1, not taken for nearly 4 GiB.
    const auto n = static_cast<int32_t>(u32());
    if (n < 0) throw FormatError("a native result holds a negative length " + std::to_string(n));
    return static_cast<size_t>(n);
}

base::Bytes NativeResultReader::bytes() {
    const size_t n = count();
    // Taken before the copy, so a length beyond the message throws before memory is allocated for
    // it.
    const uint8_t* p = take(n);
    return base::Bytes(p, p + n);
}

std::string NativeResultReader::text() {
    const size_t n = count();
    const uint8_t* p = take(n);
    if (!isStrictUtf8({p, n})) throw FormatError("a native result holds malformed UTF-8");
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::vector<base::Bytes> NativeResultReader::bytesList() {
    const size_t n = count();
    std::vector<base::Bytes> out;
    // The count is not yet backed by data, so it must not set the allocation alone. Each item
    // takes at least the 4 bytes of its length: with 12 bytes left, 3 slots are enough whatever
    // the count claims.
    out.reserve(std::min(n, (m_data.size() - m_pos) / 4));
    for (size_t i = 0; i < n; ++i) out.push_back(bytes());
    return out;
}

std::vector<std::string> NativeResultReader::textList() {
    const size_t n = count();
    std::vector<std::string> out;
    out.reserve(std::min(n, (m_data.size() - m_pos) / 4));
    for (size_t i = 0; i < n; ++i) out.push_back(text());
    return out;
}

std::vector<bool> NativeResultReader::boolList() {
    const size_t n = count();
    // Items are one byte each, so this also bounds `n` before the vector is sized by it.
    const uint8_t* p = take(n);
    std::vector<bool> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = p[i] != 0;
    return out;
}

void NativeResultReader::expectEnd() const {
    if (!atEnd()) {
        throw FormatError("a native result has " + std::to_string(m_data.size() - m_pos) +
                          " unexpected trailing bytes");
    }
}

bool isStrictUtf8(base::ByteView bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07u;
        } else {
            return false;  // a continuation byte first, an overlong lead, or past U+10FFFF
        }
        if (bytes.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t cc = bytes[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // The lead byte alone does not settle the range. e0 80 80 decodes to 0, which is overlong;
        // ed a0 80 gives U+D800, a surrogate; f4 90 80 80 gives 0x110000, past the last code
        // point.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace tambrel::bridge
