/*
 * Turns integers and paths into the Willow byte formats and folds split CompactU64 values back
 * into integers. The signed entry points validate their arguments and then hand over to unsigned
 * helpers that report no errors, while the append_ functions add to the caller's buffer so that
 * larger encodings grow in one place. The path encoders are layered: a relative path is a shared
 * count followed by a compact path, which in turn uses CompactU64 for its header and lengths.
 */
#include "willow/willow_codec.h"

#include <string>

#include "willow/codec_error.h"

namespace tambrel::willow {

base::Result<base::Bytes> encodeVarU64(int64_t value) {
    if (value < 0)
        return argument_error("VarU64 must be non-negative, got " + std::to_string(value));
    base::Bytes out;
    append_var_u64(out, static_cast<uint64_t>(value));
    return out;
}

void append_var_u64(base::Bytes& out, uint64_t value) {
    // The body runs before the test so that zero still yields one byte. For 300 the low seven bits
    // are 0x2c and 2 remains, so the first byte gets its continuation bit: ac, then 02.
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

base::Result<CompactU64> encodeCompactU64(int64_t value, int tagWidth) {
    if (value < 0) {
        return argument_error("CompactU64 value must be non-negative, got " +
                              std::to_string(value));
    }
    if (tagWidth < kMinTagWidth || tagWidth > kMaxTagWidth) {
        return argument_error("tagWidth must be 2..8, got " + std::to_string(tagWidth));
    }
    return compact_u64(static_cast<uint64_t>(value), tagWidth);
}

CompactU64 compact_u64(uint64_t value, int tagWidth) {
    const uint64_t m = uint64_t{1} << tagWidth;
    CompactU64 out;
    // With width 4, M is 16: 11 stays in the tag, while 12 becomes tag 12 with body 0c. With width
    // 2, M - 4 is 0, so even zero needs a body byte.
    if (value < m - 4) {
        out.tag = static_cast<uint8_t>(value);
        return out;
    }
    int bytes;
    if (value <= 0xFF) {
        bytes = 1;
        out.tag = static_cast<uint8_t>(m - 4);
    } else if (value <= 0xFFFF) {
        bytes = 2;
        out.tag = static_cast<uint8_t>(m - 3);
    } else if (value <= 0xFFFFFFFFull) {
        bytes = 4;
        out.tag = static_cast<uint8_t>(m - 2);
    } else {
        bytes = 8;
        out.tag = static_cast<uint8_t>(m - 1);
    }
    for (int i = bytes - 1; i >= 0; --i) out.body.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

void append_compact_u64_byte(base::Bytes& out, uint64_t value) {
    CompactU64 c = compact_u64(value, 8);
    out.push_back(c.tag);
    out.insert(out.end(), c.body.begin(), c.body.end());
}

base::Result<int> compactU64Width(uint64_t tag, int tagWidth) {
    if (tagWidth < kMinTagWidth || tagWidth > kMaxTagWidth) {
        return argument_error("tagWidth must be 2..8, got " + std::to_string(tagWidth));
    }
    const uint64_t m = uint64_t{1} << tagWidth;
    if (tag < m - 4) return 0;
    if (tag == m - 4) return 1;
    if (tag == m - 3) return 2;
    if (tag == m - 2) return 4;
    if (tag == m - 1) return 8;
    return format_error("Invalid compact U64 tag " + std::to_string(tag) +
                        " (width=" + std::to_string(tagWidth) + ")");
}

base::Result<uint64_t> compactU64Body(uint64_t tag, int tagWidth, base::ByteView body) {
    auto width = compactU64Width(tag, tagWidth);
    if (!width) return std::move(width).error();
    const auto n = static_cast<size_t>(*width);
    // The tag is the value itself, and whatever body holds is ignored.
    if (n == 0) return tag;
    if (body.size() < n) {
        return state_error("CompactU64 body too short: need " + std::to_string(n) + ", have " +
                           std::to_string(body.size()));
    }
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 8) | body[i];
    return value;
}

base::Bytes u64LE(uint64_t value) {
    base::Bytes out(8);
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

base::Bytes encodeVarPath(const WillowPath& path) {
    base::Bytes out;
    append_var_path(out, path);
    return out;
}

void append_var_path(base::Bytes& out, const WillowPath& path) {
    append_var_u64(out, path.size());
    for (const auto& component : path.components()) {
        append_var_u64(out, component.size());
        out.insert(out.end(), component.begin(), component.end());
    }
}

base::Bytes encodeCompactPath(const WillowPath& path) {
    base::Bytes out;
    append_compact_path(out, path);
    return out;
}

void append_compact_path(base::Bytes& out, const WillowPath& path) {
    CompactU64 total = compact_u64(path.total_length(), 4);
    CompactU64 count = compact_u64(path.size(), 4);
    // Width-4 tags are at most 15, so the two share a byte without overlap: 3 bytes in 2
    // components give 0x32.
    out.push_back(static_cast<uint8_t>((total.tag << 4) | count.tag));
    out.insert(out.end(), total.body.begin(), total.body.end());
    out.insert(out.end(), count.body.begin(), count.body.end());
    const auto& components = path.components();
    for (size_t i = 0; i < components.size(); ++i) {
        // The last length is left out because a reader gets it as the total minus the lengths
        // before it. For {"a", "bc"} the output is 32 01 61 62 63, which leaves 3 - 1 = 2 bytes
        // for "bc".
        if (i + 1 < components.size()) append_compact_u64_byte(out, components[i].size());
        out.insert(out.end(), components[i].begin(), components[i].end());
    }
}

base::Result<base::Bytes> encodePathSuffix(const WillowPath& path, const WillowPath& prefix) {
    if (!prefix.is_prefix_of(path)) {
        return argument_error("path is not prefixed by prefix in path_extends_path");
    }
    // When path equals prefix the suffix is empty and encodes as 00. The prefix length is not
    // written, so a reader must be given the same prefix.
    return encodeCompactPath(path.suffix(prefix.size()));
}

base::Bytes encode_relative_path(const WillowPath& path, const WillowPath& reference) {
    base::Bytes out;
    append_relative_path(out, path, reference);
    return out;
}

void append_relative_path(base::Bytes& out, const WillowPath& path, const WillowPath& reference) {
    size_t shared = 0;
    // Both bounds are needed because either path may end first. {"a", "x"} against {"a", "b", "c"}
    // stops at 1 and gives 01, then 11 78.
    while (shared < path.size() && shared < reference.size() && path[shared] == reference[shared]) {
        ++shared;
    }
    append_compact_u64_byte(out, shared);
    append_compact_path(out, path.suffix(shared));
}

}  // namespace tambrel::willow
