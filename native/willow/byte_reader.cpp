/*
 * Decodes integers, paths and signed entries from a byte view by moving one position forward. The
 * position advances in readByte, readBytes and skip, which check what is left first; larger reads
 * are built from these and run inside restoring, which rewinds when a later part fails. Paths come
 * in two layouts: a plain list of lengths and texts, and a compact one whose header packs two tags
 * into a byte. Both gather their components in PathParts and leave the making of the path to
 * WillowPath::fromParts.
 */
#include "willow/byte_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "willow/codec_error.h"
#include "willow/willow_codec.h"

namespace tambrel::willow {

namespace {

// An empty fault text means the bytes are valid. The index counts the components read from the
// input, so after a prefix it starts again at 0.
base::Status check_utf8(const base::Bytes& bytes, size_t index) {
    std::string fault = detail::utf8_fault(base::to_string(bytes));
    if (!fault.empty()) {
        return format_error("path component " + std::to_string(index) +
                            " is not valid UTF-8: " + fault);
    }
    return {};
}

// A path's components as they are read, back to back in one text, until the path is made.
class PathParts {
public:
    // Copies the text, so the view passed in may belong to a temporary, as it does in the read
    // loops.
    void add(std::string_view component) {
        m_bytes += component;
        m_lengths.push_back(component.size());
    }
    // The views point into m_bytes and stay valid until the next add() or the end of this object,
    // so they are made once, after the last component. Components "ab", "" and "c" are stored as
    // "abc" with lengths 2, 0, 1 and come back at offsets 0, 2 and 2.
    [[nodiscard]] std::vector<std::string_view> views() const {
        std::vector<std::string_view> out;
        out.reserve(m_lengths.size());
        size_t at = 0;
        for (size_t length : m_lengths) {
            out.emplace_back(m_bytes.data() + at, length);
            at += length;
        }
        return out;
    }

private:
    std::string m_bytes;
    std::vector<size_t> m_lengths;
};

}  // namespace

template <typename F>
auto ByteReader::restoring(F&& read) -> decltype(read()) {
    // Calls may nest: an inner read rewinds to its own start, and the outer one then rewinds
    // further, to where the whole read began.
    const size_t saved = m_pos;
    auto result = read();
    if (!result.ok()) m_pos = saved;
    return result;
}

base::Result<uint8_t> ByteReader::readByte() {
    if (m_pos >= m_data.size()) return state_error("Buffer underflow at " + std::to_string(m_pos));
    return m_data[m_pos++];
}

base::Result<base::Bytes> ByteReader::readBytes(uint64_t n) {
    // Comparing n with what is left, rather than adding it to the position, cannot overflow even
    // for n near 2^64. It also comes before the copy, so a huge claimed length allocates nothing,
    // and it makes the narrowing casts below lossless.
    if (n > remaining()) {
        return state_error("Buffer underflow: need " + std::to_string(n) + " bytes at " +
                           std::to_string(m_pos) + ", have " + std::to_string(remaining()));
    }
    auto first = m_data.begin() + static_cast<ptrdiff_t>(m_pos);
    base::Bytes out(first, first + static_cast<ptrdiff_t>(n));
    m_pos += static_cast<size_t>(n);
    return out;
}

base::Result<Id32> ByteReader::read_id32() {
    // readBytes takes 32 bytes or none, so no rewinding is needed here.
    auto bytes = readBytes(32);
    if (!bytes) return std::move(bytes).error();
    Id32 id{};
    std::copy(bytes->begin(), bytes->end(), id.begin());
    return id;
}

base::Result<Signature64> ByteReader::read_signature64() {
    auto bytes = readBytes(64);
    if (!bytes) return std::move(bytes).error();
    Signature64 sig{};
    std::copy(bytes->begin(), bytes->end(), sig.begin());
    return sig;
}

std::optional<uint8_t> ByteReader::peek() const {
    if (m_pos >= m_data.size()) return std::nullopt;
    return m_data[m_pos];
}

base::Status ByteReader::skip(uint64_t n) {
    if (n > remaining()) {
        return state_error("Cannot skip " + std::to_string(n) + " bytes at " +
                           std::to_string(m_pos));
    }
    m_pos += static_cast<size_t>(n);
    return {};
}

base::Bytes ByteReader::rest() const {
    return base::Bytes(m_data.begin() + static_cast<ptrdiff_t>(m_pos), m_data.end());
}

base::Result<uint64_t> ByteReader::readVarU64() {
    return restoring([&]() -> base::Result<uint64_t> {
        // Seven bits per byte, lowest group first, with the high bit set when more follow. Bytes
        // AC 02 give 0x2C = 44 plus 2 << 7 = 256, which is 300.
        uint64_t value = 0;
        int shift = 0;
        while (true) {
            auto byte = readByte();
            if (!byte) return std::move(byte).error();
            // Bits shifted past bit 63 are dropped.
            value |= static_cast<uint64_t>(*byte & 0x7F) << shift;
            if ((*byte & 0x80) == 0) return value;
            shift += 7;
            // The tenth byte is read at shift 63 and can add just one bit. If it still asks for
            // more, shift becomes 70 and the read stops here, which also keeps the shift below the
            // width of the type.
            if (shift >= 64) return state_error("VarU64 overflow");
        }
    });
}

base::Result<uint64_t> ByteReader::readU64LE() {
    auto bytes = readBytes(8);
    if (!bytes) return std::move(bytes).error();
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>((*bytes)[i]) << (8 * i);
    return value;
}

base::Result<uint64_t> ByteReader::readCompactU64(uint64_t tag, int tagWidth) {
    auto width = compactU64Width(tag, tagWidth);
    if (!width) return std::move(width).error();
    // Width 0 means the tag is itself the value and nothing more is read. Otherwise the body
    // follows at the current position, the tag having been taken by the caller.
    if (*width == 0) return tag;
    auto body = readBytes(static_cast<uint64_t>(*width));
    if (!body) return std::move(body).error();
    return compactU64Body(tag, tagWidth, *body);
}

base::Result<uint64_t> ByteReader::readCompactU64Byte() {
    // The tag byte is gone by the time the body is read, so a short body has to give it back.
    return restoring([&]() -> base::Result<uint64_t> {
        auto tag = readByte();
        if (!tag) return std::move(tag).error();
        return readCompactU64(*tag, 8);
    });
}

base::Result<WillowPath> ByteReader::readVarPath() {
    return restoring([&]() -> base::Result<WillowPath> {
        auto count = readVarU64();
        if (!count) return std::move(count).error();
        // No reservation by the count a peer claims: each component costs at least one byte,
        // so the list never outgrows the input.
        PathParts parts;
        // The count is not checked up front; one that is too large ends in an underflow error when
        // the input runs out.
        for (uint64_t i = 0; i < *count; ++i) {
            auto length = readVarU64();
            if (!length) return std::move(length).error();
            auto bytes = readBytes(*length);
            if (!bytes) return std::move(bytes).error();
            TAMBREL_RETURN_IF_ERROR(check_utf8(*bytes, static_cast<size_t>(i)));
            parts.add(base::to_string(*bytes));
        }
        const auto views = parts.views();
        return WillowPath::fromParts(views.data(), views.size());
    });
}

base::Result<WillowPath> ByteReader::readPath() {
    return restoring([&] { return read_compact_layout(WillowPath(), true); });
}

base::Result<WillowPath> ByteReader::readRelativePath(const WillowPath& reference) {
    return restoring([&]() -> base::Result<WillowPath> {
        auto shared = readCompactU64Byte();
        if (!shared) return std::move(shared).error();
        auto rest = readPath();
        if (!rest) return std::move(rest).error();
        // The minimum is taken in 64 bits before the cast, so a large count cannot be cut down to
        // a small one. With 5 shared components and a reference of 3, keep is 3.
        size_t keep = static_cast<size_t>(std::min<uint64_t>(*shared, reference.size()));
        return reference.prefix(keep).concat(*rest);
    });
}

base::Result<WillowPath> ByteReader::readPathSuffix(const WillowPath& prefix) {
    return restoring([&] { return read_compact_layout(prefix, false); });
}

// Does not rewind by itself; both callers wrap it in restoring.
base::Result<WillowPath> ByteReader::read_compact_layout(const WillowPath& prefix, bool limited) {
    auto header = readByte();
    if (!header) return std::move(header).error();
    // The high four bits of the header are the tag of the total length, the low four the tag of
    // the count. Their bodies follow in that order, so the total must be read first.
    auto total = readCompactU64(*header >> 4, 4);
    if (!total) return std::move(total).error();
    auto count = readCompactU64(*header & 0x0F, 4);
    if (!count) return std::move(count).error();

    // Values of 2^63 and above read back as negative, as the limits and messages expect.
    const auto signedCount = static_cast<int64_t>(*count);
    const auto signedTotal = static_cast<int64_t>(*total);
    if (limited) {
        // Checked before any component is read, so an oversized claim costs no work.
        if (signedCount < 0 || signedCount > kMaxPathComponents) {
            return format_error("Path count " + std::to_string(signedCount) + " exceeds max");
        }
        if (signedTotal < 0 || signedTotal > kMaxPathTotalLength) {
            return format_error("Path total length " + std::to_string(signedTotal) +
                                " exceeds max");
        }
    }

    PathParts parts;
    // The prefix goes in first but counts towards neither sum nor the declared count and total,
    // which describe just the components that follow.
    for (std::string_view component : prefix.components()) parts.add(component);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < *count; ++i) {
        const bool last = i + 1 == *count;
        uint64_t length;
        if (last) {
            // A total smaller than the lengths before it leaves a negative remainder.
            if (sum > *total) {
                return format_error("Invalid path component length -" +
                                    std::to_string(sum - *total));
            }
            // The last length is not in the input but follows from the total: with total 5 and a
            // first component of 2 bytes, the second has 3.
            length = *total - sum;
        } else {
            auto read = readCompactU64Byte();
            if (!read) return std::move(read).error();
            length = *read;
        }
        if (limited) {
            const auto signedLength = static_cast<int64_t>(length);
            if (signedLength < 0 || signedLength > kMaxPathComponentLength) {
                return format_error("Invalid path component length " +
                                    std::to_string(signedLength));
            }
        }
        auto bytes = readBytes(length);
        if (!bytes) return std::move(bytes).error();
        TAMBREL_RETURN_IF_ERROR(check_utf8(*bytes, static_cast<size_t>(i)));
        parts.add(base::to_string(*bytes));
        // Cannot wrap: these bytes were really read, so sum is at most the size of the input.
        sum += length;
    }
    // With at least one component the last length makes the sums equal, so this catches a count of
    // 0 with a total above 0.
    if (limited && sum != *total) {
        return format_error("Path declares " + std::to_string(signedTotal) +
                            " bytes but its components hold " + std::to_string(sum));
    }
    const auto views = parts.views();
    return WillowPath::fromParts(views.data(), views.size());
}

base::Result<WillowEntry> ByteReader::readEntry() {
    // The fields have no separators and the path varies in length, so the order of these reads is
    // the format. An empty path takes one byte, which makes the shortest entry 32 + 32 + 1 + 8 + 8
    // + 32 = 113 bytes.
    return restoring([&]() -> base::Result<WillowEntry> {
        auto ns = read_id32();
        if (!ns) return std::move(ns).error();
        auto ss = read_id32();
        if (!ss) return std::move(ss).error();
        auto path = readVarPath();
        if (!path) return std::move(path).error();
        auto timestamp = readU64LE();
        if (!timestamp) return std::move(timestamp).error();
        auto length = readU64LE();
        if (!length) return std::move(length).error();
        auto digest = read_id32();
        if (!digest) return std::move(digest).error();
        // The two integers keep their bits in the cast, so values of 2^63 and above reach create()
        // as negative numbers.
        return WillowEntry::create(*ns, *ss, std::move(*path), static_cast<int64_t>(*timestamp),
                                   static_cast<int64_t>(*length), PayloadDigest(*digest));
    });
}

base::Result<AuthorisedEntry> ByteReader::readAuthorisedEntry() {
    // A missing or short token rewinds past the entry as well, although the entry itself was read
    // successfully.
    return restoring([&]() -> base::Result<AuthorisedEntry> {
        auto entry = readEntry();
        if (!entry) return std::move(entry).error();
        auto token = read_signature64();
        if (!token) return std::move(token).error();
        return AuthorisedEntry(std::move(*entry), *token);
    });
}

}  // namespace tambrel::willow
